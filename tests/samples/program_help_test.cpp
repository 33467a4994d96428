// Every program and script: --help prints its usage on standard output,
// exits 0 and writes no file; an argument it does not take prints the
// usage on standard error and exits 2 (the engine keeps its own codes, the
// samples ignore other words).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/EngineProcess.h"

namespace {

namespace fs = std::filesystem;

// A status of -1 stands for a command that could not be started or was ended by a signal. No case
// expects it, so such a command fails its check. The two streams are kept apart because the test
// asks which of them carries the usage.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs command in an empty working directory of its own; files left there
// are counted.
Outcome RunIn(const std::string& dir, const std::string& command, size_t& files) {
    fs::create_directories(dir + "/cwd");
    // The output files lie beside cwd, not in it, or the redirections themselves would be counted
    // as files the program wrote. Standard input is /dev/null so that a program that reads it
    // meets the end at once, and timeout turns a hang into exit status 124.
    const std::string line = "cd '" + dir + "/cwd' && timeout 60 " + command + " > '" + dir + "/out' 2> '" + dir +
                             "/err' < /dev/null";
    const int raw = std::system(line.c_str());
    Outcome o;
    // system() gives a wait status, not an exit code, and -1 when it could not run the shell, so
    // -1 is ruled out before the macros take the value apart.
    o.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = EngineProcess::ReadFile(dir + "/out");
    o.err = EngineProcess::ReadFile(dir + "/err");
    // Counts the entries directly in cwd, so a directory left there counts as one whatever it
    // holds.
    files = static_cast<size_t>(std::distance(fs::directory_iterator(dir + "/cwd"), fs::directory_iterator()));
    return o;
}

}  // namespace

TEST(ProgramHelp, HelpAndWrongArguments) {
    // VAKT_TEST_BIN must be set: the path of each compiled program below is built from it, while
    // the scripts are found beside RUN_ENGINE_SCRIPT.
    const std::string bin = std::getenv("VAKT_TEST_BIN");
    const std::string scripts = fs::path(RUN_ENGINE_SCRIPT).parent_path().string();
    const std::string engine = bin + "/src/Core/ARM/engine/main/respengine";
    const std::string manage = bin + "/src/samples/respmanage";
    const std::string arm4 = bin + "/src/samples/resptest4", arm2 = bin + "/src/samples/resptest";
    const std::string svc = bin + "/src/tools/svcstate", sleep = bin + "/src/tools/sleeptool";
    const auto script = [&](const char* name) { return "bash '" + scripts + "/" + name + "'"; };
    struct Case {
        // Goes into the shell line as it stands, so the shell splits it into program and
        // arguments. Only the script paths are quoted; the build directory must be a path without
        // blanks.
        std::string command;
        int status;
        const char* usage;  // in standard output for status 0, in standard error otherwise
    } cases[] = {
        {engine + " --help", 0, "usage: respengine HN=<host>"},
        {engine + " HN=h -h", 0, "usage: respengine HN=<host>"},
        {manage + " --help", 0, "usage: respmanage policy ID APP TRANS"},
        {manage + " -h", 0, "respmanage upload ROOT ID COUNT [SECONDS]"},
        {manage + " frobnicate", 2, "usage: respmanage policy ID APP TRANS"},
        {manage + " upload /tmp 1 notacount", 2, "usage: respmanage"},
        {arm4 + " --help", 0, "usage: resptest4 [/ap]"},
        {arm2 + " -h", 0, "usage: resptest [/ap]"},
        {svc + " --help", 0, "Usage  : svcstate <SERVICE_DISPLAY_NAME>"},
        {svc + " one two", 2, "Usage  : svcstate <SERVICE_DISPLAY_NAME>"},
        {sleep + " --help", 0, "Usage  : sleeptool <MILLISECONDS>"},
        {sleep + " --wait", 2, "Usage  : sleeptool <MILLISECONDS>"},
        {script("run-engine.sh") + " --help", 0, "Usage: bash scripts/run-engine.sh"},
        {script("run-engine.sh") + " BOGUS", 2, "Usage: bash scripts/run-engine.sh"},
        {script("test.sh") + " --help", 0, "Usage: bash scripts/test.sh"},
        {script("test.sh") + " now", 2, "Usage: bash scripts/test.sh"},
        {script("fuzz.sh") + " --help", 0, "Usage: scripts/fuzz.sh"},
        {script("fuzz.sh") + " soon", 2, "Usage: scripts/fuzz.sh"},
        {script("fuzz.sh") + " 3 no_such_fuzz", 2, "Usage: scripts/fuzz.sh"},
        {script("install-deps.sh") + " --help", 0, "Installs the Debian packages"},
        {script("install-deps.sh") + " everything", 2, "Installs the Debian packages"},
        {script("install.sh") + " --help", 0, "bash scripts/install.sh [PREFIX]"},
        {script("install.sh") + " -x", 2, "bash scripts/install.sh [PREFIX]"},
        {script("windows-build.sh") + " --help", 0, "bash scripts/windows-build.sh <x86|x64> <build dir>"},
        {script("windows-build.sh") + " arm", 2, "usage: windows-build.sh <x86|x64> <build dir>"},
        {script("windows-test.sh") + " -h", 0, "bash scripts/windows-test.sh <x86|x64> <build dir>"},
        {script("windows-run-test.sh") + " --help", 0, "bash scripts/windows-run-test.sh <seconds> <loader> <program>"},
        {script("windows-run-test.sh") + " soon wine64 a.exe", 2, "usage: windows-run-test.sh <seconds> <loader>"},
    };
    EngineProcess tree;  // a private directory, and VAKT_SYSROOT for the engine
    tree.UseInThisProcess();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        size_t files = 0;
        // The running number gives each case a directory of its own, so a file left by one case is
        // not counted against the next.
        const Outcome o = RunIn(tree.Dir() + "/case" + std::to_string(n++), c.command, files);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        // Help must leave standard error empty. A refusal must keep the usage out of standard
        // output, though other text there would pass.
        if (c.status == 0) {
            EXPECT_NE(o.out.find(c.usage), std::string::npos) << o.out;
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_NE(o.err.find(c.usage), std::string::npos) << o.err;
            EXPECT_EQ(o.out.find(c.usage), std::string::npos) << o.out;
        }
        EXPECT_EQ(files, 0u) << "a file was written";
    }
    // The engine wrote no log and made no trace for its help.
    EXPECT_FALSE(fs::exists(tree.SysRoot() + "/var/norvale"));
}
