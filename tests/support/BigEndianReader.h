// Big-endian fields of a file the engine wrote, read with bounds: a read
// past the end sets failed and yields zeros.
#ifndef BIG_ENDIAN_READER_H
#define BIG_ENDIAN_READER_H

#include <cstdint>
#include <string>

struct BigEndianReader {
    const std::string& bytes;
    size_t at = 0;
    bool failed = false;

    uint32_t get(int n)
    {
        if (at + static_cast<size_t>(n) > bytes.size()) {
            failed = true;
            at = bytes.size();
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at++]);
        return v;
    }
    uint32_t u8() { return get(1); }
    uint32_t u16() { return get(2); }
    uint32_t u32() { return get(4); }
    void skip(size_t n)
    {
        if (at + n > bytes.size()) {
            failed = true;
            at = bytes.size();
        } else {
            at += n;
        }
    }
    // A u16 length and that many bytes.
    std::string text()
    {
        const size_t n = u16();
        if (at + n > bytes.size()) {
            failed = true;
            at = bytes.size();
            return std::string();
        }
        std::string t = bytes.substr(at, n);
        at += n;
        return t;
    }
};

#endif
