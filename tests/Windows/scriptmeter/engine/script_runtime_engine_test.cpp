// A C program drives the script wrapper runtime from several threads; the
// runtime's ARM 2.0 calls reach a real engine, which measures them under an
// edge policy that traces every instance.
#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/CommandTestClient.h"
#include "tests/support/DataTreeTestSupport.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/InstanceRecords.h"
#include "engine/policies/PolicyRecords.h"
#include "tests/support/ProgramLines.h"
#include "tests/Windows/scriptmeter/engine/ScriptDriverResults.h"
#include "engine/commands/TCLIMessage.h"

namespace {

constexpr int kThreads = 3;
constexpr int32_t kPolicy = 12;

const char kRuntimeProperties[] =
    "trace.className=plx_basiclogger\n"
    "trace.listenerNames=traceLogFile\n"
    "trace.level=DEBUG_MAX\n"
    "traceLogFile.className=plx_filehandler\n"
    "msgLogFile.className=plx_filehandler\n"
    "guiDebugLogFile.className=plx_filehandler\n";

template <size_t N>
void Text(char (&field)[N], const char* text)
{
    std::strncpy(field, text, N - 1);
}

// Every transaction of every application, each instance traced, under the
// names the application gave.
TCLIEdgePolicy TraceEverything()
{
    TCLIEdgePolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.pattern.lPolicyID = kPolicy;
    policy.pattern.lPatternID = kPolicy * 10;
    policy.pattern.lRootPatternID = kPolicy * 10;
    Text(policy.pattern.pszUser, ".*");
    Text(policy.pattern.pszHost, ".*");
    Text(policy.pattern.pszApp, ".*");
    Text(policy.pattern.pszTrans, ".*");
    policy.settings.collectInstanceData = 1;
    policy.settings.percentSampleRate = 100;
    policy.settings.daysOfWeekToMeasure = 0x7F;
    policy.settings.uploadInterval = 1;
    policy.settings.endDateTime = 2147483647;
    policy.settings.endHourOfDay = 23;
    policy.settings.endMinOfDay = 59;
    policy.settings.controlFlags = MONITOR_NO_AGGREGATE_BY_PATTERN;
    return policy;
}

class ScriptRuntime : public testing::Test {
protected:
    void SetUp() override { VEngine.UseInThisProcess(); }
    void TearDown() override
    {
        if (VEngine.Running()) {
            VEngine.Signal(SIGTERM);
            EXPECT_TRUE(VEngine.WaitExit(20000));
        }
    }

    // The program's lines, run in work (where the runtime looks for
    // config/classkits-logkit.properties); its standard error in errors.
    std::map<std::string, std::string> Drive(const std::string& work, std::string& errors,
                                             const std::string& mode = std::to_string(kThreads))
    {
        int status = 0;
        auto lines = RunProgramLines(
            "cd '" + work + "' && " + SCRIPT_DRIVER + " " + DRAVO32_LIBRARY + " " + mode + " 2>errors.txt", status);
        EXPECT_EQ(status, 0);
        errors = EngineProcess::ReadFile(work + "/errors.txt");
        return lines;
    }
    std::string TraceLog() const
    {
        return VEngine.SysRoot() + "/var/norvale/kestrana/common/KQX/logs/TesmorNative-trace.log";
    }

    struct Instance {
        bool child;  // under a parent transaction
        uint32_t status;
        uint32_t responseMs;
    };
    // Every instance record the engine wrote under the policy, with the
    // application and transaction names of the files' headers.
    std::vector<Instance> Instances(std::vector<std::string>& apps, std::vector<std::string>& names,
                                    bool& bad) const
    {
        std::vector<Instance> records;
        for (const TInstanceRecord& r : ReadInstanceRecords(VEngine.Root(), kPolicy, bad)) {
            apps.push_back(r.application);
            names.push_back(r.transaction);
            records.push_back({r.child, r.status, r.responseMs});
        }
        return records;
    }

    // An engine whose edge policy traces every instance.
    void StartTracingEngine()
    {
        ASSERT_TRUE(VEngine.Start(VEngine.StandardArgs()));
        ASSERT_TRUE(VEngine.WaitReady()) << EngineProcess::ReadFile(VEngine.TraceFile());
        CommandTestClient commands;
        ASSERT_TRUE(commands.Open(10000));
        ASSERT_EQ(commands.Result(ZMR_ADD_EDGE_POLICY, TraceEverything()), 1);
    }

    // The instance records once there are count of them, waiting at most
    // 20 seconds for the engine to write them.
    std::vector<Instance> WaitForInstances(size_t count, std::vector<std::string>& apps,
                                           std::vector<std::string>& names, bool& bad) const
    {
        std::vector<Instance> records;
        for (int i = 0; i < 400; ++i) {
            apps.clear();
            names.clear();
            bad = false;
            records = Instances(apps, names, bad);
            if (records.size() >= count) break;
            usleep(50000);
        }
        return records;
    }

    EngineProcess VEngine;
};

}  // namespace

