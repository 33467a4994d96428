// The first command of the README, scripts/run-engine.sh, on programs built
// already: it starts the engine, has the samples measured under the edge
// policy it adds and names the files their data went to; a second run finds
// the engine running and measures again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/EngineProcess.h"

namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome RunFirstCommand(const EngineProcess& tree, const std::string& args = "") {
    const std::string out = tree.Dir() + "/first-command.txt";
    const std::string command = std::string("VAKT_BUILD='") + std::getenv("VAKT_TEST_BIN") + "' VAKT_ROOT='" +
                                tree.Root() + "' timeout 120 bash " + RUN_ENGINE_SCRIPT + " " + args + " > '" + out +
                                "' 2>&1";
    Outcome o;
    const int raw = std::system(command.c_str());
    o.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.output = EngineProcess::ReadFile(out);
    return o;
}

bool Has(const std::string& output, const std::string& pattern) {
    return std::regex_search(output, std::regex(pattern));
}

// The engine the script left running, stopped; it is our child once the
// script has gone, as this process reaps orphans of its descendants.
void StopEngine(const EngineProcess& tree) {
    const pid_t pid = std::atoi(EngineProcess::ReadFile(tree.Dir() + "/respengine.pid").c_str());
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return;
    for (int waited = 0; waited < 20000; waited += 50) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid || ::kill(pid, 0) != 0) return;
        ::usleep(50000);
    }
    ADD_FAILURE() << "respengine " << pid << " still runs";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

TEST(FirstCommand, MeasuresTheSamplesAndNamesTheirFilesOnEveryRun) {
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
    EngineProcess tree;
    tree.UseInThisProcess();
    // The script sets up the engine's logging itself: the shipped set-up.
    const std::string props = tree.Dir() + "/config/respengine-logging.properties";
    ASSERT_EQ(::unlink(props.c_str()), 0);
    // The second run finds the policy as it is: the engine keeps it (and
    // its aggregates of the hour go on counting, so that run's upload holds
    // the first run's transactions of the same hour too).
    struct Run {
        const char* engine;
        const char* policy;
        const char* transactions;  // of the upload
        const char* inFile;        // of one aggregate file
    } runs[] = {{"respengine started \\(pid [0-9]+\\)", "edge policy 1 added", "2", "1 transaction\n"},
                {"respengine already runs \\(pid [0-9]+\\)", "edge policy 1 unchanged: the engine has it as given",
                 "[24]", "[12] transactions?\n"}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.policy);
        const Outcome o = RunFirstCommand(tree);
        EXPECT_EQ(o.status, 0) << o.output;
        for (const std::string& line :
             {std::string(run.engine), std::string(run.policy),
              std::string("resptest4 \\(ARM 4.0\\) exited 0, resptest \\(ARM 2.0\\) exited 0"),
              std::string("this run: 2 transaction starts, 2 measured"),
              std::string("upload [0-9A-F]{8} of policy 1: 2 aggregate files \\(") + run.transactions +
                  " transactions\\), [1-9][0-9]* instance records, in " + tree.Root() + "/Zmr/.Dat/Upload/",
              std::string("/[0-9A-F]{96}Aggregate\\.agg: 1 aggregate record, ") + run.inFile,
              std::string("/[0-9A-F]{96}Instance\\.raw: [1-9][0-9]* instance records?\n"),
              std::string("\n") + run.transactions + " transactions measured under edge policy 1, 2 expected\n",
              std::string("Stop the engine: kill [0-9]+\n$")})
            EXPECT_TRUE(Has(o.output, line)) << line << "\n" << o.output;
        EXPECT_EQ(EngineProcess::ReadFile(props),
                  EngineProcess::ReadFile(
                      (std::filesystem::path(RUN_ENGINE_SCRIPT).parent_path().parent_path() /
                       "config/respengine-logging.properties").string()));
    }
    StopEngine(tree);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A start the engine refuses is reported with the engine's own line, and
// arguments the engine does not take are refused before anything is built.
TEST(FirstCommand, ReportsTheEnginesOwnRefusal) {
    struct Case {
        const char* what;
        const char* logging;  // the logging set-up beside the root, or null for the shipped one
        const char* args;
        int status;
        const char* shown;
    } cases[] = {
        {"an empty logging set-up", "", "", 1,
         "respengine: the logging set-up [^\n]*respengine-logging.properties is empty \\(exit status 28\\); log: "},
        {"a port that is none", nullptr, "PN=notaport", 1,
         "respengine: the argument PN=notaport is no port [^\n]*\\(exit status 29\\)"},
        {"an argument the engine does not take", nullptr, "BOGUS", 2, "BOGUS is no argument of the engine's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineProcess tree;
        tree.UseInThisProcess();
        const std::string props = tree.Dir() + "/config/respengine-logging.properties";
        if (c.logging != nullptr) EngineProcess::WriteFile(props, c.logging);
        const Outcome o = RunFirstCommand(tree, c.args);
        EXPECT_EQ(o.status, c.status) << o.output;
        EXPECT_TRUE(Has(o.output, c.shown)) << o.output;
        EXPECT_EQ(o.output.find("another engine already serves"), std::string::npos) << o.output;
        EXPECT_EQ(o.output.find("respengine started"), std::string::npos) << o.output;
    }
}
