/*
 * Implements the signed word pair: comparisons, assignments, sums, file output and conversion to
 * double. The ordering operators rest on == and <, and the sums go through Add, which passes
 * unsigned words to AddWords so that overflow wraps instead of being undefined.
 */
#include "util/misc/CzelInt64.h"

#include "util/misc/CzelUnsigned64.h"
#include "util/misc/WordStream.h"

CzelInt64::CzelInt64(unsigned long low, long high)
    : VHigh(static_cast<int32_t>(static_cast<uint32_t>(high))), VLow(static_cast<uint32_t>(low)) {}

bool CzelInt64::operator==(const CzelInt64& o) const { return VLow == o.VLow && VHigh == o.VHigh; }
bool CzelInt64::operator!=(const CzelInt64& o) const { return !(*this == o); }
bool CzelInt64::operator<(const CzelInt64& o) const {
    // The signed high words decide, and the unsigned low words only break a tie: -1 is high -1,
    // low 0xFFFFFFFF, and still sorts below 0.
    return VHigh != o.VHigh ? VHigh < o.VHigh : VLow < o.VLow;
}
bool CzelInt64::operator<=(const CzelInt64& o) const { return *this == o || *this < o; }
bool CzelInt64::operator>(const CzelInt64& o) const { return !(*this <= o); }
bool CzelInt64::operator>=(const CzelInt64& o) const { return !(*this < o); }

CzelInt64& CzelInt64::operator=(long value) {
    // Widening to 64 bits first keeps the shift by 32 defined where long has 32 bits, and carries
    // the sign into the high word.
    VHigh = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
    VLow = static_cast<uint32_t>(value);
    return *this;
}

CzelInt64& CzelInt64::operator=(unsigned long value) {
    VHigh = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
    VLow = static_cast<uint32_t>(value);
    return *this;
}

CzelInt64& CzelInt64::operator=(const CzelUnsigned64& value) {
    VHigh = static_cast<int32_t>(value.GetHigh());
    VLow = value.GetLow();
    return *this;
}

long CzelInt64::ToFile(std::ostream& out) const {
    return WriteWordPair(out, static_cast<uint32_t>(VHigh), VLow);
}

double CzelInt64::GetDouble() const {
    // The low word counts as positive even in a negative value: -1 is -4294967296 + 4294967295.
    return static_cast<double>(VHigh) * 4294967296.0 + static_cast<double>(VLow);
}

namespace {
CzelInt64 Add(const CzelInt64& a, uint32_t bHigh, uint32_t bLow) {
    uint32_t high = 0;
    uint32_t low = 0;
    AddWords(static_cast<uint32_t>(a.GetHigh()), a.GetLow(), bHigh, bLow, &high, &low);
    return CzelInt64(low, static_cast<long>(static_cast<int32_t>(high)));
}
uint32_t HighOf(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
}  // namespace

CzelInt64 operator+(const CzelInt64& a, const CzelInt64& b) {
    return Add(a, static_cast<uint32_t>(b.GetHigh()), b.GetLow());
}
CzelInt64 operator+(const CzelInt64& a, long b) {
    // A negative b has a high word of all ones: 5 + -1 gives low 4 with a carry, and the carry
    // turns the high word back to 0.
    return Add(a, HighOf(static_cast<uint64_t>(b)), static_cast<uint32_t>(b));
}
CzelInt64 operator+(long a, const CzelInt64& b) { return b + a; }
CzelInt64 operator+(const CzelInt64& a, unsigned long b) {
    return Add(a, HighOf(static_cast<uint64_t>(b)), static_cast<uint32_t>(b));
}
CzelInt64 operator+(unsigned long a, const CzelInt64& b) { return b + a; }
