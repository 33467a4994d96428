/*
 * Exercises the Unix socket helpers on real sockets in a temporary directory, then the framing
 * carried over such streams. The fixture tests get a fresh root each, derive the endpoint path
 * from the environment set in SetUp, and go through Listen, Connect and Close. The frame tests
 * need no fixture: they encode with AppendFrame or SendFrame and decode with CFrameReader, which
 * is given TestLimits to bound the payload of each kind. A reader takes bytes first and is then
 * drained with Next until that returns false, because one chunk may complete several frames or
 * none.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/classlib/IPC/IPCUnixSocket.h"

namespace {

using namespace ipcsock;

constexpr uint32_t kSmall = 1;
constexpr uint32_t kLarge = 2;

// Greatest payload length per kind. The -1 marks a kind as unknown, so a header of kind 7 is
// refused even with length 0.
long TestLimits(uint32_t kind)
{
    switch (kind) {
    case kSmall:
        return 64;
    case kLarge:
        return 4 << 20;
    default:
        return -1;
    }
}

class UnixSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing X characters in place, so this has to be a writable
        // array.
        char templ[] = "/tmp/vakt-sock-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        VRoot = templ;
        ::setenv("VAKT_SYSROOT", VRoot.c_str(), 1);
        ::setenv("ARM_AGENT_PREFIX", "sock", 1);
        ASSERT_EQ(std::system(("mkdir -p '" + VRoot + "/var/vakt'").c_str()), 0);
        // Has to come after the two setenv calls, since the resulting path carries both the root
        // and the prefix.
        VPath = EndpointPath("/var/vakt/test.sock");
    }
    void TearDown() override
    {
        // Also runs after tests that never listened or have already closed VListener, so Close
        // must accept both states.
        Close(&VListener);
        if (std::system(("rm -rf '" + VRoot + "'").c_str()) != 0) {
            ADD_FAILURE() << "could not remove " << VRoot;
        }
    }
    static bool Exists(const std::string& path)
    {
        // lstat looks at the entry itself, so a dangling symbolic link would still count as
        // existing.
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }
    // Leaves a socket file nobody listens on, as a killed listener does.
    static void LeaveDeadSocket(const std::string& path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        // bind creates the file and closing the descriptor does not remove it, which leaves a path
        // where connecting is refused.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }

    std::string VRoot;
    std::string VPath;
    Listener VListener;
};

TEST_F(UnixSocket, PathIsUnderTheRootWithThePrefix)
{
    // One of the two .sock parts comes from the name passed in, the other from the prefix set in
    // SetUp.
    EXPECT_EQ(VPath, VRoot + "/var/vakt/test.sock.sock");
}

TEST_F(UnixSocket, OneListenerPerPathAndItsFilesGoAtClose)
{
    ASSERT_EQ(Listen(VPath, 0666, 16, &VListener), kOk);
    struct stat st {};
    ASSERT_EQ(::stat(VPath.c_str(), &st), 0);
    // The requested mode must hold exactly, whatever the umask: under 022, bind alone would leave
    // 0755.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(::stat((VPath + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Listener second;
    EXPECT_EQ(Listen(VPath, 0666, 16, &second), kBusy);
    int fd = -1;
    ASSERT_EQ(Connect(VPath, 1000, &fd), kOk) << "the refused listener must not spoil the first";
    ::close(fd);

    Close(&VListener);
    EXPECT_FALSE(Exists(VPath));
    EXPECT_FALSE(Exists(VPath + ".lock"));
    EXPECT_EQ(Connect(VPath, 1000, &fd), kNotRunning);
}

TEST_F(UnixSocket, DeadListenersSocketIsReplacedOtherFilesAreNot)
{
    LeaveDeadSocket(VPath);
    int fd = -1;
    // A socket file with nobody behind it gives the same answer as a path that does not exist.
    EXPECT_EQ(Connect(VPath, 1000, &fd), kNotRunning);
    ASSERT_EQ(Listen(VPath, 0666, 16, &VListener), kOk);
    // No accept is needed: the kernel completes the connection into the listen backlog, so one
    // thread can play both sides. That is also why the peer's pid and uid are this process's own.
    ASSERT_EQ(Connect(VPath, 1000, &fd), kOk);
    PeerCred cred;
    ASSERT_TRUE(PeerCredentials(fd, &cred));
    EXPECT_EQ(cred.pid, ::getpid());
    EXPECT_EQ(cred.uid, ::getuid());
    ::close(fd);
    Close(&VListener);

    // A regular file is not a leftover socket: Listen must refuse it, name it in the problem text
    // and leave it in place.
    const std::string plain = VRoot + "/var/vakt/plain";
    ASSERT_EQ(std::system(("touch '" + plain + "'").c_str()), 0);
    Listener other;
    EXPECT_EQ(Listen(plain, 0666, 16, &other), kForeign);
    EXPECT_NE(other.problem.find(plain), std::string::npos) << other.problem;
    EXPECT_TRUE(Exists(plain));
}

TEST_F(UnixSocket, PathLongerThanSunPathWorksThroughItsDirectory)
{
    std::string dir = VRoot;
    // The 21 characters of the root grow by 22 a turn, so six turns give 153, and the file name
    // brings the path to 167, well past the 108 bytes of sun_path on Linux.
    while (dir.size() < 150) {
        dir += "/deeper-directory-name";
    }
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string path = dir + "/endpoint.sock";
    ASSERT_GT(path.size(), sizeof(sockaddr_un{}.sun_path));
    ASSERT_EQ(Listen(path, 0600, 16, &VListener), kOk);
    EXPECT_TRUE(Exists(path));
    int fd = -1;
    ASSERT_EQ(Connect(path, 1000, &fd), kOk);
    ::close(fd);
}

TEST_F(UnixSocket, ConnectionDeniedByPermissionIsNamedSo)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    // mkdtemp creates the root with mode 0700. Without this the child would be stopped at the
    // directory and the socket's own 0600 would go untested.
    ASSERT_EQ(::chmod(VRoot.c_str(), 0755), 0);
    ASSERT_EQ(Listen(VPath, 0600, 16, &VListener), kOk);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit code 90 means the switch failed, 91 that Connect gave another result than
        // kDenied.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(90);
        }
        int fd = -1;
        ::_exit(Connect(VPath, 1000, &fd) == kDenied ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Three frames with sequences 1 to 3 and lengths 11, 70000 and 0. sizeof counts the terminating
// NUL, which lets the reader test compare the first payload as a C string.
std::string Stream()
{
    std::string bytes;
    const char small[] = "0123456789";
    std::string large(70000, 'x');
    AppendFrame(bytes, kSmall, 1, small, sizeof(small));
    AppendFrame(bytes, kLarge, 2, large.data(), static_cast<uint32_t>(large.size()));
    AppendFrame(bytes, kSmall, 3, nullptr, 0);
    return bytes;
}

TEST(FrameReader, WholeFramesFromAnyChunking)
{
    const std::string bytes = Stream();
    // Chunks of one byte split each header and payload, while the last size hands over the whole
    // stream at once, so that a single Feed must yield all three frames.
    for (size_t chunk : {size_t(1), size_t(7), size_t(16), size_t(17), size_t(4096), bytes.size()}) {
        CFrameReader reader(TestLimits);
        std::vector<uint64_t> sequences;
        std::vector<uint32_t> lengths;
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            ASSERT_TRUE(reader.Feed(bytes.data() + at, std::min(chunk, bytes.size() - at)));
            FrameHeader header;
            const char* payload = nullptr;
            while (reader.Next(&header, &payload)) {
                sequences.push_back(header.sequence);
                lengths.push_back(header.length);
                if (header.sequence == 1) {
                    EXPECT_STREQ(payload, "0123456789");
                }
                if (header.sequence == 2) {
                    EXPECT_EQ(payload[0], 'x');
                    EXPECT_EQ(payload[header.length - 1], 'x');
                }
            }
        }
        EXPECT_EQ(sequences, (std::vector<uint64_t>{1, 2, 3})) << "chunk " << chunk;
        EXPECT_EQ(lengths, (std::vector<uint32_t>{11, 70000, 0})) << "chunk " << chunk;
        EXPECT_EQ(reader.Pending(), 0u);
    }
}

TEST(FrameReader, BadHeaderFailsTheReaderBeforeAnyPayload)
{
    struct Bad {
        uint32_t kind;
        uint32_t length;
    };
    // Two unknown kinds, a length one past the limit of 64, and the largest length the field can
    // hold.
    for (Bad bad : {Bad{7, 0}, Bad{0, 0}, Bad{kSmall, 65}, Bad{kLarge, 0xFFFFFFFFu}}) {
        std::string bytes;
        AppendFrame(bytes, kSmall, 1, "ok", 2);
        const FrameHeader header{bad.kind, bad.length, 2};
        bytes.append(reinterpret_cast<const char*>(&header), sizeof(header));
        // More bytes than the 65 announced in the third case, so that one fails on its limit and
        // not for want of data.
        bytes.append(100, 'y');
        CFrameReader reader(TestLimits);
        // The result is left unchecked; what counts is that the good frame ahead of the bad header
        // still comes out.
        reader.Feed(bytes.data(), bytes.size());
        FrameHeader got;
        const char* payload = nullptr;
        ASSERT_TRUE(reader.Next(&got, &payload));
        EXPECT_EQ(got.sequence, 1u);
        EXPECT_FALSE(reader.Next(&got, &payload)) << bad.kind << "/" << bad.length;
        EXPECT_TRUE(reader.Failed());
        EXPECT_FALSE(reader.Feed("z", 1));
    }
}

TEST(SendFrame, DeadlineLeavesWholeFramesOrAHangUp)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    const int bytes = 32 * 1024;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    // Within the 4 MiB limit of its kind but far larger than the send buffer, so it cannot go out
    // whole while the peer is not reading.
    std::string large(1 << 20, 'q');
    // A peer that never reads: small frames fill the stream, then one times out whole.
    int sent = 0;
    int rc = kOk;
    // sent also counts the attempt that timed out, so sent - 1 frames are in the stream when the
    // loop ends.
    while ((rc = SendFrame(pair[0], kSmall, ++sent, "abcd", 4, 50)) == kOk) {
    }
    EXPECT_EQ(rc, kTimedOut);
    // The peer reads half, then a large frame only partly fits: the stream is closed.
    CFrameReader reader(TestLimits);
    FrameHeader header;
    const char* payload = nullptr;
    int taken = 0;
    while (taken < sent / 2) {
        // One read may bring many frames, so taken can go past half before the outer loop looks
        // again.
        ASSERT_GT(reader.ReadFrom(pair[1]), 0);
        while (reader.Next(&header, &payload)) {
            ++taken;
        }
    }
    EXPECT_EQ(SendFrame(pair[0], kLarge, 0, large.data(), static_cast<uint32_t>(large.size()), 50), kClosed);
    ssize_t n;
    // pair[0] is closed only further down, so the end of stream found here was caused by SendFrame
    // giving up midway.
    while ((n = reader.ReadFrom(pair[1])) > 0) {
        while (reader.Next(&header, &payload)) {
            ASSERT_EQ(header.kind, kSmall);
            ++taken;
        }
    }
    EXPECT_EQ(n, 0) << "hang-up after the whole frames";
    EXPECT_EQ(taken, sent - 1);
    EXPECT_GT(reader.Pending(), 0u) << "the partial frame is left unread";
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
