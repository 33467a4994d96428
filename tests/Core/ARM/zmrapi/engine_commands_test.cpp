// The management API against a real engine process: every command, a
// threshold violated by a real transaction heard at a listener, the engine
// dying while a caller waits, a stopped engine, a user who may not manage
// it, and the stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "engine/commands/CCLIEngDriverProtocol.h"
#include "tests/Core/ARM/zmrapi/EngineTransactions.h"
#include "tests/support/EngineProcess.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "tests/support/ListenerStub.h"
#include "util/log/VAKTLog.h"
#include "tests/Core/ARM/zmrapi/ZmrTestSupport.h"
#include "zmrapi/ZmrTransport.h"
#include "zmrapi.h"

using listener_stub::ListenerStub;
using namespace zmrtest;

namespace {

constexpr uint32_t kShutdownBit = 1u << 7;

class EngineCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        VEngine.UseInThisProcess();
        ASSERT_TRUE(VEngine.Start(VEngine.StandardArgs()));
        ASSERT_TRUE(VEngine.WaitReady()) << EngineProcess::ReadFile(VEngine.TraceFile());
    }
    void TearDown() override
    {
        if (VEngine.Running()) {
            VEngine.Signal(SIGTERM);
            EXPECT_TRUE(VEngine.WaitExit(20000));
        }
    }
    std::string Log() const { return EngineProcess::ReadFile(VEngine.TraceFile()); }

    EngineProcess VEngine;
};

}  // namespace

TEST_F(EngineCommands, PolicyAndThresholdGiveAViolationAtTheListenerAndGoAgain)
{
    ListenerStub listener;
    EXPECT_EQ(zmr_ping_engine(), 1);
    // The first listener of an engine started without one is session 0.
    ASSERT_EQ(zmr_register_listener(listener.port()), 0);
    ASSERT_TRUE(listener.WaitForAccept(10000));
    // Result-code violations of policy 7.
    EXPECT_EQ(zmr_set_listener_filter(0, 1, 7, static_cast<int32_t>(kRcViolationBit)), 1);

    const TTransactionPattern pattern = Pattern(7, 70);
    const TMonitorSettings settings = Settings();
    EXPECT_EQ(zmr_add_edge_policy(&pattern, &settings), 1);
    EXPECT_EQ(zmr_add_edge_policy(&pattern, &settings), -800);
    EXPECT_EQ(zmr_update_edge_policy(&pattern, &settings), 1);
    EXPECT_EQ(zmr_add_threshold(0, 100000, 0, 0, &pattern, 0x04), 1);
    EXPECT_EQ(zmr_update_threshold(0, 100000, 0, 0, &pattern, 0x04), 1);

    ASSERT_NO_FATAL_FAILURE(FailedTransaction());
    // All the filter lets through: the violation of the failed transaction.
    ASSERT_NO_FATAL_FAILURE(ExpectViolation(listener, 7, 70)) << Log();

    const unsigned char none[24] = {};
    EXPECT_EQ(zmr_set_threshold_violation_state(7, none, 70, 0x04), 1);
    EXPECT_EQ(zmr_remove_threshold(70, none, 70), 1);
    EXPECT_EQ(zmr_remove_threshold(70, none, 70), -249);
    EXPECT_EQ(zmr_set_threshold_violation_state(7, none, 70, 0x04), -249);
    EXPECT_EQ(zmr_remove_edge_policy(7), 1);
    EXPECT_EQ(zmr_remove_edge_policy(7), -249);
    EXPECT_EQ(zmr_deregister_listener(0), 1);
    EXPECT_EQ(zmr_deregister_listener(0), ZMR_LISTENER_UNKNOWN);
}

