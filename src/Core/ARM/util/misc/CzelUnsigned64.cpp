/*
 * Implements the unsigned word pair with the same structure as CzelInt64: ordering built on == and
 * <, sums through Add and AddWords. The treatment of a negative long depends on the operation:
 * assignment keeps just its low 32 bits, while addition extends the sign over both words.
 */
#include "util/misc/CzelUnsigned64.h"

#include "util/misc/CzelInt64.h"
#include "util/misc/WordStream.h"

CzelUnsigned64::CzelUnsigned64(unsigned long low, unsigned long high)
    : VHigh(static_cast<uint32_t>(high)), VLow(static_cast<uint32_t>(low)) {}

bool CzelUnsigned64::operator==(const CzelUnsigned64& o) const {
    return VHigh == o.VHigh && VLow == o.VLow;
}
bool CzelUnsigned64::operator!=(const CzelUnsigned64& o) const { return !(*this == o); }
bool CzelUnsigned64::operator<(const CzelUnsigned64& o) const {
    // Both words compare unsigned, so a high word of 0x80000000 is large here, where CzelInt64
    // would take it as negative.
    return VHigh != o.VHigh ? VHigh < o.VHigh : VLow < o.VLow;
}
bool CzelUnsigned64::operator<=(const CzelUnsigned64& o) const { return *this == o || *this < o; }
bool CzelUnsigned64::operator>(const CzelUnsigned64& o) const { return !(*this <= o); }
bool CzelUnsigned64::operator>=(const CzelUnsigned64& o) const { return !(*this < o); }

CzelUnsigned64& CzelUnsigned64::operator=(unsigned long value) {
    VHigh = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
    VLow = static_cast<uint32_t>(value);
    return *this;
}

CzelUnsigned64& CzelUnsigned64::operator=(long value) {
    // Assigning -1 therefore gives 4294967295, not 2^64 - 1.
    if (value < 0) {
        VHigh = 0;
        VLow = static_cast<uint32_t>(value);
        return *this;
    }
    return *this = static_cast<unsigned long>(value);
}

CzelUnsigned64& CzelUnsigned64::operator=(const CzelInt64& value) {
    // Unlike assignment from a long, this keeps a negative value's high word: a CzelInt64 of -1
    // becomes 2^64 - 1.
    VHigh = static_cast<uint32_t>(value.GetHigh());
    VLow = value.GetLow();
    return *this;
}

long CzelUnsigned64::ToFile(std::ostream& out) const { return WriteWordPair(out, VHigh, VLow); }

double CzelUnsigned64::GetDouble() const {
    // A double has 53 significant bits, so values above 2^53 may be rounded.
    return static_cast<double>(VHigh) * 4294967296.0 + static_cast<double>(VLow);
}

namespace {
CzelUnsigned64 Add(const CzelUnsigned64& a, uint32_t bHigh, uint32_t bLow) {
    uint32_t high = 0;
    uint32_t low = 0;
    // With a = 0xFFFFFFFF and b = 1 the low word wraps to 0 and the carry makes the high word 1.
    AddWords(a.GetHigh(), a.GetLow(), bHigh, bLow, &high, &low);
    return CzelUnsigned64(low, high);
}
// The overloads differ in the widening: a long of -1 gives 0xFFFFFFFF, an unsigned long is filled
// with zeros.
uint32_t HighOf(long v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32); }
uint32_t HighOf(unsigned long v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32); }
}  // namespace

CzelUnsigned64 operator+(const CzelUnsigned64& a, const CzelUnsigned64& b) {
    return Add(a, b.GetHigh(), b.GetLow());
}
CzelUnsigned64 operator+(const CzelUnsigned64& a, long b) {
    return Add(a, HighOf(b), static_cast<uint32_t>(b));
}
// Swapping the operands is fine because addition modulo 2^64 is commutative.
CzelUnsigned64 operator+(long a, const CzelUnsigned64& b) { return b + a; }
CzelUnsigned64 operator+(const CzelUnsigned64& a, unsigned long b) {
    return Add(a, HighOf(b), static_cast<uint32_t>(b));
}
CzelUnsigned64 operator+(unsigned long a, const CzelUnsigned64& b) { return b + a; }
