// The engine killed with SIGKILL while four application processes measure
// through the real librespmeter4: no client blocks, every client is measured
// again after a restart, and what the engine stored is whole.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings/CfgFile.h"
#include "tests/fault/HourAggregates.h"
#include "tests/support/HourStamp.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "tests/support/InstanceRecords.h"

namespace {

constexpr int kClients = 4;

long long MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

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

        // How soon the clients are measured again: they reconnect at their
        // next call once the new engine's socket accepts, and the killed
        // engine's policy comes back from its journal.
        for (auto& c : clients) c.Drain();
        const auto launched = std::chrono::steady_clock::now();
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        const long long ready = MsSince(launched);
        ASSERT_TRUE(clients[0].WaitCycles(1, true, 20000)) << clients[0].LastLine();
        const long long firstMeasured = MsSince(launched);
        // The policy is kept in the journal, or given again.
        const int32_t policy = AddMeasureEverything();
        EXPECT_TRUE(policy == 1 || policy == -800) << policy;
        // Registrations are sent again by each client on its own: later
        // transactions are measured by the new engine.
        for (auto& c : clients) ASSERT_TRUE(c.WaitCycles(20, true, 20000)) << c.LastLine();
        std::printf("round %d: the new engine was ready %lld ms after its launch, a client's first start was "
                    "measured %lld ms after it, every client's 20th %lld ms after it\n",
                    round, ready, firstMeasured, MsSince(launched));
        RecordProperty("first_measured_after_launch_ms_" + std::to_string(round), static_cast<int>(firstMeasured));
    }
    for (auto& c : clients) EXPECT_EQ(c.Stop(10000), 0) << c.LastLine();
    ExpectWholePropertyFile();
}

// ARM 2.0 programs hold the ids arm_init and arm_getid gave them: the client
// library registers them again with the new engine on its own, and maps them.
TEST_F(EngineKill, Arm2ProgramsAreMeasuredAgainAfterARestart) {
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(clients[i].Start(FAULT_ARM2_STOP_CLIENT, {"arm2 app " + std::to_string(i), "cycle", "2"}));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(clients[i].WaitCycles(20, true, 20000)) << clients[i].LastLine();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        engine.Kill();
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(clients[i].WaitCycles(20, false, 20000)) << clients[i].LastLine();
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        const auto restarted = std::chrono::steady_clock::now();
        const int32_t policy = AddMeasureEverything();
        EXPECT_TRUE(policy == 1 || policy == -800) << policy;
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(clients[i].WaitCycles(20, true, 20000)) << clients[i].LastLine();
        RecordProperty("measured_again_ms_" + std::to_string(round),
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - restarted)
                                            .count()));
    }
    for (int i = 0; i < 2; ++i) EXPECT_EQ(clients[i].Stop(10000), 0) << clients[i].LastLine();
}

// Every measurement is written as an instance record here.
class EngineKillRecords : public EngineKill {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
    }
};

// The client library registers again on its own after the restart; the
// metric its transaction binds must come along, or every later stop's value
// is dropped by the new engine.
TEST_F(EngineKillRecords, MetricValuesAreRecordedAfterARestart) {
    ASSERT_TRUE(clients[0].Start(FAULT_ARM4_CLIENT, {"metric app", "metrics"}));
    ASSERT_TRUE(clients[0].WaitCycles(20, true, 20000)) << clients[0].LastLine();
    // Each stop passes its cycle + 1: larger values come after the last restart.
    uint64_t restarted = 0;
    for (int round = 0; round < 3; ++round) {
        engine.Kill();
        ASSERT_TRUE(clients[0].WaitCycles(20, false, 20000)) << clients[0].LastLine();
        restarted = static_cast<uint64_t>(clients[0].Cycles());
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        const int32_t policy = AddRecordEverything();
        EXPECT_TRUE(policy == 1 || policy == -800) << policy;
        ASSERT_TRUE(clients[0].WaitCycles(60, true, 20000)) << clients[0].LastLine();
    }
    EXPECT_EQ(clients[0].Stop(10000), 0) << clients[0].LastLine();

    std::vector<TInstanceRecord> records;
    size_t after = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        bool bad = false;
        records = ReadInstanceRecords(engine.Root(), 7, bad);
        EXPECT_FALSE(bad);
        after = 0;
        for (const TInstanceRecord& r : records) after += (r.metrics[0] >> 32) > restarted ? 1 : 0;
        if (after >= 50) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_GE(after, 50u) << records.size() << " records";
    for (const TInstanceRecord& r : records) {
        ASSERT_EQ(r.metricMask & 0x80u, 0x80u) << r.file;
        EXPECT_GE(r.metrics[0] >> 32, 1u) << r.file;
    }
}