// A registration or filter that reaches no listener is an error with its own
// code; no slot and no session id is spent on it.
TEST_F(EngineCommands, ListenersTheEngineCannotReachAreRefused)
{
    ListenerStub absent(ListenerStub::Mode::NotListening);
    const struct {
        const char* what;
        int32_t (*call)(uint16_t);
        uint16_t port;
        int32_t refused;
        std::string logged;
    } cases[] = {
        {"nothing accepts the connection", zmr_register_listener, absent.port(), ZMR_LISTENER_UNREACHABLE,
         "cannot connect to a listener on port [" + std::to_string(absent.port()) + "]: refused, no slot taken"},
        {"port 0", zmr_register_listener, 0, ZMR_LISTENER_BAD_PORT, "port [0] is no listener port: refused"},
        {"a filter for a session nobody has", [](uint16_t) { return zmr_set_listener_filter(0, 1, -1, 0x1); }, 0,
         ZMR_LISTENER_UNKNOWN, "no listener has session ID [0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(c.port), c.refused);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
    ListenerStub listener;
    EXPECT_EQ(zmr_register_listener(listener.port()), 0);
    EXPECT_EQ(zmr_set_listener_filter(0, 1, -1, 0x1), 1);
    EXPECT_EQ(zmr_set_listener_filter(1, 1, -1, 0x1), ZMR_LISTENER_UNKNOWN);
    EXPECT_EQ(zmr_deregister_listener(0), 1);
}

// Patterns that could never match are refused with the engine's code and
// a trace line; nothing is installed, so a good one of the same ids follows.
TEST_F(EngineCommands, PatternsThatCouldNeverMatchAreRefused)
{
    TMonitorSettings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.percentSampleRate = 100;
    settings.daysOfWeekToMeasure = 0x7F;
    settings.endDateTime = INT32_MAX;
    std::string anyParent(24, '\0');
    std::memset(&anyParent[20], 0xFF, 4);  // class id -1: any parent
    struct Case {
        const char* what;
        bool threshold;
        TTransactionPattern pattern;
        int32_t refused;
        const char* logged;
    };
    const auto sub = [](TTransactionPattern p) {
        p.lRootPatternID = p.lPatternID - 1;
        return p;
    };
    const Case cases[] = {
        {"a policy with an unbalanced parenthesis", false, Pattern(5, 50, std::string(24, '\0'), "("),
         ZMR_INVALID_EXPRESSION, "The regular expression of pszTrans is not valid: refused"},
        {"a threshold with an invalid expression", true, Pattern(6, 60, std::string(24, '\0'), "a[b"),
         ZMR_INVALID_EXPRESSION, "The regular expression of pszTrans is not valid: refused"},
        {"a sub-transaction threshold naming no parent", true, sub(Pattern(7, 71)), ZMR_THRESHOLD_NO_PARENT,
         "differs from its root pattern ID [70] and names no parent transaction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTransactionPattern good = c.pattern;
        Text(good.pszTrans, ".*");
        if (c.threshold) {
            EXPECT_EQ(zmr_add_threshold(0, 25, 0, 0, &c.pattern, ZMR_THRESHOLD_MAX), c.refused);
            EXPECT_EQ(zmr_update_threshold(0, 25, 0, 0, &c.pattern, ZMR_THRESHOLD_MAX), c.refused);
            if (good.lPatternID != good.lRootPatternID) std::memcpy(good.lParentTransUUID, anyParent.data(), 24);
            EXPECT_EQ(zmr_add_threshold(0, 25, 0, 0, &good, ZMR_THRESHOLD_MAX), 1);
        } else {
            EXPECT_EQ(zmr_add_edge_policy(&c.pattern, &settings), c.refused);
            EXPECT_EQ(zmr_update_edge_policy(&c.pattern, &settings), c.refused);
            EXPECT_EQ(zmr_add_edge_policy(&good, &settings), 1);
        }
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
}

// An edge policy whose schedule could never open is refused as a pattern
// that could never match is: with its own code, nothing installed.
TEST_F(EngineCommands, EdgePoliciesThatCouldNeverMeasureAreRefused)
{
    TMonitorSettings good;
    std::memset(&good, 0, sizeof good);
    good.daysOfWeekToMeasure = 0x7F;
    good.endDateTime = INT32_MAX;
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    struct Case {
        const char* what;
        TMonitorSettings settings;
        const char* logged;
    };
    const auto with = [&good](auto change) {
        TMonitorSettings s = good;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"no day of the week", with([](TMonitorSettings& s) { s.daysOfWeekToMeasure = 0; }), "names no day of the week"},
        {"only the eighth bit", with([](TMonitorSettings& s) { s.daysOfWeekToMeasure = 0x80; }),
         "names no day of the week"},
        {"the zero-filled end", with([](TMonitorSettings& s) { s.endDateTime = 0; }), "ends in the past"},
        {"an end a minute ago", with([now](TMonitorSettings& s) { s.endDateTime = now - 60; }), "ends in the past"},
        {"a start after its end",
         with([now](TMonitorSettings& s) {
             s.startDateTime = now + 7200;
             s.endDateTime = now + 3600;
         }),
         "starts after its end"},
    };
    const TTransactionPattern pattern = Pattern(9, 90);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zmr_add_edge_policy(&pattern, &c.settings), ZMR_POLICY_NEVER_MEASURES);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
    // Nothing was installed: the good one is added, then an update that
    // could never measure leaves it as it is.
    EXPECT_EQ(zmr_add_edge_policy(&pattern, &good), 1);
    EXPECT_EQ(zmr_update_edge_policy(&pattern, &cases[0].settings), ZMR_POLICY_NEVER_MEASURES);
    EXPECT_EQ(zmr_add_edge_policy(&pattern, &good), -800);
}

TEST_F(EngineCommands, EngineSettingsUploadsAndStop)
{
    ListenerStub listener;
    ASSERT_EQ(zmr_register_listener(listener.port()), 0);
    ASSERT_TRUE(listener.WaitForAccept(10000));
    EXPECT_EQ(zmr_set_listener_filter(0, 0, 0, static_cast<int32_t>(kShutdownBit)), 1);

    const int32_t now = static_cast<int32_t>(::time(nullptr));
    const unsigned char none[24] = {};
    // No data of the policy in the window: nothing to upload.
    EXPECT_EQ(zmr_request_data_upload(42, 9, none, none, none, now - 3600, now, 0, 0), 2);
    EXPECT_EQ(zmr_request_data_upload(42, 0, none, none, none, now - 3600, now, 0, 0), -400);
    EXPECT_EQ(zmr_set_upload_schedule(3, 6), 1);
    EXPECT_EQ(zmr_set_upload_schedule(24, 12), -4);
    EXPECT_EQ(zmr_set_realtime_send_interval(120), 1);
    EXPECT_EQ(zmr_debug(3), 1);
    EXPECT_EQ(zmr_dump(), 1);
    const std::string suffix(600, 'S');
    EXPECT_EQ(zmr_set_correlator_suffix(reinterpret_cast<const unsigned char*>(suffix.data()), 20), 1);
    // Cut to 512 bytes, still more than a correlator has room for.
    EXPECT_EQ(zmr_set_correlator_suffix(reinterpret_cast<const unsigned char*>(suffix.data()), 600), -4);
    EXPECT_EQ(zmr_set_correlator_suffix(nullptr, 0), 1);
    EXPECT_EQ(zmr_clear_eng(), 1);
    EXPECT_NE(Log().find("Caller wants to remove the correlator suffix"), std::string::npos);

    // The engine takes its queue away soon after the answer: a caller slow
    // to read it finds the queue gone and, the engine having ended, gets -2.
    const int32_t stopped = zmr_stop_engine();
    EXPECT_TRUE(stopped == 1 || stopped == -2) << stopped;
    ASSERT_TRUE(VEngine.WaitExit(20000));
    EXPECT_EQ(VEngine.ExitStatus(), 0);
    ASSERT_TRUE(listener.WaitForPackets(1, 10000));
    listener_stub::EngineEvent shutdown;
    ASSERT_TRUE(Decode(listener.Packets()[0], shutdown));
    EXPECT_EQ(shutdown.code, 0u);
    EXPECT_EQ(zmr_ping_engine(), -2);
}

namespace {
// SIGSTOP is delivered to each thread on its own way back to user code:
// until every thread shows "T" the engine may still take a record.
bool AllThreadsStopped(pid_t pid, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (;;) {
        bool all = true;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream in(task.path() / "stat");
            std::string line;
            std::getline(in, line);
            const size_t close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') all = false;
        }
        if (all && !ec) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}  // namespace

TEST_F(EngineCommands, AnEngineKilledDuringTheWaitEndsItWithMinusTwo)
{
    ASSERT_EQ(zmr_ping_engine(), 1);
    // A stopped engine takes no record: the caller waits on its reply.
    VEngine.Signal(SIGSTOP);
    ASSERT_TRUE(AllThreadsStopped(VEngine.Pid(), 20000));
    struct KillAtExit {
        EngineProcess& engine;
        ~KillAtExit() { engine.Kill(); }
    } killAtExit{VEngine};
    // The request is on its way once the write returns.
    ASSERT_EQ(vakt_ipc_openx(), 0);
    TCLIMessage ping;
    std::memset(&ping, 0, sizeof ping);
    ping.command = ZMR_PING_ENGINE;
    ping.length = 4;
    ASSERT_EQ(vakt_ipc_writex(&ping), 0);
    auto read = std::async(std::launch::async, [] { return vakt_ipc_readx(); });
    VEngine.Kill();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(read.get(), ZMR_ENGINE_GONE);
    EXPECT_EQ(vakt_ipc_closex(), 0);
    EXPECT_EQ(zmr_ping_engine(), -2);
}

TEST_F(EngineCommands, AStoppedEngineGivesEachCallItsErrorByTheDeadline)
{
    const std::string manage = std::string(std::getenv("VAKT_TEST_BIN")) + "/src/samples/respmanage";
    ASSERT_EQ(::access(manage.c_str(), X_OK), 0) << manage << " is built with everything";
    ASSERT_EQ(zmr_ping_engine(), 1);
    VEngine.Signal(SIGSTOP);
    ASSERT_TRUE(AllThreadsStopped(VEngine.Pid(), 20000));
    struct ContinueAtExit {
        EngineProcess& engine;
        ~ContinueAtExit() { engine.Signal(SIGCONT); }
    } continueAtExit{VEngine};
    // The bound of these waits is only for a call that would never return.
    const auto bound = std::chrono::milliseconds(CLI_EXCHANGE_MS) + std::chrono::seconds(30);
    // The request is with the engine, which may yet carry it out: unknown.
    auto ping = std::async(std::launch::async, [] { return zmr_ping_engine(); });
    ASSERT_EQ(ping.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(ping.get(), ZMR_OUTCOME_UNKNOWN);

    // respmanage says so of each verb, exits 4 and tries nothing more on a guess.
    const struct {
        const char* args;
        const char* says;
    } calls[] = {
        {"policy 1 App Trans", "respmanage: edge policy 1: outcome unknown: -3 (the engine took the request but did "
                               "not answer in time: it may yet carry it out"},
        {"threshold 1 50", "threshold of edge policy 1 not added: -3 (the engine took the request"},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.args);
        const std::string out = VEngine.Dir() + "/respmanage.txt";
        auto run = std::async(std::launch::async, [&] {
            return std::system(("timeout 120 " + manage + " " + c.args + " > '" + out + "' 2>&1 < /dev/null").c_str());
        });
        ASSERT_EQ(run.wait_for(bound), std::future_status::ready);
        const int status = run.get();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 4) << EngineProcess::ReadFile(out);
        EXPECT_NE(EngineProcess::ReadFile(out).find(c.says), std::string::npos) << EngineProcess::ReadFile(out);
    }

    // Resumed, it answers and carries out what it took while stopped: the
    // policy of the unanswered add is there, as given.
    VEngine.Signal(SIGCONT);
    EXPECT_EQ(zmr_ping_engine(), 1);
    const std::string out = VEngine.Dir() + "/again.txt";
    const int again =
        std::system(("timeout 120 " + manage + " policy 1 App Trans > '" + out + "' 2>&1 < /dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << EngineProcess::ReadFile(out);
    EXPECT_NE(EngineProcess::ReadFile(out).find("edge policy 1 unchanged"), std::string::npos)
        << EngineProcess::ReadFile(out);
}

TEST_F(EngineCommands, AUserWhoMayNotManageTheEngineIsDeniedAndTheEngineServesOn)
{
    if (::geteuid() != 0) GTEST_SKIP() << "another user needs root to switch to";
    const std::string socket = ipcsock::EndpointPath(CLI_SOCKET_NAME);
    const std::string trace = VEngine.Dir() + "/denied.log";
    // The other user reaches the socket (and writes its trace) but has no right to it.
    for (const std::string& dir : {VEngine.Dir(), VEngine.SysRoot(), VEngine.SysRoot() + "/var", VEngine.IPCDir()})
        ASSERT_EQ(::chmod(dir.c_str(), 0711), 0) << dir;
    const struct {
        mode_t mode;
        const char* by;
    } cases[] = {
        {0660, "the permission of the command socket refused it"},
        {0666, "the engine's peer check refused it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.by);
        ASSERT_EQ(::chmod(socket.c_str(), c.mode), 0);
        EngineProcess::WriteFile(trace, "");
        ASSERT_EQ(::chmod(trace.c_str(), 0666), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            VAKTLogInit(trace.c_str(), 1000000, VAKT_LOG_MAX, VAKT_COMP_ALL);
            const int32_t stop = zmr_stop_engine();
            const int32_t ping = zmr_ping_engine();
            ::_exit(stop == ZMR_DENIED && ping == ZMR_DENIED ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string lines = EngineProcess::ReadFile(trace);
        EXPECT_NE(lines.find("may not manage the engine: " + std::string(c.by)), std::string::npos) << lines;
        EXPECT_EQ(zmr_ping_engine(), 1);
        EXPECT_TRUE(VEngine.Running());
    }
}
