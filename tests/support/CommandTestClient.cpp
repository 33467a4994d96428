#include "tests/support/CommandTestClient.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/commands/CCLIEngDriverProtocol.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

bool CommandReply::HasResult() const { return bytes.size() >= 8 && Marker() == CLI_REPLY_MARKER; }

uint32_t CommandReply::Marker() const
{
    uint32_t marker = 0;
    if (bytes.size() >= 4) std::memcpy(&marker, bytes.data(), 4);
    return marker;
}

int32_t CommandReply::Result() const
{
    int32_t result = 0;
    if (bytes.size() >= 8) std::memcpy(&result, bytes.data() + 4, 4);
    return result;
}

bool CommandTestClient::Open(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int fd = -1;
        const int rc = ipcsock::Connect(ipcsock::EndpointPath(CLI_SOCKET_NAME), ms, &fd);
        if (rc == ipcsock::kOk) {
            ::close(fd);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void CommandTestClient::Close()
{
    if (VFd >= 0) ::close(VFd);
    VFd = -1;
}

TCLIMessage CommandTestClient::Record(int32_t command, const void* payload, uint32_t length)
{
    TCLIMessage record;
    std::memset(&record, 0, sizeof record);
    record.command = command;
    record.length = length;
    const size_t n = length < CLI_MAX_DATA ? length : CLI_MAX_DATA;
    if (payload != nullptr && n > 0) std::memcpy(record.data, payload, n);
    record.sender_id = {static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::syscall(SYS_gettid))};
    record.type = CLI_SINGLE;
    return record;
}

long CommandTestClient::Send(const TCLIMessage& record, int ms)
{
    Close();
    const int64_t deadline = ipcsock::MonotonicMs() + ms;
    const int rc = ipcsock::Connect(ipcsock::EndpointPath(CLI_SOCKET_NAME), ms, &VFd);
    if (rc != ipcsock::kOk) return rc == ipcsock::kDenied ? kDenied : rc;
    ++VSequence;
    const int64_t left = deadline - ipcsock::MonotonicMs();
    const int sent = ipcsock::SendFrame(VFd, CLI_FRAME_RECORD, VSequence, &record, sizeof record,
                                        static_cast<int>(left > 0 ? left : 0));
    if (sent == ipcsock::kOk) return 0;
    // A refused peer finds the refusal waiting behind the hang-up.
    CommandReply refusal;
    return Receive(refusal, 100) == kDenied ? kDenied : sent;
}

long CommandTestClient::Receive(CommandReply& reply, int ms)
{
    reply = CommandReply();
    if (VFd < 0) return -1;
    const int64_t deadline = ipcsock::MonotonicMs() + ms;
    ipcsock::CFrameReader in(CLIFrameMaxLength);
    auto record = std::make_unique<TCLIMessage>();
    for (;;) {
        ipcsock::FrameHeader header;
        const char* bytes = nullptr;
        while (in.Next(&header, &bytes)) {
            if (header.kind == CLI_FRAME_DENIED) return kDenied;
            if (header.kind != CLI_FRAME_RECORD || header.length != sizeof(TCLIMessage) ||
                header.sequence != VSequence)
                return -1;
            std::memcpy(record.get(), bytes, sizeof(TCLIMessage));
            const uint32_t n = record->length < CLI_MAX_DATA ? record->length : CLI_MAX_DATA;
            reply.bytes.append(reinterpret_cast<const char*>(record->data), n);
            reply.types.push_back(record->type);
            if (reply.types.size() == 1 && record->type != CLI_BEGIN) return 0;
            if (reply.types.size() > 1 && record->type == CLI_END) return 0;
        }
        const int64_t left = deadline - ipcsock::MonotonicMs();
        pollfd p = {VFd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return ipcsock::kTimedOut;
        const ssize_t n = in.ReadFrom(VFd);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return ipcsock::kClosed;
    }
}

long CommandTestClient::Call(const TCLIMessage& record, CommandReply& reply, int ms)
{
    const long rc = Send(record, ms);
    return rc != 0 ? rc : Receive(reply, ms);
}

int32_t CommandTestClient::Result(const TCLIMessage& record, int ms)
{
    CommandReply reply;
    if (Call(record, reply, ms) != 0 || !reply.HasResult()) return INT32_MIN;
    return reply.Result();
}
