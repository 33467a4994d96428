// A wall-clock point in time or a duration: unsigned 32-bit seconds since
// the epoch and nanoseconds, with a 64-bit millisecond form. Plain value.
#ifndef CZEL_TIMESTAMP_H
#define CZEL_TIMESTAMP_H

#include <cstdint>
#include <iosfwd>

#include "util/misc/CzelUnsigned64.h"

class CzelTimestamp {
public:
    CzelTimestamp() = default;
    CzelTimestamp(uint32_t seconds, uint32_t nanoseconds) : VSeconds(seconds), VNanoseconds(nanoseconds) {}

    // Now, read through the system clock (with the test offset, see CzelTimeUtil).
    static CzelTimestamp GetCurrentTimestamp();

    // seconds * 1000 + nanoseconds / 1,000,000 as one unsigned 64-bit count.
    CzelUnsigned64 GetMilliseconds() const;

    uint32_t GetSeconds() const { return VSeconds; }
    uint32_t GetNanoseconds() const { return VNanoseconds; }
    void SetSeconds(uint32_t seconds) { VSeconds = seconds; }
    void SetNanoseconds(uint32_t nanoseconds) { VNanoseconds = nanoseconds; }

    uint32_t VSeconds = 0;
    uint32_t VNanoseconds = 0;
    uint16_t VReserved1 = 0;
    uint16_t VReserved2 = 0;
    uint16_t VReserved3 = 0;
};

// Nanoseconds carried at 1,000,000,000.
CzelTimestamp operator+(const CzelTimestamp& a, const CzelTimestamp& b);
// a - b with a borrow; the zero timestamp when a is earlier than b.
CzelTimestamp operator-(const CzelTimestamp& a, const CzelTimestamp& b);

// "h:m:s:us" of the seconds and nanoseconds, hours not reduced modulo 24.
std::ostream& operator<<(std::ostream& out, const CzelTimestamp& t);
// Reads nothing.
std::istream& operator>>(std::istream& in, CzelTimestamp& t);

#endif