namespace {

// The largest record of the app's aggregate in the data tree (an upload's
// copy or the tree's own).
bool ReadAggregate(const std::string& root, const std::string& app, CAggregatedTransaction& out) {
    std::vector<std::string> files;
    engine_aggregates::FilesBelow(root + "/Zmr/.Dat", "Aggregate.agg", files);
    long best = -1;
    for (const std::string& f : files) {
        if (f.find("/00000007/") == std::string::npos) continue;
        std::ifstream in(f, std::ios::binary);
        CAggregatedTransaction a;
        if (a.FromFile(in) != 0 || AppOf(a.GetInfo().VApplicationName.get_name()) != app) continue;
        const long total = a.GetData().VGood + a.GetData().VFailed + a.GetData().VAborted;
        if (total <= best) continue;
        best = total;
        out = a;
    }
    return best >= 0;
}

}  // namespace

// The aggregate an engine stopped after a checkpoint writes, once started
// again, is the one an uninterrupted run would: the count, the extremes and
// the average of the response times, the metric's aggregated value and the
// copies of the fastest and slowest instance all take in what was measured
// before the stop (loaded from the checkpoint) and after it.
TEST_F(EngineKillRecords, AStopAfterACheckpointLeavesTheAggregateOfAnUninterruptedRun) {
    const int32_t began = static_cast<int32_t>(::time(nullptr));
    struct TRow {
        const char* app;
        int signal;
    };
    const std::array<TRow, 2> rows = {{{"kill sums", SIGKILL}, {"stop sums", SIGTERM}}};
    std::map<std::string, long> expected;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TRow& row = rows[i];
        SCOPED_TRACE(row.app);
        FaultClient& client = clients[i];
        ASSERT_TRUE(client.Start(FAULT_ARM4_CLIENT, {row.app, "metrics"}));
        ASSERT_TRUE(client.WaitCycles(100, true, 20000)) << client.LastLine();
        // A checkpoint holds some of them; the journal the rest.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool checkpointed = false;
        while (!checkpointed && std::chrono::steady_clock::now() < deadline) {
            client.Drain();
            for (const auto& a : HourAggregates(engine.Root())) checkpointed = checkpointed || (a.second.app == row.app && a.second.total > 0);
        }
        ASSERT_TRUE(checkpointed);
        ASSERT_TRUE(client.WaitCycles(50, true, 20000)) << client.LastLine();
        if (row.signal == SIGKILL) {
            engine.Kill();
        } else {
            engine.Signal(row.signal);
            ASSERT_TRUE(engine.WaitExit(20000));
        }
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        const int32_t policy = AddRecordEverything();
        EXPECT_TRUE(policy == 1 || policy == -800) << policy;
        ASSERT_TRUE(client.WaitCycles(100, true, 20000)) << client.LastLine();
        EXPECT_EQ(client.Stop(10000), 0) << client.LastLine();
        expected[row.app] = client.RecordedCycles();
    }
    if (HourStamp(began) != HourStamp(::time(nullptr))) GTEST_SKIP() << "an hour ended during the case";

    // Every instance record written, then the aggregates and their copies.
    const auto written = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::map<std::string, long> records;
    do {
        records.clear();
        bool bad = false;
        for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad))
            if ((r.type & 0xC) != 0) ++records[AppOf(r.application)];
        if (records == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < written);
    ASSERT_EQ(records, expected);
    ASSERT_EQ(UploadRecorded(began), 1);

    bool bad = false;
    const std::vector<TInstanceRecord> all = ReadInstanceRecords(engine.Root(), 7, bad);
    EXPECT_FALSE(bad);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.app);
        uint32_t fastest = UINT32_MAX, slowest = 0;
        uint64_t sumMs = 0;
        long n = 0;
        std::vector<uint32_t> fastCopies, slowCopies;
        for (const TInstanceRecord& r : all) {
            if (AppOf(r.application) != row.app) continue;
            if ((r.type & 1) != 0) fastCopies.push_back(r.responseMs);
            if ((r.type & 2) != 0) slowCopies.push_back(r.responseMs);
            if ((r.type & 0xC) == 0) continue;
            ++n;
            fastest = std::min(fastest, r.responseMs);
            slowest = std::max(slowest, r.responseMs);
            sumMs += r.responseMs;
        }
        CAggregatedTransaction a;
        ASSERT_TRUE(ReadAggregate(engine.Root(), row.app, a));
        const CTransactionData& d = a.GetData();
        EXPECT_EQ(static_cast<long>(d.VGood), n);
        EXPECT_EQ(d.VMinimum.GetSeconds() * 1000 + d.VMinimum.GetNanoseconds() / 1000000, fastest);
        EXPECT_EQ(d.VMaximum.GetSeconds() * 1000 + d.VMaximum.GetNanoseconds() / 1000000, slowest);
        // Each record's time is cut to its millisecond: the exact sum lies
        // below the records' sum plus one millisecond each.
        const uint64_t averageMs = d.VGood == 0 ? 0 : (d.VTotal.GetSeconds() * 1000ull + d.VTotal.GetNanoseconds() / 1000000) / d.VGood;
        EXPECT_GE(averageMs, sumMs / n);
        EXPECT_LE(averageMs, (sumMs + n) / n);
        ASSERT_FALSE(fastCopies.empty()) << "no copy of the fastest instance";
        ASSERT_FALSE(slowCopies.empty()) << "no copy of the slowest instance";
        EXPECT_EQ(*std::min_element(fastCopies.begin(), fastCopies.end()), fastest);
        EXPECT_EQ(*std::max_element(slowCopies.begin(), slowCopies.end()), slowest);
    }
}

