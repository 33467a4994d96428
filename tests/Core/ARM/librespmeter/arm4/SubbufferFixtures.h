// Builders for the sub-buffer tests: an arm_buffer4 over sub-buffers the
// test owns, packed areas written out by hand, and strings of exactly n
// bytes with no terminator (read past them and ASan says so).
#ifndef SUBBUFFER_FIXTURES_H
#define SUBBUFFER_FIXTURES_H

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "util/classlib/Utility/CzelStringUtil.h"
#include "arm4.h"

class TBuffer4 {
public:
    TBuffer4(std::initializer_list<const void*> subbuffers)
    {
        for (const void* s : subbuffers) {
            VEntries.push_back(static_cast<arm_subbuffer_t*>(const_cast<void*>(s)));
        }
        VBuffer.count = static_cast<arm_int32_t>(VEntries.size());
        VBuffer.subbuffer_array = VEntries.data();
    }
    const arm_buffer4_t* get() const { return &VBuffer; }

private:
    std::vector<arm_subbuffer_t*> VEntries;
    arm_buffer4_t VBuffer;
};

// Items each followed by a NUL; "" is an end mark.
inline std::string Packed(std::initializer_list<std::string> items)
{
    std::string out;
    for (const std::string& s : items) {
        out += s;
        out += '\0';
    }
    return out;
}

// The area as written, compared over its whole size: what follows the
// expected bytes must be zero.
inline std::string Area(const char* area, size_t size)
{
    return std::string(area, size);
}

inline std::string Padded(const std::string& bytes, size_t size)
{
    std::string out = bytes;
    out.resize(size, '\0');
    return out;
}

// n bytes of c and nothing after them on the heap.
class TUnterminated {
public:
    TUnterminated(size_t n, char c) : VBytes(new char[n]) { std::memset(VBytes.get(), c, n); }
    const char* get() const { return VBytes.get(); }

private:
    std::unique_ptr<char[]> VBytes;
};

inline arm_id_t MakeID(unsigned char first)
{
    arm_id_t id;
    for (int i = 0; i < 16; ++i) {
        id.id_u.uint8[i] = static_cast<unsigned char>(first + i);
    }
    return id;
}

// UTF-16 text with a terminator, in the given byte order.
inline std::string UTF16(const std::u16string& text, bool bigEndian)
{
    std::string out;
    for (char16_t u : text) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    out.append(2, '\0');
    return out;
}

#endif
