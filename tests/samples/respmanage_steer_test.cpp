// respmanage's verbs that steer the engine, against a real engine: an edge
// threshold heard by a listener, removals of what the engine has and has
// not, the realtime send interval, a policy given twice, the stop, bad
// arguments, and the report's own help.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/EngineProcess.h"
#include "tests/support/ListenerStub.h"
#include "tests/support/RunningEngineTest.h"
#include "zmrapi.h"
#include "zmrevents.h"

using listener_stub::ListenerStub;

namespace {

// What one command run leaves behind: its exit code, and its standard output and error merged in
// one string.
struct Outcome {
    // Stays -1 when there is no exit code to report; real exit codes run from 0 to 255, so the two
    // cannot be confused.
    int status = -1;
    std::string output;
};

// Needs VAKT_TEST_BIN in the environment, because a std::string cannot be built from a null
// pointer.
std::string Program(const char* name) { return std::string(std::getenv("VAKT_TEST_BIN")) + "/src/samples/" + name; }

class RespmanageSteer : public RunningEngineTest {
protected:
    // Runs through the shell, so quotes inside args group words as they would at a prompt. The
    // timeout bounds a hung command to 120 seconds, and the empty stdin keeps it from waiting for
    // input.
    Outcome Manage(const std::string& args, const char* program = nullptr)
    {
        // The counter goes up before use, giving steer1.txt, steer2.txt and so on, so a later run
        // does not overwrite an earlier output.
        const std::string out = engine.Dir() + "/steer" + std::to_string(++VRuns) + ".txt";
        // The conditional binds looser than +, so a given program is the whole command line and
        // args is then ignored.
        const std::string command = program != nullptr ? program : Program("respmanage") + " " + args;
        const int raw = std::system(("timeout 120 " + command + " > '" + out + "' 2>&1 < /dev/null").c_str());
        Outcome o;
        // A shell that could not be started or was ended by a signal has no exit code and yields
        // -1.
        o.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.output = EngineProcess::ReadFile(out);
        return o;
    }

    struct Step {
        std::string args;
        int status;
        // Text that must occur somewhere in the output, not the whole of it.
        const char* says;
    };
    // Runs the steps in order against the same engine, so each one sees what the earlier ones
    // changed. A mismatch is recorded and the remaining steps still run.
    void Steps(const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.args);
            const Outcome o = Manage(s.args);
            EXPECT_EQ(o.status, s.status) << o.output;
            EXPECT_NE(o.output.find(s.says), std::string::npos) << o.output;
        }
    }

    int VRuns = 0;
};

// Whether a packet of the type came within ms (keep-alive packets aside).
bool WaitForType(const ListenerStub& listener, uint8_t type, int ms)
{
    // Looks before it sleeps, so a packet already received counts at once; 30000 ms gives up to
    // 601 looks, 50 ms apart.
    for (int waited = 0; waited <= ms; waited += 50) {
        for (const listener_stub::Packet& p : listener.Packets())
            if (p.type == type) return true;
        ::usleep(50 * 1000);
    }
    return false;
}

}  // namespace

