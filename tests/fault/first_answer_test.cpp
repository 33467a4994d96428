// Programs that start while the engine does not answer (stopped) or does
// not run: their first calls give up after about a second once (stopped),
// the later ones do not wait, and they are measured once the engine goes on
// or comes up, ARM 2.0 programs with the ids their library handed out.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "util/classlib/IPC/IPCConstants.h"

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
    void TearDown() override {
        client.Kill();
        EndEngine(engine);
    }

    EngineProcess engine;
    FaultClient client;
};

TEST_P(FirstAnswer, ANewProcessAgainstAStoppedEngineWaitsOnceAndIsMeasuredWhenItGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
    engine.Signal(SIGSTOP);
    ASSERT_TRUE(AllStopped(engine.Pid(), 10000));
    const auto started = Clock::now();
    ASSERT_TRUE(client.Start(GetParam().path, GetParam().args));
    // Its registrations and first cycles: about a second once, not the
    // reply bound per call (bounds with room for a loaded machine).
    ASSERT_TRUE(client.WaitCycles(1, false, 20000)) << client.LastLine();
    const long long firstCycle = MsSince(started);
    ASSERT_TRUE(client.WaitCycles(20, false, 20000)) << client.LastLine();
    EXPECT_EQ(client.MeasuredCycles(), 0);
    EXPECT_LT(client.LongestCycleMs(), IPC_REPLY_BOUND_MS / 6);
    EXPECT_LT(firstCycle, IPC_REPLY_BOUND_MS / 5);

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

TEST_P(FirstAnswer, AProgramStartedBeforeTheEngineIsMeasuredOnceItRuns) {
    engine.UseInThisProcess();
    UseQuietLogging(engine);
    ASSERT_TRUE(client.Start(GetParam().path, GetParam().args));
    ASSERT_TRUE(client.WaitCycles(20, false, 20000)) << client.LastLine();
    EXPECT_EQ(client.MeasuredCycles(), 0);
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    ASSERT_EQ(AddMeasureEverything(), 1);
    const auto ready = Clock::now();
    ASSERT_TRUE(client.WaitCycles(1, true, 20000)) << client.LastLine();
    const long long measured = MsSince(ready);
    EXPECT_LT(measured, 5000);
    std::printf("%s: measured %lld ms after the engine was ready\n", GetParam().name, measured);
    EXPECT_EQ(client.Stop(20000), 0) << client.LastLine();
}

INSTANTIATE_TEST_SUITE_P(Programs, FirstAnswer,
                         testing::Values(TProgram{"arm4", FAULT_ARM4_CLIENT, {"first answer arm4"}},
                                         TProgram{"arm2", FAULT_ARM2_STOP_CLIENT, {"first answer arm2", "cycle", "1"}}),
                         [](const testing::TestParamInfo<TProgram>& info) { return std::string(info.param.name); });

}  // namespace
