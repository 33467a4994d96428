// Programs that meet an engine which does not answer (stopped) when they
// start: their first calls give up after about a second once, the later
// ones do not wait, and they are measured once the engine goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "EngineProcess.h"
#include "FaultClient.h"
#include "FaultEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct TProgram {
    const char* name;
    const char* path;
    std::vector<std::string> args;
};
void PrintTo(const TProgram& p, std::ostream* os) { *os << p.name; }

class FirstAnswer : public testing::TestWithParam<TProgram> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine)); }
    void TearDown() override {
        client.Kill();
        if (engine.Running()) {
            engine.Signal(SIGCONT);
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }

    EngineProcess engine;
    FaultClient client;
};

TEST_P(FirstAnswer, ANewProcessAgainstAStoppedEngineWaitsOnceAndIsMeasuredWhenItGoesOn) {
    engine.Signal(SIGSTOP);
    ASSERT_TRUE(AllStopped(engine.Pid(), 10000));
    const auto started = Clock::now();
    ASSERT_TRUE(client.Start(GetParam().path, GetParam().args));
    // Its registrations and first cycles: about a second once, not the
    // reply bound per call. Each call of a cycle is well within 2 s.
    ASSERT_TRUE(client.WaitCycles(1, false, 20000)) << client.LastLine();
    const long long firstCycle = MsSince(started);
    ASSERT_TRUE(client.WaitCycles(20, false, 20000)) << client.LastLine();
    EXPECT_EQ(client.MeasuredCycles(), 0);
    EXPECT_LT(client.LongestCycleMs(), 2000);
    EXPECT_LT(firstCycle, 4000);

    engine.Signal(SIGCONT);
    const auto continued = Clock::now();
    ASSERT_TRUE(client.WaitCycles(5, true, 20000)) << client.LastLine();
    const long long measured = MsSince(continued);
    EXPECT_LT(measured, 10000);
    std::printf("%s: first cycle %lld ms after its start against a stopped engine, longest cycle %ld ms; "
                "measured %lld ms after the engine went on\n",
                GetParam().name, firstCycle, client.LongestCycleMs(), measured);
    EXPECT_EQ(client.Stop(20000), 0) << client.LastLine();
}

INSTANTIATE_TEST_SUITE_P(Programs, FirstAnswer,
                         testing::Values(TProgram{"arm4", FAULT_ARM4_CLIENT, {"first answer arm4"}}),
                         [](const testing::TestParamInfo<TProgram>& info) { return std::string(info.param.name); });

}  // namespace
