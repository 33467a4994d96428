// A C application linked against librespmeter4.so, measured by a real
// engine: edges in one process with sub-transactions under their
// correlators in another, a generated correlator and a report, checked in
// the aggregates the engine writes; the same program without an engine;
// the argument errors with the engine up; and an engine killed and
// restarted under a running application.
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Core/ARM/librespmeter/arm4/Arm4ArgumentCases.h"
#include "tests/support/ArmTestClient.h"
#include "librespmeter/core/CClientIPC.h"
#include "engine/settings/CfgFile.h"
#include "tests/support/CommandTestClient.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "tests/support/EdgePolicyRecord.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/MeasuredAggregates.h"
#include "arm4.h"

namespace {

constexpr int32_t kPolicy = 7;
// The names the engine gives the program's transactions: a sub-transaction
// carries its class's identity and context, its application the group,
// instance, identity and context of the instance it ran in.
const std::string kEdge = "checkout";
const std::string kChild = "reserve#i#Kind=web#c#customer=alice";
const std::string kReport = "audit";
const std::string kIdentity = "#i#Site=north#i#Vendor=Acme#c#tier=front#c#zone=eu";

// A child process whose output lines are read with a deadline.
class Program {
public:
    explicit Program(const std::string& args)
        : VOut(::popen((std::string(ARM4_C_PROGRAM) + " " + args).c_str(), "r"))
    {
    }
    ~Program()
    {
        if (VOut != nullptr) ::pclose(VOut);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return VOut != nullptr; }
    // The next line without its newline; "timeout" or "eof" otherwise.
    std::string Next(int ms)
    {
        std::string line;
        for (;;) {
            const size_t newline = VPending.find('\n');
            if (newline != std::string::npos) {
                line = VPending.substr(0, newline);
                VPending.erase(0, newline + 1);
                return line;
            }
            pollfd p{::fileno(VOut), POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) return "timeout";
            char buffer[512];
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) return "eof";
            VPending.append(buffer, static_cast<size_t>(n));
        }
    }
    // Every line up to the end, "name value" by name.
    std::map<std::string, std::string> Lines(int ms)
    {
        std::map<std::string, std::string> lines;
        for (std::string line = Next(ms); line != "eof" && line != "timeout"; line = Next(ms)) {
            const size_t blank = line.rfind(' ');
            lines[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
        }
        return lines;
    }
    int Wait()
    {
        if (VOut == nullptr) return -1;
        const int status = ::pclose(VOut);
        VOut = nullptr;
        return status;
    }

private:
    FILE* VOut;
    std::string VPending;
};

// Every user, host and application; the edges keep the pattern's name.
TCLIEdgePolicy EdgePolicy(int32_t policyID, const char* transactions)
{
    TCLIEdgePolicy policy = EdgePolicyRecord(policyID, policyID * 10, ".*", transactions);
    policy.settings.controlFlags = 0;
    return policy;
}

using TAggregate = TMeasuredAggregate;

class Arm4Program : public testing::Test {
protected:
    void SetUp() override
    {
        VEngine.UseInThisProcess();
        // The middle of an hour: every transaction falls into the one hour.
        struct timeval now;
        gettimeofday(&now, nullptr);
        const long mid = (now.tv_sec / 3600) * 3600 + 1800;
        VEngine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(mid - now.tv_sec));
        VEngineNow = mid;
    }
    void TearDown() override
    {
        VCommands.Close();
        CClientIPC::Detach();
        if (VEngine.Running()) {
            VEngine.Signal(SIGTERM);
            EXPECT_TRUE(VEngine.WaitExit(20000));
        }
    }
    void StartEngine()
    {
        ASSERT_TRUE(VEngine.Start(VEngine.StandardArgs()));
        ASSERT_TRUE(VEngine.WaitReady()) << EngineProcess::ReadFile(VEngine.TraceFile());
        VCommands.Close();
        ASSERT_TRUE(VCommands.Open(10000));
        // After a kill the engine has the policy again from its journal.
        const int32_t added = VCommands.Result(ZMR_ADD_EDGE_POLICY, EdgePolicy(kPolicy, "checkout"));
        ASSERT_TRUE(added == 1 || (VKilled && added == -800)) << added;
    }
    bool VKilled = false;

