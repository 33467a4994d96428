// respmanage status against a real engine: running (its pid, root, version
// and counts), stopped by SIGSTOP (an answer within the deadline: not
// answering) and absent, each with its exit code, in text and JSON; a
// record the engine could not write is counted as lost, with its reason.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/EngineProcess.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome Status(const EngineProcess& engine, const std::string& args)
{
    const std::string out = engine.Dir() + "/status.txt";
    const std::string manage = std::string(std::getenv("VAKT_TEST_BIN")) + "/src/samples/respmanage";
    const int raw = std::system(("timeout 60 " + manage + " status " + args + " > '" + out + "' 2>&1 < /dev/null").c_str());
    Outcome o;
    o.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.output = EngineProcess::ReadFile(out);
    return o;
}

std::string Field(const std::string& json, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + name + "\": (\"[^\"]*\"|[0-9]+|\\{[^}]*\\})"))) return "<none>";
    return m[1];
}

}  // namespace

TEST(RespmanageStatus, RunningStoppedAndAbsentEngines)
{
    EngineProcess engine;
    engine.UseInThisProcess();

    // Never started on this prefix.
    Outcome o = Status(engine, "--json");
    EXPECT_EQ(o.status, 3) << o.output;
    EXPECT_EQ(o.output, "{\"state\": \"not running\"}\n");

    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    // Two good and one failed transaction this hour, measured under a policy;
    // counted once they pass the engine's queues.
    const std::string manage = std::string(std::getenv("VAKT_TEST_BIN")) + "/src/samples/respmanage";
    ASSERT_EQ(std::system((manage + " policy 9 'StatusApp.*' '.*' > /dev/null").c_str()), 0);
    const std::string program = std::string(REPORT_ARM4_PROGRAM) + " StatusApp work 0:5 0:6 2:7 > /dev/null";
    ASSERT_EQ(std::system(program.c_str()), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        o = Status(engine, "--json");
        if (Field(o.output, "hour_good") == "2" && Field(o.output, "hour_failed") == "1") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(Field(o.output, "state"), "\"running\"");
    EXPECT_EQ(Field(o.output, "pid"), std::to_string(engine.Pid()));
    EXPECT_EQ(Field(o.output, "root"), "\"" + engine.Root() + "\"");
    EXPECT_TRUE(std::regex_match(Field(o.output, "version"), std::regex("\"[0-9]+\\.[0-9]+\\.[0-9]+\""))) << o.output;
    EXPECT_TRUE(std::regex_match(Field(o.output, "start_time"), std::regex("\"[0-9-]{10}T[0-9:]{8}Z\"")));
    EXPECT_GE(std::stoul("0" + Field(o.output, "requests_taken")), 3u) << "registrations and reports taken";
    EXPECT_EQ(Field(o.output, "clients_connected"), "0");
    EXPECT_EQ(Field(o.output, "lost"),
              "{\"record_not_written\": 0, \"no_edge_policy\": 0, \"no_correlator\": 0, \"other\": 0}");
    EXPECT_EQ(Field(o.output, "hour_good"), "2");
    EXPECT_EQ(Field(o.output, "hour_failed"), "1");
    EXPECT_EQ(Field(o.output, "hour_aborted"), "0");
    o = Status(engine, "");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("engine running\n  pid              " + std::to_string(engine.Pid()) + "\n"),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find(": 2 good, 1 failed, 0 aborted"), std::string::npos) << o.output;

    // Present but stopped: the answer comes at the deadline, not never.
    engine.Signal(SIGSTOP);
    for (const char* args : {"", "--json"}) {
        SCOPED_TRACE(args);
        const auto began = std::chrono::steady_clock::now();
        o = Status(engine, args);
        EXPECT_EQ(o.status, 4) << o.output;
        EXPECT_NE(o.output.find("not answering"), std::string::npos) << o.output;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30)) << "within its deadline";
    }
    engine.Signal(SIGCONT);
    o = Status(engine, "--json");
    EXPECT_EQ(o.status, 0) << "answers again once continued: " << o.output;

    engine.Signal(SIGTERM);
    ASSERT_TRUE(engine.WaitExit(20000));
    o = Status(engine, "");
    EXPECT_EQ(o.status, 3) << o.output;
    EXPECT_EQ(o.output, "engine not running\n");
    EXPECT_EQ(Status(engine, "--bogus").status, 2);
}

TEST(RespmanageStatus, ARecordTheEngineCouldNotWriteIsCountedAsLost)
{
    EngineProcess engine;
    engine.UseInThisProcess();
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    const std::string manage = std::string(std::getenv("VAKT_TEST_BIN")) + "/src/samples/respmanage";
    ASSERT_EQ(std::system((manage + " policy 9 'LostApp.*' '.*' > /dev/null").c_str()), 0);
    ASSERT_EQ(std::system((std::string(REPORT_ARM4_PROGRAM) + " LostApp work 0:5 > /dev/null").c_str()), 0);
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        o = Status(engine, "--json");
        if (Field(o.output, "hour_good") == "1") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(Field(o.output, "hour_good"), "1") << o.output;
    // A file where the hour's folders must go: the forced aggregate cannot be written.
    const std::string current = engine.Root() + "/Zmr/.Dat/Current";
    ASSERT_EQ(std::system(("rm -rf '" + current + "' && touch '" + current + "'").c_str()), 0);
    EXPECT_NE(std::system((manage + " upload '" + engine.Root() + "' 9 1 > /dev/null 2>&1").c_str()), 0);
    // The forced hour's copies stay owed until the tree is back; the
    // instance records of later work have nowhere to go and are lost.
    ASSERT_EQ(std::system((std::string(REPORT_ARM4_PROGRAM) + " LostApp work 0:5 > /dev/null").c_str()), 0);
    // A loaded engine may answer the upload after its caller gave up on it:
    // the count comes with the engine's answer, not with respmanage's end.
    const std::regex notWritten("\"record_not_written\": [1-9]");
    const auto counted = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        o = Status(engine, "--json");
        if (std::regex_search(o.output, notWritten)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < counted);
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_TRUE(std::regex_search(o.output, notWritten)) << o.output;
    o = Status(engine, "");
    const std::regex lost("measurements lost [1-9][0-9]* \\([1-9][0-9]* record file not written\\)");
    EXPECT_TRUE(std::regex_search(o.output, lost)) << o.output;
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}

// A user the engine's command socket refuses is told so: not allowed, not
// "not answering".
TEST(RespmanageStatus, AUserTheEngineRefusesIsNotAllowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    EngineProcess engine;
    engine.UseInThisProcess();
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    ASSERT_EQ(::chmod(engine.Dir().c_str(), 0777), 0);  // nobody writes its output there
    ASSERT_EQ(::chmod(engine.SysRoot().c_str(), 0755), 0);
    for (const char* args : {"", "--json"}) {
        SCOPED_TRACE(args);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
            const Outcome o = Status(engine, args);
            ::_exit(o.status == 5 && o.output.find("not allowed") != std::string::npos ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << EngineProcess::ReadFile(engine.Dir() + "/status.txt");
    }
    ASSERT_EQ(::chmod(engine.Dir().c_str(), 0700), 0);
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}
