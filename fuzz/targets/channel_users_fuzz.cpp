// Arbitrary bytes on several connections of several users at once, into the
// engine's connection handling: their writes interleaved in the order the
// input gives, each user's turns shared by its connections, every hang-up
// read to its end. The engine may not crash or hang, must take every
// connection to its end, and hands on no record under another pid than the
// kernel's.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "fuzz/support/FuzzChannelServer.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace {

constexpr int kMaxConnections = 6;
// Run as root, connections are made as these users too (the calling
// thread's effective uid alone: the kernel takes it at connect).
constexpr uid_t kUsers[] = {0, 65534, 65533, 65532};

struct TSetup {
    std::string path;
};

TSetup& Setup()
{
    static TSetup* setup = [] {
        auto* s = new TSetup;
        s->path = FuzzChannelServer().Path();
        // Every user reaches the endpoint.
        for (std::string dir = s->path.substr(0, s->path.rfind('/')); dir.size() > 1;
             dir = dir.substr(0, dir.rfind('/'))) {
            if (dir.rfind("/tmp/", 0) != 0) break;
            ::chmod(dir.c_str(), 0755);
        }
        return s;
    }();
    return *setup;
}

// A connection made as uid on a thread of its own (falls back to ours).
int ConnectAs(const std::string& path, uid_t uid)
{
    int fd = -1;
    std::thread([&] {
        const bool switched = ::geteuid() == 0 && uid != 0 && ::syscall(SYS_setresuid, -1, uid, -1) == 0;
        if (ipcsock::Connect(path, 5000, &fd) != ipcsock::kOk) fd = -1;
        if (switched && ::syscall(SYS_setresuid, -1, 0, -1) != 0) std::abort();
    }).join();
    return fd;
}

// Reads every connection until the engine closes it, at most ms in all:
// each was shut for writing, so the engine ends each one.
bool DrainAll(std::vector<int>& fds, int ms)
{
    const int64_t deadline = ipcsock::MonotonicMs() + ms;
    char buffer[65536];
    size_t open = fds.size();
    while (open > 0) {
        std::vector<pollfd> p;
        for (int fd : fds) p.push_back({fd, POLLIN, 0});
        const int64_t left = deadline - ipcsock::MonotonicMs();
        if (left <= 0 || ::poll(p.data(), p.size(), static_cast<int>(left)) <= 0) return false;
        for (size_t i = 0; i < p.size(); ++i) {
            if (fds[i] < 0 || p[i].revents == 0) continue;
            const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                ::close(fds[i]);
                fds[i] = -1;
                --open;
            }
        }
        for (size_t i = 0; i < p.size(); ++i) p[i].fd = fds[i];
    }
    return true;
}

}  // namespace

// Input: a byte of connections (1..6, low bits) and whether each starts with
// HELLO (high bits), a byte of users (2 bits a connection), then pieces
// {connection byte, length byte, bytes} written in order without waiting.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    TSetup& s = Setup();
    const int count = 1 + data[0] % kMaxConnections;
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = ConnectAs(s.path, kUsers[(data[1] >> (2 * (i % 4))) & 3]);
        if (fd < 0) break;
        if ((data[0] & (0x08 << (i % 5))) != 0) {
            TArmHello h{};
            h.version = IPC_ARM_VERSION;
            ipcsock::SendFrame(fd, ARM_FRAME_HELLO, 0, &h, sizeof h, 5000);
        }
        fds.push_back(fd);
    }
    size_t at = 2;
    while (at + 2 <= size && !fds.empty()) {
        const int fd = fds[data[at] % fds.size()];
        const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
        // A full socket (the engine reads each user a turn at a time) drops the piece.
        [[maybe_unused]] const ssize_t w = ::send(fd, data + at + 2, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        at += 2 + n;
    }
    for (int fd : fds) ::shutdown(fd, SHUT_WR);
    // The stall sweep closes a connection left with a partial frame within
    // about 6 s; one read to its end closes at once.
    if (!DrainAll(fds, 20000)) {
        std::abort();
    }
    return 0;
}
