// Every stop the client library reports as done is measured once, with the
// application's own time: stops of threads and processes that end right
// after them, stops that meet a full request queue, and a stop that waited
// in the queue while the engine stood still; and every measuring call's
// result says whether it was recorded, whatever the engine, the wall clock
// or the calling thread did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "tests/support/InstanceRecords.h"
#include "tests/support/MeasuredAggregates.h"

namespace {

// The wall clock of the engine and its clients, stepped by the case: the
// shim preloaded into both reads its seconds from a file.
class SteppedWallClock {
public:
    explicit SteppedWallClock(const std::string& file) : VFile(file) {
        Set(0);
        ::setenv("LD_PRELOAD", FAULT_WALL_STEP_PRELOAD, 1);
        ::setenv("VAKT_TEST_WALL_STEP", VFile.c_str(), 1);
    }
    ~SteppedWallClock() {
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("VAKT_TEST_WALL_STEP");
    }
    SteppedWallClock(const SteppedWallClock&) = delete;
    SteppedWallClock& operator=(const SteppedWallClock&) = delete;
    void Set(int64_t seconds) {
        const int fd = ::open(VFile.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, &seconds, sizeof seconds, 0), static_cast<ssize_t>(sizeof seconds));
        ::close(fd);
    }

private:
    std::string VFile;
};

constexpr int64_t kHour = 3600;
// Edge aggregates are named by their policy's pattern.
constexpr const char* kEdge = ".*";

