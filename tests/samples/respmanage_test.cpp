// The management program respmanage against a real engine: an upload is one
// request, made once the engine has what was asked for or at its deadline,
// a root that is not the engine's is refused before anything is sent, and a
// policy the engine refuses fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/EngineProcess.h"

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

// The request directories below the engine's upload directory.
int Requests(const EngineProcess& engine) {
    const std::string list = engine.Dir() + "/requests.txt";
    (void)!std::system(("ls '" + engine.Root() + "/Zmr/.Dat/Upload' 2>/dev/null | grep -c '^[0-9A-F]\\{8\\}$' > '" +
                        list + "'").c_str());
    return std::atoi(EngineProcess::ReadFile(list).c_str());
}

TEST(Respmanage, OneRequestPerUploadAndOnlyTheEnginesRoot) {
    EngineProcess engine;
    engine.UseInThisProcess();
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    const std::string manage = Program("respmanage");
    Outcome o = RunCommand(engine, manage + " policy 1 'Arm[24]Test_App' 'Arm[24]Test_Trans'");
    ASSERT_EQ(o.status, 0) << o.output;
    const auto runSamples = [&] {
        for (const char* sample : {"resptest4", "resptest"}) {
            o = RunCommand(engine, Program(sample) + " /ap");
            ASSERT_EQ(o.status, 0) << sample << "\n" << o.output;
        }
    };
    ASSERT_NO_FATAL_FAILURE(runSamples());

    // Roots that are not the engine's: refused before anything is sent, so
    // nothing is moved and no request is made.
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
        o = RunCommand(engine, manage + " upload '" + other + "' 1 1");
        EXPECT_EQ(o.status, 2) << o.output;
        EXPECT_NE(o.output.find(r.refusal), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("nothing was sent"), std::string::npos) << o.output;
        EXPECT_EQ(Requests(engine), 0);
        struct stat st {};
        EXPECT_NE(::stat((other + "/Zmr").c_str(), &st), 0);
    }

    // More asked for than was measured: one request after a bounded wait,
    // with what it found and what was expected, and a failure.
    const struct {
        const char* what;
        const char* args;
        int status;
        const char* request;
        const char* summary;
    } uploads[] = {
        {"more than measured", " 1 1000 2", 1, "upload 00000001 of policy 1: 2 aggregate files",
         "\n2 transactions measured under edge policy 1, 1000 expected\n"},
        // The hour's aggregates so far (both runs' transactions, or this
        // run's after an hour went by).
        {"as many as measured", " 1 2", 0, "upload 00000002 of policy 1: 2 aggregate files",
         " transactions measured under edge policy 1, 2 expected\n"},
    };
    int requests = 0;
    for (const auto& u : uploads) {
        SCOPED_TRACE(u.what);
        if (requests > 0) {
            ASSERT_NO_FATAL_FAILURE(runSamples());
        }
        o = RunCommand(engine, manage + " upload '" + engine.Root() + "'" + u.args);
        EXPECT_EQ(o.status, u.status) << o.output;
        EXPECT_NE(o.output.find(u.request), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(u.summary), std::string::npos) << o.output;
        EXPECT_EQ(Requests(engine), ++requests) << o.output;
    }

    // A refused policy says why and fails.
    o = RunCommand(engine, manage + " policy 5 '(' b");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("edge policy 5 not added or updated: -801 (APP or TRANS is no valid regular expression)"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(o.output.find("edge policy 5 added"), std::string::npos) << o.output;
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}

// The root file is trusted only when root or the engine's user owns it: one
// another user planted (or a link) is refused, and the refusal says why.
TEST(Respmanage, ARootFileOfAnotherUserIsNotTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    EngineProcess engine;
    engine.UseInThisProcess();
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    const Outcome found = RunCommand(engine, "ls -d '" + engine.IPCDir() + "'/controls_root.vakt*");
    ASSERT_EQ(found.status, 0) << found.output;
    const std::string file = found.output.substr(0, found.output.find('\n'));
    const std::string manage = Program("respmanage");
    const struct {
        const char* what;
        const char* make;  // turns the engine's file into the planted one
        const char* why;
    } plants[] = {
        {"a file of another user", "chown 65534 '%s'", "owned by uid 65534"},
        {"a link", "mv '%s' '%s.real' && ln -s '%s.real' '%s'", "symbolic link"},
    };
    for (const auto& p : plants) {
        SCOPED_TRACE(p.what);
        char command[4096];
        std::snprintf(command, sizeof command, p.make, file.c_str(), file.c_str(), file.c_str(), file.c_str());
        ASSERT_EQ(std::system(command), 0);
        const Outcome o = RunCommand(engine, manage + " upload '" + engine.Root() + "' 1 1");
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_NE(o.output.find("not trusted"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(p.why), std::string::npos) << o.output;
        EXPECT_EQ(Requests(engine), 0);
        std::snprintf(command, sizeof command, "chown 0 '%s'; [ -L '%s' ] && mv '%s.real' '%s'; true", file.c_str(),
                      file.c_str(), file.c_str(), file.c_str());
        ASSERT_EQ(std::system(command), 0);
    }
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}
