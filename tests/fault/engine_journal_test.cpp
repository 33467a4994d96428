// The engine killed with SIGKILL, or stopped in order with SIGTERM, at random
// moments under ARM 4.0 and ARM 2.0 load, and started again: every stop that
// returned success (before, during and after the stop) is in the instance
// records and the hour's aggregates after the restart, once: what the engine
// took is in its checkpoint and its journal, a clean stop takes what its
// clients sent before it ends, and what it had not acknowledged the client
// libraries send again.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineAggregates.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/HourStamp.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "tests/fault/HourAggregates.h"
#include "tests/support/InstanceRecords.h"

namespace {

struct TProgram {
    const char* program;
    std::vector<std::string> args;
    int threads;
    bool arm4;
};



class EngineJournal : public ::testing::TestWithParam<int> {};

TEST_P(EngineJournal, WhatTheEngineTookSurvivesStopsAtRandomMoments)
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
        if (GetParam() == SIGKILL) {
            engine.Kill();
        } else {
            engine.Signal(GetParam());
            ASSERT_TRUE(engine.WaitExit(20000));
        }
        for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(5, false, 20000)) << c.LastLine();
        // The clients go on through the restart; after a clean stop the next
        // engine has no policy until it is added again, and what the clients
        // kept of the last engine's measured starts waits for it.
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
        for (const auto& e : expected) all = all && records[e.first] >= e.second;
        // Done when all came. A quiet spell proves nothing: a record the
        // clients kept or spooled may come seconds after the last restart.
        if (all || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_FALSE(bad);
    EXPECT_FALSE(duplicates) << "an ARM 4.0 stop recorded twice";
    for (const auto& e : expected) EXPECT_EQ(records[e.first], e.second) << e.first;

    // The hour's aggregates count each record once.
    ASSERT_EQ(UploadRecorded(began), 1);
    std::map<std::string, long> aggregated;
    // An hour that ended during the case was written then: its aggregates
    // are in the data tree beside the upload's.
    for (const auto& a : HourAggregates(engine.Root())) aggregated[a.second.app] += a.second.total;
    for (const auto& e : expected) EXPECT_EQ(aggregated[e.first], records[e.first]) << e.first;
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}

