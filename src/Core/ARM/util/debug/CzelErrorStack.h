// One thread's error record: the last failure code and a ring of the
// labels of the operations it passed through, oldest first.
#ifndef CZEL_ERROR_STACK_H
#define CZEL_ERROR_STACK_H

#include <cstdint>

class CzelErrorStack {
public:
    static constexpr int32_t kRingSize = 50;

    CzelErrorStack();

    // Code := code; the ring restarts with this one label.
    void SetErrorCode(long code, const char* label);
    // 0, or -202 when the ring was full and its oldest label was dropped.
    long AddFunction(const char* label);
    long GetErrorCode() const;
    // One label per line, oldest first, cut before the first label that
    // would not fit with its newline and the closing NUL.
    void GetStackDump(char* buffer, int size);
    const char* GetFirstFunction();
    // Null after the newest label; the next GetFirstFunction starts over.
    const char* GetNextFunction();
    int GetStackSize() const;

private:
    int32_t VFirst;
    int32_t VLast;
    const char* VLabels[kRingSize];  // static texts, never owned
    int32_t VErrorCode;
    int32_t VCursor;
};

#endif
