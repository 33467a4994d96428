// Floods of the request channel that another user can make, each run in a
// process of its own as that user: true when it did all it meant to. The
// memory test and the flood benchmark share them.
#ifndef CHANNEL_FLOODS_H
#define CHANNEL_FLOODS_H

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "tests/support/ArmTestClient.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace floods {

using Clock = std::chrono::steady_clock;
using TFlood = std::function<bool(const std::string& path)>;

// A welcomed connection, or -1.
inline int Welcomed(const std::string& path)
{
    int fd = -1;
    if (ipcsock::Connect(path, 10000, &fd) != ipcsock::kOk) return -1;
    // Blocking from here, each call bounded: sent whole, read whole.
    const timeval bound{30, 0};
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
        ::close(fd);
        return -1;
    }
    TArmHello hello{};
    hello.version = IPC_ARM_VERSION;
    char welcome[sizeof(ipcsock::FrameHeader) + sizeof(TArmWelcome)];
    if (ipcsock::SendFrame(fd, ARM_FRAME_HELLO, 1, &hello, sizeof hello, 10000) != ipcsock::kOk ||
        ::recv(fd, welcome, sizeof welcome, MSG_WAITALL) != static_cast<ssize_t>(sizeof welcome)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

using TFlood = std::function<bool(const std::string& path)>;

inline bool ResentOrigins(const std::string& path)
{
    const int fd = Welcomed(path);
    if (fd < 0) return false;
    TArmResent resent{};
    resent.message = ArmTestClient::Request(ARM_UPDATE);
    for (uint64_t n = 0; n < 40000; ++n) {
        std::memcpy(resent.origin, &n, sizeof n);
        resent.originSequence = 1;
        if (ipcsock::SendFrame(fd, ARM_FRAME_RESENT, 2 + n, &resent, sizeof resent, 30000) != ipcsock::kOk)
            return false;
    }
    ::close(fd);
    return true;
}

inline bool ShortConnections(const std::string& path)
{
    const TArmMessage update = ArmTestClient::Request(ARM_UPDATE);
    for (int n = 0; n < 10000; ++n) {
        const int fd = Welcomed(path);
        if (fd < 0) return false;
        ipcsock::SendFrame(fd, ARM_FRAME_REQUEST, 2, &update, sizeof update, 10000);
        ::close(fd);
    }
    return true;
}

// Connections holding half a frame until the engine closes them (as
// stalled, within a few seconds) or 30 s pass.
inline bool HalfFrames(const std::string& path)
{
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        const int fd = Welcomed(path);
        if (fd < 0) break;
        const ipcsock::FrameHeader header{ARM_FRAME_REQUEST, sizeof(TArmMessage), 2};
        std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
        bytes.append(2000, 'x');
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
        held.push_back(fd);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (int fd : held) {
        pollfd p{fd, POLLIN, 0};
        char buffer[256];
        while (Clock::now() < deadline && ::poll(&p, 1, 100) >= 0) {
            if ((p.revents & POLLIN) != 0 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0) break;
        }
        ::close(fd);
    }
    return !held.empty();
}

// Requests that each get a reply, on connections that never read one, all
// held open until the engine has read them (it closes none of them).
inline bool NeverRead(const std::string& path)
{
    const TArmMessage stat = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
    std::string frames;
    for (int n = 0; n < 100; ++n) ipcsock::AppendFrame(frames, ARM_FRAME_REQUEST, 2 + n, &stat, sizeof stat);
    std::vector<int> held;
    for (int i = 0; i < 2000; ++i) {
        const int fd = Welcomed(path);
        if (fd < 0) return false;
        if (::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frames.size()))
            return false;
        held.push_back(fd);
    }
    // Until every connection's requests are read: nothing left unread in them.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (int fd : held) {
        int unsent = 0;
        while (Clock::now() < deadline && ::ioctl(fd, TIOCOUTQ, &unsent) == 0 && unsent > 0) {
            pollfd p{fd, 0, 0};
            ::poll(&p, 1, 10);
        }
    }
    for (int fd : held) ::close(fd);
    return Clock::now() < deadline;
}

}  // namespace floods

#endif
