// The engine stopped (SIGSTOP) for longer than the reply bound under a
// many-threaded application, then continued: no call takes another call's
// reply (no start handle twice, none 0), the application does not crash,
// and while the engine stays stopped its calls return at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "util/classlib/IPC/IPCConstants.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kReplyBoundMs = 1500;  // the client's, shortened
constexpr int kTickMs = 100;         // one line of the client per tick

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The client's counters since its start, from its last line.
struct TCounts {
    long calls = 0, zeros = 0, twice = 0, dropped = 0;
    int stalled = 0;
    long unmeasured = 0;
    long unstalledInFlight = -1;  // calls begun before the stall, not ended yet
};
TCounts CountsOf(const std::string& line) {
    TCounts c;
    long tick = 0, longest = 0;
    int measured = 0;
    std::sscanf(line.c_str(), "%ld %d %ld %ld %ld %ld %ld %d %ld %ld", &tick, &measured, &longest, &c.calls,
                &c.zeros, &c.twice, &c.dropped, &c.stalled, &c.unmeasured, &c.unstalledInFlight);
    return c;
}

class EngineStall : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
    }
    void TearDown() override {
        client.Kill();
        EndEngine(engine);
    }
    // Reads ticks until pred holds for the last line, at most ms.
    template <class Pred>
    bool WaitFor(Pred pred, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (!client.WaitCycles(1, false, 5000)) return false;
            if (pred(CountsOf(client.LastLine()))) return true;
        }
        return false;
    }

    EngineProcess engine;
    FaultClient client;
};

TEST_F(EngineStall, NoCallTakesAnotherCallsReplyAndCallsReturnAtOnceWhileStopped) {
    ASSERT_TRUE(client.Start(FAULT_STALL_CLIENT,
                             {"stalled engine app", std::to_string(kThreads), std::to_string(kReplyBoundMs)}));
    ASSERT_TRUE(client.WaitCycles(10, true, 30000)) << client.LastLine();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        engine.Signal(SIGSTOP);
        const auto stopped = Clock::now();
        // Every thread's wait ends within the bound; after the first one
        // timed out the process no longer posts.
        ASSERT_TRUE(WaitFor([](const TCounts& c) { return c.stalled == 1; }, 10 * kReplyBoundMs))
            << client.LastLine();
        const long long firstTimeout = MsSince(stopped);
        // The waits begun before the stop end within one bound of it.
        ASSERT_TRUE(client.WaitCycles(kReplyBoundMs / kTickMs, false, 10 * kReplyBoundMs));
        // A call begun before the stall also holds what it spent before its
        // wait: on a loaded machine it may end later, and is no call of the stall.
        ASSERT_TRUE(WaitFor([](const TCounts& c) { return c.unstalledInFlight == 0; }, 10 * kReplyBoundMs))
            << client.LastLine();
        // From now on no call waits: each returns at once, not measured.
        client.Drain();
        client.ResetLongest();
        const long callsBefore = CountsOf(client.LastLine()).calls;
        const long measuredBefore = client.MeasuredCycles();
        ASSERT_TRUE(client.WaitCycles(1000 / kTickMs, false, 10000));
        const long stalledCalls = CountsOf(client.LastLine()).calls - callsBefore;
        EXPECT_EQ(client.MeasuredCycles(), measuredBefore);
        EXPECT_LT(client.LongestCycleMs(), kReplyBoundMs * 2 / 3);
        EXPECT_GT(stalledCalls, 100);

        engine.Signal(SIGCONT);
        client.Drain();
        const auto continued = Clock::now();
        // The engine answers what it had, and the calls are measured again.
        ASSERT_TRUE(client.WaitCycles(5, true, 30000)) << client.LastLine();
        const long long measuredAgain = MsSince(continued);
        const TCounts c = CountsOf(client.LastLine());
        EXPECT_EQ(c.zeros, 0);
        EXPECT_EQ(c.twice, 0);
        std::printf("round %d: first timeout %lld ms after the stop; %ld calls in 1 s while stopped, longest %ld ms; "
                    "measured again %lld ms after the continue; %ld calls in all, %ld late replies dropped, "
                    "%ld handles 0, %ld handles twice\n",
                    round, firstTimeout, stalledCalls, client.LongestCycleMs(), measuredAgain, c.calls, c.dropped,
                    c.zeros, c.twice);
        RecordProperty("late_replies_dropped_round_" + std::to_string(round), static_cast<int>(c.dropped));
    }
    EXPECT_TRUE(engine.Running());
    EXPECT_EQ(client.Stop(20000), 0) << client.LastLine();
}

// With the client's usual reply bound, an engine stopped under a many-
// threaded application costs each waiting call about a second (the engine
// shows no progress), not the bound; continued, it answers again.
TEST_F(EngineStall, AStoppedEngineCostsAWaitingCallAboutASecond) {
    constexpr int kManyThreads = 16;
    ASSERT_TRUE(client.Start(FAULT_STALL_CLIENT, {"stopped engine app", std::to_string(kManyThreads),
                                                  std::to_string(IPC_REPLY_BOUND_MS)}));
    ASSERT_TRUE(client.WaitCycles(10, true, 30000)) << client.LastLine();
    client.Drain();
    client.ResetLongest();
    engine.Signal(SIGSTOP);
    const auto stopped = Clock::now();
    ASSERT_TRUE(WaitFor([](const TCounts& c) { return c.stalled == 1; }, IPC_REPLY_BOUND_MS)) << client.LastLine();
    const long long firstGaveUp = MsSince(stopped);
    // Every wait begun before the stop has ended well within the bound.
    ASSERT_TRUE(client.WaitCycles(3000 / kTickMs, false, 10000));
    const long longest = client.LongestCycleMs();
    EXPECT_LT(firstGaveUp, IPC_REPLY_BOUND_MS / 6);
    // The longest of the 16 also holds what it spent before its own wait
    // began (3-4 s on the optimised build, 5.1 s seen sanitized on two
    // loaded cores): a third of the bound still tells it from the bound.
    EXPECT_LT(longest, IPC_REPLY_BOUND_MS / 3);
    engine.Signal(SIGCONT);
    client.Drain();
    ASSERT_TRUE(client.WaitCycles(5, true, 30000)) << client.LastLine();
    const TCounts c = CountsOf(client.LastLine());
    EXPECT_EQ(c.zeros, 0);
    EXPECT_EQ(c.twice, 0);
    std::printf("first call gave up %lld ms after the stop; longest call %ld ms (bound %ld ms)\n", firstGaveUp,
                longest, IPC_REPLY_BOUND_MS);
    EXPECT_EQ(client.Stop(20000), 0) << client.LastLine();
}

}  // namespace
