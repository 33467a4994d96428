// The engine killed with SIGKILL at random moments under ARM 4.0 and ARM 2.0
// load, and started again: every stop that returned success is in the
// instance records and the hour's aggregates after the restart, once: what
// the engine took is in its journal, and what it had not acknowledged the
// client libraries send again.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "CommandTestClient.h"
#include "EngineAggregates.h"
#include "EngineProcess.h"
#include "FaultClient.h"
#include "FaultEngine.h"
#include "InstanceRecords.h"

namespace {

struct TProgram {
    const char* program;
    std::vector<std::string> args;
    int threads;
    bool arm4;
};


// The name a record carries for its application.
std::string AppOf(const std::string& application) { return application.substr(0, application.find("##")); }

TEST(EngineJournal, WhatTheEngineTookSurvivesKillsAtRandomMoments)
{
    const int32_t began = static_cast<int32_t>(::time(nullptr));
    EngineProcess engine;
    ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
    const std::array<TProgram, 4> programs = {{
        {FAULT_ARM4_CLIENT, {"j4a", "metrics"}, 4, true},
        {FAULT_ARM4_CLIENT, {"j4b", "metrics"}, 4, true},
        {FAULT_ARM2_STOP_CLIENT, {"j2a", "cycle", "2"}, 2, false},
        {FAULT_ARM2_STOP_CLIENT, {"j2b", "cycle", "2"}, 2, false},
    }};
    std::array<FaultClient, 4> clients;
    for (size_t i = 0; i < programs.size(); ++i) ASSERT_TRUE(clients[i].Start(programs[i].program, programs[i].args));
    for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(20, true, 20000)) << c.LastLine();

    std::mt19937 random(static_cast<unsigned>(::time(nullptr)));
    constexpr int kKills = 3;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(kill);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100 + random() % 600);
        while (std::chrono::steady_clock::now() < until)
            for (auto& c : clients) c.Drain();
        engine.Kill();
        for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(5, false, 20000)) << c.LastLine();
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        const int32_t policy = AddRecordEverything();
        EXPECT_TRUE(policy == 1 || policy == -800) << policy;
        for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(20, true, 20000)) << c.LastLine();
    }
    std::map<std::string, long> expected;
    for (size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(clients[i].Stop(10000), 0) << clients[i].LastLine();
        expected[programs[i].args[0]] = clients[i].RecordedCycles();
    }

    // The instance records, once the reader wrote the last ones.
    std::map<std::string, long> records;
    std::set<std::pair<std::string, uint64_t>> values;
    bool duplicates = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long previous = -1;
    int unchanged = 0;
    bool bad = false;
    for (;;) {
        bad = false;
        records.clear();
        values.clear();
        duplicates = false;
        for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad)) {
            if ((r.type & 0xC) == 0) continue;  // an aggregate's fastest or slowest copy
            const std::string app = AppOf(r.application);
            ++records[app];
            // Each ARM 4.0 stop passed its own value (records without one are
            // not told apart here).
            if (app.compare(0, 2, "j4") == 0 && r.metrics[0] != 0 && !values.emplace(app, r.metrics[0]).second)
                duplicates = true;
        }
        bool all = !bad;  // a record caught while the engine wrote it reads short
        long total = 0;
        for (const auto& e : expected) {
            all = all && records[e.first] >= e.second;
            total += records[e.first];
        }
        // Done when all came, or when no more come.
        unchanged = !bad && total == previous ? unchanged + 1 : 0;
        previous = total;
        if (all || unchanged >= 10 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_FALSE(bad);
    EXPECT_FALSE(duplicates) << "an ARM 4.0 stop recorded twice";
    for (const auto& e : expected) EXPECT_EQ(records[e.first], e.second) << e.first;

    // The hour's aggregates count each record once.
    CommandTestClient commands;
    ASSERT_TRUE(commands.Open(10000));
    TCLIDataUploadRequest upload;
    std::memset(&upload, 0, sizeof upload);
    upload.requestID = 1;
    upload.policyID = 7;
    upload.startTime = began;
    upload.endTime = static_cast<int32_t>(::time(nullptr));
    upload.partial = 1;
    ASSERT_EQ(commands.Result(ZMR_REQUEST_DATA_UPLOAD, upload), 1);
    std::map<std::string, long> aggregated;
    // An hour that ended during the case was written then: its aggregates
    // are in the data tree beside the upload's.
    for (const auto& a : engine_aggregates::Read(engine.Root() + "/Zmr/.Dat", 7))
        aggregated[AppOf(a.application)] += a.total;
    for (const auto& e : expected) EXPECT_EQ(aggregated[e.first], records[e.first]) << e.first;
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}

}  // namespace
