// Files, paths, processes, threads and the system functions of the
// portability layer, each case in its own temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "plxlog/src/util/CxChars.h"
#include "plxlog/src/util/CxFile.h"
#include "plxlog/src/util/CxFilePath.h"
#include "plxlog/src/util/CxMutex.h"
#include "plxlog/src/util/CxProcess.h"
#include "plxlog/src/util/CxSystem.h"
#include "plxlog/src/util/CxThread.h"

namespace {

// Runs the portability layer against the real operating system: files, paths, child processes,
// threads, mutexes, the clock and the host name. File and path cases use a fixture that makes a
// fresh directory under /tmp before each test and removes it afterwards, so names built with
// path() do not collide between cases. Handle-based calls report through a CxStatus, which ok()
// reduces to yes or no, while the path functions that touch the disk return an errno number with 0
// for success. Failure cases often preset their outputs with stale values, so a passing check
// shows that the call itself reset them.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/cxlayer-XXXXXX";
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and dir_ can only be taken afterwards. A fatal failure here keeps the test body from
        // running.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
    std::string dir_;
};

bool ok(CxStatus s) { return s.kind == CX_STATUS_OK && s.errnum == 0; }

using CxFileTest = TempDir;

TEST_F(CxFileTest, WriteReadSizeAndClose) {
    CxFile fd = -1;
    std::string name = path("a.log");
    // No permission argument goes with O_CREAT, so the layer chooses the mode itself; the stat
    // check below pins it to 0600.
    ASSERT_TRUE(ok(CxFileOpen(&fd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT)));
    size_t n = 0;
    ASSERT_TRUE(ok(CxFileWrite(fd, "hello", 5, &n)));
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(ok(CxFileFlush(fd)));
    uint64_t size = 0;
    EXPECT_TRUE(ok(CxFileGetSize(fd, &size)));
    EXPECT_EQ(size, 5u);
    // Close takes the address of the handle so that it can set it back to -1, and a closed
    // descriptor number is not used again by mistake.
    EXPECT_TRUE(ok(CxFileClose(&fd)));
    EXPECT_EQ(fd, -1);
    struct stat sb;
    ASSERT_EQ(stat(name.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);  // created files are private

    ASSERT_TRUE(ok(CxFileOpen(&fd, name.c_str(), O_RDONLY)));
    char buf[16] = {0};
    ASSERT_TRUE(ok(CxFileRead(fd, buf, sizeof buf, &n)));
    // The file holds 5 bytes and the buffer 16, so only n tells how much of the buffer is file
    // content.
    EXPECT_EQ(std::string(buf, n), "hello");
    EXPECT_TRUE(ok(CxFileClose(&fd)));
    CxStatus st = CxFileClose(nullptr);
    EXPECT_EQ(st.kind, CX_STATUS_POSIX);
    EXPECT_EQ(st.errnum, EINVAL);
}

TEST_F(CxFileTest, BackslashNamesOpenTheForwardSlashFile) {
    std::string fwd = path("sub.txt");
    std::string back = fwd;
    // Directory separators change too, so the whole path is one backslash name. POSIX treats a
    // backslash as an ordinary character, so without the layer's translation the second open would
    // look for a single odd name in the current directory.
    for (char& c : back)
        if (c == '/') c = '\\';
    CxFile fd = -1;
    ASSERT_TRUE(ok(CxFileOpen(&fd, fwd.c_str(), O_WRONLY | O_CREAT | O_TRUNC)));
    CxFileClose(&fd);
    ASSERT_TRUE(ok(CxFileOpen(&fd, back.c_str(), O_RDONLY)));
    CxFileClose(&fd);
}

TEST_F(CxFileTest, NamedOperations) {
    std::string a = path("one");
    std::string b = path("two");
    CxFile fd = -1;
    ASSERT_TRUE(ok(CxFileOpen(&fd, a.c_str(), O_RDWR | O_CREAT)));
    size_t n;
    CxFileWrite(fd, "12345678", 8, &n);
    CxFileClose(&fd);
    uint64_t size = 0;
    EXPECT_TRUE(ok(CxFileNameGetSize(a.c_str(), &size)));
    EXPECT_EQ(size, 8u);
    CxFileInfo info{};
    ASSERT_TRUE(ok(CxFileNameGetInfo(&info, a.c_str())));
    EXPECT_EQ(info.size, 8u);
    // The time is in seconds since the epoch, and a minute of slack covers a file system clock
    // that lags behind.
    EXPECT_GE(info.modifyTime, std::time(nullptr) - 60);
    EXPECT_TRUE(ok(CxFileNameRename(a.c_str(), b.c_str())));
    // The old name has to be gone after the rename, which tells a move from a copy.
    CxStatus missing = CxFileNameGetSize(a.c_str(), &size);
    EXPECT_EQ(missing.kind, CX_STATUS_POSIX);
    EXPECT_EQ(missing.errnum, ENOENT);
    EXPECT_TRUE(ok(CxFileNameRemove(b.c_str())));
    EXPECT_EQ(CxFileNameRemove(b.c_str()).errnum, ENOENT);
    // unlink on an empty name would give ENOENT, so EINVAL shows that the layer rejects it before
    // the system call.
    EXPECT_EQ(CxFileNameRemove("").errnum, EINVAL);
}

TEST_F(CxFileTest, OverlongNamesAreRefusedAndBuffersStayTerminated) {
    std::string longName = path(std::string(300, 'n'));
    // The handle starts at 7 so that the -1 below proves a failed open resets it.
    CxFile fd = 7;
    CxStatus st = CxFileOpen(&fd, longName.c_str(), O_RDONLY);
    EXPECT_EQ(st.kind, CX_STATUS_POSIX);
    EXPECT_EQ(st.errnum, ENAMETOOLONG);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(CxFileNameRemove(longName.c_str()).errnum, ENAMETOOLONG);
    std::string n255(255, 'a');
    // Linux accepts a name part of 255 bytes and would answer ENOENT here, so this error comes
    // from the layer's own limit: 254 characters and the NUL.
    EXPECT_EQ(CxFileNameRemove(n255.c_str()).errnum, ENAMETOOLONG);
    // The extra 1 is the slash that path() inserts. The directory name has 19 characters, so 234
    // letters follow: 19 + 1 + 234 = 254, the longest name accepted.
    std::string n254 = path(std::string(254 - dir_.size() - 1, 'b'));
    ASSERT_EQ(n254.size(), 254u);
    EXPECT_TRUE(ok(CxFileOpen(&fd, n254.c_str(), O_WRONLY | O_CREAT)));
    CxFileClose(&fd);
    char buf[4];
    // Four characters and the NUL need five bytes. The result is an empty string, not a shortened
    // name that could point to another file.
    EXPECT_FALSE(CxFileNameLocalize("abcd", buf, sizeof buf));
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(CxFileNameLocalize("a\\b", buf, sizeof buf));
    EXPECT_STREQ(buf, "a/b");
    // With size 0 there is no room even for the NUL, so Localize fails, while GetNative accepts
    // the same arguments.
    EXPECT_FALSE(CxFileNameLocalize("a", buf, 0));
    EXPECT_TRUE(CxFileNameGetNative("a", buf, 0));
    EXPECT_FALSE(CxFileNameGetNative(nullptr, buf, 4));
}

using CxFilePathTest = TempDir;

TEST_F(CxFilePathTest, InitAndParent) {
    CxFilePath p;
    ASSERT_TRUE(CxInitFilePath(&p, "a\\b\\c.txt"));
    EXPECT_STREQ(p.text, "a/b/c.txt");
    EXPECT_EQ(p.length, 9);
    // lastSep is the index of the last separator, 3 in "a/b/c.txt". The parent is the text before
    // it, "a/b", whose own last separator is at 1.
    EXPECT_EQ(p.lastSep, 3);
    CxFilePath parent;
    ASSERT_TRUE(CxFilePathParent(&p, &parent));
    EXPECT_STREQ(parent.text, "a/b");
    EXPECT_EQ(parent.lastSep, 1);
    CxFilePath bare;
    CxInitFilePath(&bare, "file");
    // A name without a separator has no parent, and the call says so by returning false.
    EXPECT_FALSE(CxFilePathParent(&bare, &parent));
    EXPECT_FALSE(CxInitFilePath(&p, std::string(255, 'x').c_str()));
    EXPECT_TRUE(CxInitFilePath(&p, std::string(254, 'x').c_str()));
    EXPECT_FALSE(CxInitFilePath(&p, nullptr));
}

TEST_F(CxFilePathTest, MkdirsCreatesParentsWithTheMode) {
    CxFilePath p;
    ASSERT_TRUE(CxInitFilePath(&p, path("x/y/z").c_str()));
    // The result is an errno number, not a truth value: 0 means that the path is a directory.
    EXPECT_EQ(CxFilePathIsDir(&p), ENOENT);
    EXPECT_EQ(CxFilePathMkdirs(&p, 0750), 0);
    EXPECT_EQ(CxFilePathIsDir(&p), 0);
    EXPECT_EQ(CxFilePathExists(&p), 0);
    struct stat sb;
    // The middle directory is checked because parents must get the requested mode as well. The
    // common umask 022 takes nothing away from 0750.
    ASSERT_EQ(stat(path("x/y").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0750u);
    // An existing directory: nothing changes, not even its mode.
    chmod(p.text, 0700);
    EXPECT_EQ(CxFilePathMkdirs(&p, 0755), 0);
    ASSERT_EQ(stat(p.text, &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);
}

TEST_F(CxFilePathTest, MkdirsOfAFileAndBadPaths) {
    std::string f = path("plain");
    CxFile fd = -1;
    ASSERT_TRUE(ok(CxFileOpen(&fd, f.c_str(), O_WRONLY | O_CREAT)));
    CxFileClose(&fd);
    CxFilePath p;
    CxInitFilePath(&p, f.c_str());
    // A plain file already at the target gives ENOTDIR, where a bare mkdir would report EEXIST.
    // The same number comes back when the file stands in the place of a parent.
    EXPECT_EQ(CxFilePathMkdirs(&p, 0755), ENOTDIR);
    EXPECT_EQ(CxFilePathIsDir(&p), ENOTDIR);
    CxFilePath below;
    CxInitFilePath(&below, (f + "/sub").c_str());
    EXPECT_EQ(CxFilePathMkdirs(&below, 0755), ENOTDIR);
    CxFilePath empty;
    CxInitFilePath(&empty, "");
    // An empty path is a bad argument, EINVAL, and is kept apart from the ENOENT of a path that
    // does not exist.
    EXPECT_EQ(CxFilePathIsDir(&empty), EINVAL);
    EXPECT_EQ(CxFilePathExists(nullptr), EINVAL);
}

TEST(CxProcess, StartWaitAndExitCodes) {
    CxProcessID pid = 0;
    // The list follows the exec convention: the program's own name first and a null pointer last.
    // The file to run is passed separately.
    char* const ok3[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                         const_cast<char*>("exit 3"), nullptr};
    ASSERT_TRUE(ok(CxProcessCreate(&pid, "/bin/sh", ok3)));
    ASSERT_GT(pid, 0);
    CxProcessResult r{};
    // A last argument of 1 blocks until the child has ended; 0 only looks, as a later test shows.
    ASSERT_TRUE(ok(CxProcessWaitFor(pid, &r, 1)));
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.signaled);

    // The shell expands $$ to its own process number and so kills itself. The result must then
    // show signaled and the signal number instead of a normal exit.
    char* const killed[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                            const_cast<char*>("kill -9 $$"), nullptr};
    ASSERT_TRUE(ok(CxProcessCreate(&pid, "/bin/sh", killed)));
    ASSERT_TRUE(ok(CxProcessWaitFor(pid, &r, 1)));
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.signal, 9);
    EXPECT_TRUE(ok(CxProcessRelease(&pid)));
    EXPECT_EQ(CxProcessRelease(nullptr).errnum, EINVAL);
}

TEST(CxProcess, AChildThatCannotStartExitsAtOnce) {
    CxProcessID pid = 0;
    char* const argv[] = {const_cast<char*>("none"), nullptr};
    // Creation succeeds even though the program does not exist. The failure appears only as exit
    // code 127, the shell's number for a command not found, so callers have to look at the result
    // of the wait.
    ASSERT_TRUE(ok(CxProcessCreate(&pid, "/no/such/program", argv)));
    CxProcessResult r{};
    ASSERT_TRUE(ok(CxProcessWaitFor(pid, &r, 1)));
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 127);
}