TEST_F(ScriptRuntime, ThreadsKeepTheirOwnStacksAndTheEngineRecordsEachStop)
{
    const std::string work = VEngine.Dir() + "/work";
    datatree::TestRoot::Mkdirs(work + "/config");
    EngineProcess::WriteFile(work + "/config/classkits-logkit.properties", kRuntimeProperties);
    ASSERT_NO_FATAL_FAILURE(StartTracingEngine());

    std::string errors;
    std::map<std::string, std::string> got = Drive(work, errors);
    EXPECT_EQ(errors, "");
    for (int t = 0; t < kThreads; ++t) {
        const std::string p = "t" + std::to_string(t) + " ";
        const std::string correlator = got[p + "correlator"];
        // The engine's correlator of the policy: length 114, format 0xCC,
        // agent trace and generated bits, policy 12 at byte 36.
        EXPECT_EQ(correlator.size(), 4u + 2 * 112) << t;
        EXPECT_EQ(correlator.substr(0, 8), "0072CCA0") << t;
        EXPECT_EQ(correlator.substr(72, 8), "0000000C") << t;
        for (const auto& [what, value] : ScriptDriverResults()) EXPECT_EQ(got[p + what], value) << p << what;
    }

    // Seven instances per thread: three edges (the generated one, Buy and
    // Left) and four children (two steps, Pay and the step beneath Left). Left and its
    // step were still running when their thread ended: stopped with 2.
    std::vector<Instance> records;
    std::vector<std::string> apps, names;
    bool bad = false;
    records = WaitForInstances(7u * kThreads, apps, names, bad);
    EXPECT_FALSE(bad);
    ASSERT_EQ(records.size(), 7u * kThreads);
    std::map<std::pair<bool, uint32_t>, int> counts;
    int completed = 0;
    for (const Instance& r : records) {
        ++counts[{r.child, r.status}];
        if (r.responseMs == 250) ++completed;
    }
    const std::map<std::pair<bool, uint32_t>, int> expectedCounts = {
        {{false, 0}, 2 * kThreads},  // generated, Buy (completed)
        {{false, 2}, kThreads},      // Left
        {{true, 0}, kThreads},       // step 1
        {{true, 1}, kThreads},       // step 2, stopped by name
        {{true, 2}, 2 * kThreads},   // Pay failed, Left's step
    };
    EXPECT_EQ(counts, expectedCounts);
    EXPECT_EQ(completed, kThreads);
    for (const std::string& app : apps) EXPECT_EQ(app, "ScriptShop");
    const std::string generated = "DEFAULT_TRANSACTION_NAME__Level1_Step1";
    EXPECT_NE(std::find(names.begin(), names.end(), generated), names.end());
    for (const std::string& name : names) {
        const bool known = name == generated || (name.size() > 2 && name[0] == 'T' &&
                           (name.substr(2) == "Buy" || name.substr(2) == "Buy__Level2_Step1" ||
                            name.substr(2) == "Buy__Level2_Step2" || name.substr(2) == "Pay" ||
                            name.substr(2) == "Left"));
        EXPECT_TRUE(known) << name;
    }

    // The trace of the runtime, through the facade, in the common log directory.
    const std::string trace = EngineProcess::ReadFile(TraceLog());
    for (const char* line : {"[trace:TRACE] ArmWrapper::start Starting edge transaction: "
                             "DEFAULT_TRANSACTION_NAME__Level1_Step1\n",
                             "[trace:TRACE] ArmTransactionWrapper::setParent T1Buy, child: T1Pay\n",
                             "[trace:TRACE] ArmWrapper::stop stopped transaction: T2Buy__Level2_Step2\n",
                             // The thread's end: Left, and the step beneath it,
                             // named after the thread's first name.
                             "[trace:TRACE] ArmTransactionWrapper::setParent T0Left, child: T0Buy__Level2_Step1\n",
                             "[trace:TRACE] ArmWrapper::stop_all stopped transaction: T0Left\n",
                             "[trace:ERROR] [ERROR] arm_start_with_name_rt,UNEXPECTED error\n",
                             "[trace:ERROR] [ERROR] arm_copy_correlator_hex_rt,UNEXPECTED error\n",
                             "[trace:TRACE] [ERROR] Correlator parameter is not initialized. Memory will be "
                             "allocated to save correlator.\n"}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    }
}

TEST_F(ScriptRuntime, TheUnloadStopsWhatTheMainThreadLeftRunning)
{
    const std::string work = VEngine.Dir() + "/work";
    datatree::TestRoot::Mkdirs(work);
    ASSERT_NO_FATAL_FAILURE(StartTracingEngine());
    std::string errors;
    std::map<std::string, std::string> got = Drive(work, errors, "main");
    EXPECT_EQ(got["main start left"], "0");
    EXPECT_EQ(got["main start left step"], "0");

    std::vector<Instance> records;
    std::vector<std::string> apps, names;
    bool bad = false;
    records = WaitForInstances(2, apps, names, bad);
    EXPECT_FALSE(bad);
    ASSERT_EQ(records.size(), 2u);
    for (const Instance& r : records) EXPECT_EQ(r.status, 2u);
}

TEST_F(ScriptRuntime, WithoutItsPropertiesFileTheRuntimeWorksAndLogsNothing)
{
    const std::string work = VEngine.Dir() + "/work";
    datatree::TestRoot::Mkdirs(work);
    std::string errors;
    std::map<std::string, std::string> got = Drive(work, errors);
    EXPECT_NE(errors.find(
                  "[VELMLogFactory::VELMLogFactory()] Could not get properties file \"classkits-logkit.properties\", "
              "using LogKit::Impl::NoOpLog instead. All output will be lost.\n"),
              std::string::npos)
        << errors;
    // No engine: every ARM call fails, and the status says so.
    EXPECT_EQ(got["t0 start generated"], "-2");
    EXPECT_EQ(got["t1 start null name"], "-1");
    EXPECT_EQ(got["t2 stop empty"], "1");
    EXPECT_FALSE(datatree::TestRoot::Exists(TraceLog()));
}
