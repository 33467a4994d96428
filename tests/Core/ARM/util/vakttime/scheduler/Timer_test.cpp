#include "util/vakttime/scheduler/CTimeDispatcher.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "util/vakttime/scheduler/CTimer.h"
#include "tests/Core/ARM/util/vakttime/scheduler/SchedulerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

using namespace schedtest;

namespace {

std::unique_ptr<CTimer> makeTimer(const char* rule, long createdAt, long start, long end, long trigger)
{
    CTimeScheduleInfo info;
    info.AddRule(rule);
    int* table = nullptr;
    EXPECT_EQ(info.Compile(&table), 0);
    setClock(createdAt);
    auto t = std::make_unique<CTimer>(0, table, start, end, trigger);
    delete[] table;
    return t;
}

using Action = std::pair<long, int>; // time, status delivered

// Serves the timer at each action time exactly, as an on-time scheduler would.
std::vector<Action> onTime(CTimer& t, int actions)
{
    std::vector<Action> out;
    for (int i = 0; i < actions && !t.IsEnded(); ++i) {
        const long at = t.GetActionTime();
        t.CallSubscribers(at);
        out.emplace_back(at, t.GetStatus());
    }
    return out;
}

// Serves every action due at now, as the scheduler loop does after a jump.
std::vector<Action> catchUp(CTimer& t, long now)
{
    std::vector<Action> out;
    while (!t.IsEnded() && t.GetActionTime() <= now) {
        const long at = t.GetActionTime();
        t.CallSubscribers(now);
        out.emplace_back(at, t.GetStatus());
    }
    return out;
}

class TimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useUtc();
        ASSERT_EQ(CTimeDispatcher::Setup(), 0);
    }
    void TearDown() override
    {
        CTimeDispatcher::Shutdown();
        CzelTimeUtil::SetClockOffset(0);
    }
    const long VAlways = 2147483647L;
};

} // namespace

TEST_F(TimerTest, WeeklyWindow)
{
    auto t = makeTimer("R=MONDAY[08:00-17:00]", monday(hm(10, 0)), 0, VAlways, 0);
    EXPECT_EQ(t->Status(monday(hm(10, 0))), TIMER_ON);
    EXPECT_EQ(t->GetActionTime(), monday(hm(17, 0)));
    const std::vector<Action> expected{{monday(hm(17, 0)), TIMER_OFF},
                                       {monday(7 * kDay + hm(8, 0)), TIMER_ON},
                                       {monday(7 * kDay + hm(17, 0)), TIMER_OFF}};
    EXPECT_EQ(onTime(*t, 3), expected);
    // The status at other times, without changing the timer.
    EXPECT_EQ(t->Status(monday(hm(7, 59, 59))), TIMER_OFF);
    EXPECT_EQ(t->Status(monday(hm(8, 0))), TIMER_ON);
    EXPECT_EQ(t->Status(monday(kDay + hm(9, 0))), TIMER_OFF);
}

TEST_F(TimerTest, TriggerEveryMinuteInADailyWindow)
{
    // Created on Sunday 23:59:30, outside the window.
    auto t = makeTimer("R=EVERYDAY[00:00-23:59]", monday(-30), 0, VAlways, 60);
    const std::vector<Action> day = onTime(*t, 1441);
    ASSERT_EQ(day.size(), 1441u);
    EXPECT_EQ(day[0], Action(monday(0), TIMER_ON));
    for (int m = 1; m <= 1438; ++m)
        ASSERT_EQ(day[m], Action(monday(m * 60L), TIMER_TRIGGER)) << "minute " << m;
    EXPECT_EQ(day[1439], Action(monday(hm(23, 59)), TIMER_OFF));
    EXPECT_EQ(day[1440], Action(monday(kDay), TIMER_ON));
}

TEST_F(TimerTest, CreatedInsideATriggeredWindow)
{
    auto t = makeTimer("R=EVERYDAY[00:00-23:59]", monday(hm(10, 0, 30)), 0, VAlways, 60);
    EXPECT_EQ(t->GetStatus(), TIMER_ON);
    EXPECT_EQ(t->GetActionTime(), monday(hm(10, 1)));
    EXPECT_EQ(onTime(*t, 1), (std::vector<Action>{{monday(hm(10, 1)), TIMER_TRIGGER}}));
}

TEST_F(TimerTest, WholeWeekWithValidityAndTrigger)
{
    const long T = monday(hm(12, 0));
    auto t = makeTimer("default=EVERYDAY", T - 100, T, T + 900, 300);
    EXPECT_EQ(t->GetActionTime(), T);
    const std::vector<Action> expected{
        {T, TIMER_ON}, {T + 300, TIMER_TRIGGER}, {T + 600, TIMER_TRIGGER}, {T + 900, TIMER_END}};
    EXPECT_EQ(onTime(*t, 10), expected);
    EXPECT_EQ(t->GetActionTime(), CTimer::kEnded);
    // Served late, the first action is a TRIGGER.
    auto late = makeTimer("default=EVERYDAY", T - 100, T, T + 900, 300);
    late->CallSubscribers(T + 5);
    EXPECT_EQ(late->GetStatus(), TIMER_TRIGGER);
}

