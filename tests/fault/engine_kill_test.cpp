// The engine killed with SIGKILL while four application processes measure
// through the real librespmeter4: no client blocks, every client is measured
// again after a restart, and what the engine stored is whole.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "CfgFile.h"
#include "EngineProcess.h"
#include "FaultClient.h"
#include "FaultEngine.h"

namespace {

constexpr int kClients = 4;

class EngineKill : public testing::Test {
protected:
    void SetUp() override {
        engine.UseInThisProcess();
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        ASSERT_EQ(AddMeasureEverything(), 1);
    }
    void TearDown() override {
        for (auto& c : clients) c.Kill();
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }

    // The property file reads as whole lines of UTF-8.
    void ExpectWholePropertyFile() {
        CFG_FileCheck check{};
        ASSERT_EQ(CFG_CheckFile(engine.PropertyFile().c_str(), &check), 0);
        EXPECT_TRUE(check.utf8);
        EXPECT_EQ(check.others, 0);
        EXPECT_GT(check.properties, 0);
    }

    EngineProcess engine;
    std::array<FaultClient, kClients> clients;
};

}  // namespace

TEST_F(EngineKill, ClientsGoOnAndAreMeasuredAgainAfterARestart) {
    for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i].Start("killed engine app " + std::to_string(i)));
    for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(20, true, 20000)) << c.LastLine();

    // Killed three times, at whatever point each kill meets the engine; its
    // socket file stays behind and is replaced by the next engine.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        engine.Kill();
        // Every call returns without the engine: each client keeps cycling.
        for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(20, false, 20000)) << c.LastLine();
        ExpectWholePropertyFile();

        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        // The policy is kept in the property file, or given again.
        const int32_t policy = AddMeasureEverything();
        EXPECT_TRUE(policy == 1 || policy == -800) << policy;
        // Registrations are sent again by each client on its own: later
        // transactions are measured by the new engine.
        for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(20, true, 20000)) << c.LastLine();
    }
    for (auto& c : clients) EXPECT_EQ(c.Stop(10000), 0) << c.LastLine();
    ExpectWholePropertyFile();
}
