/*
 * Checks the time helpers: zone offsets and local midnights, conversions between instants and
 * broken-down time, hour parsing, the adjustable clock and the monotonic clock. Expected values
 * are fixed instants worked out for a given POSIX zone, or system clock readings compared with a
 * tolerance because time passes between two reads. TZ and the clock offset belong to the whole
 * process, so the tests that move them put them back, and the conversion tests count on UTC being
 * in force. The environment test starts its own binary again to see an offset taken from a
 * variable.
 */
#include "util/vakttime/CzelTimeUtil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "util/vakttime/VaktTime.h"

namespace {

// Runs a case under an explicit POSIX TZ string and puts UTC back after.
class TimeZoneTest : public ::testing::Test {
protected:
    void UseZone(const char* tz)
    {
        // Changing the variable alone is not enough: tzset makes the C library read TZ again,
        // which localtime_r is not required to do by itself.
        setenv("TZ", tz, 1);
        tzset();
    }
    void TearDown() override
    {
        // Runs even when an ASSERT leaves the body early, so a moved clock cannot leak into the
        // next test.
        CzelTimeUtil::SetClockOffset(0);
        UseZone("UTC0");
    }
};

TEST_F(TimeZoneTest, OffsetIsTheStandardOffsetSummerAndWinter)
{
    struct Row {
        const char* tz;
        long offset;
    };
    // POSIX writes the zone as the time to add to get UTC, so the signs are reversed: "EST5EDT"
    // lies five hours west and gives -18000, "<+0530>-5:30" gives 5.5 * 3600 = 19800.
    const Row rows[] = {
        {"UTC0", 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 3600},
        {"EST5EDT,M3.2.0,M11.1.0", -18000},
        {"<+0530>-5:30", 19800},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", 43200},
        {"<-03>3", -10800},
    };
    for (const Row& r : rows) {
        UseZone(r.tz);
        EXPECT_EQ(r.offset, local_time_zone()) << r.tz;
        EXPECT_EQ(r.offset, CzelTimeUtil::TSLocalTimeZone()) << r.tz;
        // loc2tzzero adds the offset and tzzero2loc takes it off, whatever the names suggest: for
        // 3600 the value 1000 becomes 4600 and -2600.
        EXPECT_EQ(1000 + r.offset, loc2tzzero(1000)) << r.tz;
        EXPECT_EQ(1000 - r.offset, tzzero2loc(1000)) << r.tz;
    }
    // In summer the zone is an hour further east, the offset stays standard.
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    long summer = 1721044800;  // 2024-07-15 12:00 UTC
    EXPECT_EQ(14, CzelTimeUtil::TSlocaltime(&summer).tm_hour);
    EXPECT_EQ(1, CzelTimeUtil::TSlocaltime(&summer).tm_isdst);
    EXPECT_EQ(3600, CzelTimeUtil::TSLocalTimeZone());
}

TEST_F(TimeZoneTest, MidnightOfTheLocalDay)
{
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    const long winterNoon = 1705322096;  // 2024-01-15 12:34:56 UTC
    // The instant is 13:34:56 in local winter time, which is 48896 seconds after local midnight,
    // and 1705322096 - 48896 = 1705273200. The summer case goes back 14 hours, so GetMidnight must
    // use the offset in force on that day and not the standard one.
    EXPECT_EQ(1705273200, CzelTimeUtil::GetMidnight(winterNoon));  // 2024-01-14 23:00 UTC
    const long summerNoon = 1721044800;  // 2024-07-15 12:00 UTC, summer time
    EXPECT_EQ(1720994400, CzelTimeUtil::GetMidnight(summerNoon));  // 2024-07-14 22:00 UTC

    const long midnight = 1705273200;
    // A midnight belongs to the day it starts: it maps to itself, as does the day's last second,
    // and one second later the next day begins.
    EXPECT_EQ(midnight, CzelTimeUtil::GetMidnight(midnight));
    EXPECT_EQ(midnight, CzelTimeUtil::GetMidnight(midnight + 86399));
    EXPECT_EQ(midnight + 86400, CzelTimeUtil::GetMidnight(midnight + 86400));

    UseZone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(1705294800, CzelTimeUtil::GetMidnight(winterNoon));  // 2024-01-15 05:00 UTC
}

TEST_F(TimeZoneTest, CompareWithTodayAtAMovedClock)
{
    for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "<+0530>-5:30"}) {
        UseZone(tz);
        // Move the clock to a January afternoon, far from a daylight-saving change.
        const long target = 1705322096;
        // The offset is a difference and not a frozen time, so the moved clock keeps ticking. That
        // is why the next check allows a few seconds.
        CzelTimeUtil::SetClockOffset(target - static_cast<long>(std::time(nullptr)));
        const long now = vakt_time(nullptr);
        ASSERT_LE(std::labs(now - target), 5) << tz;
        // GetMidnight returns the UTC instant of local midnight, and loc2tzzero turns it into the
        // day's date counted as if in UTC: for CET 1705273200 + 3600 = 1705276800, a multiple of
        // 86400. The sum is right only while standard time is in force, hence the January date.
        const long today = loc2tzzero(CzelTimeUtil::GetMidnight(now));
        EXPECT_EQ(0, compare_with_today(today)) << tz;
        EXPECT_EQ(-1, compare_with_today(today - 1)) << tz;
        EXPECT_EQ(1, compare_with_today(today + 1)) << tz;
    }
}

