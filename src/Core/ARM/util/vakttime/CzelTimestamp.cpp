/*
 * Does the arithmetic and text output of timestamps, carrying and borrowing between seconds and
 * nanoseconds. The operators expect nanoseconds below one second, which the constructor and
 * setters do not enforce.
 */
#include "util/vakttime/CzelTimestamp.h"

#include <istream>
#include <ostream>

#include "util/vakttime/CzelTimeUtil.h"

namespace {
const uint32_t kNanosPerSecond = 1000000000u;
}

CzelTimestamp CzelTimestamp::GetCurrentTimestamp()
{
    CzelTimestamp now;
    // The result code is dropped; a failed clock read shows only as the zero timestamp.
    CzelTimeUtil::GetCurrentTimestamp(now);
    return now;
}

CzelUnsigned64 CzelTimestamp::GetMilliseconds() const
{
    // Widened first, because seconds * 1000 passes 32 bits from 4,294,968 seconds on.
    const uint64_t ms = static_cast<uint64_t>(VSeconds) * 1000u + VNanoseconds / 1000000u;
    return CzelUnsigned64(static_cast<unsigned long>(ms & 0xFFFFFFFFu), static_cast<unsigned long>(ms >> 32));
}

CzelTimestamp operator+(const CzelTimestamp& a, const CzelTimestamp& b)
{
    const uint64_t nanos = static_cast<uint64_t>(a.VNanoseconds) + b.VNanoseconds;
    // 0.7 s + 0.6 s gives 1,300,000,000 ns: carry 1 and keep 300,000,000.
    const uint32_t carry = static_cast<uint32_t>(nanos / kNanosPerSecond);
    return CzelTimestamp(a.VSeconds + b.VSeconds + carry, static_cast<uint32_t>(nanos % kNanosPerSecond));
}

CzelTimestamp operator-(const CzelTimestamp& a, const CzelTimestamp& b)
{
    const bool notEarlier =
        a.VSeconds > b.VSeconds || (a.VSeconds == b.VSeconds && a.VNanoseconds >= b.VNanoseconds);
    if (!notEarlier) {
        return CzelTimestamp();
    }
    if (a.VNanoseconds < b.VNanoseconds) {
        // 5.2 s - 3.7 s borrows a second: 5 - 1 - 3 = 1 and 1,200,000,000 - 700,000,000 =
        // 500,000,000 ns.
        return CzelTimestamp(a.VSeconds - 1 - b.VSeconds, a.VNanoseconds + kNanosPerSecond - b.VNanoseconds);
    }
    return CzelTimestamp(a.VSeconds - b.VSeconds, a.VNanoseconds - b.VNanoseconds);
}

std::ostream& operator<<(std::ostream& out, const CzelTimestamp& t)
{
    const uint32_t s = t.VSeconds;
    // Fields are not padded by this code: 3725 s and 5000 ns print as 1:2:5:5.
    return out << s / 3600 << ':' << (s / 60) % 60 << ':' << s % 60 << ':' << t.VNanoseconds / 1000;
}

std::istream& operator>>(std::istream& in, CzelTimestamp&)
{
    return in;
}