    // Forces the policy's aggregates to disk, where the upload request takes
    // them, and reads every record of the upload by transaction name: each
    // record holds the hour up to the request.
    std::map<std::string, TAggregate> Aggregates()
    {
        std::vector<std::string> unreadable;
        auto out = UploadedAggregates(VCommands, VEngine.Root(), kPolicy, ++VUploads, VEngineNow - 3600,
                                      VEngineNow + 3600, &unreadable);
        for (const std::string& path : unreadable) ADD_FAILURE() << "unreadable " << path;
        return out;
    }
    // Waits at most ms until the aggregates hold every transaction sent.
    std::map<std::string, TAggregate> AggregatesOf(uint32_t edges, uint32_t children, uint32_t reports, int ms)
    {
        std::map<std::string, TAggregate> got;
        for (int waited = 0; waited <= ms; waited += 100) {
            got = Aggregates();
            auto total = [&](const std::string& name) {
                const auto found = got.find(name);
                return found == got.end() ? 0u : found->second.good + found->second.failed + found->second.aborted;
            };
            if (total(kEdge) >= edges && total(kChild) >= children && total(kReport) >= reports) break;
            ::poll(nullptr, 0, 100);
        }
        return got;
    }

    // The lines of "pair 1000", the printed IDs checked and left out.
    static std::map<std::string, std::string> RunPairs()
    {
        Program program("pair 1000");
        EXPECT_TRUE(program.Started());
        std::map<std::string, std::string> got;
        if (program.Started()) got = program.Lines(60000);
        EXPECT_EQ(program.Wait(), 0);
        EXPECT_EQ(got["app"].size(), 32u);
        EXPECT_EQ(got["checkout"].size(), 32u);
        got.erase("app");
        got.erase("checkout");
        return got;
    }
    // What "pair 1000" prints when an engine measures it, or when none runs.
    static std::map<std::string, std::string> PairLines(bool measured)
    {
        return {
            {"registered", "0"},        {"edges", measured ? "1000" : "0"},
            {"children", measured ? "1000" : "0"},
            {"stops", "1000"},          {"second process", "0"},
            {"generate", "0"},          {"generated length", "114"},
            {"generated ignored", measured ? "0" : "1"},
            {"report", "0"},            {"stop application", "0"},
            {"destroy", "0"},
        };
    }

    // An application with the class "checkout" the policy measures and one
    // started instance, and one measured pair of it.
    static void RegisterCheckout(const char* name, arm_id_t& app, arm_id_t& tran, arm_app_start_handle_t& handle)
    {
        ASSERT_EQ(CzelThreadLibrary::EnsureInitialized(), 0);
        ASSERT_EQ(arm_register_application(name, nullptr, 0, nullptr, &app), 0);
        ASSERT_EQ(arm_register_transaction(&app, "checkout", nullptr, 0, nullptr, &tran), 0);
        ASSERT_EQ(arm_start_application(&app, nullptr, nullptr, 0, nullptr, &handle), 0);
        ExpectMeasuredPair(tran, handle);
    }
    static void ExpectMeasuredPair(const arm_id_t& tran, arm_app_start_handle_t handle)
    {
        arm_tran_start_handle_t measured = 0;
        ASSERT_EQ(arm_start_transaction(handle, &tran, nullptr, 0, nullptr, &measured, nullptr), 0);
        EXPECT_NE(measured, static_cast<arm_tran_start_handle_t>(0x7FFFFFFFFFFFFFFFLL));
        EXPECT_EQ(arm_stop_transaction(measured, ARM_STATUS_GOOD, 0, nullptr), 0);
    }

