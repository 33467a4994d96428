/*
 * Builds SMonitorSettings records in memory, wraps them in CMonitorSettings and checks which calls
 * of InScheduleWindow get through. The records start from one that refuses nothing, and a test
 * then tightens the rule it looks at. The time-dependent tests shift the engine clock by an
 * offset, which is static state and is put back after each test. Refusals are also checked through
 * the captured log text, which names the rule that refused. The remaining tests cover the trace
 * countdown after a violation, the flag bits, a missing record and the copy.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/policies/CMonitorSettings.h"
#include "util/debug/CzelErrorManager.h"
#include "util/debug/CzelErrorStack.h"
#include "util/vakttime/CzelTimeUtil.h"

namespace {

// Seconds since the epoch of a GMT date and time.
long Gmt(int year, int month, int day, int hour, int minute, int second)
{
    // The empty braces zero the fields not set below, so none of them reaches timegm with a random
    // value.
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so March 2026 is stored as year 126,
    // month 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as GMT, whereas mktime would apply the time zone of the machine and
    // move the hours the tests rely on.
    return static_cast<long>(timegm(&t));
}

// Every rule open: all weekdays, all dates, no time of day, no caps.
SMonitorSettings Open()
{
    // Zero switches off the sampling caps and the time-of-day rule, but not the date range: an end
    // of 0 refuses the call, so the end has to be set.
    SMonitorSettings s{};
    // One bit per weekday, bits 0 to 6.
    s.daysOfWeekToMeasure = 0x7F;
    s.startDateTime = 0;
    s.endDateTime = INT32_MAX;
    return s;
}

class MonitorSettingsTest : public ::testing::Test {
protected:
    // The offset outlives the fixture object, so a shifted clock would carry over into the next
    // test.
    void TearDown() override { CzelTimeUtil::SetClockOffset(0); }

    // The engine clock shows this GMT time (a few seconds of drift aside).
    static void ClockAt(long target) { CzelTimeUtil::SetClockOffset(target - static_cast<long>(std::time(nullptr))); }

    // Returns the numbers, counted from 1, of the calls that got through. Each call advances the
    // counters inside m, so a second run on the same object goes on from where the first one
    // stopped.
    static std::vector<int> Passing(CMonitorSettings& m, int calls)
    {
        std::vector<int> passed;
        for (int i = 1; i <= calls; ++i) {
            if (m.InScheduleWindow()) passed.push_back(i);
        }
        return passed;
    }

    LogCapture log;
};

}  // namespace

TEST_F(MonitorSettingsTest, PercentageSamplingExamples)
{
    // Five seconds into the minute, so that a little drift does not cross a minute boundary.
    ClockAt(Gmt(2026, 3, 4, 12, 0, 5));
    struct Case {
        int8_t rate;
        int calls;
        std::vector<int> passed;
    };
    // A call passes when it raises the whole-number share of calls due. At 50 % call 1 is due 0
    // and is refused, call 2 is due 1 and passes. Rates of 0 or below mean no rule, and rates
    // above 100 let each call pass.
    const Case cases[] = {
        {50, 4, {2, 4}},
        {100, 3, {1, 2, 3}},
        {10, 30, {10, 20, 30}},
        {127, 3, {1, 2, 3}},
        {0, 2, {1, 2}},
        {-5, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        SMonitorSettings s = Open();
        s.percentSampleRate = c.rate;
        CMonitorSettings m(&s);
        // The rate is cast for the message because a stream prints an int8_t as a character.
        EXPECT_EQ(c.passed, Passing(m, c.calls)) << static_cast<int>(c.rate);
        // The counter includes refused calls: at 10 % only 3 of the 30 pass, yet 30 is expected.
        EXPECT_EQ(static_cast<uint64_t>(c.calls), m.get_numTrans());
    }
    EXPECT_TRUE(log.Has("Ignoring edge, would exceed percent sample rate."));

    // Calls refused by an earlier rule count too: with 50 % the second call
    // after a refused one passes.
    SMonitorSettings s = Open();
    s.percentSampleRate = 50;
    // With no weekday bit set, the weekday rule refuses the call whatever the sample rate says.
    s.daysOfWeekToMeasure = 0;
    CMonitorSettings m(&s);
    EXPECT_FALSE(m.InScheduleWindow());
    EXPECT_EQ(1u, m.get_numTrans());
}

TEST_F(MonitorSettingsTest, PercentageRuleHoldsPastTwoToTheThirtyTwo)
{
    // After n calls exactly floor(n * rate / 100) have passed, also where a
    // 32-bit count would wrap and single precision would miscount.
    for (int rate : {1, 7, 33, 50, 99, 100, 127}) {
        // The loop crosses 2^32 at its 50th step. The shift needs the 64-bit operand, as shifting
        // a 32-bit one by 32 is undefined.
        const uint64_t start = (uint64_t{1} << 32) - 50;
        // Seeds the passed count with what the rule would have let through by then, which spares
        // about four billion calls. At 50 % that is 4294967246 * 50 / 100 = 2147483623.
        uint64_t through = start * static_cast<uint64_t>(rate) / 100;
        // At 127 the formula would give more passes than calls, so here the passed count equals
        // the call count.
        if (rate > 100) through = start;
        for (uint64_t n = start + 1; n <= start + 300; ++n) {
            // The function keeps no count itself: n includes the current call, through does not,
            // and the caller adds the pass.
            if (CMonitorSettings::PercentSampleAdmits(n, through, rate)) ++through;
            const uint64_t expected = rate > 100 ? n : n * static_cast<uint64_t>(rate) / 100;
            // A wrong count feeds into the calls after it, so the test stops at the first one.
            ASSERT_EQ(expected, through) << "rate " << rate << " call " << n;
        }
    }
    // A rate of 0 admits the call, although 5 * 0 / 100 gives no share that is due.
    EXPECT_TRUE(CMonitorSettings::PercentSampleAdmits(5, 0, 0));
}

TEST_F(MonitorSettingsTest, TimeOfDayWindow)
{
    SMonitorSettings s = Open();
    s.startHourOfDay = 9;
    s.startMinOfDay = 30;
    s.endHourOfDay = 17;
    s.endMinOfDay = 0;
    struct Case {
        int hour, minute;
        bool in;
        const char* message;
    };
    // The start minute is inside the window, the end minute is outside. Minutes matter only when
    // the hour equals the limit: 16:59 passes although 59 is above the end minute 0, while at
    // 17:00 the hours are equal and 0 is not below 0.
    const Case cases[] = {
        {8, 59, false, "Ignoring edge, scheduleStartHour[9], currentHour[8]."},
        {9, 29, false, "Ignoring edge, scheduleStartMin[30], currentMin[29]."},
        {9, 30, true, nullptr},
        {16, 59, true, nullptr},
        {17, 0, false, "Ignoring edge, scheduleEndMin[0], currentMin[0]."},
        {18, 0, false, "Ignoring edge, scheduleEndHour[17], currentHour[18]."},
    };
    for (const Case& c : cases) {
        ClockAt(Gmt(2026, 3, 4, c.hour, c.minute, 5));
        // A new object per case, so no counter carries over from the case before.
        CMonitorSettings m(&s);
        EXPECT_EQ(c.in, m.InScheduleWindow()) << c.hour << ":" << c.minute;
        if (c.message) {
            EXPECT_TRUE(log.Has(c.message)) << c.message;
        }
    }
    // All four fields 0: no time-of-day rule.
    ClockAt(Gmt(2026, 3, 4, 3, 0, 5));
    // 03:00 lies outside the window used above, and 00:00 to 00:00 taken literally would admit
    // nothing.
    const SMonitorSettings open = Open();
    CMonitorSettings any(&open);
    EXPECT_TRUE(any.InScheduleWindow());
}

TEST_F(MonitorSettingsTest, WeekdaysAndDateRange)
{
    SMonitorSettings s = Open();
    // 0x3E sets bits 1 to 5, which leaves out bit 0 for Sunday and bit 6 for Saturday.
    s.daysOfWeekToMeasure = 0x3E;  // Monday to Friday
    struct Case {
        int day;  // March 2026: the 2nd is a Monday
        bool in;
    };
    // Sunday, Monday, Friday and Saturday, the days on both sides of each edge of the mask.
    for (Case c : {Case{1, false}, Case{2, true}, Case{6, true}, Case{7, false}}) {
        ClockAt(Gmt(2026, 3, c.day, 12, 0, 5));
        CMonitorSettings m(&s);
        EXPECT_EQ(c.in, m.InScheduleWindow()) << c.day;
    }
    EXPECT_TRUE(log.Has("Ignoring edge, Not in DaysOfWeek."));

    // The ranges below keep 60 seconds away from this time, far more than the clock can drift
    // during the test.
    const long now = Gmt(2026, 3, 4, 12, 0, 5);
    ClockAt(now);
    struct Range {
        int32_t start, end;
        bool in;
    };
    // The last range shows that an end of 0 is compared like any other time and does not mean an
    // open end.
    for (Range r : {Range{static_cast<int32_t>(now - 60), static_cast<int32_t>(now + 60), true},
                    Range{static_cast<int32_t>(now + 60), INT32_MAX, false},
                    Range{0, static_cast<int32_t>(now - 60), false}, Range{0, 0, false}}) {
        SMonitorSettings d = Open();
        d.startDateTime = r.start;
        d.endDateTime = r.end;
        CMonitorSettings m(&d);
        EXPECT_EQ(r.in, m.InScheduleWindow()) << r.start << " " << r.end;
    }
    EXPECT_TRUE(log.Has("Ignoring edge, Not in absolute start/end range."));
}

TEST_F(MonitorSettingsTest, PerMinuteCapResetsInTheNextMinute)
{
    SMonitorSettings s = Open();
    s.perMinuteSampleRate = 3;
    const long minute = Gmt(2026, 3, 4, 12, 0, 5);
    ClockAt(minute);
    // One object serves the whole test, because the cap and its reset live in its counters.
    CMonitorSettings m(&s);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Passing(m, 5));
    EXPECT_TRUE(log.Has("Ignoring edge, reached per minute sample rate."));
    // The clock moves to 12:01:05, and the count that refused calls 4 and 5 starts again.
    ClockAt(minute + 60);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Passing(m, 4));
    // An hour later at a smaller minute number is a new minute too.
    ClockAt(Gmt(2026, 3, 4, 13, 0, 5));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Passing(m, 4));
}

TEST_F(MonitorSettingsTest, TracingAfterViolations)
{
    SMonitorSettings s = Open();
    s.collectOnFailureCount = 2;
    CMonitorSettings m(&s);
    // Without a violation there is nothing to trace, although a new object is already armed: the
    // first step below starts the count.
    EXPECT_FALSE(m.DoInstanceTracing());
    struct Step {
        bool violated;
        uint16_t left;
        bool armed;
    };
    // A violation on an armed object sets the count to collectOnFailureCount, here 2, and disarms
    // it. Each good transaction then takes one off, and the next good one after 0 arms it again.
    // The last row of steps starts armed from the row before.
    const Step steps[] = {
        {true, 2, false}, {false, 1, false}, {false, 0, false}, {false, 0, true},
        // A violation while counting stops the tracing without re-arming.
        {true, 2, false}, {true, 0, false}, {true, 0, false}, {false, 0, true},
    };
    int i = 0;
    for (const Step& step : steps) {
        m.NewTransactionOccurred(step.violated);
        EXPECT_EQ(step.left, m.get_traceCollectCountLeft()) << "step " << i;
        EXPECT_EQ(step.armed, m.get_traceEnabled()) << "step " << i;
        // collectInstanceData is still 0 here, so only the running count can switch tracing on.
        EXPECT_EQ(step.left != 0, m.DoInstanceTracing()) << "step " << i;
        ++i;
    }
    // This flag traces without a violation, as the new object has no count running.
    s.collectInstanceData = 1;
    EXPECT_TRUE(CMonitorSettings(&s).DoInstanceTracing());
}

TEST_F(MonitorSettingsTest, FlagsAndControlBits)
{
    SMonitorSettings s = Open();
    // One field carries two numbers: the low 16 bits give 52, the high 16 bits give 18.
    s.JavaFlags = (18u << 16) | 52u;
    s.measureByPattern = 1;
    struct Case {
        uint32_t control;
        bool byPattern, realtime;
    };
    // Bit 0 of the control flags overrides measureByPattern and turns it off, bit 1 turns on the
    // realtime interval. The four values cover both bits alone, together and unset.
    for (Case c : {Case{0, true, false}, Case{1, false, false}, Case{2, true, true}, Case{3, false, true}}) {
        s.controlFlags = c.control;
        const CMonitorSettings m(&s);
        EXPECT_EQ(c.byPattern, m.isAggregateByPattern()) << c.control;
        EXPECT_EQ(c.realtime, m.useRealtimeSendInterval()) << c.control;
        EXPECT_EQ(52, m.GetJavaFlags());
        EXPECT_EQ(18, m.GetV2JavaFlags());
        EXPECT_TRUE(m.IsDiscoveryMode());
    }
}

TEST_F(MonitorSettingsTest, MissingRecordRefusesEverything)
{
    // The cast picks the copy constructor, since a bare nullptr would fit the one taking a record
    // as well.
    CMonitorSettings m(static_cast<const CMonitorSettings*>(nullptr));
    long code = 0;
    // Read before the calls below, which report errors of their own.
    CzelErrorManager::GetError(&code);
    EXPECT_EQ(-4, code);
    EXPECT_EQ(nullptr, m.get_settings());
    EXPECT_FALSE(m.InScheduleWindow());
    // The refused call is counted even without a record.
    EXPECT_EQ(1u, m.get_numTrans());
    EXPECT_FALSE(m.DoInstanceTracing());
    EXPECT_FALSE(m.isAggregateByPattern());
    EXPECT_FALSE(m.useRealtimeSendInterval());
    EXPECT_EQ(0, m.GetJavaFlags());
    EXPECT_EQ(0, m.GetV2JavaFlags());
    EXPECT_FALSE(m.IsDiscoveryMode());
    char dump[2048] = {};
    // Must follow the IsDiscoveryMode call, whose name is looked up in the dump.
    CzelErrorManager::GetStackDump(dump, sizeof(dump));
    EXPECT_NE(nullptr, std::strstr(dump, "CMonitorSettings::IsDiscoveryMode"));
    EXPECT_TRUE(log.Has("Passed null monitor settings."));
    EXPECT_TRUE(log.Has("Null settings member in CMonitorSettings!"));
    // There is no collectOnFailureCount to start from, so the violation leaves the count at 0.
    m.NewTransactionOccurred(true);
    EXPECT_EQ(0, m.get_traceCollectCountLeft());
}

TEST_F(MonitorSettingsTest, CopyKeepsRecordAndCounters)
{
    ClockAt(Gmt(2026, 3, 4, 12, 0, 5));
    SMonitorSettings s = Open();
    s.percentSampleRate = 50;
    s.collectOnFailureCount = 3;
    CMonitorSettings m(&s);
    // At 50 % only call 2 of the three passes, hence 3 transactions and 1 let through in the copy.
    Passing(m, 3);
    m.NewTransactionOccurred(true);
    const CMonitorSettings copy(&m);
    ASSERT_NE(nullptr, copy.get_settings());
    // The copy refers to a record at another address than its source.
    EXPECT_NE(m.get_settings(), copy.get_settings());
    EXPECT_EQ(3u, copy.get_numTrans());
    EXPECT_EQ(1u, copy.get_numThrough());
    EXPECT_EQ(3, copy.get_traceCollectCountLeft());
    EXPECT_FALSE(copy.get_traceEnabled());

    // The dump goes to the log, and the labels must match to the space because they are padded to
    // line up.
    copy.toString();
    for (const char* line : {"***** BEGIN CMonitor Settings Dump *****", "m_traceCollectCountLeft          =3",
                             "m_numTrans                       =3", "m_settings->percentSampleRate    =50",
                             "m_settings->collectOnFailureCount=3", "***** END CMonitor Settings Dump *****"}) {
        EXPECT_TRUE(log.Has(line)) << line;
    }
}
