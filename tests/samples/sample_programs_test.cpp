// The sample programs resptest4 (ARM 4.0) and resptest (ARM 2.0): run
// unattended and interactively against a real engine that measures their
// transactions under an edge policy, and without an engine.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ArmTestClient.h"
#include "engine/events/CEventNotifier.h"
#include "tests/support/CommandTestClient.h"
#include "tests/support/EdgePolicyRecord.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/ListenerStub.h"

namespace {

using listener_stub::ListenerStub;
using listener_stub::NewTrx;
using listener_stub::Packet;

// Used in the listener filter, in the policy record and in the check of each record's policyId, so
// the three stay in step through this one constant.
constexpr int32_t kPolicy = 3;
constexpr int32_t kPattern = 30;
// The packet type that Completed keeps; packets of other types are passed over.
constexpr uint8_t kCompleted = 22;

// A status of -1 means that no exit code was obtained: the shell could not be run or did not exit
// normally.
struct Outcome {
    int status = -1;
    std::string output;
};

// Runs the program with the given standard input; its exit code and output.
Outcome RunProgram(const EngineProcess& engine, const char* program, const std::string& args, const std::string& input) {
    // Every run in a test uses the same two files, so runs have to follow one another. An earlier
    // Outcome stays valid because it holds its own copy of the output.
    const std::string in = engine.Dir() + "/stdin.txt";
    const std::string out = engine.Dir() + "/stdout.txt";
    EngineProcess::WriteFile(in, input);
    // The arguments are not quoted, so the shell splits "first /ap last" into three. Standard
    // error joins standard output, so an unexpected error message also breaks the match in
    // ExpectLines. A program that hangs is ended after 60 seconds, and timeout then exits with
    // 124, which no test expects.
    const std::string command =
        std::string("timeout 60 ") + program + " " + args + " < '" + in + "' > '" + out + "' 2>&1";
    Outcome o;
    const int raw = std::system(command.c_str());
    // system returns a wait status, not the exit code: a program that exits with 5 gives 1280 (5 *
    // 256) here, and WEXITSTATUS turns that back into 5.
    o.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.output = EngineProcess::ReadFile(out);
    return o;
}

// The output matches the lines, each a regular expression, in order.
void ExpectLines(const std::string& output, const std::vector<std::string>& lines) {
    std::string pattern;
    // Each element gets its own line end, so an empty string stands for a blank line.
    for (const std::string& l : lines) pattern += l + "\n";
    // regex_match has to cover the whole output, so an extra, missing or reordered line fails the
    // test. Literal dots and brackets must therefore be escaped in the expected lines.
    EXPECT_TRUE(std::regex_match(output, std::regex(pattern))) << output;
}

// The name comes from the password database by real user id. Without an entry it is empty.
std::string LoginName() {
    const struct passwd* pw = ::getpwuid(::getuid());
    return pw != nullptr ? pw->pw_name : "";
}

// The brackets are part of the output. The minus sign is optional, so a negative handle is
// accepted too.
const char kHandle[] = "\\[-?[0-9]+\\]";
// Exactly 32 upper-case hexadecimal digits, two for each byte of a 16-byte id.
const char kId[] = "\\[[0-9A-F]{32}\\]";

// Each test gets a fresh engine object, command client and listener. A test that needs
// measurements calls StartMeasuringEngine first, runs the programs, and then collects what the
// listener heard with Completed.
class SamplePrograms : public testing::Test {
protected:
    // Runs before every test, including the one that never starts the engine.
    void SetUp() override { engine.UseInThisProcess(); }
    // Also runs after a failed assertion, so a started engine is still shut down. The command
    // connection is closed before the engine is told to stop, and an engine that needs more than
    // 20 seconds to exit fails the test.
    void TearDown() override {
        commands.Close();
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }
    // An engine whose edge policy measures every transaction and tells the
    // listener of each completed one.
    void StartMeasuringEngine() {
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        ASSERT_TRUE(commands.Open(10000));
        // A negative result is a failure; otherwise it is the session number that the filter below
        // has to name.
        const int32_t session = commands.Result(ZMR_REGISTER_LISTENER, TCLIListenerPort{listener.port()});
        ASSERT_GE(session, 0);
        ASSERT_EQ(commands.Result(ZMR_SET_LISTENER_FILTER, TCLIListenerFilter{session, 1, kPolicy, FILTER_TRANS_COMPLETE}),
                  1);
        // The policy comes last, after the listener and its filter are in place, so that no
        // transaction can be measured under it before the listener is set up to hear of it. Both
        // patterns are ".*", which matches any application and transaction name.
        ASSERT_EQ(commands.Result(ZMR_ADD_EDGE_POLICY, EdgePolicyRecord(kPolicy, kPattern, ".*", ".*")), 1);
    }
    // The completed records the listener heard, once n have arrived.
    std::vector<NewTrx> Completed(size_t n) {
        std::vector<NewTrx> out;
        // A timeout is recorded as a failure but does not stop the function, which then returns
        // what did arrive. The result holds only packets of the completed type that decode, so its
        // size can differ from n and callers check it.
        EXPECT_TRUE(listener.WaitForPackets(n, 20000)) << listener.PacketCount();
        for (const Packet& p : listener.Packets()) {
            // A new record for each packet, so no field is carried over from the one before.
            NewTrx t;
            if (p.type == kCompleted && Decode(p, t)) out.push_back(t);
        }
        return out;
    }
    TArmStatMsg Statistics() {
        // Uses a connection of its own, which the client's destructor closes on return.
        ArmTestClient client;
        // Zeroed, so that after a failed call the counters read as 0 instead of stray memory.
        TArmReplyMessage reply{};
        EXPECT_TRUE(client.Open(10000));
        EXPECT_EQ(client.Call(ArmTestClient::Request(ARM_GETIDSERVERSTAT), reply), 0);
        return ArmTestClient::Statistics(reply);
    }

