/*
 * Runs CzelLog::InitLibLog against a temporary directory tree and checks where messages end up.
 * Set-up asks two registered callbacks for the engine root and the component mask, reads
 * respengine-logging.properties from the config directory beside that root, and takes the trace
 * directory from the common log search. While it is in force messages go to trace-respengine.log;
 * before it they go to the engine log opened by VAKTLogInit. The callbacks read two globals, so a
 * test changes these first and then calls InitLibLog. Trace files are read after DeinitLibLog.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "util/log/CommonLogDir.h"
#include "util/log/CzelLog.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "tests/Core/ARM/util/log/LogTestDir.h"

namespace {

// The callbacks have no context argument, so the values they return are kept in globals, which
// SetUp resets for each test.
std::string g_root;
long g_components = VAKT_COMP_ENGINEMAIN;

long TestRootDir(char* buffer, int size)
{
    // The NUL counts too: a root of 20 characters needs a size of 21. The error leaves the buffer
    // alone, and the caller can ask again with a larger one.
    if (static_cast<size_t>(size) < g_root.size() + 1) {
        return -1242;
    }
    memcpy(buffer, g_root.c_str(), g_root.size() + 1);
    return 0;
}

long TestComponents()
{
    return g_components;
}

bool IsDir(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A null level leaves the respengine.level line out, which makes the case without a configured
// level.
std::string ToolkitConfig(const char* level)
{
    std::string text = "respengine.className=plx_basiclogger\n"
                       "respengine.listenerNames=file\n"
                       "file.className=plx_filehandler\n";
    if (level != nullptr) {
        text += std::string("respengine.level=") + level + "\n";
    }
    return text;
}

// A system root, an engine directory with its logging properties beside
// it, and a common log directory named by the common logging properties.
class CzelLogSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs on the test's own thread, because the thread that initialises the library becomes
        // "Main Thread", the name expected in the trace.
        CzelThreadLibrary::EnsureInitialized();
        VSysRoot = VDir.file("sys");
        setenv("VAKT_SYSROOT", VSysRoot.c_str(), 1);
        unsetenv("ARM_AGENT_PREFIX");
        std::filesystem::create_directories(VSysRoot + "/etc/norvale/kestrana/common/cfg");
        WriteWhole(VSysRoot + LOG_PROPS_FS, "kestrana_common_dir=" + VDir.file("common") + "\n");
        std::filesystem::create_directories(VDir.file("opt/a/config"));
        WriteProperties("DEBUG_MAX");
        // The root itself has not been created, just the config directory beside it; set-up makes
        // the directories it needs below the root, such as qvd.
        g_root = VDir.file("opt/a/engine");
        g_components = VAKT_COMP_ENGINEMAIN;
        CzelLog::SetEngineSettings(TestRootDir, TestComponents);
        VEngineLog = VDir.file("vakt_engine.log");
        ASSERT_EQ(0, VAKTLogInit(VEngineLog.c_str(), 5000000, 3, 127));
    }

    void TearDown() override
    {
        // Routing ends before the callbacks and the engine log behind it are taken away.
        CzelLog::DeinitLibLog();
        CzelLog::SetEngineSettings(nullptr, nullptr);
        VAKTLogDeinit();
        unsetenv("VAKT_SYSROOT");
        unsetenv("ARM_AGENT_PREFIX");
    }

    void WriteProperties(const char* level)
    {
        WriteWhole(VDir.file("opt/a/config/respengine-logging.properties"), ToolkitConfig(level));
    }

    std::string TraceFile() const { return VDir.file("common/KQX/logs/trace-respengine.log"); }

    LogTestDir VDir;
    std::string VSysRoot;
    std::string VEngineLog;
};

TEST_F(CzelLogSetupTest, RoutesMessagesIntoTheToolkitTraceFile)
{
    CzelLog::LogMsg(1, 1, "%s", "before set-up");
    EXPECT_EQ(0, CzelLog::InitLibLog());
    EXPECT_EQ(1, LogInfo()->routed);
    EXPECT_EQ(1, LogInfo()->initialised);
    EXPECT_EQ(nullptr, LogInfo()->logPath);
    EXPECT_EQ(VAKT_LOG_MAX, LogInfo()->level);
    EXPECT_EQ(VAKT_COMP_ENGINEMAIN, LogInfo()->componentMask);
    // The percent signs come from an argument, so they must reach the trace as they are and not be
    // formatted a second time.
    CzelLog::LogMsg(1, 1, "after %s", "set-up 100%d %s");
    CzelLog::LogMsg(256, 1, "component not enabled");
    CzelLog::DeinitLibLog();
    EXPECT_EQ(0, LogInfo()->routed);

    std::string engine = ReadWhole(VEngineLog);
    EXPECT_NE(std::string::npos, engine.find("] - before set-up"));
    EXPECT_EQ(std::string::npos, engine.find("after"));
    std::string trace = ReadWhole(TraceFile());
    EXPECT_NE(std::string::npos, trace.find(" - [Main Thread   ] - after set-up 100%d %s"))
        << trace;
    EXPECT_EQ(std::string::npos, trace.find("before set-up"));
    EXPECT_EQ(std::string::npos, trace.find("not enabled"));
    EXPECT_TRUE(IsDir(VDir.file("opt/a/engine/qvd")));
}

TEST_F(CzelLogSetupTest, ComponentMaskComesFromTheEngineSettings)
{
    // The mask becomes 2 alone, so the COMMAND message with mask 1 is dropped, although the
    // fixture's usual mask of 127 would let it through.
    g_components = VAKT_COMP_ARMSERVER;
    ASSERT_EQ(0, CzelLog::InitLibLog());
    EXPECT_EQ(VAKT_COMP_ARMSERVER, LogInfo()->componentMask);
    CzelLog::LogMsg(VAKT_COMP_COMMAND, 1, "command line");
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, 1, "server line");
    CzelLog::DeinitLibLog();
    std::string trace = ReadWhole(TraceFile());
    EXPECT_EQ(std::string::npos, trace.find("command line"));
    EXPECT_NE(std::string::npos, trace.find("server line"));
}

TEST_F(CzelLogSetupTest, EngineLevelFollowsTheToolkitLoggerLevel)
{
    // The toolkit's level names map onto the engine's thresholds 0 to 3. INFO, ERROR and an absent
    // level all end at 1, and OFF gives 0.
    struct Case {
        const char* level;
        int engineLevel;
    } cases[] = {
        {"DEBUG_MAX", 3}, {"DEBUG_MID", 2}, {"DEBUG_MIN", 1}, {"INFO", 1},
        {"ERROR", 1},     {"OFF", 0},       {nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level != nullptr ? c.level : "no level");
        WriteProperties(c.level);
        ASSERT_EQ(0, CzelLog::InitLibLog());
        EXPECT_EQ(c.engineLevel, LogInfo()->level);
        CzelLog::DeinitLibLog();
    }
}

TEST_F(CzelLogSetupTest, PropertiesFileIsFoundBesideTheEngineDirectory)
{
    for (const char* suffix : {"", "/"}) {
        g_root = VDir.file("opt/a/engine") + suffix;
        EXPECT_EQ(0, CzelLog::InitLibLog()) << suffix;
        CzelLog::DeinitLibLog();
    }
    // A root longer than the first buffer: the query is repeated with more room.
    std::string deep = VDir.file("opt/a/") + std::string(1500, 'd');
    // Just opt/a is created here: a single name of 1500 characters is beyond what common Linux
    // file systems accept. The config directory is still found, since cutting the last part off
    // the root leads to opt/a.
    std::filesystem::create_directories(deep.substr(0, deep.rfind('/')));
    g_root = deep;
    EXPECT_EQ(0, CzelLog::InitLibLog());
    CzelLog::DeinitLibLog();
}

// A set-up that cannot serve the trace is not taken: the caller hears why,
// and one taken before stays in force.
TEST_F(CzelLogSetupTest, AnUnusableSetUpIsRefusedAndTheOneInForceStays)
{
    g_root = VDir.file("opt/b/engine");
    EXPECT_EQ(CzelLog::kSetupUnusable, CzelLog::InitLibLog());
    EXPECT_NE(std::string::npos, CzelLog::SetupProblem().find("cannot read the logging set-up " +
                                                                VDir.file("opt/b/config/respengine-logging.properties")))
        << CzelLog::SetupProblem();
    EXPECT_EQ(0, LogInfo()->routed);

    g_root = VDir.file("opt/a/engine");
    ASSERT_EQ(0, CzelLog::InitLibLog());
    const std::string file = VDir.file("opt/a/config/respengine-logging.properties");
    WriteWhole(file, "respengine.className=plx_basiclogger\nrespengine.listenerNames=file\nrespengine.level=LOUD\n"
                     "file.className=plx_filehandler\n");
    // The level LOUD is refused while the first set-up is active. That set-up has to survive the
    // attempt, and the reason goes into the trace as well as into SetupProblem.
    EXPECT_EQ(CzelLog::kSetupUnusable, CzelLog::InitLibLog());
    EXPECT_NE(std::string::npos, CzelLog::SetupProblem().find("respengine.level=LOUD")) << CzelLog::SetupProblem();
    CzelLog::LogMsg(1, 1, "still traced");
    CzelLog::DeinitLibLog();
    const std::string trace = ReadWhole(TraceFile());
    EXPECT_NE(std::string::npos, trace.find("respengine.level=LOUD")) << trace;
    EXPECT_NE(std::string::npos, trace.find("still traced")) << trace;
}

TEST_F(CzelLogSetupTest, AgentPrefixGivesItsOwnTraceDirectory)
{
    setenv("ARM_AGENT_PREFIX", "agent2", 1);
    ASSERT_EQ(0, CzelLog::InitLibLog());
    CzelLog::LogMsg(1, 1, "agent line");
    CzelLog::DeinitLibLog();
    EXPECT_TRUE(IsDir(VDir.file("common/KQX/logs/agent2")));
    EXPECT_NE(std::string::npos,
              ReadWhole(VDir.file("common/KQX/logs/agent2/trace-respengine.log")).find("agent line"));
    EXPECT_NE(0, access(TraceFile().c_str(), F_OK));
}

TEST_F(CzelLogSetupTest, DefaultLogDirectoryLiesUnderTheSystemRoot)
{
    // Without the common properties file the search falls back to the default directory, to which
    // the prefix is added just the same.
    unlink((VSysRoot + LOG_PROPS_FS).c_str());
    setenv("ARM_AGENT_PREFIX", "agent2", 1);
    ASSERT_EQ(0, CzelLog::InitLibLog());
    CzelLog::LogMsg(1, 1, "default line");
    CzelLog::DeinitLibLog();
    std::string dir = VSysRoot + DEFAULT_LOGFILE_DIR + "agent2";
    EXPECT_TRUE(IsDir(dir));
    EXPECT_NE(std::string::npos, ReadWhole(dir + "/trace-respengine.log").find("default line"));
}

// Set-up repeated while other threads log: nothing crashes and every line
// that arrives is whole.
TEST_F(CzelLogSetupTest, RepeatedSetUpWhileThreadsLog)
{
    ASSERT_EQ(0, CzelLog::InitLibLog());
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&stop, &logged, i] {
            int n = 0;
            // A writer sends at least 50 messages even if stop is set early, and otherwise goes on
            // until the repeated set-ups are over.
            while (!stop.load() || n < 50) {
                CzelLog::LogMsg(1, 1, "writer %d message %d end", i, n++);
                ++logged;
            }
        });
    }
    // The set-up is repeated only while the writers are under way.
    while (logged.load() < 40) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 20; ++i) {
        CzelLog::SetStatus();
    }
    stop = true;
    // The writers are joined before the trace is shut down, so no message is under way when the
    // file is read.
    for (std::thread& t : writers) t.join();
    CzelLog::DeinitLibLog();
    int whole = 0;
    for (const std::string& l : ReadLines(TraceFile())) {
        size_t at = l.find("] - writer");
        if (at == std::string::npos) continue;
        int w = -1, n = -1, end = 0;
        // %n stores the number of characters consumed but does not count towards the result of 2.
        // If end differs from the rest of the line's length, other text was mixed in.
        EXPECT_EQ(2, sscanf(l.c_str() + at, "] - writer %d message %d end%n", &w, &n, &end)) << l;
        EXPECT_EQ(l.size() - at, static_cast<size_t>(end)) << l;
        ++whole;
    }
    EXPECT_GT(whole, 0);
}

}  // namespace
