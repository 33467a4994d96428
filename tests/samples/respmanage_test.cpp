// The management program respmanage against a real engine: an upload that
// asks for more than was measured counts each aggregate once, however often
// it is forced to disk again, and a root that is not the engine's is refused
// at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "EngineProcess.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome RunCommand(const EngineProcess& engine, const std::string& command) {
    const std::string out = engine.Dir() + "/respmanage.txt";
    const int raw = std::system(("timeout 120 " + command + " > '" + out + "' 2>&1 < /dev/null").c_str());
    Outcome o;
    o.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.output = EngineProcess::ReadFile(out);
    return o;
}

std::string Program(const char* name) { return std::string(std::getenv("VAKT_TEST_BIN")) + "/src/samples/" + name; }

}  // namespace

TEST(Respmanage, CountsEachAggregateOnceAndRefusesAnotherRoot) {
    EngineProcess engine;
    engine.UseInThisProcess();
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    const std::string manage = Program("respmanage");
    Outcome o = RunCommand(engine, manage + " policy 1 'Arm[24]Test_App' 'Arm[24]Test_Trans'");
    ASSERT_EQ(o.status, 0) << o.output;
    for (const char* sample : {"resptest4", "resptest"}) {
        o = RunCommand(engine, Program(sample) + " /ap");
        ASSERT_EQ(o.status, 0) << sample << "\n" << o.output;
    }

    // Three asked for, two measured: it uploads again until its deadline,
    // and the same two aggregates arrive each time.
    o = RunCommand(engine, manage + " upload '" + engine.Root() + "' 1 3");
    EXPECT_TRUE(std::regex_search(o.output, std::regex("upload 00000001 of policy 1: 2 aggregate files"))) << o.output;
    EXPECT_TRUE(std::regex_search(o.output, std::regex("upload 00000002 of policy 1: 2 aggregate files"))) << o.output;
    EXPECT_TRUE(std::regex_search(o.output, std::regex("\n2 transactions measured under edge policy 1\n$"))) << o.output;
    EXPECT_EQ(o.status, 0) << o.output;

    const struct {
        const char* what;
        bool settings;  // the other root has a wvd/
        const char* refusal;
    } roots[] = {
        {"a directory that is no engine root", false, "is no engine root directory"},
        {"another engine root", true, "is not the root directory of the engine"},
    };
    for (const auto& r : roots) {
        SCOPED_TRACE(r.what);
        const std::string other = engine.Dir() + "/other-" + (r.settings ? "root" : "dir");
        ASSERT_EQ(std::system(("mkdir -p '" + other + (r.settings ? "/wvd'" : "'")).c_str()), 0);
        const auto began = std::chrono::steady_clock::now();
        o = RunCommand(engine, manage + " upload '" + other + "' 1 1");
        EXPECT_EQ(o.status, 2) << o.output;
        EXPECT_NE(o.output.find(r.refusal), std::string::npos) << o.output;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << "refused at once";
    }
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}
