// Reports of an application that lives through an engine restart: a report
// that is the first call after the restart, and reports the dead engine
// never acknowledged (kept by the library, sent again at the next call or at
// the process's end), are each recorded once by the new engine; a process
// that ends while its engine is stopped leaves its reports to that engine
// without waiting for it. Each report is told apart by its response time.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "tests/support/InstanceRecords.h"

namespace {

using Clock = std::chrono::steady_clock;

class RestartReports : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
        ASSERT_TRUE(client.Start(FAULT_STOP_CLIENT, {"restart reports", "report"}));
        ASSERT_TRUE(client.WaitLine("ready", 20000)) << client.LastLine();
    }
    void TearDown() override {
        client.Kill();
        EndEngine(engine);
    }

    // One report of ms milliseconds: its result.
    int Report(int ms) { return ReportOnce(client, ms); }

    // How often each of the response times was recorded, once all were or by
    // a deadline.
    std::map<uint32_t, int> Recorded(const std::vector<uint32_t>& ms) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            bool bad = false;
            std::map<uint32_t, int> seen;
            for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad))
                if ((r.type & 0xC) != 0) ++seen[r.responseMs];  // not an hour end's fastest or slowest copy
            std::map<uint32_t, int> got;
            for (uint32_t m : ms) got[m] = seen.count(m) != 0 ? seen[m] : 0;
            bool all = !bad;
            for (const auto& g : got) all = all && g.second > 0;
            if (all || Clock::now() > deadline) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void StartAgain() {
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        const int32_t policy = AddRecordEverything();
        ASSERT_TRUE(policy == 1 || policy == -800) << policy;
    }

    // Reports 202 to 204 to a stopped engine that is then killed; 205 to the next.
    void KeptAcrossAKill(bool arm2);

    static std::map<uint32_t, int> Once(const std::vector<uint32_t>& ms) {
        std::map<uint32_t, int> once;
        for (uint32_t m : ms) once[m] = 1;
        return once;
    }

    EngineProcess engine;
    FaultClient client;
};

TEST_F(RestartReports, AReportAsTheFirstCallAfterARestartIsRecorded) {
    const struct {
        const char* what;
        int signal;
        int before, after;
    } cases[] = {
        {"killed", SIGKILL, 101, 102},
        {"stopped by SIGTERM", SIGTERM, 103, 104},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Report(c.before), 0);
        ASSERT_EQ(Recorded({static_cast<uint32_t>(c.before)})[c.before], 1);
        engine.Signal(c.signal);
        ASSERT_TRUE(engine.WaitExit(20000));
        ASSERT_NO_FATAL_FAILURE(StartAgain());
        EXPECT_EQ(Report(c.after), 0);
        EXPECT_EQ(Recorded({static_cast<uint32_t>(c.after)}), Once({static_cast<uint32_t>(c.after)}));
    }
}

TEST_F(RestartReports, ReportsTheKilledEngineNeverAcknowledgedAreRecordedOnce) {
    ASSERT_NO_FATAL_FAILURE(KeptAcrossAKill(false));
}

// An ARM 2.0 report names its class by the dead engine's id: the class is
// registered again with the new engine before the report goes there.
TEST_F(RestartReports, Arm2ReportsTheKilledEngineNeverAcknowledgedAreRecordedOnce) {
    client.Kill();
    ASSERT_TRUE(client.Start(FAULT_ARM2_STOP_CLIENT, {"restart reports", "report"}));
    ASSERT_TRUE(client.WaitLine("ready", 20000)) << client.LastLine();
    ASSERT_NO_FATAL_FAILURE(KeptAcrossAKill(true));
}

void RestartReports::KeptAcrossAKill(bool arm2) {
    // An answered ARM 2.0 report returns its handle.
    const auto answered = [arm2](int rc) { return arm2 ? rc > 0 : rc == 0; };
    ASSERT_TRUE(answered(Report(201)));
    ASSERT_EQ(Recorded({201})[201], 1);
    engine.Signal(SIGSTOP);
    ASSERT_TRUE(AllStopped(engine.Pid(), 10000));
    // Queued to an engine that will never read them: each returns 0.
    for (int ms : {202, 203, 204}) EXPECT_EQ(Report(ms), 0);
    engine.Kill();
    ASSERT_NO_FATAL_FAILURE(StartAgain());
    // The next call meets the new engine and brings what the dead one kept.
    EXPECT_TRUE(answered(Report(205)));
    EXPECT_EQ(Recorded({201, 202, 203, 204, 205}), Once({201, 202, 203, 204, 205}));
}

TEST_F(RestartReports, WhatAProcessKeptGoesToTheEngineWhenItEnds) {
    const struct {
        const char* what;
        bool restart;  // killed and started again before the process ends
    } cases[] = {
        {"a new engine runs when the process ends, and no call came before", true},
        {"the engine is still stopped when the process ends", false},
    };
    int ms = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (client.Pid() <= 0) {
            client.Kill();  // its pipes
            ASSERT_TRUE(client.Start(FAULT_STOP_CLIENT, {"restart reports", "report"}));
            ASSERT_TRUE(client.WaitLine("ready", 20000)) << client.LastLine();
        }
        std::vector<uint32_t> sent;
        for (int i = 0; i < 3; ++i) sent.push_back(static_cast<uint32_t>(++ms));
        ASSERT_EQ(Report(static_cast<int>(sent[0])), 0);
        ASSERT_EQ(Recorded({sent[0]})[sent[0]], 1);
        engine.Signal(SIGSTOP);
        ASSERT_TRUE(AllStopped(engine.Pid(), 10000));
        for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(Report(static_cast<int>(sent[i])), 0);
        if (c.restart) {
            engine.Kill();
            ASSERT_NO_FATAL_FAILURE(StartAgain());
        }
        const auto ending = Clock::now();
        EXPECT_EQ(client.Stop(20000), 0);
        const long long ended = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ending).count();
        EXPECT_LT(ended, IPC_REPLY_BOUND_MS / 6);
        engine.Signal(SIGCONT);
        EXPECT_EQ(Recorded(sent), Once(sent));
        std::printf("%s: the process ended %lld ms after it was told to\n", c.what, ended);
    }
}

}  // namespace