TEST_F(RespmanageSteer, ThresholdsPoliciesAndTheRealtimeIntervalAsTheEngineHasThem)
{
    // A fresh root's first start traces no failure.
    EXPECT_EQ(EngineProcess::ReadFile(engine.TraceFile()).find("Method Failure"), std::string::npos)
        << EngineProcess::ReadFile(engine.TraceFile());
    ListenerStub listener;
    ASSERT_EQ(zmr_register_listener(listener.port()), 0);
    // The listener must be connected before the transaction runs, or its event could pass unheard.
    ASSERT_TRUE(listener.WaitForAccept(10000));
    ASSERT_EQ(zmr_set_listener_filter(0, 1, 3, static_cast<int32_t>(ZMR_FILTER_BIT(ZMR_EVENT_PERF_VIOLATION))), 1);

    // The order matters: the same policy again is unchanged, another pattern makes it an update,
    // and the second threshold replaces 25 ms with 20 ms.
    Steps({
                 {"policy 3 'Shop.*' '.*'", 0, "edge policy 3 added"},
                 {"policy 3 'Shop.*' '.*'", 0, "edge policy 3 unchanged: the engine has it as given"},
                 {"policy 3 'Shop.*' 'check.*'", 0, "edge policy 3 updated"},
                 {"threshold 3 25", 0, "threshold of edge policy 3 added: a transaction slower than 25 ms violates it"},
                 {"threshold 3 20", 0, "threshold of edge policy 3 updated"},
    });
    // A transaction of 40 ms violates the threshold of 20 ms; the listener hears it.
    const Outcome report = Manage("", (std::string(REPORT_ARM4_PROGRAM) + " Shop4 checkout 0:40").c_str());
    ASSERT_EQ(report.status, 0) << report.output;
    EXPECT_TRUE(WaitForType(listener, ZMR_PACKET_PERF_VIOLATION2, 30000)) << EngineProcess::ReadFile(engine.TraceFile());

    // The threshold goes before its policy. Repeating a removal exits with 1, which sets an absent
    // item apart from the 2 of a usage error.
    Steps({
                 {"threshold --remove 3", 0, "threshold of edge policy 3 removed"},
                 {"threshold --remove 3", 1, "the engine has no threshold of edge policy 3"},
                 {"remove 3", 0, "edge policy 3 removed"},
                 {"remove 3", 1, "the engine has no edge policy 3"},
                 {"realtime 5", 0, "realtime send interval 5 minutes"},
                 {"realtime 0", 0, "realtime sends off"},
    });
}

TEST_F(RespmanageSteer, BadArgumentsAndTheReportsHelp)
{
    // Covers missing, surplus, non-numeric and out-of-range arguments, such as 60 and -1 for the
    // interval; asking for help exits with 0.
    Steps({
                 {"remove", 2, "usage: respmanage remove ID"},
                 {"remove 0", 2, "usage: respmanage remove ID"},
                 {"remove 3 4", 2, "usage: respmanage remove ID"},
                 {"threshold 3", 2, "usage: respmanage threshold ID MS"},
                 {"threshold 3 x", 2, "usage: respmanage threshold ID MS"},
                 {"threshold --remove", 2, "respmanage threshold --remove ID"},
                 {"realtime 60", 2, "usage: respmanage realtime MINUTES"},
                 {"realtime -1", 2, "usage: respmanage realtime MINUTES"},
                 {"stop now", 2, "usage: respmanage stop"},
                 {"--help", 0, "respmanage threshold ID MS | respmanage threshold --remove ID"},
    });
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const Outcome o = Manage(std::string("report ") + help);
        EXPECT_EQ(o.status, 0) << o.output;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(o.output.rfind("usage: respmanage report ROOT", 0), 0u) << o.output;
        EXPECT_NE(o.output.find("--html FILE"), std::string::npos) << o.output;
        // Ends the test on empty output, since back() needs at least one character.
        ASSERT_FALSE(o.output.empty());
        EXPECT_EQ(o.output.back(), '\n');
    }
    // None of the refused commands, "stop now" among them, may have ended the engine.
    EXPECT_TRUE(engine.Running());
}

// The stop returns once the engine has ended in order, and no file then
// names a root no engine serves.
TEST_F(RespmanageSteer, StopEndsTheEngineInOrder)
{
    char root[4096];
    // Read while the engine runs, because the same call gives -2 once it has stopped.
    ASSERT_EQ(zmr_engine_root(root, sizeof root), 1);
    const Outcome o = Manage("stop");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("engine (pid " + std::to_string(engine.Pid()) + ", root " + root + ") stopped"),
              std::string::npos)
        << o.output;
    // The exit has to be collected before the exit status and the final trace lines are checked.
    ASSERT_TRUE(engine.WaitExit(20000));
    EXPECT_EQ(engine.ExitStatus(), 0);
    EXPECT_NE(EngineProcess::ReadFile(engine.TraceFile()).find("Shutdown engine sequence finished."),
              std::string::npos);
    EXPECT_EQ(zmr_engine_root(root, sizeof root), -2);
    // With no engine left, a second stop fails with 1 and says why.
    const Outcome again = Manage("stop");
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(again.output.find("(the engine does not run)"), std::string::npos) << again.output;
}
