// Plain time functions of the log library and the time scheduler. Clock
// reads go through CzelTimeUtil's clock; conversions are re-entrant (the
// broken-down results live in per-thread storage).
#ifndef VAKT_TIME_H
#define VAKT_TIME_H

#include <cstdint>
#include <ctime>

// Broken-down local time with the fraction of the second.
struct TVaktHRTime {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;   // 0-11
    int32_t tm_year;  // years since 1900
    int32_t tm_wday;  // 0 = Sunday
    int32_t tm_yday;
    int32_t tm_isdst;
    int32_t milliseconds;
    int32_t microseconds;
    int32_t nanoseconds;
};
static_assert(sizeof(TVaktHRTime) == 48, "twelve 32-bit integers");

long vakt_time(long* t);
// Results valid until the calling thread's next call of the same function.
struct tm* vakt_localtime(const long* t);
struct tm* vakt_gmtime(const long* t);
long vakt_mktime(struct tm* value);

long local_time_zone();
// Local-clock seconds <-> epoch seconds.
long loc2tzzero(long t);
long tzzero2loc(long t);
// -1, 0 or 1 as t (local-clock seconds) is before, at or after today's local midnight.
int compare_with_today(long t);

void ConvertToHRT(long seconds, unsigned long nanoseconds, TVaktHRTime* out);
void VaktBestGetCurrentTime(unsigned long* seconds, unsigned long* nanoseconds);
void VaktBestGetCurrentTime(uint32_t* seconds, uint32_t* nanoseconds);

#endif
