// Stream helpers of the data files.
#ifndef CZEL_STREAM_IN_OUT_H
#define CZEL_STREAM_IN_OUT_H

#include <iosfwd>

class CzelStreamInOut {
public:
    CzelStreamInOut() = delete;

    // Character-set hook: here a plain copy of the NUL-terminated source
    // when both pointers are set and differ. Returns destination.
    static char* etoa(char* destination, char* source);
    // A big-endian 16-bit length and that many bytes, into a new[] buffer
    // of length + 1 with a NUL; the caller delete[]s it. Null (the bytes
    // skipped) when no buffer could be had. A short stream leaves the
    // missing bytes zero and the stream failed.
    static char* ReadUTFWithAlloc(std::istream& in);
};

#endif