class MeasuredStops : public testing::Test {
protected:
    // The engine's and its clients' wall clock starts secondsIntoHour past
    // an hour's start: a count of one hour's aggregates is whole while that
    // hour runs, and at its end the engine hands the hour to its scheduled
    // upload, which the case's uploads then no longer find.
    void StartEngine(const std::string& properties = "", int64_t secondsIntoHour = 30) {
        clock = std::make_unique<SteppedWallClock>(engine.Dir() + "/wall_step");
        step = secondsIntoHour - static_cast<int64_t>(std::time(nullptr)) % kHour;
        ASSERT_NO_FATAL_FAILURE(clock->Set(step));
        engine.SetEnv("LD_PRELOAD", FAULT_WALL_STEP_PRELOAD);
        engine.SetEnv("VAKT_TEST_WALL_STEP", engine.Dir() + "/wall_step");
        if (!properties.empty()) EngineProcess::WriteFile(engine.PropertyFile(), properties);
        ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
    }
    int64_t EngineNow() const { return static_cast<int64_t>(std::time(nullptr)) + step; }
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
        const long now = static_cast<long>(EngineNow());
        TMeasuredAggregate got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            got = UploadedAggregates(commands, engine.Root(), 5, ++uploads, now - 7200, now + 3600)[kEdge];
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
    std::unique_ptr<SteppedWallClock> clock;
    int64_t step = 0;  // the engine's wall clock less the real one, in seconds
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

// The ended hour goes whole to the scheduled upload, the next one to the
// case's uploads: each stop is in one of them, whichever side of the end it
// came or was taken on.
TEST_F(MeasuredStops, StopsOnBothSidesOfAnHoursEndAreEachMeasuredOnce) {
    // The engine's hour ends 40 s after its start.
    ASSERT_NO_FATAL_FAILURE(StartEngine("", kHour - 40));
    const time_t ended = static_cast<time_t>(EngineNow() / kHour * kHour);
    std::tm utc{};
    ::gmtime_r(&ended, &utc);
    char hour[16];
    std::strftime(hour, sizeof hour, "%Y%m%d%H", &utc);
    // Each scheduled upload is a directory of its own, named by its time.
    const std::filesystem::path scheduled = engine.Root() + "/Zmr/.Dat/Upload/FFFFFFFF";
    const auto endedUpload = [&] {
        std::error_code ec;
        for (const auto& upload : std::filesystem::directory_iterator(scheduled, ec))
            if (std::filesystem::exists(upload.path() / hour / "Aggregate" / "00000005"))
                return (upload.path() / hour).string();
        return std::string();
    };
    // Rounds go on until two began after the ended hour was uploaded.
    uint32_t expected = 0;
    std::string endedDir;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (int roundsAfter = 0; roundsAfter < 2;) {
        if (endedDir.empty()) endedDir = endedUpload();
        if (!endedDir.empty()) ++roundsAfter;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no scheduled upload of hour " << hour;
        long measured = 0, lost = 0;
        ASSERT_NO_FATAL_FAILURE(Run({"hour jobs", "serial", "10", "5", "1"}, measured, lost));
        EXPECT_EQ(lost, 0);
        expected += static_cast<uint32_t>(measured);
    }
    const uint32_t before = AggregatesBelow(endedDir)[kEdge].Count();
    const uint32_t after = Measured(expected - before).Count();
    EXPECT_GT(before, 0u);
    EXPECT_GT(after, 0u);
    EXPECT_EQ(before + after, expected) << before << " in the ended hour, " << after << " in the next";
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

namespace {


// One call of a client and what came of it.
struct TCall {
    long rc = 0;
    long ms = -1;  // the application's window of the transaction (-1: not measured)
    long ok = 0;   // reports: the calls that returned ARM_OK, and the others
    long failed = 0;
};

// kExits: the process ends right after its stops, while the engine stands
// still (or, with no stop, runs) and before it reads them.
enum TRowKind { kThreadsEnding, kExits, kReports, kWallStep };

// An ARM 4.0 record names its application, group and instance in one.
bool OfApplication(const TInstanceRecord& record, const std::string& application) {
    const std::string& name = record.application;
    return name.compare(0, application.size(), application) == 0 &&
           (name.size() == application.size() || name[application.size()] == '#');
}

struct TRow {
    const char* what;
    const char* program;
    const char* application;
    TRowKind kind;
    int threads;
    int engineStoppedMs;
    int64_t stepSeconds;
    int runs = 1;  // processes one after another, each its own application
};

}  // namespace

namespace {

// Runs each row's client against one engine and matches every record to the
// call that made it: a call that returned ARM_OK is recorded once, and one
// that returned an error is not.
void ExpectEachSuccessRecordedOnce(EngineProcess& engine, const std::vector<TRow>& rows) {
    SteppedWallClock clock(engine.Dir() + "/wall_step");
    engine.SetEnv("LD_PRELOAD", FAULT_WALL_STEP_PRELOAD);
    engine.SetEnv("VAKT_TEST_WALL_STEP", engine.Dir() + "/wall_step");
    // The smallest request queue: the stops of many threads fill it.
    EngineProcess::WriteFile(engine.PropertyFile(), "[ENGINE::INTERNALS]\nIPCAppToEngSize=50\n");
    engine.UseInThisProcess();
    UseQuietLogging(engine);
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    constexpr int32_t kPolicy = 7;
    TCLIEdgePolicy policy = MeasureEverything(kPolicy);
    policy.settings.collectInstanceData = 1;
    // Records keep their application's name: each row has its own.
    policy.settings.controlFlags = MONITOR_NO_AGGREGATE_BY_PATTERN;
    {
        CommandTestClient commands;
        ASSERT_TRUE(commands.Open(10000));
        ASSERT_EQ(commands.Result(CommandTestClient::Record(ZMR_ADD_EDGE_POLICY, policy), 10000), 1);
    }

    for (const TRow& row : rows) for (int run = 0; run < row.runs; ++run) {
        SCOPED_TRACE(row.what);
        SCOPED_TRACE(run);
        const std::string application = row.runs == 1 ? row.application : row.application + std::to_string(run);
        std::map<long, TCall> calls;  // by thread
        FaultClient client;
        const std::string threads = std::to_string(row.threads);
        if (row.kind == kThreadsEnding || row.kind == kExits) {
            ASSERT_TRUE(client.Start(row.program, {application, "ending", threads}));
            ASSERT_TRUE(client.WaitLine("started", 60000)) << client.LastLine();
            if (row.engineStoppedMs > 0) {
                engine.Signal(SIGSTOP);
                ASSERT_TRUE(AllStopped(engine.Pid(), 10000));
            }
            ASSERT_TRUE(client.Send("stop"));
            if (row.kind == kThreadsEnding) {
                // How long the engine stands still is the fault itself.
                std::this_thread::sleep_for(std::chrono::milliseconds(row.engineStoppedMs));
                engine.Signal(SIGCONT);
            }
            while (client.WaitLine("", 120000) && client.LastLine() != "done") {
                long thread = 0;
                TCall call;
                if (std::sscanf(client.LastLine().c_str(), "call %ld %ld %ld", &thread, &call.rc, &call.ms) == 3)
                    calls[thread] = call;
            }
            if (row.kind == kExits) {
                // Gone before the engine reads what it sent.
                EXPECT_EQ(client.Stop(30000), 0);
                if (row.engineStoppedMs > 0) engine.Signal(SIGCONT);
            }
        } else if (row.kind == kReports) {
            ASSERT_TRUE(client.Start(row.program, {application, "reports", threads}));
            ASSERT_TRUE(client.WaitLine("running", 60000)) << client.LastLine();
            engine.Signal(SIGSTOP);
            ASSERT_TRUE(AllStopped(engine.Pid(), 10000));
            std::this_thread::sleep_for(std::chrono::milliseconds(row.engineStoppedMs));
            engine.Signal(SIGCONT);
            // Reports after the engine came back, answered again.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_TRUE(client.Send("end"));
            while (client.WaitLine("", 120000) && client.LastLine() != "done") {
                long thread = 0;
                TCall call;
                if (std::sscanf(client.LastLine().c_str(), "calls %ld %ld %ld", &thread, &call.ok, &call.failed) == 3)
                    calls[thread] = call;
            }
        } else {
            ASSERT_TRUE(client.Start(row.program, {application, "hold"}));
            ASSERT_TRUE(client.WaitLine("started", 60000)) << client.LastLine();
            clock.Set(row.stepSeconds);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(client.Send("stop"));
            ASSERT_TRUE(client.WaitLine("stopped ", 30000)) << client.LastLine();
            clock.Set(0);
            TCall call;
            ASSERT_EQ(std::sscanf(client.LastLine().c_str(), "stopped %ld %ld", &call.rc, &call.ms), 2);
            calls[0] = call;
        }
        if (row.kind != kExits) {
            EXPECT_EQ(client.Stop(30000), 0);
        }
        ASSERT_EQ(client.LastLine().empty(), false);

        // What should be recorded, and when it all is, what was.
        size_t expected = 0;
        for (const auto& c : calls) {
            if (row.kind == kReports) expected += static_cast<size_t>(c.second.ok);
            if (row.kind != kReports && c.second.rc == 0 && c.second.ms >= 0) ++expected;
            if (row.kind == kExits) {
                EXPECT_EQ(c.second.rc, 0) << "thread " << c.first;
            }
        }
        ASSERT_GT(expected, 0u);
        std::vector<TInstanceRecord> records;
        bool bad = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            bad = false;
            records.clear();
            for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), kPolicy, bad))
                // An hour's end also writes its aggregates' fastest and slowest again.
                if ((r.type & 0xC) != 0 && OfApplication(r, application)) records.push_back(r);
            if (records.size() >= expected || std::chrono::steady_clock::now() > deadline) break;
            ::poll(nullptr, 0, 100);
        }
        EXPECT_FALSE(bad);
        std::map<long, std::vector<TInstanceRecord>> byThread;
        for (const TInstanceRecord& r : records) byThread[row.kind == kWallStep ? 0 : r.ownThread].push_back(r);
        EXPECT_EQ(records.size(), expected);
        for (const auto& c : calls) {
            const TCall& call = c.second;
            const std::vector<TInstanceRecord>& got = byThread[c.first];
            if (row.kind == kReports) {
                EXPECT_EQ(got.size(), static_cast<size_t>(call.ok))
                    << "thread " << c.first << ": " << call.ok << " ARM_OK, " << call.failed << " errors";
                continue;
            }
            const bool recorded = call.rc == 0 && call.ms >= 0;
            ASSERT_EQ(got.size(), recorded ? 1u : 0u) << "thread " << c.first << " rc " << call.rc;
            if (!recorded) continue;
            if (row.kind == kWallStep) {
                // The application's own time: the step counts for nothing.
                EXPECT_GE(got[0].responseMs + 1, static_cast<uint32_t>(call.ms));
                EXPECT_LE(got[0].responseMs, static_cast<uint32_t>(call.ms) + 1000);
            } else {
                EXPECT_LE(got[0].responseMs, static_cast<uint32_t>(call.ms) + 1) << "thread " << c.first;
            }
        }
        for (const auto& t : byThread) {
            EXPECT_TRUE(calls.count(t.first) != 0) << "a record of no call's thread " << t.first;
        }
    }
}

}  // namespace

