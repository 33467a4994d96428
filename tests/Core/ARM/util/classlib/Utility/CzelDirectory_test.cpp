/*
 * Checks directory scanning and the path helpers against real files, links and directories. The
 * fixture gives each test its own temporary directory in root and deletes it afterwards; Write,
 * MakeDir and Exists work below or on it. A scan fills the CzelDirectory with entries, which
 * GetFirst and GetNext then hand out one by one, so Scan has to come before them. Failures are
 * told apart by their negative codes, and symbolic links are used to show where a call looks at
 * the link and where at its target.
 */
#include "util/classlib/Utility/CzelDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "util/classlib/Utility/CzelPathUtil.h"

namespace {

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char templ[] = "/tmp/zeldirXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(templ));
        root = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

    void Write(const std::string& rel, const std::string& content)
    {
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file before the next call looks at it. The parent directory must already exist.
        std::ofstream(root + "/" + rel) << content;
    }
    void MakeDir(const std::string& rel) { ASSERT_EQ(0, mkdir((root + "/" + rel).c_str(), 0750)); }
    bool Exists(const std::string& path)
    {
        struct stat st;
        // lstat looks at the link itself, so a link counts as present even when its target is
        // gone.
        return lstat(path.c_str(), &st) == 0;
    }

    std::string root;
};