TEST_F(TimerTest, EndOfValidityWithWindows)
{
    // Valid until Wednesday 12:00.
    auto t = makeTimer("R=EVERYDAY[08:00-17:00]", monday(kDay + hm(10, 0)), 0, monday(2 * kDay + hm(12, 0)), 0);
    const std::vector<Action> expected{{monday(kDay + hm(17, 0)), TIMER_OFF},
                                       {monday(2 * kDay + hm(8, 0)), TIMER_END}};
    EXPECT_EQ(onTime(*t, 10), expected);
}

TEST_F(TimerTest, MissedBoundariesAreReplayedInOrder)
{
    auto t = makeTimer("R=MONDAY[08:00-17:00]", monday(hm(7, 0)), 0, VAlways, 0);
    EXPECT_EQ(t->GetActionTime(), monday(hm(8, 0)));
    const std::vector<Action> expected{{monday(hm(8, 0)), TIMER_ON}, {monday(hm(17, 0)), TIMER_OFF}};
    EXPECT_EQ(catchUp(*t, monday(hm(18, 0))), expected);
    EXPECT_EQ(t->GetActionTime(), monday(7 * kDay + hm(8, 0)));

    // Trigger points inside a missed window are replayed too.
    auto trig = makeTimer("R=MONDAY[08:00-08:03]", monday(hm(7, 0)), 0, VAlways, 60);
    const std::vector<Action> replayed{{monday(hm(8, 0)), TIMER_ON},
                                       {monday(hm(8, 1)), TIMER_TRIGGER},
                                       {monday(hm(8, 2)), TIMER_TRIGGER},
                                       {monday(hm(8, 3)), TIMER_OFF}};
    EXPECT_EQ(catchUp(*trig, monday(hm(9, 0))), replayed);
}

TEST_F(TimerTest, EndedTimerIsNeverServedAgain)
{
    auto t = makeTimer("R=MONDAY", monday(hm(10, 0)), 0, monday(-kDay), 0);
    EXPECT_TRUE(t->IsEnded());
    EXPECT_EQ(t->GetActionTime(), CTimer::kEnded);
    // Even once the clock has passed the ended-timer time.
    t->CallSubscribers(CTimer::kEnded + 1000);
    EXPECT_TRUE(t->IsEnded());
    EXPECT_EQ(t->GetActionTime(), CTimer::kEnded);
}

TEST_F(TimerTest, SubscribersAndTheirCalls)
{
    auto t = makeTimer("R=MONDAY[08:00-17:00]", monday(hm(10, 0)), 0, VAlways, 0);
    Recorder early, twice, never;
    // Joining during the window: ON at once.
    EXPECT_EQ(t->Subscribe(early, false), 0);
    ASSERT_TRUE(early.waitFor(1));
    EXPECT_EQ(t->Subscribe(twice, false), 0);
    EXPECT_EQ(t->Subscribe(twice, false), 0);
    EXPECT_EQ(t->GetSubscribersNumber(), 3);
    EXPECT_EQ(t->UnSubscribe(never), -1015);

    t->CallSubscribers(t->GetActionTime()); // 17:00, OFF
    ASSERT_TRUE(early.waitFor(2));
    ASSERT_TRUE(twice.waitFor(4));
    EXPECT_EQ(early.calls(), (std::vector<int>{TIMER_ON, TIMER_OFF}));
    EXPECT_EQ(twice.calls(), (std::vector<int>{TIMER_ON, TIMER_ON, TIMER_OFF, TIMER_OFF}));

    // Unsubscribing ends only the first of the two.
    EXPECT_EQ(t->UnSubscribe(twice), 0);
    EXPECT_EQ(t->GetSubscribersNumber(), 2);
    t->CallSubscribers(t->GetActionTime()); // next Monday 08:00, ON
    ASSERT_TRUE(twice.waitFor(5));
    ASSERT_TRUE(early.waitFor(3));
    EXPECT_EQ(twice.calls().back(), TIMER_ON);
    EXPECT_EQ(twice.calls().size(), 5u);
    EXPECT_EQ(t->UnSubscribe(twice), 0);
    EXPECT_EQ(t->UnSubscribe(twice), -1015);
    EXPECT_EQ(t->GetSubscribersNumber(), 1);
}

TEST_F(TimerTest, NoCallOutsideAWindowOrBeforeValidity)
{
    auto t = makeTimer("R=MONDAY[08:00-17:00]", monday(hm(18, 0)), 0, VAlways, 0);
    Recorder late;
    EXPECT_EQ(t->Subscribe(late, false), 0);
    // Not yet valid: boundaries pass silently.
    const long from = monday(7 * kDay + hm(12, 0));
    auto notYet = makeTimer("R=MONDAY[08:00-17:00]", monday(hm(10, 0)), from, VAlways, 0);
    Recorder waiting;
    EXPECT_EQ(notYet->Subscribe(waiting, false), 0);
    notYet->CallSubscribers(notYet->GetActionTime());
    EXPECT_EQ(notYet->GetStatus(), TIMER_OFF);
    t->CallSubscribers(t->GetActionTime()); // next Monday 08:00
    ASSERT_TRUE(late.waitFor(1));
    EXPECT_EQ(late.calls(), (std::vector<int>{TIMER_ON}));
    EXPECT_TRUE(waiting.calls().empty());
}

