/*
 * Checks writing a whole buffer to a descriptor, and replacing a file by way of a temporary named
 * after it with ".tmp" added. Each test works in its own new folder, made in SetUp and removed in
 * TearDown. Failures come back as false or -1 with the cause in errno, so errno is checked before
 * other calls can change it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/misc/FileWrite.h"

namespace {

class FileWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char templ[] = "/tmp/vakt-filewrite-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        VDir = templ;
    }
    void TearDown() override { (void)!std::system(("rm -rf " + VDir).c_str()); }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static bool Exists(const std::string& path)
    {
        struct stat st;
        // lstat looks at a link itself, so one whose target is gone still counts as existing.
        return ::lstat(path.c_str(), &st) == 0;
    }

    std::string VDir;
};

// A pipe takes at most its buffer per write: the rest must follow.
TEST_F(FileWrite, AllOfABufferLargerThanOneWriteTakesArrives)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string bytes(1 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide a power of two, so a lost or
    // doubled block shows.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    std::string got;
    // The reader must run during the write, or WriteAll would block forever on a full pipe.
    std::thread reader([&] {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_TRUE(vaktfile::WriteAll(fds[1], bytes));
    ::close(fds[1]);
    // The reader ends because the write end is closed by now and read returns 0; got may be used
    // only after this.
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got, bytes);

    EXPECT_FALSE(vaktfile::WriteAll(-1, "x", 1));
    EXPECT_EQ(errno, EBADF);
}

TEST_F(FileWrite, AReplacedFileHoldsTheNewBytesAndNoTemporaryIsLeft)
{
    const std::string path = VDir + "/list.dat";
    // Shorter content after longer shows that no old tail remains.
    for (const std::string& content : {std::string("old and longer"), std::string("new"), std::string()}) {
        ASSERT_EQ(vaktfile::ReplaceFile(path, content), 0);
        EXPECT_EQ(Read(path), content);
        EXPECT_FALSE(Exists(path + ".tmp"));
    }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask leaves the bits outside 0640: a mode of 0644 would leave 4 and fail, while 0600
    // passes.
    EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u) << "no more than 0640";
}

// A link planted as the temporary is not followed: its target keeps its
// bytes, and the file keeps the old ones.
TEST_F(FileWrite, ALinkInThePlaceOfTheTemporaryIsNotFollowed)
{
    const std::string path = VDir + "/list.dat";
    const std::string victim = VDir + "/victim";
    ASSERT_EQ(vaktfile::ReplaceFile(path, "old"), 0);
    ASSERT_EQ(vaktfile::ReplaceFile(victim, "keep"), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    EXPECT_EQ(vaktfile::ReplaceFile(path, "new"), -1);
    // ELOOP is what open reports for a link when told not to follow it.
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(Read(victim), "keep");
    EXPECT_EQ(Read(path), "old");
}

TEST_F(FileWrite, AFolderThatIsNotThereFailsWithItsError)
{
    EXPECT_EQ(vaktfile::ReplaceFile(VDir + "/none/list.dat", "x"), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
