// A C application linked against librespmeter.so, measured by a real
// engine: what the calls return, what the engine counted, no engine at
// all, and an engine restarted while the application runs.
#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ArmTestClient.h"
#include "tests/support/EngineProcess.h"

namespace {

// Starts the C program through a pipe and checks what it prints, with a real engine running, with
// none, and with one replaced midway. Run collects the output of a program that ends by itself
// into a map, while the restart test reads its pipe line by line to keep in step with the program.
// A test that needs an engine calls StartEngine first, and TearDown ends whichever engine is still
// up.
class Arm2Program : public testing::Test {
protected:
    void SetUp() override { VEngine.UseInThisProcess(); }
    void TearDown() override
    {
        // One test never starts an engine, so there may be nothing to stop.
        if (VEngine.Running()) {
            VEngine.Signal(SIGTERM);
            EXPECT_TRUE(VEngine.WaitExit(20000));
        }
    }
    void StartEngine()
    {
        ASSERT_TRUE(VEngine.Start(VEngine.StandardArgs()));
        // Puts the engine's trace into the failure message when it does not become ready.
        ASSERT_TRUE(VEngine.WaitReady()) << EngineProcess::ReadFile(VEngine.TraceFile());
    }

    // The program's lines "name value" by name; status its exit status.
    static std::map<std::string, std::string> Run(const std::string& args, int& status)
    {
        std::map<std::string, std::string> lines;
        // The shell splits args at blanks, so "run 1000" reaches the program as two arguments.
        FILE* out = ::popen((std::string(ARM2_C_PROGRAM) + " " + args).c_str(), "r");
        if (out == nullptr) {
            status = -1;
            return lines;
        }
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            // Splits at the last blank because names contain blanks themselves: "report correlator
            // 1" gives the name "report correlator" and the value "1". A line without a blank
            // becomes a name with an empty value, and a repeated name keeps its last value.
            const size_t blank = line.rfind(' ');
            lines[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
        }
        // Waits for the program to end. The result is a wait status, not the plain exit code, but
        // 0 still means a normal exit with 0.
        status = ::pclose(out);
        return lines;
    }

    EngineProcess VEngine;
};

}  // namespace

TEST_F(Arm2Program, AThousandCyclesAndTheExtensionsAreMeasured)
{
    StartEngine();
    int status = 0;
    std::map<std::string, std::string> got = Run("run 1000", status);
    EXPECT_EQ(status, 0);
    // Without an edge policy the engine measures no start, but hands back a
    // correlator for each one.
    const std::map<std::string, std::string> expected = {
        {"init", "1"},        {"getid", "1"},           {"started", "1000"},
        {"correlators", "1000"}, {"children", "1000"},  {"updates", "1000"},
        {"stops", "1000"},    {"report", "1"},          {"report correlator", "1"},
        {"instance report", "0"}, {"complete", "1"},    {"complete instance", "0"},
        {"associate", "0"},   {"key", "1"},             {"end", "0"},
    };
    // Comparing whole maps also catches a line that is missing or that nobody expected.
    EXPECT_EQ(got, expected);

    ArmTestClient client;
    ASSERT_TRUE(client.Open(10000));
    TArmReplyMessage reply;
    ASSERT_EQ(client.Call(ArmTestClient::Request(ARM_GETIDSERVERSTAT), reply), 0);
    const TArmStatMsg stats = ArmTestClient::Statistics(reply);
    EXPECT_EQ(stats.init_calls, 1u);
    EXPECT_EQ(stats.getid_calls, 1u);
    // Holds whether the engine measured or ignored the starts. The 1000 outer starts are the lower
    // bound, and the children may add to it.
    EXPECT_GE(stats.start_calls + stats.ignored_start_calls, 1000u);
    EXPECT_GE(stats.complete_calls, 1u);
    EXPECT_GE(stats.report_calls, 1u);
    EXPECT_EQ(stats.associate_calls, 1u);
    EXPECT_EQ(stats.end_calls, 1u);
    client.Close();
}

TEST_F(Arm2Program, WithoutAnEngineEveryCallSaysSo)
{
    int status = 0;
    std::map<std::string, std::string> got = Run("calls", status);
    EXPECT_EQ(status, 0);
    for (const char* call : {"arm_start", "arm_update", "arm_stop", "arm_transactionReport",
                             "arm_transactionInstanceReport", "arm_completeTransaction",
                             "arm_completeTransactionInstance", "arm_associateMetricData", "arm_end"}) {
        // A call whose line is missing yields an empty string here, which fails the comparison.
        EXPECT_EQ(got[call], "-2") << call;
    }
    // Registrations are the library's own until an engine runs; their
    // arguments are checked all the same (application id 0).
    for (const char* call : {"arm_init", "arm_getid", "w_ArmInit"}) EXPECT_GT(std::atol(got[call].c_str()), 0) << call;
    EXPECT_EQ(got["w_ArmGetID"], "-1");
    EXPECT_EQ(got["correlator flags"], "64");  // no correlator was written
    EXPECT_EQ(got["key"], "ARM_CORRELATOR");
}

// Each next() blocks until the program prints, so the engine is stopped only after a cycle has
// succeeded and started again only after the program has noticed the loss.
TEST_F(Arm2Program, AnEngineRestartedUnderLoadMeasuresTheProgramAgain)
{
    StartEngine();
    const std::string stopFile = VEngine.Dir() + "/stop";
    FILE* out = ::popen((std::string(ARM2_C_PROGRAM) + " loop " + stopFile).c_str(), "r");
    ASSERT_NE(out, nullptr);
    auto next = [out]() {
        char buffer[128];
        // Has no newline, so it cannot be mistaken for a line of the program.
        if (std::fgets(buffer, sizeof buffer, out) == nullptr) return std::string("eof");
        return std::string(buffer);
    };
    EXPECT_EQ(next(), "measuring\n");
    VEngine.Signal(SIGTERM);
    EXPECT_TRUE(VEngine.WaitExit(20000));
    EXPECT_EQ(next(), "down\n");
    StartEngine();
    EXPECT_EQ(next(), "back\n");
    // The program tests only that the file exists, so empty content is enough. The "eof" that
    // follows also shows that no further change of state was printed.
    EngineProcess::WriteFile(stopFile, "");
    EXPECT_EQ(next(), "eof");
    EXPECT_EQ(::pclose(out), 0);
}
