/*
 * Converts between time forms under one shared mutex and supplies the adjustable wall clock.
 * Conversions lock the mutex from GetMutex and return values or heap copies, so no caller holds a
 * shared C library buffer. Now adds the offset to gettimeofday, and GetCurrentTimestamp builds on
 * it. The offset is an atomic outside the mutex, loaded once from the environment before its first
 * use; MonotonicNs ignores it.
 */
#include "util/vakttime/CzelTimeUtil.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "util/synchro/CzelMutex.h"
#include "util/classlib/Utility/CzelStringUtil.h"
#include "util/vakttime/VaktTime.h"
#include "util/classlib/Utility/ZelScopedLock.h"
#include "util/classlib/Utility/ZelUtilityErrors.h"

namespace {

std::atomic<long> gClockOffset{0};
std::once_flag gOffsetFromEnvironment;

// Half a century either way is more than any test moves and fits a 32-bit
// long; beyond it the clock's arithmetic would overflow.
const long kMaxClockOffset = 50L * 366 * 86400;

void LoadOffset()
{
    // The environment is read once; later changes to it have no effect. A missing or refused text
    // leaves the offset at 0.
    std::call_once(gOffsetFromEnvironment, [] {
        long seconds = 0;
        if (CzelTimeUtil::ParseClockOffset(std::getenv("VAKT_CLOCK_OFFSET"), seconds)) {
            gClockOffset.store(seconds);
        }
    });
}

}  // namespace

CzelMutex& CzelTimeUtil::GetMutex()
{
    // Leaving it alive lets code that runs during process exit still convert times.
    static CzelMutex* mutex = new CzelMutex;  // never destroyed
    return *mutex;
}

long CzelTimeUtil::TSLocalTimeZone()
{
    ZelScopedLock lock(GetMutex());
    return local_time_zone();
}

struct tm CzelTimeUtil::TSlocaltime(const long* t)
{
    struct tm result;
    // A null t gives an all-zero struct rather than an error.
    std::memset(&result, 0, sizeof result);
    if (t != nullptr) {
        ZelScopedLock lock(GetMutex());
        const time_t value = static_cast<time_t>(*t);
        localtime_r(&value, &result);
    }
    return result;
}

struct tm CzelTimeUtil::TSgmtime(const long* t)
{
    struct tm result;
    std::memset(&result, 0, sizeof result);
    if (t != nullptr) {
        ZelScopedLock lock(GetMutex());
        const time_t value = static_cast<time_t>(*t);
        gmtime_r(&value, &result);
    }
    return result;
}

long CzelTimeUtil::TSmktime(struct tm value)
{
    ZelScopedLock lock(GetMutex());
    return vakt_mktime(&value);
}

namespace {
char* CopyOut(const char* text)
{
    // A conversion that failed arrives as null and is passed on as null.
    if (text == nullptr) {
        return nullptr;
    }
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}
}  // namespace

char* CzelTimeUtil::TSctime(const long* t)
{
    if (t == nullptr) {
        return nullptr;
    }
    // ctime_r needs room for 26 characters, the line end and terminator included.
    char buffer[26];
    const time_t value = static_cast<time_t>(*t);
    ZelScopedLock lock(GetMutex());
    return CopyOut(ctime_r(&value, buffer));
}

char* CzelTimeUtil::TSasctime(const struct tm* value)
{
    if (value == nullptr) {
        return nullptr;
    }
    char buffer[26];
    ZelScopedLock lock(GetMutex());
    return CopyOut(asctime_r(value, buffer));
}

long CzelTimeUtil::GetCurrentTimestamp(CzelTimestamp& out)
{
    struct timeval tv;
    long rc = Now(&tv);
    // When the read fails, Now has zeroed tv, so out becomes the zero timestamp. Microseconds stay
    // below 1,000,000, so the product fits 32 bits.
    out = CzelTimestamp(static_cast<uint32_t>(tv.tv_sec), static_cast<uint32_t>(tv.tv_usec) * 1000u);
    return rc;
}

long CzelTimeUtil::GetMidnight(long t)
{
    // Takes no lock itself: the two conversions each take the mutex, which is not recursive.
    struct tm local = TSlocaltime(&t);
    local.tm_sec = 0;
    local.tm_min = 0;
    local.tm_hour = 0;
    // Daylight saving may have changed between midnight and t, so the flag from t is not carried
    // over.
    local.tm_isdst = -1;
    return TSmktime(local);
}

int CzelTimeUtil::ExtractHour(const char* text)
{
    if (text == nullptr) {
        return -1;
    }
    char hour[64];
    CzelStringUtil::NextToken(hour, text, ':', sizeof hour);
    CzelStringUtil::Trim(hour);
    if (hour[0] == '\0' || !CzelStringUtil::IsNumber(hour)) {
        return -1;
    }
    // The hour is not held to 0..23 here; callers that need the range must check it.
    return static_cast<int>(CzelStringUtil::NumericValue(hour));
}

bool CzelTimeUtil::ParseClockOffset(const char* text, long& seconds)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    // strtol reports overflow through errno, which it never clears, so an old value would spoil
    // the test.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number: "60s" stops at the s and is refused. The limit is
    // 1,581,120,000 seconds, below the 2,147,483,647 of a 32-bit long. On refusal, seconds is left
    // untouched.
    if (end == nullptr || *end != '\0' || errno != 0 || value < -kMaxClockOffset || value > kMaxClockOffset) {
        return false;
    }
    seconds = value;
    return true;
}

void CzelTimeUtil::SetClockOffset(long seconds)
{
    // Uses up the environment load first; otherwise the first clock read after this would replace
    // the value set here.
    LoadOffset();
    gClockOffset.store(seconds);
}

long CzelTimeUtil::GetClockOffset()
{
    LoadOffset();
    return gClockOffset.load();
}

int64_t CzelTimeUtil::MonotonicNs()
{
    // steady_clock is CLOCK_MONOTONIC on Linux.
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

long CzelTimeUtil::Now(struct timeval* out)
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        std::memset(&tv, 0, sizeof tv);
        if (out != nullptr) {
            *out = tv;
        }
        return ZEL_CLOCK_READ_FAILED;
    }
    // The offset moves whole seconds only; the microseconds stay those of the real clock.
    tv.tv_sec += GetClockOffset();
    if (out != nullptr) {
        *out = tv;
    }
    return 0;
}