    // Members are destroyed in reverse order, the listener first and the engine last. By then
    // TearDown has closed the commands and stopped the engine.
    EngineProcess engine;
    CommandTestClient commands;
    ListenerStub listener;
};

}  // namespace

TEST_F(SamplePrograms, UnattendedRunsAreMeasured) {
    StartMeasuringEngine();
    // With /ap the program asks for nothing, so its standard input can be empty.
    const Outcome arm4 = RunProgram(engine, RESPTEST4_PROGRAM, "/ap", "");
    EXPECT_EQ(arm4.status, 0);
    ExpectLines(arm4.output, {
                                 "",
                                 "This program generates transactions for ARM4 Agents\\.",
                                 std::string("arm_register_application worked\\.  app_id     ") + kId,
                                 std::string("arm_start_application    worked\\.  app_handle ") + kHandle,
                                 std::string("arm_register_transaction worked\\.  tran_id    ") + kId,
                                 std::string("arm_start_transaction    worked\\.  tran_handle") + kHandle,
                                 "arm_stop_transaction     worked\\.",
                                 "arm_stop_application     worked\\.",
                                 "arm_destroy_application  worked\\.",
                             });
    // Other words around /ap do not keep it from being recognised.
    const Outcome arm2 = RunProgram(engine, RESPTEST_PROGRAM, "first /ap last", "");
    EXPECT_EQ(arm2.status, 0);
    ExpectLines(arm2.output, {
                                 "",
                                 "This program generates transactions for ARM Agents\\.",
                                 "arm_init  worked\\.  Application handle \\[[1-9][0-9]*\\]",
                                 "arm_getid worked\\.  Transaction handle \\[[1-9][0-9]*\\]",
                                 "arm_start worked\\.  Start handle       \\[[1-9][0-9]*\\]",
                                 "arm_stop  worked\\.",
                                 "arm_end   worked\\.",
                             });

    // One transaction each, of at least the second of processor time it took.
    const std::vector<NewTrx> done = Completed(2);
    ASSERT_EQ(done.size(), 2u);
    // Together with the size of 2, both flags being set proves that there is exactly one record
    // from each program.
    bool arm4Seen = false, arm2Seen = false;
    for (const NewTrx& t : done) {
        SCOPED_TRACE(t.app);
        EXPECT_EQ(t.status, 0u);
        EXPECT_GE(t.durationSecs, 1u);
        EXPECT_EQ(t.policyId, static_cast<uint32_t>(kPolicy));
        EXPECT_EQ(t.host, "testhost");
        // ARM 4.0 records name the application with its (empty) group and instance.
        if (t.app == "Arm4Test_App####") {
            arm4Seen = true;
            EXPECT_EQ(t.trans, "Arm4Test_Trans");
        } else {
            // Any name other than the ARM 4.0 one lands here, so an unexpected application fails
            // the comparison below.
            arm2Seen = true;
            EXPECT_EQ(t.app, "Arm2Test_App");
            EXPECT_EQ(t.trans, "Arm2Test_Trans");
            EXPECT_EQ(t.user, LoginName());  // "*" stands for it
            EXPECT_EQ(t.detail, "Windows");
        }
    }
    EXPECT_TRUE(arm4Seen);
    EXPECT_TRUE(arm2Seen);

    // The engine was started for this test alone, so the counters cover just the two runs above.
    // Each call was made once, and the ARM 4.0 and ARM 2.0 calls are counted separately.
    const TArmStatMsg stats = Statistics();
    EXPECT_EQ(stats.register_application_calls, 1u);
    EXPECT_EQ(stats.register_transaction_calls, 1u);
    EXPECT_EQ(stats.start_transaction_calls, 1u);
    EXPECT_EQ(stats.stop_transaction_calls, 1u);
    EXPECT_EQ(stats.stop_application_calls, 1u);
    EXPECT_EQ(stats.destroy_application_calls, 1u);
    EXPECT_EQ(stats.init_calls, 1u);
    EXPECT_EQ(stats.getid_calls, 1u);
    EXPECT_EQ(stats.start_calls, 1u);
    EXPECT_EQ(stats.stop_calls, 1u);
    EXPECT_EQ(stats.end_calls, 1u);
}

