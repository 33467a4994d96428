/*
 * Calls single steps of the engine's start inside the test process, without running an engine, and
 * checks files, permissions and settings directly. The steps work on process-wide state, namely
 * environment variables, the umask and the CEUInfo settings, so what one test leaves there can be
 * seen by the next. SysRoot or ModelTestDir gives a test its own directory tree and must exist
 * before the step that looks there. Parse builds the argument list for ParseParameters, and the
 * results are mostly read back through CEUInfo.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "engine/settings/CEUInfo.h"
#include "engine/lifecycle/CEngineParts.h"
#include "util/classlib/IPC/CIPCUtils.h"
#include "util/classlib/Utility/CUUID.h"
#include "engine/lifecycle/EngineStartup.h"
#include "engine/commands/TCLIMessage.h"

namespace {

// A private system root for the IPC directory, restored afterwards.
class SysRoot {
public:
    // mkdtemp writes the final name into its argument, hence the local array. The old value is
    // copied before setenv, since the pointer from getenv need not stay valid after it.
    SysRoot() {
        char templ[] = "/tmp/vakt-sysroot-XXXXXX";
        dir = ::mkdtemp(templ);
        ::mkdir((dir + "/var").c_str(), 0755);
        const char* old = std::getenv("VAKT_SYSROOT");
        had = old != nullptr;
        if (had) saved = old;
        ::setenv("VAKT_SYSROOT", dir.c_str(), 1);
    }
    // An unset variable is not the same as an empty one, so it is removed again rather than set to
    // an empty text.
    ~SysRoot() {
        if (had) ::setenv("VAKT_SYSROOT", saved.c_str(), 1);
        else ::unsetenv("VAKT_SYSROOT");
        (void)!std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string IPCDir() const { return dir + "/var/vakt"; }
    std::string dir;

private:
    bool had = false;
    std::string saved;
};

// Zero stands for a path that stat cannot reach. The mask 07777 keeps the sticky bit, without
// which 01777 would read as 0777.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

long Parse(std::vector<std::string> args, char* text = nullptr, int size = 0) {
    // Kept alive: ICU_DATA= arguments stay in the environment.
    static std::vector<std::vector<std::string>> kept;
    args.insert(args.begin(), "respengine");
    kept.push_back(args);
    std::vector<char*> argv;
    // The pointers lead into the strings held by kept. When kept grows, its inner vectors are
    // moved but their strings stay where they are, so pointers from earlier calls hold too.
    for (std::string& a : kept.back()) argv.push_back(a.data());
    return ParseParameters(static_cast<int>(argv.size()), argv.data(), text, size);
}

}  // namespace

// Missing bits are added and none is taken away: 0700 becomes 0755, while 0775 and 01777 stay as
// they are.
TEST(StartupSteps, IPCDirectoryGetsAtLeast0755) {
    struct Case {
        int existing;  // -1: missing
        mode_t after;
    } cases[] = {{-1, 0755}, {0700, 0755}, {0775, 0775}, {01777, 01777}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        SysRoot root;
        if (c.existing >= 0) {
            ASSERT_EQ(::mkdir(root.IPCDir().c_str(), 0700), 0);
            ASSERT_EQ(::chmod(root.IPCDir().c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        const mode_t old = ::umask(077);  // creation alone would leave 0700
        prepIPC();
        ::umask(old);
        EXPECT_EQ(ModeOf(root.IPCDir()), c.after);
    }
}

TEST(StartupSteps, DataDirectoryAndEngineSection) {
    ModelTestDir dir;
    ::rmdir((dir.Root() + "/Zmr/.Dat").c_str());
    ::rmdir((dir.Root() + "/Zmr").c_str());
    EnsureDatDirExists();
    EXPECT_NE(ModeOf(dir.Root() + "/Zmr/.Dat"), 0u);

    // Some keys are given and others left out, to show both paths: TransactionIDCacheSize=7 is
    // taken, while the absent TransactionIDCacheRemoveCount reads as its default, 100.
    ModelTestDir::Write(dir.PropertyFile(),
                        "[ENGINE::INTERNALS]\nAgentVersion=5.2\nAgentBuildNumber=20630\n"
                        "TransactionIDCacheSize=7\nMaxAggregators=-5\nUploadStaggerInterval=30\n"
                        "ARM4StartedTransactionRemoveCount=2.9\n");
    EXPECT_EQ(LoadEngineInternals(""), 0);
    EXPECT_EQ(CEUInfo::GetTransClassCacheSize(), 7);
    EXPECT_EQ(CEUInfo::GetTransClassCacheRemoveCount(), 100);
    EXPECT_EQ(CEUInfo::GetAggregatorsSize(), 1000000);  // -5 refused
    EXPECT_EQ(CEUInfo::getUploadStaggerInterval(), 30);
    // The 2.9 in the file is cut to 2, not rounded to 3.
    EXPECT_EQ(CEUInfo::GetMaxStartedQueueRemoveCount(), 2);
    EXPECT_EQ(CEUInfo::GetEdgeListCacheRemoveCount(), 1000);
    EXPECT_EQ(CEUInfo::GetInstanceSequenceRemoveCount(), 1);
    EXPECT_EQ(CEUInfo::getSaveTransStringsLevel(), 0);
}

// A start writes the defaults its settings file lacks in one edit, flushed
// once (a first start wrote and flushed it once a key); a start that finds
// them all writes nothing.
TEST(StartupSteps, AStartWritesTheSettingsFileAtMostOnce) {
    ModelTestDir dir;
    ::unlink(dir.PropertyFile().c_str());
    const std::string folder = dir.PropertyFile().substr(0, dir.PropertyFile().rfind('/'));
    // The order matters: the second round must find the file that the first one wrote.
    for (const int expected : {1, 0}) {
        SCOPED_TRACE(expected == 1 ? "first start" : "a later start");
        // Each write replaces the file by a rename into its folder.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The folder is watched rather than the file, because a rename puts a new file under the
        // name. A change made in place would not be counted.
        ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);
        // The watch stands before these three steps run, and their writes are added up, so two of
        // them writing would give 2.
        EngineLogComponents();
        EXPECT_EQ(LoadEngineInternals(""), 0);
        EXPECT_EQ(CEngineParts::Get().WriteParameterDefaults(), 0);
        int replaced = 0;
        alignas(inotify_event) char events[4096];
        // The descriptor is non-blocking, so once the queue is empty read returns -1 and the loop
        // ends instead of waiting.
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
            for (char* p = events; p < events + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0 && std::string(e->name) == "vakt_ep.cfg") ++replaced;
                p += sizeof(inotify_event) + e->len;
            }
        }
        ::close(watch);
        EXPECT_EQ(replaced, expected);
    }
    EXPECT_EQ(CEUInfo::GetAggregatorsSize(), 1000000);
}

TEST(StartupSteps, ParametersReachTheSettings) {
    char stsl[kSaveTransStringsTextSize] = "old";
    ASSERT_EQ(Parse({"HN=first", "RD=/opt/agent", "MS=0123456789abcdef0123456789ABCDEF",
                     "MA=FEDCBA9876543210FEDCBA9876543210", "HN=second", "PN=8080", "NOINSTPERSIST",
                     "STSL=" + std::string(20, '7')},
                    stsl, sizeof stsl),
              0);
    char buf[64];
    ASSERT_EQ(CEUInfo::GetEndPoint(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "second");
    ASSERT_EQ(CEUInfo::GetQdfDir(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/opt/agent/");
    EXPECT_EQ(CEUInfo::GetMonitoringEnginePort(), 8080);
    EXPECT_EQ(*CEUInfo::GetManagementServerUUID(), CUUID("0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_TRUE(CEUInfo::getPersistAgg());
    EXPECT_FALSE(CEUInfo::getPersistInst());
    // Twenty digits come back as sixteen: an over-long level is cut to the buffer here, and the
    // parse still succeeds.
    EXPECT_EQ(std::string(stsl), std::string(16, '7'));

    // Ports that are none: no listener.
    for (const char* port : {"PN=abc", "PN=70000", "PN=-1", "PN=0"}) {
        // The 1 makes the reset visible, as an untouched port would still read 1. The parse
        // reports a missing parameter, yet the port argument has been dealt with by then.
        CEUInfo::SetMonitoringEnginePort(1);
        EXPECT_EQ(Parse({port}), ENGINE_MISSING_PARAMETER);
        EXPECT_EQ(CEUInfo::GetMonitoringEnginePort(), 0) << port;
    }
    // A small buffer gets a cut, terminated text.
    char small[4] = {'x', 'x', 'x', 'x'};
    Parse({"STSL=123456"}, small, sizeof small);
    EXPECT_STREQ(small, "123");
    // Settings before a bad argument stay stored.
    EXPECT_EQ(Parse({"HN=kept", "hn=lower", "HN=never"}), ENGINE_UNKNOWN_PARAMETER);
    ASSERT_EQ(CEUInfo::GetEndPoint(buf, sizeof buf), 0);
    // Keywords are case-sensitive: hn=lower ends the parse, so HN=never is not stored.
    EXPECT_STREQ(buf, "kept");
    ::setenv("ICU_DATA", "before", 1);
    Parse({"ICU_DATA=/usr/share/icu-test"});
    EXPECT_STREQ(std::getenv("ICU_DATA"), "/usr/share/icu-test");
    // CEUInfo keeps these values beyond the test, so they are reset for the tests that follow.
    CEUInfo::SetQdfDir(nullptr);
    CEUInfo::SetEndPoint(nullptr);
    CEUInfo::setPersistInst(true);
}

// A second start names the running engine's root from the file it left in
// the IPC directory; whatever else stands there under that name is passed
// over at once, never waited on (a fifo would hold the start for good).
TEST(StartupSteps, RunningEngineNamesOnlyARootFileThatIsARegularFile) {
    struct Case {
        const char* what;
        std::function<void(const std::string& name)> place;
        std::string text;
    };
    const auto write = [](const std::string& path, const std::string& bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    };
    const std::vector<Case> cases = {
        {"the engine's file", [&](const std::string& n) { write(n, "/srv/vakt/root\n"); }, " (root /srv/vakt/root)"},
        {"a file not written whole", [&](const std::string& n) { write(n, "/srv/vakt/ro"); }, ""},
        {"a fifo", [](const std::string& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }, ""},
        {"a directory", [](const std::string& n) { ASSERT_EQ(::mkdir(n.c_str(), 0700), 0); }, ""},
        {"a symbolic link to a root file",
         [&](const std::string& n) {
             // The target is a complete root file, so an empty answer shows that the link itself
             // is passed over, whatever it leads to.
             write(n + ".target", "/srv/vakt/root\n");
             ASSERT_EQ(::symlink((n + ".target").c_str(), n.c_str()), 0);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SysRoot root;
        ASSERT_EQ(::mkdir(root.IPCDir().c_str(), 0755), 0);
        char name[1024];
        CIPCUtils::createIPCName(CLI_ROOT_FILE_NAME, "", sizeof name, name);
        c.place(name);
        // The read gets a thread of its own, so that a wait on the fifo can be noticed and ended
        // from here.
        auto text = std::async(std::launch::async, [] { return RunningEngineText(); });
        if (text.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Lets the reader go, so the case fails rather than hangs.
            const int fd = ::open(name, O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing succeeds on a fifo only when a reader has it open,
            // and it releases a reader stuck in its own open. Closing then gives that reader an
            // end of file, so get() below can return.
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << "the start waits on the root file";
        }
        EXPECT_EQ(text.get(), c.text);
    }
}
