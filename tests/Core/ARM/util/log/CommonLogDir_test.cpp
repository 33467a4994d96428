/*
 * Tests the search for the common log directory: a properties file is read, the value of
 * kestrana_common_dir is taken from it and "/KQX/logs/" is joined to it. When no usable value is
 * found, or the result would not fit, findCommonLogDir gives a default directory under
 * VAKT_SYSROOT. Tests that set this variable clear it again, because it belongs to the whole
 * process. The parsing, trimming and file helpers are also called directly, and their return
 * conventions differ.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/log/CommonLogDir.h"
#include "tests/Core/ARM/util/log/LogTestDir.h"

namespace {

bool IsDir(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(CommonLogDir, DirectoryFromTheCommonPropertiesFile)
{
    LogTestDir dir;
    std::string file = dir.file("log.properties");
    struct Case {
        const char* content;  // null: no file
        const char* found;    // null: the default directory
    } cases[] = {
        {"kestrana_common_dir=/data/common/\n", "/data/common/KQX/logs/"},
        {"kestrana_common_dir=/data/common\n", "/data/common/KQX/logs/"},
        {"a=1\r\nkestrana_common_dir = /data/x \r\nb=2\n", "/data/x/KQX/logs/"},
        {"#kestrana_common_dir=/data/old\n", nullptr},
        {"#kestrana_common_dir=/data/old\nkestrana_common_dir=/data/new\n", "/data/new/KQX/logs/"},
        {"# kestrana_common_dir=/data/spaced\n", "/data/spaced/KQX/logs/"},
        {"kestrana_common_dir=/data/last", "/data/last/KQX/logs/"},
        {"other=1\n", nullptr},
        {"kestrana_common_dir=\n", nullptr},
        {"kestrana_common_dir", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "no file");
        // The file of the previous row must go first, or the row without a file would read old
        // content.
        unlink(file.c_str());
        if (c.content != nullptr) WriteWhole(file, c.content);
        char out[1025] = "untouched";
        int rc = getLogPropertiesCommonLogDir(file.c_str(), out, sizeof out);
        EXPECT_EQ(c.found != nullptr ? 1 : 0, rc);
        if (c.found != nullptr) {
            EXPECT_STREQ(c.found, out);
        }
    }
}

TEST(CommonLogDir, ResultsNeverExceedTheBuffer)
{
    LogTestDir dir;
    std::string file = dir.file("log.properties");
    WriteWhole(file, "kestrana_common_dir=/data/common\n");
    // "/data/common/KQX/logs/" needs 23 bytes: a cut one would name
    // another directory, so it is not taken.
    for (int size : {2, 5, 12, 13, 14, 22, 23, 24}) {
        // Eight guard bytes beyond the size passed in reveal a write past the end. Sizes 12 to 14
        // lie around the 12 characters of "/data/common", 22 to 24 around the full result.
        std::vector<char> out(static_cast<size_t>(size) + 8, 'Z');
        EXPECT_EQ(size >= 23 ? 1 : 0, getLogPropertiesCommonLogDir(file.c_str(), out.data(), size)) << size;
        if (size >= 23) {
            EXPECT_STREQ("/data/common/KQX/logs/", out.data());
        }
        for (size_t i = static_cast<size_t>(size); i < out.size(); ++i) {
            EXPECT_EQ('Z', out[i]) << "byte " << i << " written for size " << size;
        }
    }
    setenv("VAKT_SYSROOT", dir.path().c_str(), 1);
    char small[10];
    findCommonLogDir(small, sizeof small);
    // The default is cut to fit: 10 bytes hold its first 9 characters and the NUL.
    EXPECT_EQ((dir.path() + DEFAULT_LOGFILE_DIR).substr(0, 9), small);
    unsetenv("VAKT_SYSROOT");
}

// A configured directory too long for the buffer gives the default, never
// a cut directory with the trace path glued on.
TEST(CommonLogDir, OverLongConfiguredDirectoryGivesTheDefault)
{
    LogTestDir dir;
    setenv("VAKT_SYSROOT", dir.path().c_str(), 1);
    std::string props = dir.path() + LOG_PROPS_FS;
    ASSERT_EQ(0, system(("mkdir -p '" + props.substr(0, props.rfind('/')) + "'").c_str()));
    const std::string deflt = dir.path() + DEFAULT_LOGFILE_DIR;
    // The suffix "/KQX/logs/" has 10 characters, so a directory of 1013 fills the 1024 bytes
    // exactly (1013 + 10 + 1 for the NUL) and 1014 is one too long.
    struct Case {
        size_t length;
        bool taken;
    } cases[] = {{1000, true}, {1013, true}, {1014, false}, {1015, false}, {1100, false}, {5000, false}};
    for (const Case& c : cases) {
        std::string configured = "/" + std::string(c.length - 1, 'd');
        WriteWhole(props, "kestrana_common_dir=" + configured + "\n");
        char out[1024];
        findCommonLogDir(out, sizeof out);
        std::string want = c.taken ? configured + "/KQX/logs/" : deflt;
        EXPECT_EQ(want, out) << c.length;
    }
    unsetenv("VAKT_SYSROOT");
}

TEST(CommonLogDir, KeyWithoutValueAndAtTheEnd)
{
    char out[64] = "x";
    const char keyOnly[] = "kestrana_common_dir";
    // The parser counts a key without a value as found and gives an empty string;
    // getLogPropertiesCommonLogDir returns 0 for the same text, as the first test shows.
    EXPECT_EQ(1, parseLogProps(keyOnly, sizeof keyOnly - 1, out, sizeof out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, parseLogProps("", 0, out, sizeof out));
    EXPECT_EQ(0, parseLogProps(nullptr, 10, out, sizeof out));
}

TEST(CommonLogDir, TextHelpers)
{
    // For " = value \t\r\n" the three differ at the ends: trimString removes the blanks and '=' in
    // front and all white space behind, cleanupPropValue keeps the blank and tab behind, and
    // clipLine just cuts at the first line end.
    struct Case {
        const char* in;
        const char* trimmed;   // trimString
        const char* cleaned;   // cleanupPropValue
        const char* clipped;   // clipLine
    } cases[] = {
        {" = value \t\r\n", "value", "value \t", " = value \t"},
        {"a b\nc", "a b\nc", "a b\nc", "a b"},
        {"", "", "", ""},
        {"= \r\n", "", "", "= "},
    };
    for (const Case& c : cases) {
        // The helpers edit their argument in place, hence a fresh copy for each.
        std::string a = c.in, b = c.in, d = c.in;
        trimString(a.data());
        cleanupPropValue(b.data());
        clipLine(d.data());
        EXPECT_STREQ(c.trimmed, a.c_str()) << c.in;
        EXPECT_STREQ(c.cleaned, b.c_str()) << c.in;
        EXPECT_STREQ(c.clipped, d.c_str()) << c.in;
    }
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", "/"}, {"/a", "/a/"}, {"/a/", "/a/"}}) {
        char buffer[16];
        strcpy(buffer, in.c_str());
        ensureEndsWithSlash(buffer);
        EXPECT_STREQ(out.c_str(), buffer);
    }
}

TEST(CommonLogDir, FileHelpers)
{
    LogTestDir dir;
    std::string file = dir.file("props");
    WriteWhole(file, "first=1\nlogDir = /x/y \r\n");
    char value[1024] = "";
    // Zero means found and 1 not found, the reverse of fileExists and readFile. A null value
    // buffer just asks whether the key is there.
    EXPECT_EQ(0, checkForPropInLogFile(file.c_str(), "logDir", value));
    EXPECT_STREQ("/x/y", value);
    EXPECT_EQ(0, checkForPropInLogFile(file.c_str(), "first", nullptr));
    EXPECT_EQ(1, checkForPropInLogFile(file.c_str(), "missing", value));
    EXPECT_EQ(1, checkForPropInLogFile(dir.file("none").c_str(), "first", value));

    long size = -1;
    EXPECT_EQ(1, fileExists(file.c_str(), &size));
    EXPECT_EQ(24, size);
    EXPECT_EQ(1, fileExists(file.c_str(), nullptr));
    // A missing file must leave size at 24, since readFile below is given the same variable.
    EXPECT_EQ(0, fileExists(dir.file("none").c_str(), &size));

    char* content = nullptr;
    EXPECT_EQ(1, readFile(file.c_str(), size, &content));
    EXPECT_STREQ("first=1\nlogDir = /x/y \r\n", content);
    free(content);
    // Asking for one byte more than the file holds fails and sets the pointer to null, so the
    // address of the freed buffer does not stay in it.
    EXPECT_EQ(0, readFile(file.c_str(), size + 1, &content));
    EXPECT_EQ(nullptr, content);

    EnsureLogsDirExists((dir.path() + "/one\\two/three/").c_str());
    EXPECT_TRUE(IsDir(dir.file("one/two/three")));
}

}  // namespace