TEST(CzelTimeUtil, ExtractHourTable)
{
    struct Row {
        const char* text;
        int hour;
    };
    // The hour is the text before the colon, with blanks around it ignored. A missing or partly
    // non-numeric hour gives -1 ("1x" is not read as 1), a missing colon is accepted, and the
    // range is not checked, so "100:00" gives 100.
    const Row rows[] = {
        {"07:30", 7}, {" 12 :00", 12}, {":15", -1}, {"ab:00", -1}, {"9", 9},
        {"", -1},     {"  :  ", -1},   {"23:59", 23}, {"1x:00", -1}, {"100:00", 100},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.hour, CzelTimeUtil::ExtractHour(r.text)) << "'" << r.text << "'";
    }
    EXPECT_EQ(-1, CzelTimeUtil::ExtractHour(nullptr));
    // A very long hour part is cut, never written past the buffer.
    std::string longText(5000, '1');
    EXPECT_GT(CzelTimeUtil::ExtractHour(longText.c_str()), 0);
}

TEST(CzelTimeUtil, ConversionsAndTexts)
{
    long t = 86400 + 3661;  // 1970-01-02 01:01:01 UTC
    struct tm utc = CzelTimeUtil::TSgmtime(&t);
    EXPECT_EQ(2, utc.tm_mday);
    EXPECT_EQ(1, utc.tm_hour);
    EXPECT_EQ(1, utc.tm_min);
    EXPECT_EQ(1, utc.tm_sec);
    // TSmktime reads the fields as local time, so this round trip from TSgmtime holds only where
    // local time is UTC.
    EXPECT_EQ(t, CzelTimeUtil::TSmktime(utc));  // TZ is UTC

    long zero = 0;
    char* c = CzelTimeUtil::TSctime(&zero);
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("Thu Jan  1 00:00:00 1970\n", c);
    // The text comes from new[] and belongs to the caller; the same goes for TSasctime below.
    delete[] c;
    struct tm z = CzelTimeUtil::TSgmtime(&zero);
    char* a = CzelTimeUtil::TSasctime(&z);
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("Thu Jan  1 00:00:00 1970\n", a);
    delete[] a;
    EXPECT_EQ(nullptr, CzelTimeUtil::TSctime(nullptr));

    TVaktHRTime hr;
    // The nanoseconds are split into groups of three digits: 123456789 becomes 123 ms, 456 us and
    // 789 ns, not running totals.
    ConvertToHRT(t, 123456789, &hr);
    EXPECT_EQ(123, hr.milliseconds);
    EXPECT_EQ(456, hr.microseconds);
    EXPECT_EQ(789, hr.nanoseconds);
    EXPECT_EQ(1, hr.tm_hour);
    EXPECT_EQ(2, hr.tm_mday);
    EXPECT_EQ(0, hr.tm_mon);
    EXPECT_EQ(70, hr.tm_year);
    EXPECT_EQ(5, hr.tm_wday);  // Friday

    struct tm* shared = vakt_gmtime(&t);
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(1, shared->tm_hour);
    EXPECT_EQ(t, vakt_mktime(vakt_localtime(&t)));
}

// Each thread converts its own instants; results never bleed across threads.
TEST(CzelTimeUtil, ConcurrentConversionsStayApart)
{
    // The thread library starts on the thread that makes the first mutex;
    // let that be this one, which lives as long as the process.
    CzelTimeUtil::GetMutex();
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock; they are read only after the joins.
    std::vector<int> bad(4, 0);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 2000; ++k) {
                // Hour i of day k, so thread i must read hour i every time. A buffer shared
                // between threads would show another thread's hour here.
                long t = 3600L * i + 86400L * k;
                struct tm* mine = vakt_localtime(&t);
                struct tm copy = CzelTimeUtil::TSlocaltime(&t);
                if (mine->tm_hour != i || copy.tm_hour != i) {
                    ++bad[static_cast<size_t>(i)];
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), bad);
}

