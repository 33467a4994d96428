// Unsigned 64-bit value held as two 32-bit words, high word first
// (the byte image of a big-endian 64-bit integer on its own platform).
#ifndef CZEL_UNSIGNED64_H
#define CZEL_UNSIGNED64_H

#include <cstdint>
#include <iosfwd>

class CzelInt64;

class CzelUnsigned64 {
public:
    CzelUnsigned64() = default;
    // Low word first; each argument contributes its low 32 bits.
    CzelUnsigned64(unsigned long low, unsigned long high);

    bool operator==(const CzelUnsigned64& other) const;
    bool operator!=(const CzelUnsigned64& other) const;
    bool operator<(const CzelUnsigned64& other) const;
    bool operator<=(const CzelUnsigned64& other) const;
    bool operator>(const CzelUnsigned64& other) const;
    bool operator>=(const CzelUnsigned64& other) const;

    // The whole value.
    CzelUnsigned64& operator=(unsigned long value);
    // Non-negative: the whole value. Negative: high 0 and the low 32 bits
    // (not sign-extended).
    CzelUnsigned64& operator=(long value);
    // int arguments pick the long forms, so `v = 0` is not ambiguous.
    CzelUnsigned64& operator=(int value) { return *this = static_cast<long>(value); }
    CzelUnsigned64& operator=(unsigned int value) { return *this = static_cast<unsigned long>(value); }
    // Both words copied unchanged.
    CzelUnsigned64& operator=(const CzelInt64& value);

    // 8 bytes, high word then low word, each big-endian; 0 or -3009.
    long ToFile(std::ostream& out) const;
    double GetDouble() const;

    uint32_t GetHigh() const { return VHigh; }
    uint32_t GetLow() const { return VLow; }

private:
    uint32_t VHigh = 0;
    uint32_t VLow = 0;
};

static_assert(sizeof(CzelUnsigned64) == 8, "two 32-bit words");

// Sums modulo 2^64, the carry taken from the low into the high word.
CzelUnsigned64 operator+(const CzelUnsigned64& a, const CzelUnsigned64& b);
// The long is sign-extended, so a negative value subtracts.
CzelUnsigned64 operator+(const CzelUnsigned64& a, long b);
CzelUnsigned64 operator+(long a, const CzelUnsigned64& b);
CzelUnsigned64 operator+(const CzelUnsigned64& a, unsigned long b);
CzelUnsigned64 operator+(unsigned long a, const CzelUnsigned64& b);

inline CzelUnsigned64 operator+(const CzelUnsigned64& a, int b) { return a + static_cast<long>(b); }
inline CzelUnsigned64 operator+(int a, const CzelUnsigned64& b) { return static_cast<long>(a) + b; }
inline CzelUnsigned64 operator+(const CzelUnsigned64& a, unsigned int b) { return a + static_cast<unsigned long>(b); }
inline CzelUnsigned64 operator+(unsigned int a, const CzelUnsigned64& b) { return static_cast<unsigned long>(a) + b; }

#endif