// Whatever happens to the engine, the clock or the calling thread.
TEST_F(MeasuredStops, EveryCallThatReturnedSuccessIsRecordedOnceAndNoFailedOne) {
    ExpectEachSuccessRecordedOnce(engine, {
        {"ARM 4.0: threads stop while the engine stands still, and end", FAULT_STOP_CLIENT, "ending4",
         kThreadsEnding, 200, 3000, 0},
        {"ARM 2.0: threads stop while the engine stands still, and end", FAULT_ARM2_STOP_CLIENT, "ending2",
         kThreadsEnding, 200, 3000, 0},
        {"ARM 4.0: threads report through an engine that stands still", FAULT_STOP_CLIENT, "reports4", kReports, 4,
         2000, 0},
        {"ARM 4.0: the wall clock steps 10 s ahead inside a transaction", FAULT_STOP_CLIENT, "ahead4", kWallStep, 1,
         0, 10},
        {"ARM 4.0: the wall clock steps 10 s back inside a transaction", FAULT_STOP_CLIENT, "back4", kWallStep, 1, 0,
         -10},
        {"ARM 2.0: the wall clock steps 10 s ahead inside a transaction", FAULT_ARM2_STOP_CLIENT, "ahead2", kWallStep,
         1, 0, 10},
        {"ARM 2.0: the wall clock steps 10 s back inside a transaction", FAULT_ARM2_STOP_CLIENT, "back2", kWallStep, 1,
         0, -10},
    });
}

