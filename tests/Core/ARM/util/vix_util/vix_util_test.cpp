// Local code set, UTF-8 system-call wrappers, multibyte walking and paths.
#include <fcntl.h>
#include <sys/wait.h>

#include "tests/Core/ARM/util/nls/nls_fixture.h"
#include "util/vix_util/vix_util.h"

using nls_test::make_table;
using nls_test::write_file;

namespace {

class VixUtilTest : public nls_test::NlsTest {
protected:
    bool is_dir(const std::string& p) { return std::filesystem::is_directory(p); }
};

// Takes ownership of a malloc'd result and frees it once copied, so a check can compare by value
// without leaking. A null result becomes "(null)", since a std::string cannot be built from a null
// pointer; the comparison then fails with a readable message.
std::string take(char* s) {
    std::string r = s != nullptr ? s : "(null)";
    free(s);
    return r;
}

TEST_F(VixUtilTest, LocalCodeSetBeforeAndAfterSwitchingToUtf8) {
    // init_cs_to_utf8 takes effect once per process, so the half of this test that runs before the
    // switch only makes sense while no local code set exists.
    if (get_local_cs() != nullptr) GTEST_SKIP() << "the local code set was set earlier in this process";
    // Before: conversions use the default code set.
    vix_cs_t* u8 = vix_cs_new("UTF8");
    vix_set_def_cs(u8);
    // C3 opens a two-byte sequence, but 41 is not a continuation byte. Only the C3 is replaced by
    // "?", and the "A" after it survives.
    EXPECT_EQ(take(FromMBCSToUtf8("\xC3\x41")), "?A");
    vix_uninit();

    // The machine's code set comes from a table of a family without
    // converters of its own, so its bytes pass through unchanged.
    setenv("VIXDIR", dir_.path().c_str(), 1);
    // The table and both variables are in place before init_cs_to_utf8, because its choice holds
    // for the rest of the process.
    write_file(dir_ / "MACHINE", make_table("MACHINE", 77));
    setenv("VIX_CODESET", "machine", 1);
    init_cs_to_utf8();
    ASSERT_NE(get_local_cs(), nullptr);
    EXPECT_STREQ(vix_get_cs_name(get_local_cs()), "UNKNOWN");
    EXPECT_EQ(vix_get_def_cs()->type, VIX_CS_UTF8);
    // A lone E9 is not valid UTF-8, so getting it back unchanged shows that no UTF-8 conversion
    // touched it.
    EXPECT_EQ(take(FromMBCSToUtf8("\xE9")), "\xE9");
    EXPECT_EQ(take(FromUtf8ToMBCS("\xC3\xA9")), "\xC3\xA9");
    char* out = nullptr;
    // The result counts bytes without the terminator: the euro sign is one character but gives 3.
    // The converted string comes back through the second argument and is the caller's to free.
    EXPECT_EQ(utf8_to_local_cs("\xE2\x82\xAC", &out), 3);
    EXPECT_EQ(take(out), "\xE2\x82\xAC");
    EXPECT_EQ(local_cs_to_utf8("ab", &out), 2);
    EXPECT_EQ(take(out), "ab");
    EXPECT_EQ(FromUtf8ToMBCS(nullptr), nullptr);
    EXPECT_EQ(FromMBCSToUtf8(nullptr), nullptr);

    // Releasing the library's objects leaves the local code set usable.
    vix_cs_t* local = get_local_cs();
    vix_uninit();
    init_cs_to_utf8();  // once per process: nothing changes
    EXPECT_EQ(get_local_cs(), local);
    EXPECT_EQ(take(FromMBCSToUtf8("\xC3\x41")), "\xC3\x41");  // still the machine's, not UTF-8
}

TEST_F(VixUtilTest, FileWrappers) {
    std::string d = dir_ / "d\xC3\xA9";
    EXPECT_EQ(utf8_mkdir(d.c_str(), 0755), 0);
    struct stat st;
    EXPECT_EQ(utf8_stat(d.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::string f = d + "/f.txt";
    int fd = utf8_open(f.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "hi", 2), 2);
    close(fd);
    FILE* fp = utf8_fopen(f.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char buf[4] = {};
    // Asking for 3 bytes of a 2-byte file gives a short count, and the zeroed 4-byte buffer stays
    // terminated for the string comparison below.
    EXPECT_EQ(fread(buf, 1, 3, fp), 2u);
    fclose(fp);
    EXPECT_STREQ(buf, "hi");
    EXPECT_EQ(utf8_remove(f.c_str()), 0);
    EXPECT_EQ(utf8_stat(f.c_str(), &st), -1);

    // A null name is reported with each wrapper's ordinary failure value. For utf8_system this
    // differs from the C function system, where null asks whether a command processor exists.
    EXPECT_EQ(utf8_open(nullptr, O_RDONLY, 0), -1);
    EXPECT_EQ(utf8_fopen(nullptr, "r"), nullptr);
    EXPECT_EQ(utf8_stat(nullptr, &st), -1);
    EXPECT_EQ(utf8_mkdir(nullptr, 0755), -1);
    EXPECT_EQ(utf8_chdir(nullptr), -1);
    EXPECT_EQ(utf8_remove(nullptr), -1);
    EXPECT_EQ(utf8_system(nullptr), -1);
}

// A name that does not convert whole would name another file: with UTF-8
// as the local code set the converter drops a cut sequence at the end and
// substitutes bad bytes. The local code set is chosen once per process, so
// the case runs in a fresh copy of this program.
TEST_F(VixUtilTest, NamesThatDoNotConvertWholeAreRefused) {
    // The variable tells the two roles apart. The parent forks, and the child runs this same
    // program again, limited to this test; fork alone would inherit a code set already chosen. The
    // child's exit status carries its test result back.
    if (getenv("VIX_WHOLE_CHILD") == nullptr) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("VIX_WHOLE_CHILD", "1", 1);
            execl("/proc/self/exe", "child", "--gtest_filter=VixUtilTest.NamesThatDoNotConvertWholeAreRefused",
                  nullptr);
            // Reached only if execl fails. The 127 fails the parent's check for 0, and _exit keeps
            // the child from running the parent's exit handlers.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }
    setenv("VIX_CODESET", "UTF8", 1);
    init_cs_to_utf8();
    ASSERT_NE(get_local_cs(), nullptr);
    ASSERT_EQ(get_local_cs()->type, VIX_CS_UTF8);
    std::string victim = dir_ / "victim";
    write_file(victim, "keep");
    // This is the name that "vict\x80m" would turn into by substitution, just as "victim" is what
    // remains when a cut sequence is dropped. Both files exist, so a wrongly converted name would
    // hit a real one.
    write_file(dir_ / "vict?m", "keep");
    struct stat st;
    for (const std::string& name : {victim + "\xE2\x82", victim + "\xF0", dir_ / "vict\x80m"}) {
        // Cleared so that EILSEQ can only come from the utf8_remove call below.
        errno = 0;
        EXPECT_EQ(utf8_remove(name.c_str()), -1);
        EXPECT_EQ(errno, EILSEQ);
        EXPECT_EQ(utf8_stat(name.c_str(), &st), -1);
        EXPECT_EQ(utf8_open(name.c_str(), O_RDONLY, 0), -1);
        EXPECT_EQ(utf8_fopen(name.c_str(), "r"), nullptr);
        EXPECT_EQ(utf8_chdir(name.c_str()), -1);
        // The suffix makes a name that is not taken in either form. Without it, mkdir would fail
        // on the existing file even if the name had been converted wrongly.
        EXPECT_EQ(utf8_mkdir((name + "dir").c_str(), 0750), -1);
    }
    EXPECT_TRUE(std::filesystem::exists(victim));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "vict?m"));
    Utf8_VAKTCreateDir((dir_ / "made\xE2\x82").c_str());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "made"));
    EXPECT_EQ(take(FromUtf8ToMBCSWhole("ok")), "ok");
    EXPECT_EQ(FromUtf8ToMBCSWhole("cut\xE2\x82"), nullptr);
}