TEST(CxProcess, LookingWithoutWaiting) {
    CxProcessID pid = 0;
    char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("5"), nullptr};
    ASSERT_TRUE(ok(CxProcessCreate(&pid, "/bin/sleep", argv)));
    CxProcessResult r{};
    // Looking at a running child is a success with ended left false, so the status alone does not
    // tell whether it has finished.
    ASSERT_TRUE(ok(CxProcessWaitFor(pid, &r, 0)));
    EXPECT_FALSE(r.ended);
    // Killing the child saves the rest of its five seconds, and the blocking wait that follows
    // collects it.
    kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(ok(CxProcessWaitFor(pid, &r, 1)));
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.signaled);
}

TEST(CxProcess, EnvironmentAndWorkingDirectory) {
    setenv("CX_LAYER_TEST_VAR", "v1", 1);
    EXPECT_STREQ(CxProcessGetEnv("CX_LAYER_TEST_VAR"), "v1");
    EXPECT_EQ(CxProcessGetEnv(nullptr), nullptr);
    EXPECT_EQ(CxProcessGetCurrentID(), static_cast<int64_t>(getpid()));
    char cwd[4096];
    EXPECT_TRUE(ok(CxProcessGetCwd(cwd, sizeof cwd)));
    // Two bytes hold only "/" and its NUL, so the call fails in any other working directory. The x
    // characters show that the terminator was written by the call.
    char tiny[2] = {'x', 'x'};
    CxStatus st = CxProcessGetCwd(tiny, sizeof tiny);
    EXPECT_EQ(st.kind, CX_STATUS_POSIX);
    EXPECT_STREQ(tiny, "");
}

