/*
 * Answers management clients from one background thread: Serve accepts a connection, ServeOne
 * reads a single framed request, stores it and hands it to the responder with a Channel for the
 * reply. The connection is then closed unless the responder held it. Stored requests are shared
 * with the test thread under VLock, while the held descriptors need no lock because Stop touches
 * them only after joining the thread. Requests survive Stop, so a later Start goes on adding to
 * them.
 */
#include "tests/support/FakeCommandServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/commands/CCLIEngDriver.h"

namespace {
constexpr int kPollMs = 50;
constexpr int kRequestMs = 2000;
constexpr int kReplyMs = 2000;
}  // namespace

long FakeCommandServer::Channel::Put(const TCLIMessage& record)
{
    return ipcsock::SendFrame(VFd, CLI_FRAME_RECORD, VSequence, &record, sizeof record, kReplyMs);
}

// Sends piecewise on the non-blocking socket; kReplyMs bounds the whole call, not each piece.
// MSG_NOSIGNAL turns a client that has gone away into -1 instead of a SIGPIPE that would end the
// test program.
long FakeCommandServer::Channel::Write(const std::string& bytes)
{
    const int64_t deadline = ipcsock::MonotonicMs() + kReplyMs;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(VFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        const int64_t left = deadline - ipcsock::MonotonicMs();
        pollfd p = {VFd, POLLOUT, 0};
        if (n == 0 || errno != EAGAIN || left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
    }
    return 0;
}

FakeCommandServer::~FakeCommandServer() { Stop(); }

bool FakeCommandServer::Start(Responder responder)
{
    // Set before the thread starts, so the thread can read it without a lock.
    VResponder = responder ? std::move(responder) : [](const TCLIMessage&, Channel& channel) {
        Reply(channel, CLI_REPLY_MARKER, 1);
    };
    if (ipcsock::Listen(ipcsock::EndpointPath(CLI_SOCKET_NAME), 0660, 16, &VListener) != ipcsock::kOk) return false;
    VStop = false;
    VThread = std::thread(&FakeCommandServer::Serve, this);
    return true;
}

void FakeCommandServer::Stop()
{
    // The thread sees the flag after its current poll of at most kPollMs, or after the request in
    // hand; a responder that blocks therefore blocks Stop too.
    VStop = true;
    if (VThread.joinable()) VThread.join();
    for (int fd : VHeld) ::close(fd);
    VHeld.clear();
    ipcsock::Close(&VListener);
}

void FakeCommandServer::Serve()
{
    while (!VStop) {
        pollfd p = {VListener.fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const int fd = ::accept4(VListener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) ServeOne(fd);
    }
}

void FakeCommandServer::ServeOne(int fd)
{
    ipcsock::CFrameReader in(CLIFrameMaxLength);
    ipcsock::FrameHeader header;
    const char* bytes = nullptr;
    // One deadline for the whole request, so a client sending byte by byte cannot stretch it.
    const int64_t deadline = ipcsock::MonotonicMs() + kRequestMs;
    bool whole = false;
    while (!(whole = in.Next(&header, &bytes))) {
        const int64_t left = deadline - ipcsock::MonotonicMs();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = in.ReadFrom(fd);
        if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    }
    // An incomplete or differently sized request is dropped without being stored, so
    // WaitForRequests does not count it.
    if (!whole || header.kind != CLI_FRAME_RECORD || header.length != sizeof(TCLIMessage)) {
        ::close(fd);
        return;
    }
    // Held by pointer, so the reference given to the responder stays valid when VRequests grows.
    auto record = std::make_unique<TCLIMessage>();
    std::memcpy(record.get(), bytes, sizeof(TCLIMessage));
    const TCLIMessage& request = *record;
    {
        std::lock_guard<std::mutex> lock(VLock);
        VRequests.push_back(std::move(record));
    }
    Channel channel(fd, header.sequence);
    VResponder(request, channel);
    VChanged.notify_all();
    if (channel.Held())
        VHeld.push_back(fd);
    else
        ::close(fd);
}

// The request is stored before the responder runs, so true does not mean that its reply has been
// sent.
bool FakeCommandServer::WaitForRequests(size_t n, int ms)
{
    std::unique_lock<std::mutex> lock(VLock);
    return VChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return VRequests.size() >= n; });
}

std::vector<TCLIMessage> FakeCommandServer::Requests() const
{
    std::lock_guard<std::mutex> lock(VLock);
    std::vector<TCLIMessage> out;
    out.reserve(VRequests.size());
    for (const auto& r : VRequests) out.push_back(*r);
    return out;
}

long FakeCommandServer::Reply(Channel& channel, const std::string& bytes)
{
    std::string frames;
    CCLIEngDriver::AppendReply(frames, channel.Sequence(), bytes.data(), static_cast<long>(bytes.size()));
    return channel.Write(frames);
}

long FakeCommandServer::Reply(Channel& channel, uint32_t marker, int32_t result)
{
    char bytes[8];
    std::memcpy(bytes, &marker, 4);
    std::memcpy(bytes + 4, &result, 4);
    return Reply(channel, std::string(bytes, 8));
}

std::string FakeCommandServer::Payload(const TCLIMessage& request)
{
    const uint32_t n = request.length < CLI_MAX_DATA ? request.length : CLI_MAX_DATA;
    return std::string(reinterpret_cast<const char*>(request.data), n);
}
