// Thread-safe time conversions under one process-wide mutex, the clock of
// the whole system, and a few utilities (zone offset, midnight, hour of
// an "hh:mm" text).
//
// The clock: every "now" of the system is read here (CzelTimestamp,
// vakt_time, VaktBestGetCurrentTime). It is the wall clock moved by an
// offset in seconds: VAKT_CLOCK_OFFSET from the environment, read at the
// first clock read, or what SetClockOffset set in the process. Durations and
// time-outs read the monotonic clock here instead, which no offset and no
// step of the wall clock moves.
#ifndef CZEL_TIME_UTIL_H
#define CZEL_TIME_UTIL_H

#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "util/vakttime/CzelTimestamp.h"

class CzelMutex;

class CzelTimeUtil {
public:
    CzelTimeUtil() = delete;

    static CzelMutex& GetMutex();

    // Seconds local standard time is ahead of UTC (the offset of 1970, so
    // the same in summer and winter).
    static long TSLocalTimeZone();
    static struct tm TSlocaltime(const long* t);
    static struct tm TSgmtime(const long* t);
    static long TSmktime(struct tm value);
    // New copies (array delete by the caller); null when t cannot be converted.
    static char* TSctime(const long* t);
    static char* TSasctime(const struct tm* value);

    // 0, or -3006 when the clock cannot be read.
    static long GetCurrentTimestamp(CzelTimestamp& out);
    static long GetMidnight(long t);
    // Hour of "hh:mm"; -1 when the hour part is empty or not a number.
    static int ExtractHour(const char* text);

    // The clock seam.
    static void SetClockOffset(long seconds);
    static long GetClockOffset();
    // VAKT_CLOCK_OFFSET's text: a decimal count of seconds within half a
    // century either way, else false.
    static bool ParseClockOffset(const char* text, long& seconds);
    // gettimeofday plus the offset; 0 or -3006.
    static long Now(struct timeval* out);
    // The monotonic clock (CLOCK_MONOTONIC, the same in every process of
    // the host), for every duration and time-out.
    static int64_t MonotonicNs();
    static int64_t MonotonicMs() { return MonotonicNs() / 1000000; }
    // Milliseconds since a MonotonicNs() reading.
    static double ElapsedMs(int64_t sinceNs) { return static_cast<double>(MonotonicNs() - sinceNs) / 1e6; }
};

#endif
