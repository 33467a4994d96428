/*
 * Runs the static scheduler with its real thread on a clock that the tests move. A schedule
 * description becomes a timer with an id, listeners subscribe to that id, and the thread sleeps
 * until the next boundary and then reports ON, OFF or END. The fixture fixes the zone to UTC and
 * the clock to Monday 10:00 before Setup, so remaining times can be worked out by hand. A moved
 * clock does not wake the sleeping thread, so tests that jump ahead also send it a harmless
 * request. Several tests call the scheduler from inside a listener or during shutdown to show that
 * no lock is held across a call.
 */
#include "util/vakttime/scheduler/CTimeScheduler.h"
#include "tests/Core/ARM/util/vakttime/scheduler/SchedulerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace schedtest;

namespace {

// The description stores its numbers in 32 bits, so start, end and trigger must fit; kForever is
// the largest value that does.
CTimeScheduleInfo describe(std::initializer_list<const char*> rules, long start, long end, long trigger)
{
    CTimeScheduleInfo info;
    for (const char* r : rules)
        info.AddRule(r);
    info.VStartDate = static_cast<int32_t>(start);
    info.VEndDate = static_cast<int32_t>(end);
    info.VTriggerInterval = static_cast<int32_t>(trigger);
    return info;
}

// Serves as an open end of validity, and is also the time an ended timer reports as its next
// action.
constexpr long kForever = 2147483647L;

class TimeSchedulerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useUtc();
        // Set before Setup, so the scheduler thread never sees the real time.
        setClock(monday(hm(10, 0)));
        ASSERT_EQ(CTimeScheduler::Setup(), 0);
    }
    void TearDown() override
    {
        // The thread is stopped before the clock jumps back, so it cannot act on that jump. Tests
        // that have already shut the scheduler down rely on a second Shutdown being accepted.
        CTimeScheduler::Shutdown();
        CzelTimeUtil::SetClockOffset(0);
    }
    // Wakes the scheduler thread: an equal schedule makes no new timer.
    void poke(const CTimeScheduleInfo& info, int expectedId)
    {
        // The id proves that the existing timer was found; a new one would bring a different id
        // and add a timer to the test.
        int id = -1;
        ASSERT_EQ(CTimeScheduler::Schedule(&id, info, 1, false), 0);
        ASSERT_EQ(id, expectedId);
    }
};

} // namespace

TEST(TimeSchedulerNotSetUp, RefusesOrIgnores)
{
    Recorder r;
    int id = 42;
    long value = 42;
    const CTimeScheduleInfo info = describe({"R=MONDAY"}, 0, kForever, 0);
    EXPECT_EQ(CTimeScheduler::Schedule(&id, info, 1, false), -1023);
    // A refused call leaves the output variables alone. UnSubscribe differs from the others by
    // reporting 0, so a listener may leave after the scheduler has gone.
    EXPECT_EQ(id, 42);
    EXPECT_EQ(CTimeScheduler::Subscribe(0, r, false), -1023);
    EXPECT_EQ(CTimeScheduler::UnSubscribe(0, r), 0);
    EXPECT_EQ(CTimeScheduler::GetTriggerInterval(0, &value), -1023);
    EXPECT_EQ(CTimeScheduler::GetRemainingTimeSlice(0, &value), -1023);
    EXPECT_EQ(value, 42);
    CTimeScheduler::Shutdown();
}

