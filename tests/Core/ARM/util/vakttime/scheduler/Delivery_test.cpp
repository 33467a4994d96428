/*
 * Checks the ways a timer code reaches a listener: a dispatcher thread that serves many listeners
 * from one queue, the static dispatcher with its setup and shutdown, and a caller thread that
 * serves one listener and ends when its queue is empty. The listeners are recorders that can be
 * held inside a call by a gate, which lets a test add codes or stop the thread at a known moment
 * instead of relying on sleeps.
 */
#include "util/vakttime/scheduler/CTimeCallThread.h"
#include "util/vakttime/scheduler/CTimeDispatcher.h"
#include "tests/Core/ARM/util/vakttime/scheduler/SchedulerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace schedtest;

TEST(CTimeDispThreadTest, CallsInOrderWithUnknownCodesDropped)
{
    Recorder a, b;
    Gate gate;
    a.VDuring = [&](int code) {
        if (code == TIMER_ON)
            gate.pass();
    };
    CTimeDispThread d;
    // Queued before the thread runs.
    d.Add(TIMER_ON, &a);
    // Neither an unknown code nor a null listener may cause a call or stop the queue: the valid
    // codes around them still arrive in order.
    d.Add(7, &a);
    d.Add(TIMER_OFF, &b);
    d.Add(TIMER_TRIGGER, &a);
    d.Add(TIMER_END, nullptr);
    ASSERT_EQ(d.Start(), 0);
    // Added while the first call is in progress.
    d.Add(TIMER_END, &a);
    gate.open();
    // The waits come before Stop because Stop throws away what is still queued.
    ASSERT_TRUE(a.waitFor(3));
    ASSERT_TRUE(b.waitFor(1));
    EXPECT_EQ(a.calls(), (std::vector<int>{TIMER_ON, TIMER_TRIGGER, TIMER_END}));
    EXPECT_EQ(b.calls(), (std::vector<int>{TIMER_OFF}));
    EXPECT_EQ(a.threads()[0], b.threads()[0]);
    // An idle dispatcher wakes for every call.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d.Add(TIMER_OFF, &b);
    ASSERT_TRUE(b.waitFor(2));
    d.Stop();
    EXPECT_EQ(d.Join(), 0);
}

TEST(CTimeDispThreadTest, StopLetsTheCallInProgressFinishAndDropsTheRest)
{
    Recorder r;
    // inside tells the test that the call has begun, and release keeps it from ending until Stop
    // has been called.
    Gate inside, release;
    r.VDuring = [&](int code) {
        if (code == TIMER_ON) {
            inside.open();
            release.pass();
        }
    };
    CTimeDispThread d;
    ASSERT_EQ(d.Start(), 0);
    d.Add(TIMER_ON, &r);
    d.Add(TIMER_OFF, &r);
    d.Add(TIMER_END, &r);
    inside.pass();
    // Stop must return while the call is still held, since this same thread opens the gate
    // afterwards.
    d.Stop();
    release.open();
    EXPECT_EQ(d.Join(), 0);
    EXPECT_EQ(r.calls(), (std::vector<int>{TIMER_ON}));
}

TEST(CTimeDispatcherTest, CallsAfterShutdownAreDropped)
{
    Recorder r;
    // Dropped, not kept for later: after Setup the first call recorded is TIMER_OFF.
    CTimeDispatcher::Add(TIMER_ON, &r); // never set up
    ASSERT_EQ(CTimeDispatcher::Setup(), 0);
    CTimeDispatcher::Add(TIMER_OFF, &r);
    ASSERT_TRUE(r.waitFor(1));
    CTimeDispatcher::Shutdown();
    CTimeDispatcher::Add(TIMER_END, &r);
    CTimeDispatcher::Shutdown();
    // Set up again, it works again.
    ASSERT_EQ(CTimeDispatcher::Setup(), 0);
    CTimeDispatcher::Add(TIMER_TRIGGER, &r);
    ASSERT_TRUE(r.waitFor(2));
    CTimeDispatcher::Shutdown();
    EXPECT_EQ(r.calls(), (std::vector<int>{TIMER_OFF, TIMER_TRIGGER}));
}

TEST(CTimeCallThreadTest, QueuesBehindTheCallInProgressAndEndsWhenDry)
{
    Recorder r;
    Gate gate;
    r.VDuring = [&](int code) {
        if (code == TIMER_ON)
            gate.pass();
    };
    CTimeCallThread t(&r, TIMER_ON);
    // The constructor already queues the first code, before the thread exists.
    EXPECT_TRUE(t.ListNotEmpty());
    ASSERT_EQ(t.Start(), 0);
    EXPECT_EQ(t.Add(TIMER_OFF), 0);
    // An unknown code is accepted with 0 but leads to no call.
    EXPECT_EQ(t.Add(9), 0);
    gate.open();
    EXPECT_EQ(t.Join(), 0);
    EXPECT_EQ(r.calls(), (std::vector<int>{TIMER_ON, TIMER_OFF}));
    EXPECT_FALSE(t.ListNotEmpty());
    // Once the thread has run dry it takes nothing more: 1 reports the refusal, so the code has to
    // go to a new thread.
    EXPECT_EQ(t.Add(TIMER_END), 1);
    EXPECT_FALSE(t.ListNotEmpty());
}

TEST(CTimeCallThreadTest, DestroyedUnstartedOrStopped)
{
    Recorder r;
    {
        // The destructor must cope with a thread that was never started and make no call.
        CTimeCallThread never(&r, TIMER_ON);
    }
    Gate inside, gate;
    r.VDuring = [&](int) {
        inside.open();
        gate.pass();
    };
    CTimeCallThread t(&r, TIMER_ON);
    ASSERT_EQ(t.Start(), 0);
    t.Add(TIMER_OFF);
    inside.pass();
    t.Stop();
    gate.open();
    EXPECT_EQ(t.Join(), 0);
    EXPECT_EQ(r.calls(), (std::vector<int>{TIMER_ON}));
}
