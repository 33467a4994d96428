// Arbitrary bytes as one peer's stream on the engine's command socket, in
// chunks the first byte picks, read by the live command server (its frame
// reader, record bounds and sequence words) and executed by its handlers.
// The fuzz process is the engine's own user, so the peer check lets it in.
// The stream's replies must be well framed and answer a prefix of the
// whole command records sent, in order, each under its request's sequence;
// the server must hang up once the stream ends. Stop codes become pings and
// a listener's port the fuzz loopback socket's, so the engine lives on and
// connects only there; the listeners are removed after the run.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/commands/CCLIEngDriverProtocol.h"
#include "engine/events/CEventBroadcaster.h"
#include "fuzz/support/FuzzEngine.h"
#include "fuzz/support/FuzzLoopback.h"
#include "fuzz/support/FuzzRoot.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "engine/commands/TCLIMessage.h"

namespace {

constexpr size_t kHeader = sizeof(ipcsock::FrameHeader);
constexpr size_t kRecord = sizeof(TCLIMessage);
// Far beyond the server's own bounds (a request in 5 s, a reply taken in 2 s).
constexpr int kExchangeMs = 20000;

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "command socket: %s\n", why);
    std::abort();
}

ipcsock::FrameHeader HeaderAt(const std::string& s, size_t at) {
    ipcsock::FrameHeader h;
    std::memcpy(&h, s.data() + at, kHeader);
    return h;
}

// Walks the frames as the server reads them, up to the first it refuses:
// the sequences of the command records it is to execute, and which of them
// register a listener. Stop codes and listener ports are changed in place.
void Prepare(std::string& stream, std::vector<uint64_t>& sequences, std::vector<uint64_t>& listeners) {
    for (size_t at = 0; stream.size() - at >= kHeader;) {
        const ipcsock::FrameHeader h = HeaderAt(stream, at);
        const long most = CLIFrameMaxLength(h.kind);
        if (most < 0 || h.length > static_cast<unsigned long>(most)) return;
        if (stream.size() - at - kHeader < h.length) return;
        if (h.kind != CLI_FRAME_RECORD || h.length != kRecord) return;
        char* record = &stream[at + kHeader];
        int32_t command;
        std::memcpy(&command, record + offsetof(TCLIMessage, command), sizeof command);
        if (command == ZMR_STOP_ENGINE || command == CLI_SHUTDOWNENGINE) {
            command = ZMR_PING_ENGINE;
            std::memcpy(record + offsetof(TCLIMessage, command), &command, sizeof command);
        }
        if (command == ZMR_REGISTER_LISTENER) {
            TCLIListenerPort port;
            std::memcpy(&port, record + offsetof(TCLIMessage, data), sizeof port);
            if (port.port != 0) port.port = FuzzLoopback::Get().Port();
            std::memcpy(record + offsetof(TCLIMessage, data), &port, sizeof port);
            listeners.push_back(h.sequence);
        }
        sequences.push_back(h.sequence);
        at += kHeader + h.length;
    }
}

// Sends the stream in chunks, takes every reply byte, hangs up its side
// once all is sent and reads to the server's hang-up.
std::string Exchange(const std::string& stream, uint8_t pick) {
    static const size_t kChunks[] = {1, 7, 16, 17, 4096, kHeader + kRecord, kHeader + kRecord + 1, 1 << 20};
    const size_t chunk = kChunks[pick % (sizeof kChunks / sizeof kChunks[0])];
    int fd = -1;
    if (ipcsock::Connect(ipcsock::EndpointPath(CLI_SOCKET_NAME), 5000, &fd) != ipcsock::kOk) Fail("no connection");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeMs);
    std::string replies;
    size_t sent = 0;
    bool shut = false;
    for (;;) {
        if (!shut && sent == stream.size()) {
            ::shutdown(fd, SHUT_WR);
            shut = true;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) Fail("the server did not hang up after the stream ended");
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0) continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[1 << 16];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                replies.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
        }
        if (!shut && (p.revents & POLLOUT)) {
            const size_t most = std::min(chunk, stream.size() - sent);
            const ssize_t n = ::send(fd, stream.data() + sent, most, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            // A refused frame ends the connection before the rest is sent.
            if (n < 0 && errno != EAGAIN && errno != EINTR) shut = true;
        }
    }
    ::close(fd);
    return replies;
}

// Each reply whole (a lone record, or BEGIN, APPEND..., END) under the
// sequence of the next request in order; a cut last frame is a reply the
// server dropped with the connection. The sessions of listener replies.
void CheckReplies(const std::string& replies, const std::vector<uint64_t>& sequences,
                  const std::vector<uint64_t>& listeners, std::vector<long>& sessions) {
    size_t next = 0;
    bool inside = false;
    for (size_t at = 0; replies.size() - at >= kHeader + kRecord; at += kHeader + kRecord) {
        const ipcsock::FrameHeader h = HeaderAt(replies, at);
        if (h.kind != CLI_FRAME_RECORD || h.length != kRecord) Fail("a reply frame is no command record");
        TCLIMessage record;
        std::memcpy(&record, replies.data() + at + kHeader, kRecord);
        if (record.length > CLI_MAX_DATA) Fail("a reply record is longer than its data");
        if (next >= sequences.size() || h.sequence != sequences[next]) Fail("a reply under no request's sequence");
        if (!inside && record.type == CLI_BEGIN) {
            inside = true;
            continue;
        }
        if (inside && record.type != CLI_APPEND && record.type != CLI_END) Fail("a split reply broken off");
        if (!inside && record.type != CLI_SINGLE) Fail("a reply piece outside a split reply");
        if (record.type == CLI_APPEND) continue;
        inside = false;
        TCLIReply answer;
        std::memcpy(&answer, record.data, sizeof answer);
        bool listener = false;
        for (uint64_t s : listeners) listener = listener || s == h.sequence;
        if (listener && record.type == CLI_SINGLE && answer.result >= 0) sessions.push_back(answer.result);
        ++next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzEngineInput input;
    if (size == 0) return 0;
    std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<uint64_t> sequences, listeners;
    Prepare(stream, sequences, listeners);
    const std::string replies = Exchange(stream, data[0]);
    std::vector<long> sessions;
    CheckReplies(replies, sequences, listeners, sessions);
    for (long session : sessions) CEventBroadcaster::getInstance()->removeListener(session);
    return 0;
}
