/*
 * Runs engines through EngineProcess and judges them from outside: by exit status, standard error,
 * the trace and the files they leave. Two tests set up a channel first, one held by the living
 * test process and one left by a dead child, to tell a start that must be refused from one that
 * must go on. The other two follow settings from the arguments or the property file into the
 * stored file and the trace.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "engine/server/CArmChannelServer.h"
#include "util/classlib/IPC/CIPCUtils.h"
#include "engine/settings/CfgFile.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "tests/support/EngineProcess.h"
#include "engine/lifecycle/EngineStartup.h"
#include "engine/model/TArmMessage.h"
#include "engine/commands/TCLIMessage.h"

namespace {

// An exit status keeps only the low eight bits of the engine's code: -1243 + 5 * 256 = 37.
constexpr int kAlreadyRunning = -1243 & 0xff;

bool IsDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the key from the file on disk, so it sees what a run stored. A failed read comes back as
// its code in angle brackets, which matches no expected value and shows up in the failure message.
std::string Internal(const EngineProcess& engine, const char* key) {
    char value[256];
    int rc = CFG_GetValue(engine.PropertyFile().c_str(), "ENGINE::INTERNALS", key, value, sizeof value);
    return rc == 0 ? value : "<" + std::to_string(rc) + ">";
}

}  // namespace

TEST(EngineStart, RefusesToRunBesideALivingEngine) {
    CzelThreadLibrary::EnsureInitialized();
    EngineProcess engine;
    engine.UseInThisProcess();
    // No engine has run yet to make the IPC directory, so it has to exist before the channel is
    // opened in it.
    ASSERT_EQ(::mkdir(engine.IPCDir().c_str(), 0755), 0);
    {
        // This process stands in for the living engine: it holds the channel
        // and names its root.
        CArmChannelServer channel;
        // The channel has to stay open until the checks on the refused run are done; the inner
        // block ends its life before the second run.
        ASSERT_EQ(channel.Open(), 0);
        char rootFile[1024];
        CIPCUtils::createIPCName(CLI_ROOT_FILE_NAME, "", sizeof rootFile, rootFile);
        // The closing line break matters: startup_steps_test.cpp expects a root text without one
        // to count as not written whole, and then no root would be named.
        EngineProcess::WriteFile(rootFile, "/srv/the/other/root\n");
        engine.CaptureStderr();
        EXPECT_EQ(engine.Run(engine.StandardArgs()), kAlreadyRunning);
        EXPECT_EQ(engine.Stderr(), "respengine: another engine already serves this host (pid " +
                                       std::to_string(::getpid()) + ", root /srv/the/other/root) (exit status " +
                                       std::to_string(kAlreadyRunning) + "); log: " + engine.TraceFile() + "\n");
        ::unlink(rootFile);
        EXPECT_NE(EngineProcess::ReadFile(engine.TraceFile())
                      .find("checkEngineAlreadyRunning ERROR: Engine is already running or queues are not "
                            "properly initialized."),
                  std::string::npos);
        EXPECT_TRUE(EngineRequestQueueAlive()) << "the refused engine touched the living one's socket";
        EXPECT_FALSE(IsDir(engine.Root() + "/Zmr"));  // it stopped before its own directories
    }
    // The channel's holder is gone: the next engine starts; stopped by
    // SIGTERM it leaves no file naming a root no engine serves.
    EXPECT_EQ(engine.Run(engine.StandardArgs()), 0);
    EXPECT_TRUE(IsDir(engine.Root() + "/Zmr/.Dat"));
    char rootFile[1024];
    CIPCUtils::createIPCName(CLI_ROOT_FILE_NAME, "", sizeof rootFile, rootFile);
    struct stat st {};
    EXPECT_NE(::stat(rootFile, &st), 0) << rootFile;
    EXPECT_NE(EngineProcess::ReadFile(engine.TraceFile()).find("Shutdown completed."), std::string::npos);
}

TEST(EngineStart, AChannelLeftByADeadEngineDoesNotBlock) {
    EngineProcess engine;
    engine.UseInThisProcess();
    ASSERT_EQ(::mkdir(engine.IPCDir().c_str(), 0755), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing deletes the channel, and _exit runs no destructors or exit handlers, so the
        // child does not tidy up after itself.
        auto* channel = new CArmChannelServer;
        ::_exit(channel->Open() == 0 ? 0 : 1);  // never closed: socket and lock files stay behind
    }
    int status = 0;
    // Reaping the child first makes certain that the holder is dead; were it still running, the
    // start below could rightly be refused.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(engine.Run(engine.StandardArgs()), 0);
}

TEST(EngineStart, PropertyFileCarriesOverToTheNextRun) {
    EngineProcess engine;
    ASSERT_EQ(engine.Run(engine.StandardArgs()), 0);
    const std::map<std::string, std::string> firstStart = {
        {"AgentVersion", "5.2"},
        {"IPCAppToEngSize", "250"},
        {"IPCEngToAppSize", "500"},
        {"TransactionIDCacheSize", "100000"},
        {"TransactionIDCacheRemoveCount", "100"},
        {"PolicyCacheSize", "100000"},
        {"PolicyCacheRemoveCount", "100"},
        {"EdgeCacheSize", "100000"},
        {"EdgeCacheRemoveCount", "1000"},
        {"MaxAggregators", "1000000"},
        {"MaxAggregatorsRemoveCount", "10"},
        {"InstanceSequenceCacheSize", "100000"},
        {"InstanceSequenceCacheRemoveCount", "1"},
        {"ARM4StartedTransactionCacheSize", "100000"},
        {"ARM4StartedTransactionRemoveCount", "1"},
        {"SaveTransStringsLevel", "0"},
        {"UploadStaggerInterval", "0"},
    };
    for (const auto& [key, value] : firstStart) EXPECT_EQ(Internal(engine, key.c_str()), value) << key;
    struct stat st {};
    ASSERT_EQ(::stat(engine.PropertyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // An older agent's file: the version keys are brought up to date, the
    // queue sizes are the operator's.
    EngineProcess::WriteFile(engine.PropertyFile(),
                             "[ENGINE::INTERNALS]\nAgentVersion=5.1\nAgentBuildNumber=20000\n"
                             "IPCAppToEngSize=1000\nIPCEngToAppSize=800\nPolicyCacheSize=-1\n"
                             "SaveTransStringsLevel=4\n");
    // The same engine object reads the file just written. 5.1 and 20000 must turn into 5.2 and
    // 20630, while 1000 and 800 stay although the defaults are 250 and 500.
    ASSERT_EQ(engine.Run(engine.StandardArgs()), 0);
    EXPECT_EQ(Internal(engine, "AgentVersion"), "5.2");
    EXPECT_EQ(Internal(engine, "AgentBuildNumber"), "20630");
    EXPECT_EQ(Internal(engine, "IPCAppToEngSize"), "1000");
    EXPECT_EQ(Internal(engine, "IPCEngToAppSize"), "800");
    // A -1 is accepted for this key and left as written, unlike EdgeCacheSize=-1, which refuses
    // the start in setting_checks_test.cpp.
    EXPECT_EQ(Internal(engine, "PolicyCacheSize"), "-1");
    // The rewritten file has no such key, so the default is filled in beside the values that were
    // kept.
    EXPECT_EQ(Internal(engine, "TransactionIDCacheSize"), "100000");
    EXPECT_NE(EngineProcess::ReadFile(engine.TraceFile()).find("Running with SaveTransStringsLevel of [4]."),
              std::string::npos);
}

TEST(EngineStart, TransactionStringLevelFromTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        const char* stored;
        const char* logged;  // the level line, or null for none
    } cases[] = {
        {{"STSL=3"}, "3", "Running with SaveTransStringsLevel of [3]."},
        {{"STSL=2", "STSL=5"}, "5", "Running with SaveTransStringsLevel of [5]."},  // the later one wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        EngineProcess engine;
        std::vector<std::string> args = engine.StandardArgs();
        // The case's arguments go last, so that they win over an equal key among the standard
        // ones.
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(engine.Run(args), 0);
        // The level does not only hold for the run: it is stored in the property file, so STSL=2
        // followed by STSL=5 leaves 5 there.
        EXPECT_EQ(Internal(engine, "SaveTransStringsLevel"), c.stored);
        const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
        if (c.logged) EXPECT_NE(trace.find(c.logged), std::string::npos) << trace;
        else EXPECT_EQ(trace.find("Running with SaveTransStringsLevel"), std::string::npos) << trace;
    }
}