    EngineProcess VEngine;
    CommandTestClient VCommands;
    long VEngineNow = 0;
    int32_t VUploads = 0;
};

}  // namespace

TEST_F(Arm4Program, EdgesAndTheirSubTransactionsInTwoProcessesAreAggregated)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    EXPECT_EQ(RunPairs(), PairLines(true));

    // Unknown status is not aggregated: a quarter of the children is left out.
    std::map<std::string, TAggregate> aggregates = AggregatesOf(1000, 750, 1, 20000);
    ASSERT_EQ(aggregates.count(kEdge), 1u);
    ASSERT_EQ(aggregates.count(kChild), 1u) << "children aggregated under another name";
    ASSERT_EQ(aggregates.count(kReport), 1u);
    EXPECT_EQ(aggregates.size(), 3u);
    const TAggregate& edges = aggregates[kEdge];
    EXPECT_TRUE(edges.edge);
    EXPECT_EQ(edges.good, 1000u);
    EXPECT_EQ(edges.failed, 0u);
    EXPECT_EQ(edges.aborted, 0u);
    EXPECT_LE(edges.minimumMs, edges.maximumMs);
    // The file keeps the average in whole milliseconds: sub-millisecond
    // edges read back as a total of 0.
    EXPECT_LE(edges.totalMs, edges.maximumMs * edges.good);
    // Status by number: good, aborted, failed and unknown in turn.
    const TAggregate& children = aggregates[kChild];
    EXPECT_FALSE(children.edge);
    EXPECT_EQ(children.application, "e2e shop##shops##back office" + kIdentity);
    EXPECT_EQ(children.good, 250u);
    EXPECT_EQ(children.aborted, 250u);
    EXPECT_EQ(children.failed, 250u);
    // The report's own response time, under the generated correlator.
    const TAggregate& report = aggregates[kReport];
    EXPECT_FALSE(report.edge);
    EXPECT_EQ(report.application, "e2e shop##shops##front office" + kIdentity);
    EXPECT_EQ(report.good, 1u);
    EXPECT_EQ(report.minimumMs, 250u);
    EXPECT_EQ(report.maximumMs, 250u);
    EXPECT_EQ(report.totalMs, 250u);
}

// The policy sent again between two runs (an update of the same ID, as the
// README's first command does): the hour's aggregates hold both runs.
TEST_F(Arm4Program, APolicyUpdatedWithinTheHourKeepsWhatItMeasured)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    EXPECT_EQ(RunPairs(), PairLines(true));
    std::map<std::string, TAggregate> first = AggregatesOf(1000, 750, 1, 20000);
    EXPECT_EQ(first[kEdge].good, 1000u);
    ASSERT_EQ(VCommands.Result(ZMR_UPDATE_EDGE_POLICY, EdgePolicy(kPolicy, "checkout")), 1);
    EXPECT_EQ(RunPairs(), PairLines(true));
    std::map<std::string, TAggregate> both = AggregatesOf(2000, 1500, 2, 20000);
    EXPECT_EQ(both[kEdge].good, 2000u);
    EXPECT_EQ(both[kChild].good, 500u);
    EXPECT_EQ(both[kChild].aborted, 500u);
    EXPECT_EQ(both[kReport].good, 2u);
}

TEST_F(Arm4Program, WithoutAnEngineTheProgramRunsUnmeasured)
{
    // Registrations answer from the library all the same; every call
    // returns 0 and the generated correlator is the ignore correlator.
    EXPECT_EQ(RunPairs(), PairLines(false));
}

