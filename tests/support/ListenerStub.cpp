#include "tests/support/ListenerStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace listener_stub {

namespace {

constexpr int kPollSliceMs = 50;
// Larger than any payload a test writes: a bigger size is a framing fault.
constexpr uint32_t kMaxPayload = 64u * 1024 * 1024;

}  // namespace

bool PayloadReader::Take(size_t n)
{
    if (VError || VData.size() - VPos < n) {
        VError = true;
        return false;
    }
    return true;
}

uint8_t PayloadReader::u8()
{
    if (!Take(1)) return 0;
    return VData[VPos++];
}

uint32_t PayloadReader::u32()
{
    if (!Take(4)) return 0;
    uint32_t v;
    std::memcpy(&v, VData.data() + VPos, 4);
    VPos += 4;
    return v;
}

std::vector<unsigned char> PayloadReader::bytes(size_t n)
{
    if (!Take(n)) return {};
    std::vector<unsigned char> out(VData.begin() + static_cast<long>(VPos), VData.begin() + static_cast<long>(VPos + n));
    VPos += n;
    return out;
}

std::string PayloadReader::str()
{
    const uint32_t n = u32();
    const std::vector<unsigned char> b = bytes(n);
    return std::string(b.begin(), b.end());
}

TransUuid PayloadReader::uuid24()
{
    TransUuid u;
    const std::vector<unsigned char> host = bytes(16);
    if (host.size() == 16) std::memcpy(u.host, host.data(), 16);
    u.policy = u32();
    u.cls = u32();
    return u;
}

std::vector<MetricEntry> PayloadReader::metrics()
{
    std::vector<MetricEntry> out;
    const uint8_t count = u8();
    for (uint8_t i = 0; i < count && !VError; ++i) {
        MetricEntry e;
        e.type = u32();
        e.name = str();
        e.value = bytes(u32());
        out.push_back(e);
    }
    return out;
}

bool Decode(const Packet& p, OldTrx& out)
{
    if (p.type > 3) return false;
    PayloadReader r(p.payload);
    out.parentCorrelator = r.bytes(168);
    out.currentCorrelator = r.bytes(168);
    out.app = r.str();
    out.trans = r.str();
    out.user = r.str();
    out.host = r.str();
    out.status = r.u32();
    out.startHi = r.u32();
    out.startLo = r.u32();
    out.duration = r.u32();
    out.metrics = r.metrics();
    return r.expectEnd();
}

bool Decode(const Packet& p, OldEdge& out)
{
    if (p.type != 4) return false;
    PayloadReader r(p.payload);
    out.parentCorrelator = r.bytes(168);
    out.currentCorrelator = r.bytes(168);
    out.app = r.str();
    out.trans = r.str();
    out.detail = r.str();
    out.user = r.str();
    out.host = r.str();
    out.startHi = r.u32();
    out.startLo = r.u32();
    out.duration = r.u32();
    return r.expectEnd();
}

bool Decode(const Packet& p, NewTrx& out)
{
    if (p.type < 16 || p.type > 22) return false;
    const bool longForm = p.type != 21;
    PayloadReader r(p.payload);
    out.patternId = r.u32();
    out.policyId = r.u32();
    out.root = r.uuid24();
    out.parent = r.uuid24();
    out.current = r.uuid24();
    out.app = r.str();
    out.trans = r.str();
    out.user = r.str();
    out.host = r.str();
    out.detail = r.str();
    if (longForm) out.status = r.u32();
    out.startHi = r.u32();
    out.startLo = r.u32();
    if (longForm) {
        out.durationSecs = r.u32();
        out.durationNanos = r.u32();
    }
    out.parentTid = r.u32();
    out.currentTid = r.u32();
    out.parentSuffix = r.bytes(r.u8());
    out.currentSuffix = r.bytes(r.u8());
    out.sequenceHi = r.u32();
    out.sequenceLo = r.u32();
    out.parentIteration = r.u8();
    out.currentIteration = r.u8();
    if (longForm) out.transType = r.u8();
    out.metrics = r.metrics();
    return r.expectEnd();
}