namespace {

// The high words of the traced records' sequences, and whether any
// sequence came twice.
std::set<uint32_t> RunWords(const std::string& root, bool& repeated) {
    bool bad = false;
    std::set<uint32_t> words;
    std::set<uint64_t> sequences;
    repeated = false;
    for (const TInstanceRecord& r : ReadInstanceRecords(root, 7, bad)) {
        if ((r.type & 8) == 0) continue;
        words.insert(static_cast<uint32_t>(r.sequence >> 32));
        repeated = !sequences.insert(r.sequence).second || repeated;
    }
    return words;
}

}  // namespace

// Correlators of different runs never collide: each run's sequences carry a
// high word above every earlier run's on the data directory, whether the
// engine starts again within the second, or on a clock set back to the last
// run's start or before it.
TEST_F(EngineKillRecords, EachRunsSequencesLieAboveEveryEarlierRunsOnTheDataDirectory) {
    ASSERT_TRUE(clients[0].Start("run sequence app"));
    ASSERT_TRUE(clients[0].WaitCycles(20, true, 20000)) << clients[0].LastLine();
    struct TRow {
        const char* what;
        int signal;
        bool toLastRun;  // the clock set to the last run's high word
        long offset;     // seconds, after that
    };
    const std::array<TRow, 4> rows = {{{"killed, started at once", SIGKILL, false, 0},
                                       {"stopped, started at once", SIGTERM, false, 0},
                                       {"killed, clock set to the last run's second", SIGKILL, true, 0},
                                       {"killed, clock set back", SIGKILL, true, -30}}};
    bool repeated = false;
    // Polls until the records show more than known high words, to a deadline.
    const auto wordsPast = [&](size_t known) {
        std::set<uint32_t> words;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((words = RunWords(engine.Root(), repeated)).size() <= known && std::chrono::steady_clock::now() < until) {
            clients[0].Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return words;
    };
    std::set<uint32_t> earlier = wordsPast(0);
    ASSERT_EQ(earlier.size(), 1u);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.signal == SIGKILL) {
            engine.Kill();
        } else {
            engine.Signal(row.signal);
            ASSERT_TRUE(engine.WaitExit(20000));
        }
        const long base = row.toLastRun ? static_cast<long>(*earlier.rbegin()) - static_cast<long>(::time(nullptr)) : 0;
        engine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(base + row.offset));
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        const int32_t policy = AddRecordEverything();
        EXPECT_TRUE(policy == 1 || policy == -800) << policy;
        ASSERT_TRUE(clients[0].WaitCycles(20, true, 20000)) << clients[0].LastLine();
        const std::set<uint32_t> now = wordsPast(earlier.size());
        EXPECT_FALSE(repeated);
        ASSERT_GT(now.size(), earlier.size()) << "no record of the new run has a high word of its own";
        for (const uint32_t word : now) {
            if (earlier.count(word) == 0) {
                EXPECT_GT(word, *earlier.rbegin());
            }
        }
        earlier = now;
    }
    EXPECT_EQ(clients[0].Stop(10000), 0) << clients[0].LastLine();
}