// The engine killed seconds before the end of an hour and started again
// after it: every transaction is in the aggregates of the hour it stopped
// in (the replayed ones too), none twice, and every instance file carries
// the definitions its header announces.
TEST(EngineJournalHours, AKillBeforeAnHourBoundaryKeepsEachHoursTransactionsInTheirHour)
{
    EngineProcess engine;
    // The engine's clock is shifted, the clients' is not: an ARM 2.0 stop
    // time is its client's word, so its hour is checked only as a total.
    const auto HourOf = [](const std::string& app, long t) { return app == "h2" ? 0L : (t / 3600) * 3600; };
    const long now = static_cast<long>(::time(nullptr));
    const long boundary = (now / 3600 + 1) * 3600;
    // The engine's clock two minutes before the boundary at its first
    // start: on loaded cores its first 200 cycles can take half of that,
    // and it must not reach the boundary before the kill (a measurement
    // handed over after its hour closed counts in the next one).
    const long offset = boundary - 120 - now;
    engine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(offset));
    ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
    const std::array<TProgram, 2> programs = {{
        {FAULT_ARM4_CLIENT, {"h4", "metrics"}, 4, true},
        {FAULT_ARM2_STOP_CLIENT, {"h2", "cycle", "2"}, 2, false},
    }};
    std::array<FaultClient, 2> clients;
    for (size_t i = 0; i < programs.size(); ++i) ASSERT_TRUE(clients[i].Start(programs[i].program, programs[i].args));
    for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(200, true, 20000)) << c.LastLine();
    for (auto& c : clients) c.Drain();
    engine.Kill();
    // Started again 20 s past the boundary of its clock (killed before it).
    const long later = static_cast<long>(::time(nullptr));
    ASSERT_LT(later + offset, boundary) << "the engine's clock reached the boundary before the kill";
    engine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(boundary + 20 - later));
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    const int32_t policy = AddRecordEverything();
    EXPECT_TRUE(policy == 1 || policy == -800) << policy;
    for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(50, true, 20000)) << c.LastLine();
    std::map<std::string, long> expected;
    for (size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(clients[i].Stop(10000), 0) << clients[i].LastLine();
        expected[programs[i].args[0]] = clients[i].RecordedCycles();
    }

    // The instance records by the hour they stopped in, once all came.
    std::map<std::pair<std::string, long>, long> byHour;
    bool bad = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bad = false;
        byHour.clear();
        std::map<std::string, long> records;
        for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad)) {
            if ((r.type & 0xC) == 0) continue;
            const long stop = static_cast<long>(r.startSeconds) + static_cast<long>(r.responseMs + r.startNanoseconds / 1000000) / 1000;
            ++byHour[{AppOf(r.application), HourOf(AppOf(r.application), stop)}];
            ++records[AppOf(r.application)];
        }
        bool all = !bad;
        for (const auto& e : expected) all = all && records[e.first] >= e.second;
        if (all || std::chrono::steady_clock::now() > deadline) {
            for (const auto& e : expected) EXPECT_EQ(records[e.first], e.second) << e.first;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_FALSE(bad) << "an instance file without the definitions its header announces reads as damaged";

    // The hour that ended while the engine was down is written as that
    // hour; the current one's checkpoints follow within seconds.
    std::map<std::pair<std::string, long>, long> aggregated;
    const auto written = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        aggregated.clear();
        for (const auto& a : HourAggregates(engine.Root())) {
            const std::string& stamp = a.second.stamp;
            const long hour = stamp == HourStamp(boundary) ? boundary : stamp == HourStamp(boundary - 3600) ? boundary - 3600 : 0;
            aggregated[{a.second.app, HourOf(a.second.app, hour)}] += a.second.total;
        }
        if (aggregated == byHour || std::chrono::steady_clock::now() > written) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (const auto& h : byHour) EXPECT_EQ(aggregated[h.first], h.second) << h.first.first << " hour " << h.first.second;
    EXPECT_GT(byHour[std::make_pair(std::string("h4"), boundary - 3600)], 0);
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}

// Transactions with sub-transactions, the engine stopped and started again
// each time an hour later on its clock: each hour's aggregates hold the
// transactions and sub-transactions that stopped in it, none of an earlier
// run counted again.
TEST(EngineJournalHours, SubTransactionsOfEarlierRunsAreNotCountedAgainInLaterHours)
{
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped in order");
        EngineProcess engine;
        const long began = static_cast<long>(::time(nullptr));
        ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
        FaultClient client;
        ASSERT_TRUE(client.Start(FAULT_ARM4_CLIENT, {"sub", "child"}));
        ASSERT_TRUE(client.WaitCycles(50, true, 20000)) << client.LastLine();
        for (long hours = 1; hours <= 2; ++hours) {
            if (signal == SIGKILL) {
                engine.Kill();
            } else {
                engine.Signal(signal);
                ASSERT_TRUE(engine.WaitExit(20000));
            }
            engine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(hours * 3600));
            ASSERT_TRUE(engine.Start(engine.StandardArgs()));
            ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
            const int32_t policy = AddRecordEverything();
            EXPECT_TRUE(policy == 1 || policy == -800) << policy;
            ASSERT_TRUE(client.WaitCycles(50, true, 20000)) << client.LastLine();
        }
        EXPECT_EQ(client.Stop(10000), 0) << client.LastLine();
        const long recorded = client.RecordedCycles();

        // Records and aggregates by the hour of their stop, once all came.
        std::map<std::string, long> byHour, aggregated;
        long parents = 0, children = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            bool bad = false;
            byHour.clear();
            aggregated.clear();
            parents = children = 0;
            for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad)) {
                if ((r.type & 0xC) == 0) continue;
                const long stop = static_cast<long>(r.startSeconds) +
                                  static_cast<long>(r.responseMs + r.startNanoseconds / 1000000) / 1000;
                ++byHour[HourStamp(stop)];
                ++(r.child ? children : parents);
            }
            for (const auto& a : HourAggregates(engine.Root())) aggregated[a.second.stamp] += a.second.total;
            if ((!bad && parents >= recorded && children >= parents && aggregated == byHour) ||
                std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(parents, recorded);
        EXPECT_EQ(children, parents);
        EXPECT_EQ(aggregated, byHour);
        EXPECT_GT(byHour[HourStamp(began + 7200)], 0);
        engine.Signal(SIGTERM);
        EXPECT_TRUE(engine.WaitExit(20000));
    }
}