TEST_F(TimerTest, OwnThreadKeepsOrderAndIsReplacedWhenDry)
{
    auto t = makeTimer("R=MONDAY[08:00-17:00]", monday(hm(10, 0)), 0, VAlways, 0);
    Recorder busy;
    Gate gate;
    busy.VDuring = [&](int code) {
        if (code == TIMER_ON)
            gate.pass();
    };
    EXPECT_EQ(t->Subscribe(busy, true), 0); // ON, held at the gate
    t->CallSubscribers(t->GetActionTime()); // OFF, queued behind it
    gate.open();
    ASSERT_TRUE(busy.waitFor(2));
    EXPECT_EQ(busy.calls(), (std::vector<int>{TIMER_ON, TIMER_OFF}));
    auto threads = busy.threads();
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_NE(threads[0], std::this_thread::get_id());

    // That thread has run dry; the next call gets a new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t->CallSubscribers(t->GetActionTime());
    ASSERT_TRUE(busy.waitFor(3));
    EXPECT_EQ(busy.calls().back(), TIMER_ON);
}

TEST_F(TimerTest, WindowAcrossTheWeekBoundary)
{
    // Saturday 00:00 to Sunday 23:59:59, created on Friday.
    auto t = makeTimer("R=SATURDAY,SUNDAY", monday(4 * kDay + hm(12, 0)), 0, VAlways, 0);
    EXPECT_EQ(t->GetStatus(), TIMER_OFF);
    const std::vector<Action> expected{{monday(5 * kDay), TIMER_ON},
                                       {monday(6 * kDay + hm(23, 59, 59)), TIMER_OFF},
                                       {monday(12 * kDay), TIMER_ON},
                                       {monday(13 * kDay + hm(23, 59, 59)), TIMER_OFF}};
    EXPECT_EQ(onTime(*t, 4), expected);
    // Created inside it, on Sunday morning: ON, and the next action is its end.
    auto inside = makeTimer("R=SATURDAY,SUNDAY", monday(6 * kDay + hm(9, 0)), 0, VAlways, 0);
    EXPECT_EQ(inside->GetStatus(), TIMER_ON);
    EXPECT_EQ(inside->GetActionTime(), monday(6 * kDay + hm(23, 59, 59)));
}

namespace {

// Serves each action when it is due, never before the last one served, as
// the scheduler loop does; a boundary already behind the clock is served at once.
std::vector<Action> asScheduled(CTimer& t, int actions)
{
    std::vector<Action> out;
    long now = 0;
    for (int i = 0; i < actions && !t.IsEnded(); ++i) {
        now = std::max(now, t.GetActionTime());
        t.CallSubscribers(now);
        out.emplace_back(now, t.GetStatus());
    }
    return out;
}

long utc(int year, int month, int day, int h, int m, int s = 0)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return static_cast<long>(timegm(&t));
}

} // namespace

// The cleanup manager's one-minute window over the spring-forward Sunday:
// Sunday's 20:00 is computed on Saturday, before the change, so it is served
// at 21:00 summer time; it is still the ON, and the OFF follows at once.
TEST_F(TimerTest, ShortDailyWindowOnTheSpringForwardDay)
{
    struct Zone {
        const char* tz;
        long saturdayWindow;  // Saturday 20:00:30 local, winter time
        long sundayLate;      // Sunday 21:00 summer time
        long mondayOn;        // Monday 20:00 summer time
    } zones[] = {
        {"Europe/Berlin", utc(2025, 3, 29, 19, 0, 30), utc(2025, 3, 30, 19, 0), utc(2025, 3, 31, 18, 0)},
        {"America/New_York", utc(2025, 3, 9, 1, 0, 30), utc(2025, 3, 10, 1, 0), utc(2025, 3, 11, 0, 0)},
    };
    for (const Zone& z : zones) {
        setenv("TZ", z.tz, 1);
        tzset();
        auto t = makeTimer("R=EVERYDAY[20:00-20:01]", z.saturdayWindow, 0, VAlways, 0);
        EXPECT_EQ(t->GetStatus(), TIMER_ON) << z.tz;
        const std::vector<Action> expected{{z.saturdayWindow + 30, TIMER_OFF},
                                           {z.sundayLate, TIMER_ON},
                                           {z.sundayLate, TIMER_OFF},
                                           {z.mondayOn, TIMER_ON},
                                           {z.mondayOn + 60, TIMER_OFF}};
        EXPECT_EQ(asScheduled(*t, 5), expected) << z.tz;
    }
    useUtc();
}
