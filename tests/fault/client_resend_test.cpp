// An engine killed while an application's transaction is open, or while it
// read none of the stops sent to it: after the restart the application's
// handle still works, and the next engine records what the dead one never
// took, with the response time the application measured.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "tests/support/InstanceRecords.h"

namespace {

constexpr int32_t kPolicy = 7;  // AddRecordEverything's

// An ARM 4.0 record names its application, group and instance in one.
bool OfApplication(const TInstanceRecord& record, const std::string& application)
{
    const std::string& name = record.application;
    return name.compare(0, application.size(), application) == 0 &&
           (name.size() == application.size() || name[application.size()] == '#');
}

// The application's records once there are at least count (to a deadline).
std::vector<TInstanceRecord> RecordsOf(const EngineProcess& engine, const std::string& application, size_t count)
{
    std::vector<TInstanceRecord> records;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool bad = false;
        records.clear();
        for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), kPolicy, bad))
            // An hour's end also writes its aggregates' fastest and slowest again.
            if ((r.type & 0xC) != 0 && OfApplication(r, application)) records.push_back(r);
        // A file read while it is written may not decode yet: the last read counts.
        if ((!bad && records.size() >= count) || std::chrono::steady_clock::now() > deadline) {
            EXPECT_FALSE(bad);
            return records;
        }
        ::poll(nullptr, 0, 100);
    }
}

enum TFault {
    kOpenAcrossRestart,  // started, engine killed and restarted, then stopped
    kStopNeverRead,      // stopped while the engine stood still, then it was killed
    kDiscardedAcrossRestart,  // started, engine killed and restarted, then discarded
};

struct TRow {
    const char* what;
    const char* program;
    const char* application;
    TFault fault;
};

void PrintTo(const TRow& row, std::ostream* out) { *out << row.what; }

class ClientResend : public ::testing::TestWithParam<TRow> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine)); }
    void Restart()
    {
        engine.Kill();
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        const int32_t policy = AddRecordEverything();
        ASSERT_TRUE(policy == 1 || policy == -800) << policy;
        // The engine measures again (its policy in force) before the
        // client under test calls it.
        FaultClient probe;
        ASSERT_TRUE(probe.Start("resend probe"));
        ASSERT_TRUE(probe.WaitCycles(1, true, 20000)) << probe.LastLine();
        EXPECT_EQ(probe.Stop(10000), 0);
    }

    EngineProcess engine;
};

TEST_P(ClientResend, TheStopIsRecordedOnceByTheNextEngineWithItsWholeResponseTime)
{
    const TRow& row = GetParam();
    FaultClient client;
    ASSERT_TRUE(client.Start(row.program, {row.application, row.fault == kDiscardedAcrossRestart ? "discard" : "hold"}));
    ASSERT_TRUE(client.WaitLine("started", 60000)) << client.LastLine();
    if (row.fault == kOpenAcrossRestart || row.fault == kDiscardedAcrossRestart) {
        ASSERT_NO_FATAL_FAILURE(Restart());
        ASSERT_TRUE(client.Send("stop"));
        ASSERT_TRUE(client.WaitLine("stopped ", 30000)) << client.LastLine();
    } else {
        engine.Signal(SIGSTOP);
        ASSERT_TRUE(AllStopped(engine.Pid(), 10000));
        ASSERT_TRUE(client.Send("stop"));
        ASSERT_TRUE(client.WaitLine("stopped ", 30000)) << client.LastLine();
        ASSERT_NO_FATAL_FAILURE(Restart());
    }
    long rc = -1;
    long ms = -1;
    ASSERT_EQ(std::sscanf(client.LastLine().c_str(), "stopped %ld %ld", &rc, &ms), 2) << client.LastLine();
    ASSERT_EQ(rc, 0);
    // The next call reaches the new engine; what the old one left goes first.
    ASSERT_TRUE(client.Send("again"));
    ASSERT_TRUE(client.WaitLine("again ", 30000)) << client.LastLine();
    EXPECT_EQ(client.LastLine(), "again 1 0");
    EXPECT_EQ(client.Stop(30000), 0);

    if (row.fault == kDiscardedAcrossRestart) {
        // The engine that had it is gone: nothing to discard, which is no
        // error; only the transaction after it is recorded.
        const std::vector<TInstanceRecord> records = RecordsOf(engine, row.application, 1);
        EXPECT_EQ(records.size(), 1u);
        return;
    }
    const std::vector<TInstanceRecord> records = RecordsOf(engine, row.application, 2);
    ASSERT_EQ(records.size(), 2u) << "the held transaction and the one after, each once";
    uint32_t longest = 0;
    for (const TInstanceRecord& r : records) longest = r.responseMs > longest ? r.responseMs : longest;
    // Timed by the application from its start, not from when it was started again.
    EXPECT_GE(longest + 1, static_cast<uint32_t>(ms));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClientResend,
    ::testing::Values(TRow{"Arm4OpenAcrossRestart", FAULT_STOP_CLIENT, "resend open 4", kOpenAcrossRestart},
                      TRow{"Arm2OpenAcrossRestart", FAULT_ARM2_STOP_CLIENT, "resend open 2", kOpenAcrossRestart},
                      TRow{"Arm4StopNeverRead", FAULT_STOP_CLIENT, "resend unread 4", kStopNeverRead},
                      TRow{"Arm2StopNeverRead", FAULT_ARM2_STOP_CLIENT, "resend unread 2", kStopNeverRead},
                      TRow{"Arm4DiscardedAcrossRestart", FAULT_STOP_CLIENT, "resend discard 4",
                           kDiscardedAcrossRestart}),
    [](const ::testing::TestParamInfo<TRow>& info) { return std::string(info.param.what); });

}  // namespace