// One round each: words before "start" are ignored, any word but "end"
// runs one more transaction.
TEST_F(SamplePrograms, InteractiveRunsFollowTheirInput) {
    StartMeasuringEngine();
    // The first two lines are the names, read whole with their spaces. "hello" is ignored and
    // brings the start prompt a second time, "start" begins the first transaction, "again" stops
    // it and begins the second, and "end" stops that one and leaves the program.
    const std::string input = "Shop Front\nBuy Now\nhello start\nagain\nend\n";
    const Outcome arm4 = RunProgram(engine, RESPTEST4_PROGRAM, "", input);
    EXPECT_EQ(arm4.status, 0);
    // Holds two lines of text and ends in a line end of its own. ExpectLines adds another, so a
    // blank line is expected after the prompt.
    const std::string more = "Type a few characters and press ENTER\\.\nOr type \"end\" and press ENTER, to end the program\\.\n";
    ExpectLines(arm4.output, {
                                 "",
                                 "This program generates transactions for ARM4 Agents\\.",
                                 "Please enter the name of your application:",
                                 std::string("arm_register_application worked\\.  app_id     ") + kId,
                                 std::string("arm_start_application    worked\\.  app_handle ") + kHandle,
                                 "Please enter the name of your transaction:",
                                 std::string("arm_register_transaction worked\\.  tran_id    ") + kId,
                                 "Type \"start\" to start the transaction",
                                 "Type \"start\" to start the transaction",
                                 std::string("arm_start_transaction    worked\\.  tran_handle") + kHandle,
                                 more,
                                 "arm_stop_transaction     worked\\.",
                                 std::string("arm_start_transaction    worked\\.  tran_handle") + kHandle,
                                 more,
                                 "arm_stop_transaction     worked\\.",
                                 "arm_stop_application     worked\\.",
                                 "arm_destroy_application  worked\\.",
                             });
    // The same input gives the same rounds here, but the ARM 2.0 handles must be positive numbers
    // without a leading zero.
    const Outcome arm2 = RunProgram(engine, RESPTEST_PROGRAM, "", input);
    EXPECT_EQ(arm2.status, 0);
    ExpectLines(arm2.output, {
                                 "",
                                 "This program generates transactions for ARM Agents\\.",
                                 "Please enter the name of your application:",
                                 "arm_init  worked\\.  Application handle \\[[1-9][0-9]*\\]",
                                 "Please enter the name of your transaction:",
                                 "arm_getid worked\\.  Transaction handle \\[[1-9][0-9]*\\]",
                                 "Type \"start\" to start the transaction",
                                 "Type \"start\" to start the transaction",
                                 "arm_start worked\\.  Start handle       \\[[1-9][0-9]*\\]",
                                 more,
                                 "arm_stop  worked\\.",
                                 "arm_start worked\\.  Start handle       \\[[1-9][0-9]*\\]",
                                 more,
                                 "arm_stop  worked\\.",
                                 "arm_end   worked\\.",
                             });
    // Two transactions of each program, under the names typed in.
    const std::vector<NewTrx> done = Completed(4);
    // Two programs with two rounds each make four records.
    ASSERT_EQ(done.size(), 4u);
    size_t arm4Records = 0;
    for (const NewTrx& t : done) {
        // The suffix tells the two programs apart. Two of the four records must carry it, and the
        // other two must match the plain name exactly.
        if (t.app == "Shop Front####") ++arm4Records;
        else EXPECT_EQ(t.app, "Shop Front");
        EXPECT_EQ(t.trans, "Buy Now");
    }
    EXPECT_EQ(arm4Records, 2u);

    // Input that ends before "start" runs no transaction and still ends cleanly.
    const Outcome early = RunProgram(engine, RESPTEST_PROGRAM, "", "A\nB\n");
    EXPECT_EQ(early.status, 0);
    // The prompts contain the word "start" as well, so the search is for the name of the call.
    EXPECT_EQ(early.output.find("arm_start"), std::string::npos) << early.output;
    // This is a plain text search, so the dot is not escaped as it is in ExpectLines.
    EXPECT_NE(early.output.find("arm_end   worked.\n"), std::string::npos) << early.output;
}

