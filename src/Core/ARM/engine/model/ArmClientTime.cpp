/*
 * Bounds client stamps and converts between wall times and nanosecond counts. StopNs first passes
 * its stamp through ClientNs, then applies the lower bound. Earlier and Later work on the count
 * from ToNs and return through FromNs, which clamps it.
 */
#include "engine/model/ArmClientTime.h"

#include "engine/model/ArmStopClock.h"
#include "util/vakttime/VaktTime.h"

namespace armtime {

namespace {
constexpr int64_t kNsPerSecond = 1000000000LL;
constexpr int64_t kLastNs = 0xFFFFFFFFLL * kNsPerSecond + (kNsPerSecond - 1);
}  // namespace

TClocks Now()
{
    TClocks now{ArmStopClockNs(), CzelTimestamp()};
    uint32_t s = 0, ns = 0;
    VaktBestGetCurrentTime(&s, &ns);
    now.wall = CzelTimestamp(s, ns);
    return now;
}

int64_t ClientNs(bool stamped, int64_t stamp, int64_t nowNs)
{
    return stamped && stamp > 0 && stamp <= nowNs ? stamp : nowNs;
}

int64_t StopNs(bool stamped, int64_t stamp, int64_t startNs, int64_t nowNs)
{
    const int64_t stop = ClientNs(stamped, stamp, nowNs);
    // The start is applied last, so it wins even when nowNs lies before it.
    return stop < startNs ? startNs : stop;
}

CzelTimestamp FromNs(int64_t ns)
{
    if (ns < 0) ns = 0;
    if (ns > kLastNs) ns = kLastNs;
    return CzelTimestamp(static_cast<uint32_t>(ns / kNsPerSecond), static_cast<uint32_t>(ns % kNsPerSecond));
}

int64_t ToNs(const CzelTimestamp& t)
{
    return static_cast<int64_t>(t.GetSeconds()) * kNsPerSecond + t.GetNanoseconds();
}

CzelTimestamp Earlier(const CzelTimestamp& wall, int64_t ns)
{
    const int64_t at = ToNs(wall);
    return FromNs(ns <= 0 ? at : (ns >= at ? 0 : at - ns));
}

CzelTimestamp Later(const CzelTimestamp& wall, int64_t ns)
{
    const int64_t at = ToNs(wall);
    // Comparing with the room left before kLastNs, not with the sum, keeps a huge ns from
    // overflowing.
    return FromNs(ns <= 0 ? at : (ns >= kLastNs - at ? kLastNs : at + ns));
}

}  // namespace armtime