namespace {

// The instance files below dir, each made a directory (and back to
// nothing): no record can be appended there.
bool BlockInstanceFiles(const std::string& dir, bool blocked) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().size() > 12 &&
            it->path().filename().string().compare(it->path().filename().string().size() - 12, 12, "Instance.raw") == 0)
            files.push_back(it->path());
    for (const fs::path& f : files) {
        fs::remove_all(f, ec);
        if (blocked) fs::create_directory(f, ec);
    }
    return !files.empty();
}

}  // namespace

// The hour's aggregates are written at its end but its fastest and slowest
// copies are refused, and the engine is killed: the copies it owed are
// written by the next run or counted as not written, never lost uncounted.
TEST(EngineKillOwedCopies, CopiesAnHourOwesAtAKillAreCountedLost) {
    EngineProcess engine;
    const long now = static_cast<long>(::time(nullptr));
    const long boundary = (now / 3600 + 1) * 3600;
    // The engine's clock 15 s before the end of its hour.
    engine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(boundary - 15 - now));
    ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
    FaultClient client;
    ASSERT_TRUE(client.Start("owed copies app"));
    ASSERT_TRUE(client.WaitCycles(20, true, 20000)) << client.LastLine();
    ASSERT_EQ(::kill(client.Pid(), SIGSTOP), 0);
    const std::string ended = engine.Root() + "/Zmr/.Dat/Current/" + HourStamp(boundary - 3600);
    const auto blockDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!BlockInstanceFiles(ended, true)) {
        ASSERT_LT(std::chrono::steady_clock::now(), blockDeadline) << "no instance file in " << ended;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string kept = "copies of hour [" + std::to_string(boundary - 3600) + "] not written, kept";
    ASSERT_TRUE(engine.WaitForTrace(kept, 90000)) << EngineProcess::ReadFile(engine.TraceFile());
    engine.Kill();
    BlockInstanceFiles(engine.Root() + "/Zmr/.Dat", false);
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    ASSERT_EQ(::kill(client.Pid(), SIGCONT), 0);
    const int32_t policy = AddRecordEverything();
    EXPECT_TRUE(policy == 1 || policy == -800) << policy;
    ASSERT_TRUE(client.WaitCycles(20, true, 20000)) << client.LastLine();
    EXPECT_EQ(client.Stop(10000), 0) << client.LastLine();

    bool bad = false;
    long copies = 0;
    for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad))
        if (r.file.find("/" + HourStamp(boundary - 3600) + "/") != std::string::npos && (r.type & 3) != 0) ++copies;
    const long counted = NotWritten();
    EXPECT_TRUE((copies > 0) != (counted > 0)) << copies << " copies of the ended hour written, " << counted
                                                << " records counted as not written";
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}