// An hour ends on the engine's clock while clients run: the transactions
// that stopped after it are in the new hour's aggregates, not in the ended
// one's (the hour's work runs once a minute, behind the boundary).
TEST(EngineJournalHours, TransactionsJustAfterAnHourBoundaryAreInTheNewHour)
{
    EngineProcess engine;
    const long now = static_cast<long>(::time(nullptr));
    const long boundary = (now / 3600 + 1) * 3600;
    // Room for a sanitized engine's and client's start on loaded cores, so
    // that transactions stop on both sides of the boundary.
    constexpr long kBefore = 20;
    engine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(boundary - kBefore - now));
    ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
    FaultClient client;
    ASSERT_TRUE(client.Start(FAULT_ARM4_CLIENT, {"edge", "child"}));
    // Until the engine's clock is seconds past the boundary.
    const long pastBoundary = now + kBefore + 3;
    while (static_cast<long>(::time(nullptr)) < pastBoundary) ASSERT_TRUE(client.WaitCycles(1, true, 20000)) << client.LastLine();
    ASSERT_TRUE(client.WaitCycles(20, true, 20000)) << client.LastLine();
    EXPECT_EQ(client.Stop(10000), 0) << client.LastLine();
    const long recorded = client.RecordedCycles();

    // Stops within a second of the boundary may be handed over in either
    // order by the client's threads (and the records keep milliseconds):
    // they may count in either hour, every other one in its own.
    const std::string ended = HourStamp(boundary - 3600), begun = HourStamp(boundary);
    std::map<std::string, long> byHour, aggregated;
    long parents = 0, nearBoundary = 0;
    const auto within = [&] {
        const long slack = aggregated[ended] - byHour[ended];
        return aggregated[ended] + aggregated[begun] == byHour[ended] + byHour[begun] && slack <= nearBoundary &&
               -slack <= nearBoundary;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        bool bad = false;
        byHour.clear();
        aggregated.clear();
        parents = nearBoundary = 0;
        for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad)) {
            if ((r.type & 0xC) == 0) continue;
            const long stop = static_cast<long>(r.startSeconds) +
                              static_cast<long>(r.responseMs + r.startNanoseconds / 1000000) / 1000;
            ++byHour[HourStamp(stop)];
            if (stop >= boundary - 1 && stop <= boundary) ++nearBoundary;
            if (!r.child) ++parents;
        }
        for (const auto& a : HourAggregates(engine.Root())) aggregated[a.second.stamp] += a.second.total;
        if ((!bad && parents >= recorded && within()) || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(parents, recorded);
    EXPECT_EQ(aggregated.size(), 2u);
    EXPECT_TRUE(within()) << "ended hour: " << aggregated[ended] << " aggregated, " << byHour[ended]
                          << " records; new hour: " << aggregated[begun] << " aggregated, " << byHour[begun]
                          << " records; " << nearBoundary << " within a second of the boundary";
    EXPECT_GT(byHour[ended], 0);
    EXPECT_GT(byHour[begun], 0);
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}

INSTANTIATE_TEST_SUITE_P(Stops, EngineJournal, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Kill" : "CleanStop");
                         });

}  // namespace