// A process gone before the engine read what it sent: what the engine could
// not acknowledge to it counts all the same.
TEST_F(MeasuredStops, StopsOfAProcessGoneBeforeTheEngineReadThemAreEachRecordedOnce) {
    ExpectEachSuccessRecordedOnce(engine, {
        // More than one read of the engine's: the rest is still read after
        // the ACK to the gone process failed.
        {"ARM 4.0: 30 stops to an engine that stands still, the process gone before it goes on", FAULT_STOP_CLIENT,
         "gone4", kExits, 30, 1, 0},
        {"ARM 2.0: 20 stops to an engine that stands still, the process gone before it goes on",
         FAULT_ARM2_STOP_CLIENT, "gone2", kExits, 20, 1, 0},
    });
}

// As many processes as on a busy host, each its own application: a case of
// its own, within a test's time on a loaded machine.
TEST_F(MeasuredStops, StopsOfProcessesThatExitRightAfterThemAreEachRecordedOnce) {
    ExpectEachSuccessRecordedOnce(engine, {
        {"ARM 4.0: processes that exit right after their stops to a running engine", FAULT_STOP_CLIENT, "quick4",
         kExits, 40, 0, 0, 12},
        {"ARM 2.0: processes that exit right after their stops to a running engine", FAULT_ARM2_STOP_CLIENT,
         "quick2", kExits, 40, 0, 0, 12},
    });
}
