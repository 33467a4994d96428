/*
 * Reads the clock through CzelTimeUtil and converts between epoch seconds, broken-down time and
 * local-clock seconds, which are epoch seconds moved by the zone's standard offset. The offset is
 * worked out afresh from the C library on each use, so nothing is cached. vakt_localtime and
 * vakt_gmtime return pointers into separate per-thread structs, so a call of one leaves the
 * other's result intact.
 */
#include "util/vakttime/VaktTime.h"

#include <sys/time.h>

#include <cstring>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "util/vakttime/CzelTimeUtil.h"

namespace {
thread_local struct tm tLocalResult;
thread_local struct tm tUtcResult;
}  // namespace

long vakt_time(long* t)
{
    struct timeval tv;
    // A failed clock read gives -1, both returned and stored through t.
    long now = CzelTimeUtil::Now(&tv) == 0 ? static_cast<long>(tv.tv_sec) : -1L;
    if (t != nullptr) {
        *t = now;
    }
    return now;
}

struct tm* vakt_localtime(const long* t)
{
    if (t == nullptr) {
        return nullptr;
    }
    const time_t value = static_cast<time_t>(*t);
    return localtime_r(&value, &tLocalResult);
}

struct tm* vakt_gmtime(const long* t)
{
    if (t == nullptr) {
        return nullptr;
    }
    const time_t value = static_cast<time_t>(*t);
    return gmtime_r(&value, &tUtcResult);
}

long vakt_mktime(struct tm* value)
{
    return value != nullptr ? static_cast<long>(mktime(value)) : -1L;
}

long local_time_zone()
{
    // 86,400 minus the local reading of 1970-01-02 00:00:00 UTC taken as
    // standard time: the standard offset, the same in summer.
    const long day = 86400;
    struct tm utc = *vakt_gmtime(&day);
    utc.tm_isdst = 0;
    // One hour east of UTC, mktime reads the fields as 82800, so the result is 86400 - 82800 =
    // 3600; zones west of UTC come out negative.
    return day - vakt_mktime(&utc);
}

// Epoch to local clock, adding the offset: 0 becomes 3600 one hour east of UTC.
long loc2tzzero(long t)
{
    return t + local_time_zone();
}

long tzzero2loc(long t)
{
    return t - local_time_zone();
}

int compare_with_today(long t)
{
    long now = vakt_time(nullptr);
    struct tm local;
    const time_t value = static_cast<time_t>(now);
    localtime_r(&value, &local);
    local.tm_sec = 0;
    local.tm_min = 0;
    local.tm_hour = 0;
    // -1 lets mktime decide whether summer time holds at midnight, which can differ from now on a
    // changeover day.
    local.tm_isdst = -1;
    const long midnight = loc2tzzero(vakt_mktime(&local));
    return t < midnight ? -1 : (t > midnight ? 1 : 0);
}

void ConvertToHRT(long seconds, unsigned long nanoseconds, TVaktHRTime* out)
{
    if (out == nullptr) {
        return;
    }
    struct tm local;
    std::memset(&local, 0, sizeof local);
    const time_t value = static_cast<time_t>(seconds);
    localtime_r(&value, &local);
    out->tm_sec = local.tm_sec;
    out->tm_min = local.tm_min;
    out->tm_hour = local.tm_hour;
    out->tm_mday = local.tm_mday;
    out->tm_mon = local.tm_mon;
    out->tm_year = local.tm_year;
    out->tm_wday = local.tm_wday;
    out->tm_yday = local.tm_yday;
    out->tm_isdst = local.tm_isdst;
    // 123456789 ns splits into 123 ms, 456 us and 789 ns, each field below 1000 for input under
    // one second.
    out->milliseconds = static_cast<int32_t>(nanoseconds / 1000000u);
    out->microseconds = static_cast<int32_t>((nanoseconds / 1000u) % 1000u);
    out->nanoseconds = static_cast<int32_t>(nanoseconds % 1000u);
}

void VaktBestGetCurrentTime(unsigned long* seconds, unsigned long* nanoseconds)
{
    struct timeval tv;
    CzelTimeUtil::Now(&tv);
    if (seconds != nullptr) {
        *seconds = static_cast<unsigned long>(tv.tv_sec);
    }
    if (nanoseconds != nullptr) {
        *nanoseconds = static_cast<unsigned long>(tv.tv_usec) * 1000u;
    }
}

void VaktBestGetCurrentTime(uint32_t* seconds, uint32_t* nanoseconds)
{
    unsigned long s = 0;
    unsigned long n = 0;
    VaktBestGetCurrentTime(&s, &n);
    if (seconds != nullptr) {
        *seconds = static_cast<uint32_t>(s);
    }
    if (nanoseconds != nullptr) {
        *nanoseconds = static_cast<uint32_t>(n);
    }
}
