// The engine's IPC directory and files against another local user: a
// directory others may write, a planted lock or socket file or link is
// refused with a message naming it and its owner, never "another engine";
// stale files of the engine's own user are taken over; nothing outside the
// engine's files changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/ArmTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultEngine.h"

namespace {

constexpr uid_t kNobody = 65534;
// An exit status keeps only the low 8 bits of the code: -1253 + 5 * 256 = 27, so a refusing engine
// is seen to exit with 27.
constexpr int kForeignExit = -1253 & 0xff;

// Uses lstat, so a link at path reports its own mode and not its target's. A missing path gives 0,
// which matches none of the modes expected below.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs what as nobody in a child; true when it exited 0.
bool AsNobody(const std::function<bool()>& what)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the uid is dropped, the process may no longer change its gid.
        // Leaving through _exit keeps the child from running the test program's exit handlers or
        // flushing its copied stdio buffers.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(90);
        ::_exit(what() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One case of the table. A null plant leaves the directory empty, so its mode or owner alone
// decides the outcome.
struct TPlant {
    const char* what;
    mode_t dirMode;
    uid_t dirOwner;
    // Plants in the directory (as whoever it likes); may leave a process holding a lock.
    std::function<void(const std::string& socket, pid_t* holder)> plant;
    int exitStatus;         // 0: the engine starts
    // Read only when exitStatus is not 0, so the row that starts may leave it null.
    const char* named;      // a text the refusal must name
};

class IpcFiles : public testing::Test {
protected:
    void SetUp() override
    {
        engine.UseInThisProcess();
        UseQuietLogging(engine);
        engine.CaptureStderr();
        // nobody needs search permission on each parent directory to reach the IPC directory and
        // plant there.
        ASSERT_EQ(::chmod(engine.Dir().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(engine.SysRoot().c_str(), 0755), 0);
        ::mkdir((engine.SysRoot() + "/var").c_str(), 0755);
        ::mkdir(engine.IPCDir().c_str(), 0755);
        socket = engine.IPCDir() + "/controls_ae.sock." + engine.Prefix();
        // A file of root's outside the engine's: no planted link may change it.
        outside = engine.Dir() + "/precious";
        EngineProcess::WriteFile(outside, "root's");
        ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
    }
    void TearDown() override
    {
        // The guard matters: kill with -1 would signal every process the caller may signal. A
        // holder is still set here when an assertion left the loop early.
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }

    EngineProcess engine;
    std::string socket;
    std::string outside;
    pid_t holder = -1;
};

// A child of nobody's that holds a lock on its own file at path until killed.
pid_t HoldLockAsNobody(const std::string& path)
{
    // The pipe tells the parent when the lock is really held. The child writes only after flock
    // succeeded, and the parent closes its own write end, so a child that fails early gives end of
    // file instead of a hang.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(90);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(91);
        [[maybe_unused]] ssize_t n = ::write(ready[1], "1", 1);
        // The lock lasts as long as the descriptor is open, so the child stays alive until it is
        // killed.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    const ssize_t n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    return n == 1 ? pid : -1;
}

// Binding creates the socket file, and closing the descriptor or ending the process does not
// remove it. Nothing listens on it, so a connect is refused.
bool BindSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

TEST_F(IpcFiles, ForeignDirectoriesAndFilesAreRefusedOwnStaleOnesTakenOver)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string target = outside;
    // The sticky rows use 01777 so that nobody can create files there while the refusal has to
    // come from the planted file; plain 0777 is refused for the directory itself.
    const TPlant rows[] = {
        {"a directory every user may write", 0777, 0, nullptr, kForeignExit, "is writable by other users"},
        {"a directory of another user", 0755, kNobody, nullptr, kForeignExit, "owned by uid 65534"},
        {"a held lock file of another user (sticky directory)", 01777, 0,
         [](const std::string& s, pid_t* h) { *h = HoldLockAsNobody(s + ".lock"); }, kForeignExit,
         ".lock is owned by uid 65534"},
        {"a socket file of another user (sticky directory)", 01777, 0,
         [](const std::string& s, pid_t*) { ASSERT_TRUE(AsNobody([&] { return BindSocket(s); })); }, kForeignExit,
         "socket file"},
        {"a plain file of another user at the socket path", 01777, 0,
         [](const std::string& s, pid_t*) {
             ASSERT_TRUE(AsNobody([&] { return ::open(s.c_str(), O_CREAT | O_WRONLY, 0666) >= 0; }));
         },
         kForeignExit, "owned by uid 65534"},
        {"a link of another user at the lock path to root's file", 01777, 0,
         [target](const std::string& s, pid_t*) {
             ASSERT_TRUE(AsNobody([&] { return ::symlink(target.c_str(), (s + ".lock").c_str()) == 0; }));
         },
         kForeignExit, "symbolic link"},
        {"a link of another user at the socket path to root's file", 01777, 0,
         [target](const std::string& s, pid_t*) {
             ASSERT_TRUE(AsNobody([&] { return ::symlink(target.c_str(), s.c_str()) == 0; }));
         },
         kForeignExit, "socket file"},
        {"stale lock and socket files of the engine's user", 0755, 0,
         [](const std::string& s, pid_t*) {
             ASSERT_TRUE(BindSocket(s));
             // The file is created but never locked, which is what makes it stale, unlike the one
             // HoldLockAsNobody keeps.
             ASSERT_GE(::open((s + ".lock").c_str(), O_CREAT | O_RDWR, 0600), 0);
         },
         0, nullptr},
    };
    for (const TPlant& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what the previous row left at both paths; an absent file is no error here.
        for (const char* leftover : {"", ".lock"}) ::unlink((socket + leftover).c_str());
        ASSERT_EQ(::chown(engine.IPCDir().c_str(), row.dirOwner, 0), 0);
        ASSERT_EQ(::chmod(engine.IPCDir().c_str(), row.dirMode), 0);
        // Planting follows the chown and chmod, since nobody can create files only once the
        // directory is open to it.
        if (row.plant) row.plant(socket, &holder);
        if (row.exitStatus != 0) {
            EXPECT_EQ(engine.Run(engine.StandardArgs()), row.exitStatus);
            const std::string said = engine.Stderr();
            EXPECT_NE(said.find(row.named), std::string::npos) << said;
            // A lock held by nobody could pass for a running engine's, so the message must not say
            // so.
            EXPECT_EQ(said.find("another engine"), std::string::npos) << said;
        } else {
            ASSERT_TRUE(engine.Start(engine.StandardArgs()));
            ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
            // The stale socket file's mode came from the umask, for example 0755 under 022, so
            // 0666 shows that the engine put its own in place.
            EXPECT_EQ(ModeOf(socket), 0666u);
            ArmTestClient client;
            EXPECT_TRUE(client.Open(10000));
            EXPECT_TRUE(client.Ping());
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
        // Checked after each row: an engine running as root that followed a planted link could
        // change this file's mode or content.
        EXPECT_EQ(ModeOf(outside), 0600u);
        EXPECT_EQ(EngineProcess::ReadFile(outside), "root's");
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
            // Keeps TearDown from signalling a pid that is already reaped and may be reused.
            holder = -1;
        }
    }
}
