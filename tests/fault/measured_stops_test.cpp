// Every stop the client library reports as done is measured once, with the
// application's own time: stops of threads and processes that end right
// after them, stops that meet a full request queue, and a stop that waited
// in the queue while the engine stood still.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "CommandTestClient.h"
#include "EngineProcess.h"
#include "FaultClient.h"
#include "FaultEngine.h"
#include "MeasuredAggregates.h"

namespace {

class MeasuredStops : public testing::Test {
protected:
    void StartEngine(const std::string& properties = "") {
        if (!properties.empty()) EngineProcess::WriteFile(engine.PropertyFile(), properties);
        ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
    }
    void TearDown() override {
        if (engine.Running()) {
            engine.Signal(SIGCONT);
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }

    // What the engine aggregated of the clients' transactions, once it holds
    // at least `expected` of them or ms passed.
    TMeasuredAggregate Measured(uint32_t expected, int ms = 30000) {
        CommandTestClient commands;
        EXPECT_TRUE(commands.Open(10000));
        const long now = static_cast<long>(std::time(nullptr));
        TMeasuredAggregate got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            // Edge aggregates are named by their policy's pattern.
            got = UploadedAggregates(commands, engine.Root(), 5, ++uploads, now - 7200, now + 3600)[".*"];
            if (got.Count() >= expected) break;
            ::poll(nullptr, 0, 100);
        } while (std::chrono::steady_clock::now() < end);
        return got;
    }

    // Runs a client to its end: its measured starts, and its failed stops.
    static void Run(const std::vector<std::string>& args, long& measured, long& lost) {
        FaultClient client;
        ASSERT_TRUE(client.Start(FAULT_STOP_CLIENT, args));
        ASSERT_TRUE(client.WaitLine("measured ", 60000)) << client.LastLine();
        ASSERT_EQ(std::sscanf(client.LastLine().c_str(), "measured %ld lost %ld", &measured, &lost), 2);
        EXPECT_EQ(client.Stop(20000), 0);
    }

    EngineProcess engine;
    int32_t uploads = 0;
};

}  // namespace

TEST_F(MeasuredStops, StopsOfThreadsAndProcessesThatEndRightAfterThemAreAllMeasured) {
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    const struct {
        const char* what;
        int processes;
        const char* threads;
        const char* stopApplication;
    } cases[] = {
        {"threads that end after their stop, one after another", 1, "100", "1"},
        {"processes that exit without stopping their application", 20, "1", "0"},
    };
    uint32_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int p = 0; p < c.processes; ++p) {
            long measured = 0, lost = 0;
            ASSERT_NO_FATAL_FAILURE(Run({"short jobs", "serial", c.threads, "10", c.stopApplication}, measured, lost));
            EXPECT_EQ(lost, 0);
            expected += static_cast<uint32_t>(measured);
        }
        EXPECT_EQ(Measured(expected).Count(), expected);
    }
    EXPECT_GT(expected, 100u);
}

TEST_F(MeasuredStops, StopsThatMeetAFullRequestQueueWaitForRoom) {
    // The smallest request queue the engine makes, so that bursting threads
    // fill it.
    ASSERT_NO_FATAL_FAILURE(StartEngine("[ENGINE::INTERNALS]\nIPCAppToEngSize=50\n"));
    const struct {
        const char* what;
        const char* threads;
        const char* cycles;
        int engineStoppedMs;
    } cases[] = {
        {"many threads against a busy engine", "128", "100", 0},
        {"threads that go on while the engine stands still", "64", "200", 2000},
    };
    uint32_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultClient client;
        ASSERT_TRUE(client.Start(FAULT_STOP_CLIENT, {"bursts", "burst", c.threads, c.cycles, "1"}));
        ASSERT_TRUE(client.WaitLine("running", 30000)) << client.LastLine();
        if (c.engineStoppedMs > 0) {
            // How long the engine stands still is the fault itself.
            engine.Signal(SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.engineStoppedMs));
            engine.Signal(SIGCONT);
        }
        ASSERT_TRUE(client.WaitLine("measured ", 120000)) << client.LastLine();
        long measured = 0, lost = 0;
        ASSERT_EQ(std::sscanf(client.LastLine().c_str(), "measured %ld lost %ld", &measured, &lost), 2);
        EXPECT_EQ(client.Stop(20000), 0);
        EXPECT_EQ(lost, 0);
        EXPECT_GT(measured, 0);
        expected += static_cast<uint32_t>(measured);
        EXPECT_EQ(Measured(expected).Count(), expected);
    }
}

TEST_F(MeasuredStops, AStopThatWaitedWhileTheEngineStoodStillIsTimedByTheApplication) {
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    FaultClient client;
    ASSERT_TRUE(client.Start(FAULT_STOP_CLIENT, {"held", "hold"}));
    ASSERT_TRUE(client.WaitLine("started", 30000)) << client.LastLine();
    engine.Signal(SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send("stop"));
    ASSERT_TRUE(client.WaitLine("stopped ", 30000)) << client.LastLine();
    int rc = -1;
    long windowMs = -1;
    ASSERT_EQ(std::sscanf(client.LastLine().c_str(), "stopped %d %ld", &rc, &windowMs), 2);
    EXPECT_EQ(rc, 0);
    std::this_thread::sleep_until(stopped + std::chrono::seconds(1));
    engine.Signal(SIGCONT);

    const TMeasuredAggregate got = Measured(1);
    EXPECT_EQ(client.Stop(20000), 0);
    ASSERT_EQ(got.Count(), 1u);
    // The second the stop lay in the queue is none of the application's.
    EXPECT_LE(got.maximumMs, static_cast<uint64_t>(windowMs) + 300) << "the application saw " << windowMs << " ms";
}
