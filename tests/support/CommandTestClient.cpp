#include "CommandTestClient.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "IPCErrors.h"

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
        auto queue = std::make_unique<CIPCQueue<TCLIMessage>>(CLI_IPC_NAME, false);
        if (queue->IsInitialized() && queue->CreatorAlive()) {
            long key = -1;
            if (queue->OpenChannel({0, 0}, &key) == 0) {
                VQueue = std::move(queue);
                VKey = key;
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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

long CommandTestClient::Send(const TCLIMessage& record)
{
    if (!VQueue) return -1;
    // The reply finds the head the receive waits on.
    VQueue->ClaimHead(record.sender_id);
    return VQueue->KeyPut(VKey, record);
}

long CommandTestClient::Receive(CommandReply& reply, int ms)
{
    if (!VQueue) return -1;
    reply = CommandReply();
    const _TIPCIdentifier self = {static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::syscall(SYS_gettid))};
    auto record = std::make_unique<TCLIMessage>();
    for (;;) {
        const long rc = VQueue->PrivateGet(self, ms, *record);
        if (rc != 0) return rc;
        const uint32_t n = record->length < CLI_MAX_DATA ? record->length : CLI_MAX_DATA;
        reply.bytes.append(reinterpret_cast<const char*>(record->data), n);
        reply.types.push_back(record->type);
        if (reply.types.size() == 1 && record->type != CLI_BEGIN) return 0;
        if (reply.types.size() > 1 && record->type == CLI_END) return 0;
    }
}

long CommandTestClient::Call(const TCLIMessage& record, CommandReply& reply, int ms)
{
    // A queue full of others' records (a flood still draining) takes the
    // request once the engine has made room, within the same bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    long rc = Send(record);
    while (rc == IPCQUEUE_FULL && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rc = Send(record);
    }
    return rc != 0 ? rc : Receive(reply, ms);
}

int32_t CommandTestClient::Result(const TCLIMessage& record, int ms)
{
    CommandReply reply;
    if (Call(record, reply, ms) != 0 || !reply.HasResult()) return INT32_MIN;
    return reply.Result();
}