TEST(CzelTimeUtil, EveryNowFollowsTheClockOffset)
{
    CzelTimeUtil::SetClockOffset(7200);
    const long real = static_cast<long>(std::time(nullptr));
    EXPECT_EQ(7200, CzelTimeUtil::GetClockOffset());
    EXPECT_LE(std::labs(vakt_time(nullptr) - (real + 7200)), 2);
    long out = 0;
    vakt_time(&out);
    EXPECT_LE(std::labs(out - (real + 7200)), 2);

    CzelTimestamp ts;
    EXPECT_EQ(0, CzelTimeUtil::GetCurrentTimestamp(ts));
    EXPECT_LE(std::labs(static_cast<long>(ts.GetSeconds()) - (real + 7200)), 2);
    EXPECT_LT(ts.GetNanoseconds(), 1000000000u);
    EXPECT_LE(std::labs(static_cast<long>(CzelTimestamp::GetCurrentTimestamp().GetSeconds()) - (real + 7200)), 2);

    unsigned long s = 0;
    unsigned long n = 0;
    VaktBestGetCurrentTime(&s, &n);
    EXPECT_LE(std::labs(static_cast<long>(s) - (real + 7200)), 2);
    // The nanoseconds are a whole number of microseconds, which is the resolution of this call.
    EXPECT_EQ(0u, n % 1000);
    uint32_t s32 = 0;
    uint32_t n32 = 0;
    VaktBestGetCurrentTime(&s32, &n32);
    EXPECT_LE(std::labs(static_cast<long>(s32) - (real + 7200)), 2);

    CzelTimeUtil::SetClockOffset(0);
    EXPECT_LE(std::labs(vakt_time(nullptr) - real), 2);
}

// Durations read the monotonic clock: the offset that moves every stamp
// moves none of them, and it is the system's CLOCK_MONOTONIC.
TEST(CzelTimeUtil, TheMonotonicClockIgnoresTheOffset)
{
    struct timespec ts;
    ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &ts), 0);
    // Read before MonotonicMs and cut down to milliseconds, so the later reading can never be
    // smaller.
    const int64_t system = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    const int64_t before = CzelTimeUtil::MonotonicNs();
    // The offset is in force just around the reading. If it leaked in, ms would fall 86400000
    // below system and fail the first check.
    CzelTimeUtil::SetClockOffset(-86400);
    const int64_t ms = CzelTimeUtil::MonotonicMs();
    CzelTimeUtil::SetClockOffset(0);
    EXPECT_GE(ms, system);
    EXPECT_LT(ms - system, 10000) << "a loaded machine, but not ten seconds";
    const double elapsed = CzelTimeUtil::ElapsedMs(before);
    EXPECT_GE(elapsed, 0.0);
    EXPECT_LT(elapsed, 10000.0);
}

// An engine process takes the offset from VAKT_CLOCK_OFFSET: run this
// test binary again with the variable set; ZEL_CLOCK_CHILD holds the
// offset the child must end up with (0 for a refused value).
TEST(CzelTimeUtil, OffsetFromTheEnvironment)
{
    // This branch runs in the child. It must return before the loop below, or each child would
    // start further children.
    if (const char* expected = std::getenv("ZEL_CLOCK_CHILD")) {
        const long want = std::atol(expected);
        const long real = static_cast<long>(std::time(nullptr));
        EXPECT_EQ(want, CzelTimeUtil::GetClockOffset());
        EXPECT_LE(std::labs(vakt_time(nullptr) - (real + want)), 2);
        return;
    }
    // A value is taken whole or refused whole: "12x" gives 0, not 12.
    const struct {
        const char* value;
        const char* offset;
    } cases[] = {
        {"-86400", "-86400"},
        {"99999999999999999999", "0"},   // beyond 64 bits
        {"-99999999999999999999", "0"},
        {"9223372036854775807", "0"},    // would overflow the clock
        {"12x", "0"},
    };
    for (const auto& c : cases) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("ZEL_CLOCK_CHILD", c.offset, 1);
            setenv("VAKT_CLOCK_OFFSET", c.value, 1);
            // The filter limits the child to this one test. execl returns only on failure; _exit
            // then leaves without running the parent's exit handlers in the copy, and 127 shows up
            // as a failed case.
            execl("/proc/self/exe", "child", "--gtest_filter=CzelTimeUtil.OffsetFromTheEnvironment", nullptr);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << c.value;
    }
}

}  // namespace