std::vector<std::string> Names(CzelDirectory& dir)
{
    std::vector<std::string> names;
    CzelDirEntry e;
    // A nonzero code ends the loop, so an empty or failed scan gives no names. They are sorted
    // afterwards because the file system promises no order.
    for (long rc = dir.GetFirst(e); rc == 0; rc = dir.GetNext(e)) {
        names.push_back(std::string(e.VName) + (e.VIsDirectory ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(DirectoryTest, PathIsNormalisedAndEndsWithSlash)
{
    EXPECT_STREQ("/tmp/x/", CzelDirectory(CzelString("/tmp/x")).GetPath());
    EXPECT_STREQ("/tmp/x/", CzelDirectory(CzelString(" \\tmp\\x\\ ")).GetPath());
}

TEST_F(DirectoryTest, ScanFiltersByPatternAndFlagsDirectories)
{
    Write("a.log", "12345");
    Write("b.txt", "x");
    MakeDir("c.log");
    ASSERT_EQ(0, symlink((root + "/a.log").c_str(), (root + "/link.log").c_str()));
    ASSERT_EQ(0, symlink((root + "/c.log").c_str(), (root + "/dirlink.log").c_str()));
    ASSERT_EQ(0, symlink((root + "/nowhere").c_str(), (root + "/dangling.log").c_str()));
    char cwdBefore[1024];
    ASSERT_NE(nullptr, getcwd(cwdBefore, sizeof cwdBefore));

    CzelDirectory dir{CzelString(root.c_str())};
    ASSERT_EQ(0, dir.Scan(CzelString("*.log")));
    // Links are listed as what they point to; a dangling one is left out.
    EXPECT_EQ(4, dir.GetSize());
    EXPECT_EQ((std::vector<std::string>{"a.log", "c.log/", "dirlink.log/", "link.log"}), Names(dir));

    CzelDirEntry e;
    for (long rc = dir.GetFirst(e); rc == 0; rc = dir.GetNext(e)) {
        if (std::string(e.VName) == "a.log" || std::string(e.VName) == "link.log") {
            // For link.log this is the size of the target's content "12345", not the length of the
            // path stored in the link.
            EXPECT_EQ(5u, e.VSize) << e.VName;
        }
    }
    char cwdAfter[1024];
    ASSERT_NE(nullptr, getcwd(cwdAfter, sizeof cwdAfter));
    EXPECT_STREQ(cwdBefore, cwdAfter);

    // "*" lists "." and ".." as well.
    ASSERT_EQ(0, dir.Scan(CzelString("*")));
    EXPECT_EQ((std::vector<std::string>{"../", "./", "a.log", "b.txt", "c.log/", "dirlink.log/", "link.log"}),
              Names(dir));
}

TEST_F(DirectoryTest, CursorWrapsAfterTheLastEntry)
{
    Write("one", "");
    Write("two", "");
    CzelDirectory dir{CzelString(root.c_str())};
    // Three question marks match names of exactly three characters, which keeps "." and ".." out
    // and makes the size 2.
    ASSERT_EQ(0, dir.Scan(CzelString("???")));
    ASSERT_EQ(2, dir.GetSize());
    CzelDirEntry first;
    CzelDirEntry e;
    ASSERT_EQ(0, dir.GetFirst(first));
    ASSERT_EQ(0, dir.GetNext(e));
    // Running off the end also resets the cursor to the first entry, so the next GetNext moves on
    // to the second.
    EXPECT_EQ(-3002, dir.GetNext(e));
    ASSERT_EQ(0, dir.GetNext(e));  // starts again at the second entry
    EXPECT_FALSE(e.VName == first.VName);
    // With two entries the valid indexes are 0 and 1.
    EXPECT_EQ(-3002, dir.GetEntry(2, e));
    EXPECT_EQ(-3002, dir.GetEntry(-1, e));
}

TEST_F(DirectoryTest, MissingDirectoryFailsWithoutMovingTheCurrentDirectory)
{
    char cwdBefore[1024];
    ASSERT_NE(nullptr, getcwd(cwdBefore, sizeof cwdBefore));
    CzelDirectory dir{CzelString((root + "/missing").c_str())};
    // The failed scan must leave an empty list and the process where it was, since the current
    // directory is shared by the whole process.
    EXPECT_EQ(-3014, dir.Scan(CzelString("*")));
    EXPECT_EQ(0, dir.GetSize());
    CzelDirEntry e;
    EXPECT_EQ(-3002, dir.GetFirst(e));
    char cwdAfter[1024];
    ASSERT_NE(nullptr, getcwd(cwdAfter, sizeof cwdAfter));
    EXPECT_STREQ(cwdBefore, cwdAfter);
}

TEST_F(DirectoryTest, DeleteDirRemovesTheTreeButNeverFollowsLinks)
{
    // Outside the tree: must survive.
    MakeDir("outside");
    Write("outside/keep.txt", "keep");

    MakeDir("tree");
    MakeDir("tree/sub");
    MakeDir("tree/sub/deeper");
    Write("tree/f1", "1");
    Write("tree/sub/f2", "2");
    Write("tree/sub/deeper/f3", "3");
    ASSERT_EQ(0, symlink((root + "/outside").c_str(), (root + "/tree/dirlink").c_str()));
    ASSERT_EQ(0, symlink((root + "/outside/keep.txt").c_str(), (root + "/tree/sub/filelink").c_str()));
    ASSERT_EQ(0, symlink("/nonexistent/target", (root + "/tree/dangling").c_str()));

    // The three links inside the tree are removed as links, including the one whose target does
    // not exist, so keep.txt outside survives.
    EXPECT_EQ(0, CzelPathUtil::DeleteDir(CzelString((root + "/tree").c_str())));
    EXPECT_FALSE(Exists(root + "/tree"));
    EXPECT_TRUE(Exists(root + "/outside/keep.txt"));

    EXPECT_EQ(-3017, CzelPathUtil::DeleteDir(CzelString((root + "/tree").c_str())));
    // A link to a directory outside is not emptied through, also when a
    // trailing slash would make the system resolve it.
    MakeDir("outside/inner");
    Write("outside/inner/deep.txt", "deep");
    ASSERT_EQ(0, symlink((root + "/outside").c_str(), (root + "/toplink").c_str()));
    // With a trailing slash the system resolves a link to its directory, so the refusal has to
    // hold for all three spellings.
    for (const char* suffix : {"", "/", "//"}) {
        EXPECT_EQ(-3018, CzelPathUtil::DeleteDir(CzelString((root + "/toplink" + suffix).c_str()))) << suffix;
        EXPECT_TRUE(Exists(root + "/toplink")) << suffix;
        EXPECT_TRUE(Exists(root + "/outside/keep.txt")) << suffix;
        EXPECT_TRUE(Exists(root + "/outside/inner/deep.txt")) << suffix;
    }
    // A real directory given with a trailing slash is removed.
    MakeDir("slashed");
    Write("slashed/x", "x");
    EXPECT_EQ(0, CzelPathUtil::DeleteDir(CzelString((root + "/slashed/").c_str())));
    EXPECT_FALSE(Exists(root + "/slashed"));
}

TEST_F(DirectoryTest, PathUtilities)
{
    char path[] = "  a\\b/c\\d  ";
    // The path is edited in place: outer blanks go and separators are unified, so the caller must
    // pass a writable buffer. The result here is shorter than the input.
    CzelPathUtil::NormalizePath(path, PATH_STYLE_NATIVE);
    EXPECT_STREQ("a/b/c/d", path);
    char dos[] = " a\\b/c ";
    CzelPathUtil::NormalizePath(dos, PATH_STYLE_DOS);
    EXPECT_STREQ("a\\b\\c", dos);
    char unix[] = "a\\b";
    CzelPathUtil::NormalizePath(unix, PATH_STYLE_UNIX);
    EXPECT_STREQ("a/b", unix);
    CzelPathUtil::NormalizePath(nullptr, PATH_STYLE_NATIVE);

    Write("f", "abcd");
    const std::string f = root + "/f";
    EXPECT_TRUE(CzelPathUtil::FileExists(f.c_str()));
    EXPECT_FALSE(CzelPathUtil::FileExists((root + "/nope").c_str()));
    // Starts at a value no file can have, so the 4 read below must come from the call.
    long length = -1;
    EXPECT_EQ(0, CzelPathUtil::GetFileLength(f.c_str(), length));
    EXPECT_EQ(4, length);
    EXPECT_EQ(-3017, CzelPathUtil::GetFileLength((root + "/nope").c_str(), length));

    EXPECT_EQ(0, CzelPathUtil::DeleteFile(CzelString(f.c_str())));
    EXPECT_EQ(-3017, CzelPathUtil::DeleteFile(CzelString(f.c_str())));
    MakeDir("full");
    Write("full/x", "");
    // A directory that still holds a file is refused with -3018, while a missing path gives -3017.
    EXPECT_EQ(-3018, CzelPathUtil::DeleteFile(CzelString((root + "/full").c_str())));

    CzelString cwd;
    EXPECT_EQ(0, CzelPathUtil::GetCurrentDirectory(cwd));
    EXPECT_GT(cwd.GetLength(), 0u);
    EXPECT_EQ(-3016, CzelPathUtil::SetCurrentDirectory(CzelString((root + "/nope").c_str())));
}

TEST_F(DirectoryTest, FileInUnsearchableDirectoryCountsAsExisting)
{
    MakeDir("locked");
    Write("locked/f", "");
    ASSERT_EQ(0, chmod((root + "/locked").c_str(), 0));
    const std::string path = root + "/locked/f";
    if (geteuid() != 0) {
        // The lookup fails for lack of permission, not because the file is absent, and that must
        // not be reported as "does not exist".
        EXPECT_TRUE(CzelPathUtil::FileExists(path.c_str()));
    } else {
        // Root ignores the mode: ask from an unprivileged child.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group has to be changed first: once the user ID is given up, the process may no
            // longer change its group.
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(2);
            }
            // _exit ends the child without running the test framework's cleanup a second time.
            // Status 0 means the file was reported, 1 that it was not, and 2 that the privileges
            // could not be dropped, so both nonzero values fail the parent's check.
            _exit(CzelPathUtil::FileExists(path.c_str()) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
    }
    // Without its permissions back, an ordinary user's TearDown could not delete the file inside.
    chmod((root + "/locked").c_str(), 0750);
}

}  // namespace