bool Decode(const Packet& p, Upload& out)
{
    if (p.type != 5) return false;
    PayloadReader r(p.payload);
    out.requestId = r.str();
    out.dataDir = r.str();
    return r.expectEnd();
}

bool Decode(const Packet& p, EngineEvent& out)
{
    if (p.type != 6) return false;
    PayloadReader r(p.payload);
    out.code = r.u32();
    out.message = r.str();
    return r.expectEnd();
}

ListenerStub::ListenerStub(Mode mode) : VMode(mode)
{
    VListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (VListenFd < 0) return;
    if (mode == Mode::Stalled) {
        // Small before listen, so the accepted socket's window stays small.
        int size = 2048;
        ::setsockopt(VListenFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(VListenFd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) return;
    socklen_t length = sizeof(address);
    ::getsockname(VListenFd, reinterpret_cast<struct sockaddr*>(&address), &length);
    VPort = ntohs(address.sin_port);
    if (mode == Mode::NotListening) return;
    if (::listen(VListenFd, 8) != 0) return;
    VThread = std::thread([this] { Serve(); });
}

ListenerStub::~ListenerStub()
{
    VStop.store(true);
    if (VThread.joinable()) VThread.join();
    if (VListenFd >= 0) ::close(VListenFd);
}

bool ListenerStub::ReadExactly(int fd, void* buffer, size_t length)
{
    char* out = static_cast<char*>(buffer);
    while (length > 0) {
        if (VStop.load()) return false;
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollSliceMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        const ssize_t got = ::recv(fd, out, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

void ListenerStub::Serve()
{
    int fd = -1;
    while (!VStop.load() && fd < 0) {
        struct pollfd p = {VListenFd, POLLIN, 0};
        if (::poll(&p, 1, kPollSliceMs) > 0) fd = ::accept4(VListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    {
        std::lock_guard<std::mutex> lock(VLock);
        VConnections.fetch_add(1);
    }
    VChanged.notify_all();
    if (VMode == Mode::Stalled) {
        while (!VStop.load()) {
            int unread = 0;
            if (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) {
                {
                    std::lock_guard<std::mutex> lock(VLock);
                    VUnread = true;
                }
                VChanged.notify_all();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
        }
        ::close(fd);
        return;
    }
    for (;;) {
        unsigned char header[6];
        if (!ReadExactly(fd, header, sizeof(header))) break;
        Packet packet;
        packet.version = header[0];
        packet.type = header[1];
        std::memcpy(&packet.size, header + 2, 4);
        if (packet.version != 1 || packet.size > kMaxPayload) {
            VStreamError.store(true);
            break;
        }
        packet.payload.resize(packet.size);
        if (packet.size > 0 && !ReadExactly(fd, packet.payload.data(), packet.size)) {
            if (!VStop.load()) VStreamError.store(true);
            break;
        }
        {
            std::lock_guard<std::mutex> lock(VLock);
            VPackets.push_back(std::move(packet));
        }
        VChanged.notify_all();
        if (VMode == Mode::CloseAfterFirst) {
            struct linger reset = {1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
            break;
        }
    }
    ::close(fd);
    {
        std::lock_guard<std::mutex> lock(VLock);
        VClosed = true;
    }
    VChanged.notify_all();
}

bool ListenerStub::WaitForPackets(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(VLock);
    return VChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return VPackets.size() >= n; });
}

bool ListenerStub::WaitForAccept(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(VLock);
    return VChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return VConnections.load() > 0; });
}

bool ListenerStub::WaitForUnreadBytes(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(VLock);
    return VChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return VUnread; });
}

bool ListenerStub::WaitForClose(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(VLock);
    return VChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return VClosed; });
}

std::vector<Packet> ListenerStub::Packets() const
{
    std::lock_guard<std::mutex> lock(VLock);
    return VPackets;
}

size_t ListenerStub::PacketCount() const
{
    std::lock_guard<std::mutex> lock(VLock);
    return VPackets.size();
}

}  // namespace listener_stub