// Increments the caller's int without a lock; the test joins each thread before it touches the
// value again.
void* addOne(void* arg) {
    ++*static_cast<int*>(arg);
    return nullptr;
}

TEST(CxThread, CreateAndJoin) {
    int value = 41;
    CxThreadID id = 0;
    ASSERT_TRUE(ok(CxThreadCreate(&id, 0, addOne, &value)));
    ASSERT_TRUE(ok(CxThreadJoin(id)));
    EXPECT_EQ(value, 42);
    ASSERT_TRUE(ok(CxThreadCreate(&id, 256 * 1024, addOne, &value)));
    ASSERT_TRUE(ok(CxThreadJoin(id)));
    EXPECT_EQ(value, 43);
    EXPECT_EQ(CxThreadCreate(nullptr, 0, addOne, &value).errnum, EINVAL);
    EXPECT_TRUE(CxHasThreadSupport());
    // The current ID is the kernel's thread number, not a pthread_t.
    EXPECT_EQ(CxThreadGetCurrentID(), static_cast<CxThreadID>(gettid()));
}

TEST(CxThread, SleepRoundsToWholeSeconds) {
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::time_point a) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - a).count();
    };
    auto t0 = clock::now();
    // The time is rounded to the nearest second: 499 becomes 0, 1499 becomes 1 and 1500 becomes 2.
    // A real sleep of 499 ms would break the 450 bound, and the lower bounds further down leave 10
    // ms of slack.
    CxThreadSleep(499);
    EXPECT_LT(ms(t0), 450);  // not at all
    t0 = clock::now();
    CxThreadSleep(1499);
    EXPECT_GE(ms(t0), 990);
    t0 = clock::now();
    CxThreadSleep(1500);
    EXPECT_GE(ms(t0), 1990);
}

