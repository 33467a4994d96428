// What floods of another user cost the engine in resident memory, each
// against a stated budget, with a root client measured throughout: RESENT
// frames naming 40,000 origins, 10,000 short connections, half frames held
// by four users, and 2,000 connections that send requests and never read a
// reply. Heavy: a test program of its own, run alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fault/memory/ChannelFloods.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"

namespace {

using namespace floods;

constexpr rlim_t kFiles = 16384;  // the engine then serves its 8,192 connections

long ResidentKb(pid_t pid)
{
    const std::string status = EngineProcess::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

struct TCase {
    const char* name;
    int users;  // the flood runs as this many users at once
    long budgetKb;
    TFlood flood;
};

class ChannelMemory : public testing::TestWithParam<TCase> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit more{kFiles, kFiles};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &more), 0);
        ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
        ASSERT_EQ(::chmod(engine.Dir().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(engine.SysRoot().c_str(), 0755), 0);
    }
    void TearDown() override
    {
        bystander.Kill();
        EndEngine(engine);
        if (saved.rlim_max != 0) ::setrlimit(RLIMIT_NOFILE, &saved);
    }

    rlimit saved{};
    EngineProcess engine;
    FaultClient bystander;
};

TEST_P(ChannelMemory, AnotherUsersFloodStaysWithinItsBudgetWhileRootIsMeasured)
{
    const TCase& c = GetParam();
    ASSERT_TRUE(bystander.Start("bystander"));
    ASSERT_TRUE(bystander.WaitCycles(20, true, 20000)) << bystander.LastLine();
    const long before = ResidentKb(engine.Pid());
    ASSERT_GT(before, 0);
    const std::string path = engine.IPCDir() + "/controls_ae.sock." + engine.Prefix();
    std::vector<pid_t> floods;
    for (int u = 0; u < c.users; ++u) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const uid_t uid = static_cast<uid_t>(65534 - u);
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(90);
            ::_exit(c.flood(path) ? 0 : 91);
        }
        floods.push_back(pid);
    }
    // Resident memory sampled until every flood is done, at most 240 s.
    long peak = before;
    long measuredDuring = bystander.MeasuredCycles();
    const auto deadline = Clock::now() + std::chrono::seconds(240);
    size_t done = 0;
    std::vector<int> status(floods.size(), -1);
    while (done < floods.size() && Clock::now() < deadline) {
        for (size_t i = 0; i < floods.size(); ++i) {
            if (status[i] != -1) continue;
            int s = 0;
            if (::waitpid(floods[i], &s, WNOHANG) == floods[i]) {
                status[i] = s;
                ++done;
            }
        }
        peak = std::max(peak, ResidentKb(engine.Pid()));
        bystander.WaitCycles(1, true, 50);
    }
    measuredDuring = bystander.MeasuredCycles() - measuredDuring;
    for (size_t i = 0; i < floods.size(); ++i) {
        if (status[i] == -1) {
            ::kill(floods[i], SIGKILL);
            ::waitpid(floods[i], &status[i], 0);
            ADD_FAILURE() << c.name << ": a flood did not end within 240 s";
        }
        EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0) << c.name << " " << status[i];
    }
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the engine's resident size is mostly the
    // sanitizer's quarantine and shadow: the budget holds in the plain build,
    // where the test command runs this program too.
    EXPECT_LE(peak - before, c.budgetKb) << c.name;
#endif
    EXPECT_GT(measuredDuring, 0) << c.name;
    EXPECT_TRUE(bystander.WaitCycles(20, true, 20000)) << bystander.LastLine();
    EXPECT_EQ(bystander.Stop(10000), 0) << bystander.LastLine();
    std::printf("%s: resident +%ld KiB (budget %ld KiB), %ld cycles of root's client measured meanwhile\n", c.name,
                peak - before, c.budgetKb, measuredDuring);
}

INSTANTIATE_TEST_SUITE_P(Floods, ChannelMemory,
                         testing::Values(TCase{"ResentOrigins", 1, 16 << 10, ResentOrigins},
                                         TCase{"ShortConnections", 1, 16 << 10, ShortConnections},
                                         TCase{"HalfFramesOfFourUsers", 4, 32 << 10, HalfFrames},
                                         TCase{"NeverRead", 1, 96 << 10, NeverRead}),
                         [](const testing::TestParamInfo<TCase>& info) { return std::string(info.param.name); });

}  // namespace
