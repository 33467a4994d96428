/*
 * Runs a client socket against real listeners on the loopback address and checks the byte layout
 * on the wire, the limits on reads, failed connects, broken connections and closing. Where a
 * connection is needed, a Listener supplies a free port, CzelSocket connects to it, and the
 * accepted descriptor serves as the raw far end. One thread is enough for this, because the kernel
 * completes a connect from the listen backlog before Accept is called.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/classlib/IPC/CzelSocket.h"

namespace {

// A listener on 127.0.0.1 with a port the system chose.
class Listener {
public:
    Listener()
    {
        VFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The memset leaves sin_port at 0, which asks bind for a free port. The number is known
        // only after bind, so getsockname fetches it last.
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(VFd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a));
        ::listen(VFd, 4);
        socklen_t len = sizeof(a);
        ::getsockname(VFd, reinterpret_cast<struct sockaddr*>(&a), &len);
        VPort = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (VFd >= 0) {
            ::close(VFd);
        }
    }
    unsigned short Port() const { return VPort; }
    int Accept() { return ::accept(VFd, nullptr, nullptr); }
    void Close()
    {
        ::close(VFd);
        // Keeps the destructor from closing the same number again, which by then may belong to
        // another descriptor.
        VFd = -1;
    }

private:
    int VFd = -1;
    unsigned short VPort = 0;
};

// Loops because recv on a stream may deliver only part of what was asked for. If the peer closes
// or an error occurs, the result is shorter than n; while the connection stays open it blocks for
// the rest.
std::vector<unsigned char> ReadAll(int fd, size_t n)
{
    std::vector<unsigned char> bytes(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, bytes.data() + got, n - got, 0);
        if (r <= 0) {
            break;
        }
        got += static_cast<size_t>(r);
    }
    bytes.resize(got);
    return bytes;
}

// The count includes the two dot entries and the descriptor opendir itself uses, so only the
// difference between two calls means anything.
int OpenDescriptors()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (d != nullptr && ::readdir(d) != nullptr) {
        ++n;
    }
    if (d != nullptr) {
        ::closedir(d);
    }
    return n;
}

TEST(Socket, WritesReachTheListenerInMachineOrder)
{
    Listener listener;
    CzelSocket socket(listener.Port());
    ASSERT_TRUE(socket.Connect());
    EXPECT_TRUE(socket.Connected());
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(socket.WriteString("abc"));
    // A null string goes out like an empty one, as a length of 0 with no characters.
    ASSERT_TRUE(socket.WriteString(nullptr));
    ASSERT_TRUE(socket.WriteULong(0x01020304ul));
    ASSERT_TRUE(socket.WriteUShort(0x0506));
    ASSERT_TRUE(socket.WriteBytes("xy", 2));
    ASSERT_TRUE(socket.WriteBlock("", 0));
    // A string is a 4-byte length followed by its characters without a terminator. An unsigned
    // long takes 4 bytes even where the type has 8, and the empty block adds nothing, which makes
    // 19 bytes in all.
    const uint32_t three = 3;
    const uint32_t zero = 0;
    const uint32_t word = 0x01020304u;
    const uint16_t half = 0x0506;
    std::vector<unsigned char> expected;
    auto append = [&](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        expected.insert(expected.end(), b, b + n);
    };
    append(&three, 4);
    append("abc", 3);
    append(&zero, 4);
    append(&word, 4);
    append(&half, 2);
    append("xy", 2);
    EXPECT_EQ(ReadAll(peer, expected.size()), expected);
    ::close(peer);
}

TEST(Socket, ReadsAreBoundedByTheCallersBuffer)
{
    Listener listener;
    CzelSocket socket(listener.Port());
    ASSERT_TRUE(socket.Connect());
    int peer = listener.Accept();
    const uint32_t fits = 4;
    const uint32_t tooLong = 64;
    const uint16_t half = 7;
    ASSERT_EQ(::send(peer, &fits, 4, 0), 4);
    ASSERT_EQ(::send(peer, "four", 4, 0), 4);
    ASSERT_EQ(::send(peer, &half, 2, 0), 2);
    // Only the length is sent, never the 64 bytes, so the read must refuse on the length alone;
    // waiting for the text would block.
    ASSERT_EQ(::send(peer, &tooLong, 4, 0), 4);
    char buffer[8];
    ASSERT_TRUE(socket.ReadString(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "four");
    unsigned short value = 0;
    ASSERT_TRUE(socket.ReadUShort(&value));
    EXPECT_EQ(value, 7);
    // The filler shows whether the refused read touched the buffer.
    std::memset(buffer, 'Z', sizeof(buffer));
    EXPECT_FALSE(socket.ReadString(buffer, sizeof(buffer)));
    EXPECT_EQ(buffer[0], 'Z') << "nothing written for a string that does not fit";
    EXPECT_TRUE(socket.ReadBlock(nullptr, 0));
    // A null buffer is accepted for 0 bytes but refused for 1, without waiting for data.
    EXPECT_FALSE(socket.ReadBlock(nullptr, 1));
    ::close(peer);
}

TEST(Socket, ClosedPortIsGivenUpAfterTwoTriesWithoutLeaking)
{
    unsigned short port;
    {
        // The probe's destructor frees the port again, which gives a number that was valid a
        // moment ago and now has no listener.
        Listener probe;
        port = probe.Port();
    }
    const int before = OpenDescriptors();
    CzelSocket socket(port);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.Connect());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // A closed loopback port refuses at once, so nearly all of this time is the pausing done
    // inside Connect.
    EXPECT_GE(ms, 1900);
    EXPECT_FALSE(socket.Connected());
    // An equal count means that the failed tries closed the descriptors they opened.
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_FALSE(socket.WriteULong(1));
}

TEST(Socket, PortZeroIsRefused)
{
    CzelSocket socket(0);
    EXPECT_FALSE(socket.Connect());
    EXPECT_FALSE(socket.Connected());
}

TEST(Socket, ListenerThatClosesEarlyFailsTheWriteWithoutSignal)
{
    Listener listener;
    CzelSocket socket(listener.Port());
    ASSERT_TRUE(socket.Connect());
    int peer = listener.Accept();
    ::close(peer);
    listener.Close();
    // By default, sending on a connection the peer has broken raises SIGPIPE, which would end the
    // whole test program instead of failing one check.
    std::vector<char> block(64 * 1024, 'q');
    bool failed = false;
    // The first writes may still land in the buffers; the process survives
    // the broken connection and the write reports it.
    for (int i = 0; i < 50 && !failed; ++i) {
        failed = !socket.WriteBlock(block.data(), block.size());
        // Gives the peer's reset time to arrive before the next write.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(socket.Connected()) << "the owner decides to disconnect";
    EXPECT_TRUE(socket.Disconnect());
    EXPECT_FALSE(socket.Connected());
}

TEST(Socket, NeverConnectedObjectSendsNothing)
{
    CzelSocket socket(1);
    EXPECT_FALSE(socket.WriteString("x"));
    EXPECT_FALSE(socket.WriteBlock("x", 1));
    unsigned long v = 0;
    EXPECT_FALSE(socket.ReadULong(&v));
    // With no connection there is nothing to close, and Disconnect reports that as false.
    EXPECT_FALSE(socket.Disconnect());
    EXPECT_FALSE(socket.Connected());
}

TEST(Socket, DestructorClosesTheConnection)
{
    Listener listener;
    int peer = -1;
    {
        CzelSocket socket(listener.Port());
        ASSERT_TRUE(socket.Connect());
        peer = listener.Accept();
        ASSERT_GE(peer, 0);
    }
    char c;
    // recv gives 0 for an orderly close, while a reset would give -1.
    EXPECT_EQ(::recv(peer, &c, 1, 0), 0) << "the peer sees an orderly close";
    ::close(peer);
}

}  // namespace