TEST_F(TimeSchedulerTest, RefusedDescriptionsLeaveNoTimer)
{
    struct Case {
        const char* name;
        CTimeScheduleInfo info;
        int zone;
        long code;
    };
    // Its numbers keep their initial values, which are not a valid period, so a description must
    // have them set before use.
    CTimeScheduleInfo defaults;
    defaults.AddRule("R=MONDAY");
    // A zone is an offset in seconds and must be a multiple of half an hour: 20700 is 5:45 and is
    // refused. The value 1 is an exception and is accepted.
    const Case cases[] = {
        {"zone 5", describe({"R=MONDAY"}, 0, kForever, 0), 5, -1020},
        {"quarter-hour zone", describe({"R=MONDAY"}, 0, kForever, 0), 20700, -1020},
        {"default numbers", defaults, 1, -1021},
        {"end before start", describe({"R=MONDAY"}, 100, 50, 0), 1, -1021},
        {"negative trigger", describe({"R=MONDAY"}, 0, kForever, -1), 1, -1022},
        {"bad second rule", describe({"R=MONDAY", "R=MONDAY[25:00-26:00]", "R=FRIDAY"}, 0, kForever, 0), 1,
         -1003},
        {"no rules", describe({}, 0, kForever, 0), 1, -1002},
        {"dangling comma", describe({"R=MONDAY,[08:00-09:00]"}, 0, kForever, 0), 1, -1030},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int id = 42;
        EXPECT_EQ(CTimeScheduler::Schedule(&id, c.info, c.zone, true), c.code);
        EXPECT_EQ(id, 42);
    }
    long value = 0;
    // -1010 says that there are no timers at all; an unknown id among existing timers gives -1015.
    EXPECT_EQ(CTimeScheduler::GetTriggerInterval(0, &value), -1010) << "no timer was made";
    int id = -1;
    EXPECT_EQ(CTimeScheduler::Schedule(&id, describe({"R=MONDAY"}, 0, kForever, 0), 1, true), 0);
    EXPECT_EQ(id, 0) << "no id was consumed";
}