// Without an engine the ARM 4.0 library still registers locally and hands
// out the not-measured handle; only bad input fails a call, and the exit
// code names the step. The ARM 2.0 library says the agent is not running.
TEST_F(SamplePrograms, WithoutAnEngine) {
    // The number is 2^63 - 1, the largest signed 64-bit value.
    const std::string measuredNot = "arm_start_transaction    worked\\.  tran_handle\\[9223372036854775807\\]";
    const std::string registered = std::string("arm_register_application worked\\.  app_id     ") + kId;
    const std::string started = std::string("arm_start_application    worked\\.  app_handle ") + kHandle;
    const std::string asked = "Please enter the name of your application:";
    // The message may be any text that is not empty, but the class excludes "]" and the line end,
    // so the match cannot run on into later lines.
    const std::string failed = "failed rc\\[-1001\\] msg\\[[^\\]\n]+\\]";
    // One run of the ARM 4.0 program: its arguments and input, the exit code, and the lines after
    // the banner. A failure to register the application gives 1 and ends the run at once; a
    // failure to register the transaction gives 5, and the application is still stopped and
    // destroyed.
    struct Case {
        const char* what;
        std::string args, input;
        int status;
        std::vector<std::string> tail;  // after the banner
    } cases[] = {
        {"unattended", "/ap", "", 0,
         {registered, started, std::string("arm_register_transaction worked\\.  tran_id    ") + kId, measuredNot,
          "arm_stop_transaction     worked\\.", "arm_stop_application     worked\\.",
          "arm_destroy_application  worked\\."}},
        {"empty application name", "", "\n", 1, {asked, "arm_register_application " + failed}},
        {"empty transaction name", "", "App\n\n", 5,
         {asked, registered, started, "Please enter the name of your transaction:", "arm_register_transaction " + failed,
          "arm_stop_application     worked\\.", "arm_destroy_application  worked\\."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = RunProgram(engine, RESPTEST4_PROGRAM, c.args, c.input);
        EXPECT_EQ(o.status, c.status);
        // The blank line and the title are common to all cases, so they are put in front here.
        std::vector<std::string> lines = {"", "This program generates transactions for ARM4 Agents\\."};
        lines.insert(lines.end(), c.tail.begin(), c.tail.end());
        ExpectLines(o.output, lines);
    }

    // The ARM 2.0 library hands out its own ids while no engine runs, so
    // that the program is measured once one does; its measurements fail.
    const Outcome arm2 = RunProgram(engine, RESPTEST_PROGRAM, "/ap", "");
    EXPECT_EQ(arm2.status, 5);
    // No arm_stop line is expected: after the failed start the program goes straight to arm_end.
    // Each failure prints its code, a blank line, the message in brackets and another blank line.
    ExpectLines(arm2.output, {"", "This program generates transactions for ARM Agents\\.",
                              "arm_init  worked\\.  Application handle \\[[1-9][0-9]*\\]",
                              "arm_getid worked\\.  Transaction handle \\[[1-9][0-9]*\\]", "arm_start failed \\[-2\\]",
                              "", "\\[ERROR: The ARM agent is not running\\]", "", "arm_end failed \\[-2\\]", "",
                              "\\[ERROR: The ARM agent is not running\\]", ""});
}