TEST(CxMutex, LifecycleAndInvalidHandles) {
    CxMutex m = nullptr;
    EXPECT_EQ(CxMutexLock(&m).errnum, EINVAL);
    ASSERT_TRUE(ok(CxMutexCreate(&m)));
    EXPECT_TRUE(ok(CxMutexLock(&m)));
    EXPECT_TRUE(ok(CxMutexUnlock(&m)));
    EXPECT_TRUE(ok(CxMutexDestroy(&m)));
    // Destroy clears the handle, which is how the second destroy is recognised and answered with
    // EINVAL.
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(CxMutexDestroy(&m).errnum, EINVAL);
    EXPECT_EQ(CxMutexCreate(nullptr).errnum, EINVAL);
}

TEST(CxSystem, TimestampAndHostName) {
    // time() cuts off the fraction of the second, so this lower bound is not above the later
    // reading. The upper bound also confirms that the unit is milliseconds.
    int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
    int64_t ts = CxSystemGetTimestamp();
    EXPECT_GE(ts, before);
    EXPECT_LT(ts, before + 60000);
    char host[256];
    CxStatus st = CxSystemGetFQHostname(host, sizeof host);
    // Whether a full name can be found depends on the machine, so both outcomes pass, but a
    // failure must carry exactly this number.
    if (ok(st)) {
        EXPECT_GT(strlen(host), 0u);
    } else {
        EXPECT_EQ(st.errnum, 89);
    }
    char tiny[2] = {'x', 'x'};
    st = CxSystemGetFQHostname(tiny, sizeof tiny);
    EXPECT_EQ(st.kind, CX_STATUS_POSIX);
    EXPECT_EQ(tiny[0], '\0');  // never left unterminated
    EXPECT_EQ(CxSystemGetFQHostname(nullptr, 10).errnum, EINVAL);
}

TEST(CxChars, AsciiClasses) {
    EXPECT_TRUE(CxIsASCIIDigit('0'));
    EXPECT_TRUE(CxIsASCIIDigit('9'));
    EXPECT_FALSE(CxIsASCIIDigit('a'));
    EXPECT_TRUE(CxIsASCIIAlpha('z'));
    EXPECT_TRUE(CxIsASCIIAlpha('A'));
    // '[' directly follows 'Z' in ASCII and catches a range that is one too long; 0xE9 is a letter
    // in Latin-1 but not in ASCII.
    EXPECT_FALSE(CxIsASCIIAlpha('['));
    EXPECT_FALSE(CxIsASCIIAlpha(0xE9));
    char text[] = "same";
    CxETOA(text, 4);
    EXPECT_STREQ(text, "same");
}

}  // namespace