TEST_F(TimeSchedulerTest, IdsAndSharing)
{
    // The last argument of Schedule decides about sharing. With false an equal description gets
    // the id of the existing timer, with true it gets a timer of its own. Ids count up from 0 and
    // start again after Shutdown and Setup.
    const CTimeScheduleInfo a = describe({"TimeRule=EVERYDAY[00:00-23:59]"}, 0, kForever, 60);
    const CTimeScheduleInfo b = describe({"TimeRule=MONDAY"}, 0, kForever, 0);
    int first = -1, second = -1, third = -1;
    EXPECT_EQ(CTimeScheduler::Schedule(&first, a, 1, false), 0);
    EXPECT_EQ(CTimeScheduler::Schedule(&second, a, 1, false), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    CTimeScheduler::Shutdown();
    ASSERT_EQ(CTimeScheduler::Setup(), 0);
    EXPECT_EQ(CTimeScheduler::Schedule(&first, a, 1, true), 0);
    EXPECT_EQ(CTimeScheduler::Schedule(&second, a, 1, true), 0);
    EXPECT_EQ(CTimeScheduler::Schedule(&third, b, 1, false), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(third, 2);
    long interval = 0;
    EXPECT_EQ(CTimeScheduler::GetTriggerInterval(1, &interval), 0);
    EXPECT_EQ(interval, 60);
    EXPECT_EQ(CTimeScheduler::GetTriggerInterval(2, &interval), 0);
    EXPECT_EQ(interval, 0);
}

TEST_F(TimeSchedulerTest, SubscriptionErrorsAndTimerRemoval)
{
    Recorder r, other;
    EXPECT_EQ(CTimeScheduler::Subscribe(0, r, false), -1010);
    int id = -1;
    // Friday's window is closed at the fixture's Monday time, so r hears nothing from this timer
    // and its first call can only come from the Monday timer below.
    ASSERT_EQ(CTimeScheduler::Schedule(&id, describe({"R=FRIDAY"}, 0, kForever, 0), 1, false), 0);
    EXPECT_EQ(CTimeScheduler::Subscribe(id + 1, r, false), -1015);
    EXPECT_EQ(CTimeScheduler::Subscribe(id, r, false), 0);
    // Leaving needs the right pair of timer and listener; a wrong half gives -1015 and leaves the
    // real subscription in place.
    EXPECT_EQ(CTimeScheduler::UnSubscribe(id, other), -1015);
    EXPECT_EQ(CTimeScheduler::UnSubscribe(id + 1, r), -1015);
    EXPECT_EQ(CTimeScheduler::UnSubscribe(id, r), 0);
    long value = 0;
    EXPECT_EQ(CTimeScheduler::GetTriggerInterval(id, &value), -1010) << "the only timer went with its subscriber";

    int kept = -1, gone = -1;
    // Both timers have the same description, yet removing one must not touch the other. The kept
    // one has never had a subscriber, which shows that a timer goes when its last subscriber
    // leaves and not merely for having none.
    ASSERT_EQ(CTimeScheduler::Schedule(&kept, describe({"R=MONDAY"}, 0, kForever, 0), 1, true), 0);
    ASSERT_EQ(CTimeScheduler::Schedule(&gone, describe({"R=MONDAY"}, 0, kForever, 0), 1, true), 0);
    EXPECT_EQ(CTimeScheduler::Subscribe(gone, r, false), 0);
    ASSERT_TRUE(r.waitFor(1)) << "Monday is open: ON at once";
    EXPECT_EQ(CTimeScheduler::UnSubscribe(gone, r), 0);
    EXPECT_EQ(CTimeScheduler::GetTriggerInterval(gone, &value), -1015);
    EXPECT_EQ(CTimeScheduler::GetTriggerInterval(kept, &value), 0);
}

TEST_F(TimeSchedulerTest, RemainingTimeAndZones)
{
    // Clock: Monday 10:00 UTC, host zone UTC.
    struct Case {
        const char* rule;
        int zone;
        long remaining;
    };
    const Case cases[] = {
        {"R=MONDAY[12:00-13:00]", 1, 7200},
        // Written for UTC+5:30: 12:00 there is 06:30 here, 13:00 there 07:30;
        // so the next action is next Monday 06:30.
        {"R=MONDAY[12:00-13:00]", 19800, 7 * kDay - hm(3, 30)},
        // Written for UTC-2: 08:30 there is 10:30 here.
        {"R=MONDAY[08:30-09:00]", -7200, 1800},
        // Written for UTC-12: Sunday 23:00 there is Monday 11:00 here.
        {"R=SUNDAY[23:00-23:30]", -43200, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule + std::string(" zone ") + std::to_string(c.zone));
        int id = -1;
        // A separate timer for each case, since two of them share their rule text and differ only
        // in the zone.
        ASSERT_EQ(CTimeScheduler::Schedule(&id, describe({c.rule}, 0, kForever, 0), c.zone, true), 0);
        long remaining = 0;
        ASSERT_EQ(CTimeScheduler::GetRemainingTimeSlice(id, &remaining), 0);
        EXPECT_NEAR(remaining, c.remaining, 1);
    }
    // Validity over before today: accepted, but ended from the start.
    int id = -1;
    // The last valid day was eight days ago, so no boundary is left. The timer waits for kForever,
    // and the remaining time is counted from the moved clock to that value.
    ASSERT_EQ(CTimeScheduler::Schedule(&id, describe({"R=MONDAY"}, monday(-14 * kDay), monday(-8 * kDay), 0), 1,
                                       true),
              0);
    long remaining = 0;
    ASSERT_EQ(CTimeScheduler::GetRemainingTimeSlice(id, &remaining), 0);
    EXPECT_NEAR(remaining, kForever - monday(hm(10, 0)), 1);
}

// The engine's own descriptions: threshold evaluation and the cleanup run.
TEST_F(TimeSchedulerTest, EngineDescriptions)
{
    Recorder threshold, cleanup;
    int tid = -1, cid = -1;
    ASSERT_EQ(CTimeScheduler::Schedule(&tid, describe({"TimeRule=EVERYDAY[00:00-23:59]"}, 0, kForever, 60), 1,
                                       false),
              0);
    const long now = monday(hm(10, 0));
    // The validity starts one second in the past and the window opens exactly now, so the timer
    // begins inside its window and closes at 10:01, 60 seconds ahead.
    ASSERT_EQ(CTimeScheduler::Schedule(&cid, describe({"TimeRule=EVERYDAY[10:00-10:01]"}, now - 1, kForever - kDay, 0),
                                       1, false),
              0);
    EXPECT_EQ(CTimeScheduler::Subscribe(tid, threshold, false), 0);
    // With true the listener is called on a thread of its own, with false through the shared
    // dispatcher; both must report the open window.
    EXPECT_EQ(CTimeScheduler::Subscribe(cid, cleanup, true), 0);
    // Both windows are open: each listener hears ON at once.
    ASSERT_TRUE(threshold.waitFor(1));
    ASSERT_TRUE(cleanup.waitFor(1));
    long remaining = 0;
    ASSERT_EQ(CTimeScheduler::GetRemainingTimeSlice(cid, &remaining), 0);
    EXPECT_NEAR(remaining, 60, 2);
    EXPECT_EQ(CTimeScheduler::UnSubscribe(tid, threshold), 0);
    EXPECT_EQ(CTimeScheduler::UnSubscribe(cid, cleanup), 0);
}

// The main path on a moved clock: window opens, closes, missed boundaries
// are replayed in order, the end of validity is reported once.
TEST_F(TimeSchedulerTest, ActionsFireInOrderOnAMovedClock)
{
    setClock(monday(hm(9, 59, 58)));
    // Valid from Monday to the end of Wednesday.
    const CTimeScheduleInfo info = describe({"TimeRule=EVERYDAY[10:00-11:00]"}, monday(), monday(2 * kDay), 0);
    int id = -1;
    ASSERT_EQ(CTimeScheduler::Schedule(&id, info, 1, false), 0);
    Recorder r;
    ASSERT_EQ(CTimeScheduler::Subscribe(id, r, false), 0);
    // Subscribing before 10:00 reports nothing, because the window is still closed.
    EXPECT_TRUE(r.calls().empty());

    // The thread sleeps the two seconds to 10:00 by itself.
    ASSERT_TRUE(r.waitFor(1));
    EXPECT_EQ(r.calls(), (std::vector<int>{TIMER_ON}));

    setClock(monday(hm(11, 0, 5)));
    // The thread is asleep until the time it worked out earlier. The request wakes it, and it then
    // finds the 11:00 boundary already past.
    poke(info, id);
    ASSERT_TRUE(r.waitFor(2));

    // A day and a bit later: Tuesday's window is replayed.
    setClock(monday(kDay + hm(12, 0)));
    // Tuesday's 10:00 and 11:00 have both passed, so two calls follow, ON before OFF, making four
    // in all.
    poke(info, id);
    ASSERT_TRUE(r.waitFor(4));

    // Past the end of validity: Wednesday's ON, then END in place of its OFF.
    setClock(monday(3 * kDay + hm(12, 0)));
    poke(info, id);
    ASSERT_TRUE(r.waitFor(6));
    EXPECT_EQ(r.calls(), (std::vector<int>{TIMER_ON, TIMER_OFF, TIMER_ON, TIMER_OFF, TIMER_ON, TIMER_END}));

    setClock(monday(10 * kDay));
    poke(info, id);
    // Absence cannot be waited for, so the test allows a short time in which a wrong extra call
    // would arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(r.calls().size(), 6u) << "nothing after END";
    long remaining = 0;
    ASSERT_EQ(CTimeScheduler::GetRemainingTimeSlice(id, &remaining), 0);
    EXPECT_NEAR(remaining, kForever - monday(10 * kDay), 1);
    // The owner leaves after END; the timer goes with its last subscriber.
    EXPECT_EQ(CTimeScheduler::UnSubscribe(id, r), 0);
    EXPECT_EQ(CTimeScheduler::GetRemainingTimeSlice(id, &remaining), -1010);
}

// An ended timer stays in the list; once the clock is past the ended-timer
// time it must not keep the thread serving it.
TEST_F(TimeSchedulerTest, EndedTimerDoesNotSpinTheLoop)
{
    const CTimeScheduleInfo old = describe({"R=MONDAY"}, monday(-14 * kDay), monday(-8 * kDay), 0);
    int id = -1;
    ASSERT_EQ(CTimeScheduler::Schedule(&id, old, 1, false), 0);
    // An ended timer has kForever as its next time. With the clock beyond that it looks due at
    // every pass, and a loop that went on serving it would never get back to sleeping.
    setClock(kForever + 1000);
    poke(old, id);
    // The query starts after a short delay, so the loop is already running on the late clock. It
    // needs the scheduler to answer, and a thread stuck in its loop would leave the future
    // unready.
    auto query = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long value = -1;
        return CTimeScheduler::GetTriggerInterval(id, &value);
    });
    ASSERT_EQ(query.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "scheduler thread is stuck";
    EXPECT_EQ(query.get(), 0);
}

// A listener on its own thread is inside a call that uses the scheduler
// while Shutdown runs: Shutdown must not hold the lock the listener needs.
TEST_F(TimeSchedulerTest, ShutdownWhileAListenerUsesTheScheduler)
{
    const CTimeScheduleInfo info = describe({"TimeRule=EVERYDAY[09:00-11:00]"}, 0, kForever, 0);
    int id = -1;
    ASSERT_EQ(CTimeScheduler::Schedule(&id, info, 1, false), 0);
    Recorder r;
    Gate inside, release;
    // 1 is not an expected result, so the later check proves that the listener's call really was
    // made.
    std::atomic<long> rc{1};
    r.VDuring = [&](int) {
        inside.open();
        release.pass();
        int again = -1;
        rc = CTimeScheduler::Schedule(&again, info, 1, false);
    };
    ASSERT_EQ(CTimeScheduler::Subscribe(id, r, true), 0);
    // Shutdown may start only once the listener is inside its call; otherwise the call could be
    // dropped and nothing would be tested.
    inside.pass();
    auto shutdown = std::async(std::launch::async, [] { CTimeScheduler::Shutdown(); });
    // Gives Shutdown time to begin and wait for the listener. The listener's request then finds
    // the scheduler closing and gets -1023 instead of blocking.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.open();
    ASSERT_EQ(shutdown.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "shutdown deadlocked";
    EXPECT_EQ(rc.load(), -1023);
    EXPECT_EQ(r.calls(), (std::vector<int>{TIMER_ON}));
}

// Listeners may use the scheduler from inside their calls.
TEST_F(TimeSchedulerTest, ListenerUnsubscribesFromItsOwnCall)
{
    const CTimeScheduleInfo info = describe({"TimeRule=EVERYDAY[09:00-11:00]"}, 0, kForever, 0);
    int id = -1;
    ASSERT_EQ(CTimeScheduler::Schedule(&id, info, 1, false), 0);
    // Covers both delivery routes, the shared dispatcher first and then the listener's own thread.
    for (bool ownThread : {false, true}) {
        SCOPED_TRACE(ownThread);
        Recorder r;
        std::atomic<long> rc{1};
        r.VDuring = [&](int) { rc = CTimeScheduler::UnSubscribe(id, r); };
        Recorder keeper; // keeps the timer alive
        // Without a second subscriber, r's leaving would remove the timer, and the keeper's own
        // UnSubscribe below could not return 0.
        ASSERT_EQ(CTimeScheduler::Subscribe(id, keeper, false), 0);
        ASSERT_EQ(CTimeScheduler::Subscribe(id, r, ownThread), 0);
        ASSERT_TRUE(r.waitFor(1));
        // The recorder notes a call only after VDuring has run, so rc is already set when waitFor
        // returns.
        EXPECT_EQ(rc.load(), 0);
        ASSERT_TRUE(keeper.waitFor(1));
        EXPECT_EQ(CTimeScheduler::UnSubscribe(id, keeper), 0);
        // Let the own caller thread finish before the recorder goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The keeper was the last subscriber and took the timer with it, so the next round needs a
        // new timer and id.
        ASSERT_EQ(CTimeScheduler::Schedule(&id, info, 1, false), 0);
    }
}

TEST_F(TimeSchedulerTest, ShutdownWakesAThreadWaitingDaysAhead)
{
    int id = -1;
    ASSERT_EQ(CTimeScheduler::Schedule(&id, describe({"R=THURSDAY[08:00-09:00]"}, 0, kForever, 0), 1, false), 0);
    long remaining = 0;
    ASSERT_EQ(CTimeScheduler::GetRemainingTimeSlice(id, &remaining), 0);
    // From Monday 10:00 to Thursday 08:00 is 3 * 86400 - 7200 = 252000 seconds, so the thread is
    // in a long sleep that Shutdown has to interrupt.
    EXPECT_GT(remaining, 2 * kDay);
    auto shutdown = std::async(std::launch::async, [] { CTimeScheduler::Shutdown(); });
    ASSERT_EQ(shutdown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    long value = 0;
    EXPECT_EQ(CTimeScheduler::GetTriggerInterval(id, &value), -1023);
}
