/*
 * Checks the event class with real threads and a steady clock, in automatic mode, where a signal
 * lets one wait through, and in manual mode, where it lasts until a reset. The tests with several
 * threads start a group of waiters, signal or pulse the event, and poll the count of released
 * threads. The group joins its threads when it goes out of scope, so a test has to release every
 * waiter before that point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "util/debug/CzelErrorManager.h"
#include "util/synchro/CzelEvent.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions of a millisecond, so the result never overstates the time passed and
// the check for early timeouts stays strict.
long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Waits (generously) until the counter reaches at least n.
bool ReachesAtLeast(const std::atomic<int>& counter, int n) {
    // Gives up after 10000 sleeps of at least 1 ms, so a lost wake-up gives false and not an
    // endless loop.
    for (int i = 0; i < 10000 && counter.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return counter.load() >= n;
}

// Starts waiters that each make one untimed Wait and count their release.
class Waiters {
public:
    // The threads keep a reference to the event, which must therefore outlive this object. A
    // thread counts itself as started just before it waits, so it may not be blocked yet when the
    // constructor returns.
    Waiters(CzelEvent& event, int n) {
        for (int i = 0; i < n; ++i)
            VThreads.emplace_back([&event, this] {
                VStarted.fetch_add(1);
                if (event.Wait() == 0) VReleased.fetch_add(1);
            });
        ReachesAtLeast(VStarted, n);
    }
    ~Waiters() {
        for (std::thread& t : VThreads) t.join();
    }
    std::atomic<int> VStarted{0};
    std::atomic<int> VReleased{0};

private:
    std::vector<std::thread> VThreads;
};

TEST(Event, AutoSignalWithoutWaiterIsKeptForOneWait) {
    CzelEvent event;  // auto, clear
    ASSERT_TRUE(event.IsInitialized());
    EXPECT_EQ(event.Signal(), 0);
    EXPECT_EQ(event.Signal(), 0);  // a second signal does not pile up
    EXPECT_EQ(event.Wait(), 0);
    EXPECT_EQ(event.Wait(50), ZEL_EVENT_TIMEOUT);
}

TEST(Event, InitialStateAndResetPerMode) {
    struct Case {
        TEventMode mode;
        bool signalled;
        int passes;  // timed waits that return 0 before the first timeout
    };
    const Case cases[] = {{EVENT_AUTO, true, 1}, {EVENT_AUTO, false, 0}, {EVENT_MANUAL, false, 0},
                          {static_cast<TEventMode>(7), true, 5}};  // any other value is manual
    for (const Case& c : cases) {
        CzelEvent event(c.mode, c.signalled);
        // An event that stays set would pass forever, so the loop stops at 5, the count expected
        // for the manual row.
        int passes = 0;
        while (passes < 5 && event.Wait(20) == 0) ++passes;
        EXPECT_EQ(passes, c.passes) << "mode " << c.mode << " signalled " << c.signalled;
    }
    CzelEvent plain(0, true);  // mode written as a number
    // Two passes in a row show a manual event; an automatic one would time out on the second.
    EXPECT_EQ(plain.Wait(20), 0);
    EXPECT_EQ(plain.Wait(20), 0);
    CzelEvent manual(EVENT_MANUAL, true);
    EXPECT_EQ(manual.Reset(), 0);
    EXPECT_EQ(manual.Wait(20), ZEL_EVENT_TIMEOUT);
}

TEST(Event, TimedWaitDoesNotReturnEarly) {
    CzelEvent event;
    // The values lie on both sides of one second, so whole seconds and remainders both count: 1500
    // ms is 1 s and 500 ms.
    for (long ms : {1L, 250L, 999L, 1500L}) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(event.Wait(ms), ZEL_EVENT_TIMEOUT);
        const long elapsed = ElapsedMs(start);
        EXPECT_GE(elapsed, ms) << "timed out early";
        EXPECT_LT(elapsed, ms + 5000) << "timed out very late";
    }
    long code = 0;
    CzelErrorManager::GetError(&code);
    EXPECT_EQ(code, ZEL_EVENT_TIMEOUT);
    CzelErrorStack copy;
    CzelErrorManager::GetStack(copy);
    // The recorded name includes the parameter type, which tells the timed wait from the one
    // without arguments.
    EXPECT_STREQ(copy.GetFirstFunction(), "CzelEvent::Wait(long)");
}

TEST(Event, TimedWaitReturnsWhenSignalled) {
    CzelEvent event;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        event.Signal();
    });
    const Clock::time_point start = Clock::now();
    // Returning well before the 20 s limit shows that the signal ended the wait. If the signal
    // came first, the automatic event would keep it.
    EXPECT_EQ(event.Wait(20000), 0);
    EXPECT_LT(ElapsedMs(start), 15000);
    signaller.join();
}

TEST(Event, ManualSignalWakesEveryWaiterAndStays) {
    CzelEvent event(EVENT_MANUAL, false);
    {
        Waiters waiters(event, 6);
        EXPECT_EQ(event.Signal(), 0);
        EXPECT_TRUE(ReachesAtLeast(waiters.VReleased, 6));
    }
    EXPECT_EQ(event.Wait(), 0);
    EXPECT_EQ(event.Wait(10), 0);
}

TEST(Event, AutoSignalReleasesOneWaiterEach) {
    CzelEvent event;
    Waiters waiters(event, 3);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(event.Signal(), 0);
        ASSERT_TRUE(ReachesAtLeast(waiters.VReleased, n));
        // Gives a wrongly released second waiter time to show up in the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(waiters.VReleased.load(), n) << "one signal released more than one waiter";
    }
}

TEST(Event, ManualPulseWakesTheWaitersAndLeavesTheEventClear) {
    CzelEvent event(EVENT_MANUAL, false);
    {
        Waiters waiters(event, 4);
        // A pulse only reaches threads already blocked: pulse until all went.
        for (int i = 0; i < 2000 && waiters.VReleased.load() < 4; ++i) {
            EXPECT_EQ(event.Pulse(), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(waiters.VReleased.load(), 4);
    }
    EXPECT_EQ(event.Wait(20), ZEL_EVENT_TIMEOUT);
}

TEST(Event, AutoPulseReleasesOneBlockedWaiterAndIsNotKept) {
    CzelEvent event;
    EXPECT_EQ(event.Pulse(), 0);  // nobody waits: nothing kept
    EXPECT_EQ(event.Wait(20), ZEL_EVENT_TIMEOUT);

    Waiters waiters(event, 2);
    while (waiters.VReleased.load() == 0) {
        EXPECT_EQ(event.Pulse(), 0);
        // Waits up to 50 sleeps for the count to change before pulsing again, since a further
        // pulse could release the second waiter too.
        for (int i = 0; i < 50 && waiters.VReleased.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(waiters.VReleased.load(), 1);
    // A signal is kept, unlike a pulse, so it works even if the thread is not blocked yet.
    event.Signal();  // lets the other one go
    EXPECT_TRUE(ReachesAtLeast(waiters.VReleased, 2));
}

}  // namespace
