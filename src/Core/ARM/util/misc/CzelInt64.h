// Signed 64-bit value held as two 32-bit words, high word first; the high
// word is signed, the low word unsigned (two's complement over 64 bits).
#ifndef CZEL_INT64_H
#define CZEL_INT64_H

#include <cstdint>
#include <iosfwd>

class CzelUnsigned64;

class CzelInt64 {
public:
    CzelInt64() = default;
    // Low word first, signed high word second; each contributes 32 bits.
    CzelInt64(unsigned long low, long high);

    bool operator==(const CzelInt64& other) const;
    bool operator!=(const CzelInt64& other) const;
    bool operator<(const CzelInt64& other) const;
    bool operator<=(const CzelInt64& other) const;
    bool operator>(const CzelInt64& other) const;
    bool operator>=(const CzelInt64& other) const;

    // Sign-extended whole value.
    CzelInt64& operator=(long value);
    // Zero-extended whole value.
    CzelInt64& operator=(unsigned long value);
    // int arguments pick the long forms, so `v = 0` is not ambiguous.
    CzelInt64& operator=(int value) { return *this = static_cast<long>(value); }
    CzelInt64& operator=(unsigned int value) { return *this = static_cast<unsigned long>(value); }
    // Both words copied unchanged.
    CzelInt64& operator=(const CzelUnsigned64& value);

    // 8 bytes, high word then low word, each big-endian; 0 or -3009.
    long ToFile(std::ostream& out) const;
    double GetDouble() const;

    int32_t GetHigh() const { return VHigh; }
    uint32_t GetLow() const { return VLow; }

private:
    int32_t VHigh = 0;
    uint32_t VLow = 0;
};

static_assert(sizeof(CzelInt64) == 8, "two 32-bit words");

CzelInt64 operator+(const CzelInt64& a, const CzelInt64& b);
CzelInt64 operator+(const CzelInt64& a, long b);
CzelInt64 operator+(long a, const CzelInt64& b);
CzelInt64 operator+(const CzelInt64& a, unsigned long b);
CzelInt64 operator+(unsigned long a, const CzelInt64& b);

inline CzelInt64 operator+(const CzelInt64& a, int b) { return a + static_cast<long>(b); }
inline CzelInt64 operator+(int a, const CzelInt64& b) { return static_cast<long>(a) + b; }
inline CzelInt64 operator+(const CzelInt64& a, unsigned int b) { return a + static_cast<unsigned long>(b); }
inline CzelInt64 operator+(unsigned int a, const CzelInt64& b) { return static_cast<unsigned long>(a) + b; }

#endif