TEST_F(Arm4Program, EveryArgumentErrorIsAnsweredAndNothingReachesTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    arm_id_t app;
    arm_id_t tran;
    arm_app_start_handle_t handle = 0;
    // The transaction calls reach this engine: one measured pair.
    ASSERT_NO_FATAL_FAILURE(RegisterCheckout("argument errors", app, tran, handle));

    ArmTestClient client;
    ASSERT_TRUE(client.Open(10000));
    TArmReplyMessage reply;
    ASSERT_EQ(client.Call(ArmTestClient::Request(ARM_GETIDSERVERSTAT), reply), 0);
    const TArmStatMsg before = ArmTestClient::Statistics(reply);
    for (const arm4_cases::TArgumentCase& c : arm4_cases::kCases) {
        EXPECT_EQ(c.call(app, tran, handle), c.expected) << c.what;
    }
    ASSERT_EQ(client.Call(ArmTestClient::Request(ARM_GETIDSERVERSTAT), reply), 0);
    const TArmStatMsg after = ArmTestClient::Statistics(reply);
    const uint32_t TArmStatMsg::*counters[] = {
        &TArmStatMsg::register_application_calls, &TArmStatMsg::start_application_calls,
        &TArmStatMsg::register_transaction_calls, &TArmStatMsg::start_transaction_calls,
        &TArmStatMsg::stop_transaction_calls,     &TArmStatMsg::discard_transaction_calls,
        &TArmStatMsg::register_metric_calls,      &TArmStatMsg::stop_application_calls,
        &TArmStatMsg::report_transaction_calls,   &TArmStatMsg::generate_correlator_calls,
        &TArmStatMsg::destroy_application_calls,
    };
    for (const auto counter : counters) {
        EXPECT_EQ(after.*counter, before.*counter) << "an argument error reached the engine";
    }
    EXPECT_EQ(before.start_transaction_calls, 1u);
    EXPECT_EQ(before.stop_transaction_calls, 1u);
    client.Close();
}

TEST_F(Arm4Program, AnEngineKilledUnderTheProgramMeasuresItAgainAfterItsRestart)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    const std::string stopFile = VEngine.Dir() + "/stop";
    Program program("loop " + stopFile);
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Next(20000), "measuring");
    VEngine.Signal(SIGKILL);
    EXPECT_TRUE(VEngine.WaitExit(20000));
    VKilled = true;
    // Every call the kill caught comes back within its bound.
    EXPECT_EQ(program.Next(40000), "down");
    // The new engine knows nothing of the program: the library re-sends
    // its registrations and the transactions are measured again.
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    EXPECT_EQ(program.Next(20000), "back");
    EngineProcess::WriteFile(stopFile, "");
    EXPECT_EQ(program.Next(20000), "eof");
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(Arm4Program, AClassInUseStaysMeasuredPastTheEngineCacheAndThousandsOfLaterClasses)
{
    // An engine class cache of 50: the later registrations push the early class out.
    const std::string settings = VEngine.PropertyFile();
    ASSERT_EQ(CFG_SetValue(settings.c_str(), "ENGINE::INTERNALS", "TransactionIDCacheSize", "50"), 0);
    ASSERT_EQ(CFG_SetValue(settings.c_str(), "ENGINE::INTERNALS", "TransactionIDCacheRemoveCount", "10"), 0);
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    arm_id_t app;
    arm_id_t tran;
    arm_app_start_handle_t handle = 0;
    ASSERT_NO_FATAL_FAILURE(RegisterCheckout("early classes", app, tran, handle));

    // More later classes than the library once kept for re-sending (10,000).
    for (int i = 0; i < 10010; ++i) {
        arm_id_t later;
        ASSERT_EQ(arm_register_transaction(&app, ("later " + std::to_string(i)).c_str(), nullptr, 0, nullptr, &later),
                  0);
    }
    // The engine lost the early class and asks for it; the start is measured.
    ASSERT_NO_FATAL_FAILURE(ExpectMeasuredPair(tran, handle));
    EXPECT_NE(EngineProcess::ReadFile(VEngine.TraceFile()).find("not found!"), std::string::npos);
    EXPECT_EQ(arm_destroy_application(&app, 0, nullptr), 0);
}