TEST_F(VixUtilTest, WorkingDirectory) {
    std::string d = dir_ / "wd";
    std::filesystem::create_directories(d);
    EXPECT_EQ(setWorkingDir(d.c_str()), 0);
    // The working directory is reported with symbolic links resolved, so the expected path must be
    // resolved too.
    std::string real = std::filesystem::canonical(d);
    EXPECT_EQ(take(getWorkingDir()), real);
    char small[5];
    memset(small, 'x', sizeof small);
    // The returned copy holds the whole path even though the buffer has room for only 4 characters
    // and the terminator. The "x" filling ensures that the terminator was written by the call.
    EXPECT_EQ(take(utf8_getcwd(small, sizeof small)), real);
    EXPECT_EQ(std::string(small), real.substr(0, 4));  // cut and terminated
}

TEST_F(VixUtilTest, Environment) {
    unsetenv("VIX_TEST_VAR");
    char buf[8] = "keep";
    EXPECT_EQ(utf8_getenv("VIX_TEST_VAR", buf, sizeof buf), -1);
    EXPECT_EQ(utf8_getenv_bufflen("VIX_TEST_VAR"), -1);
    EXPECT_EQ(utf8_getenv(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(utf8_getenv_bufflen(nullptr), -1);
    setenv("VIX_TEST_VAR", "ab", 1);
    // The length includes the terminator, so "ab" gives 3.
    EXPECT_EQ(utf8_getenv_bufflen("VIX_TEST_VAR"), 3);
    EXPECT_EQ(utf8_getenv("VIX_TEST_VAR", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "ab");
    setenv("VIX_TEST_VAR", "a long value", 1);
    // The full size needed is returned even when the value is cut: 12 characters and the
    // terminator make 13, while 8 bytes hold 7 characters. A result above the buffer size
    // therefore signals truncation.
    EXPECT_EQ(utf8_getenv("VIX_TEST_VAR", buf, sizeof buf), 13);
    EXPECT_STREQ(buf, "a long ");  // never past the buffer
    unsetenv("VIX_TEST_VAR");
}

TEST_F(VixUtilTest, SystemAndExec) {
    EXPECT_EQ(WEXITSTATUS(utf8_system("exit 3")), 3);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char sh[] = "sh", c[] = "-c", cmd[] = "exit 7";
        char* argv[] = {sh, c, cmd, nullptr};
        utf8_execvp("sh", argv);
        // Reached only if the exec failed; 99 cannot be confused with the expected 7.
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 7);
    char* none[] = {nullptr};
    EXPECT_EQ(utf8_execvp(nullptr, none), -1);
    EXPECT_EQ(utf8_execvp((dir_ / "missing").c_str(), none), -1);
}

TEST_F(VixUtilTest, MultibyteWalking) {
    vix_cs_t* u8 = vix_cs_new("UTF8");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape. The offsets are a at 0, the two-byte character at 1, b at 3 and the terminator at 4.
    const char* s = "a\xC3\xA9" "b";
    EXPECT_EQ(JVX_NextChar(u8, s + 1), s + 3);
    EXPECT_EQ(JVX_NextChar(u8, s + 4), nullptr);
    EXPECT_EQ(JVX_NextChar(u8, "\x80"), nullptr);
    EXPECT_EQ(JVX_GetChar(u8, s, 0), s);
    EXPECT_EQ(JVX_GetChar(u8, s, 2), s + 3);
    // The index counts characters, not bytes. Index 3, one past the last character, still yields
    // the terminator; index 4 yields null.
    EXPECT_EQ(JVX_GetChar(u8, s, 3), s + 4);
    EXPECT_EQ(JVX_GetChar(u8, s, 4), nullptr);
    EXPECT_EQ(JVX_GetChar(u8, s, -1), nullptr);
    EXPECT_EQ(JVX_GetChar(nullptr, s, 0), nullptr);
    EXPECT_EQ(JVX_MBCSStrLength(u8, s), 3);
    EXPECT_EQ(JVX_MBCSStrLength(u8, ""), 0);
    EXPECT_EQ(JVX_MBCSStrLength(u8, "a\x80"), -1);
    EXPECT_EQ(JVX_MBCSStrLength(nullptr, s), -1);
    const char* grin = "x\xF0\x9F\x98\x80y";
    EXPECT_EQ(JVX_NextChar(u8, grin + 1), grin + 5);
    EXPECT_EQ(JVX_MBCSStrLength(u8, grin), 3);
    vix_cs_free(u8);
}

TEST_F(VixUtilTest, PathSeparators) {
    // One trailing separator is removed, not all of them: "a//" keeps a slash, and "/" becomes
    // empty.
    struct Case {
        const char* in;
        const char* unix_form;
        const char* dos_form;
    } cases[] = {
        {"C:\\a\\b\\", "C:/a/b", "C:\\a\\b"}, {"/", "", ""},      {"abc", "abc", "abc"},
        {"a//", "a/", "a\\"},                 {"/x/y/", "/x/y", "\\x\\y"}, {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string a = c.in, b = c.in;
        EXPECT_STREQ(ToUnixPath(a.data()), c.unix_form) << c.in;
        EXPECT_STREQ(ToDosPath(b.data()), c.dos_form) << c.in;
        std::string n = c.in;
        EXPECT_STREQ(ToNativePath(n.data()), c.unix_form);
    }
    EXPECT_EQ(ToUnixPath(nullptr), nullptr);
    EXPECT_EQ(ToDosPath(nullptr), nullptr);
}

TEST_F(VixUtilTest, CreatingDirectoryChains) {
    std::string abs = dir_ / "x/y/z";
    VAKTCreateDir(abs.c_str());
    EXPECT_TRUE(is_dir(abs));
    std::string doubled = dir_.path() + "//p//q";
    VAKTCreateDir(doubled.c_str());
    EXPECT_TRUE(is_dir(dir_ / "p/q"));
    // Relative paths stay relative to the working directory.
    VAKTCreateDir("rel/a/b");
    // Holds only while the working directory is dir_.
    EXPECT_TRUE(is_dir(dir_ / "rel/a/b"));
    Utf8_VAKTCreateDir("r\xC3\xA9l/c");
    EXPECT_TRUE(is_dir(dir_ / "r\xC3\xA9l/c"));
    VAKTCreateDir(nullptr);
    Utf8_VAKTCreateDir(nullptr);
    // A chain longer than the path buffer is refused, never overrun.
    std::string deep = dir_.path();
    while (deep.size() < 1100) deep += "/deep";
    VAKTCreateDir(deep.c_str());
    EXPECT_FALSE(is_dir(deep));
}

TEST_F(VixUtilTest, CreatedDirectoriesAreNotOpenToOthers) {
    // With the umask cleared, the resulting mode comes from VAKTCreateDir alone. It is restored
    // before the assertions, as a failing ASSERT leaves the test at once.
    mode_t old = umask(0);
    VAKTCreateDir((dir_ / "m1/m2").c_str());
    umask(old);
    for (const char* d : {"m1", "m1/m2"}) {
        struct stat st {};
        ASSERT_EQ(stat((dir_ / d).c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 07777, 0750u) << d;
    }
}

TEST_F(VixUtilTest, FileDirectoryAndExistence) {
    std::filesystem::create_directories(dir_ / "a/b");
    // An existing directory is returned whole, while other paths are cut at their last slash:
    // "a/c/", which does not exist, gives "a/c". A bare file name gives ".", and an empty path
    // stays empty.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {dir_ / "a/b/file.txt", dir_ / "a/b"},
        {dir_ / "a/b", dir_ / "a/b"},
        {dir_ / "a/c/", dir_ / "a/c"},
        {"file.txt", "."},
        {"", ""},
    };
    for (auto& c : cases) {
        std::string p = c.in;
        EXPECT_EQ(std::string(VAKTGetFileDir(p.data())), c.out) << c.in;
    }
    EXPECT_EQ(VAKTGetFileDir(nullptr), nullptr);
    EXPECT_EQ(VAKTCheckFileExistence((dir_ / "a").c_str()), 0);
    EXPECT_EQ(VAKTCheckFileExistence((dir_ / "none").c_str()), -1);
    EXPECT_EQ(VAKTCheckFileExistence(nullptr), -1);
}

}  // namespace
