#include "ArmTestClient.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {
const char kRequestQueue[] = "/var/vakt/controls_ae.vakt";
const char kReplyQueue[] = "/var/vakt/controls_ea.vakt";

template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}
}  // namespace

ArmTestClient::~ArmTestClient() { Close(); }

void ArmTestClient::Close() {
    VRequests.reset();
    VReplies.reset();
}

bool ArmTestClient::Open(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto requests = std::make_unique<CIPCSimpleQueue<TArmMessage>>(kRequestQueue);
        if (requests->IsInitialized() && requests->CreatorAlive() && requests->IsReadyForIO()) {
            auto replies = std::make_unique<CIPCQueue<TArmReplyMessage>>(kReplyQueue, false);
            if (replies->IsInitialized()) {
                requests->SetOverflowWait(true);
                VRequests = std::move(requests);
                VReplies = std::move(replies);
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

_TIPCIdentifier ArmTestClient::Self() {
    return {static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::syscall(SYS_gettid))};
}

long ArmTestClient::Send(const TArmMessage& msg) {
    if (!VRequests) return -1;
    // The reply finds the head the receive waits on.
    if (VReplies) VReplies->ClaimHead(Self());
    return VRequests->Put(msg);
}

long ArmTestClient::Receive(TArmReplyMessage& reply, int ms) {
    if (!VReplies) return -1;
    return VReplies->PrivateGet(Self(), ms, reply);
}

long ArmTestClient::Call(TArmMessage msg, TArmReplyMessage& reply, int ms) {
    msg.sender_id = Self();
    const long rc = Send(msg);
    return rc != 0 ? rc : Receive(reply, ms);
}

bool ArmTestClient::Ping(int ms) {
    TArmReplyMessage reply;
    return Call(Request(ARM_GETIDSERVERSTAT), reply, ms) == 0 && reply.rc == 0;
}

TArmMessage ArmTestClient::Request(int32_t type) {
    TArmMessage msg;
    std::memset(&msg, 0, sizeof msg);
    msg.sender_id = Self();
    msg.msg_type = type;
    return msg;
}

TArmMessage ArmTestClient::Init(const std::string& app, const std::string& user) {
    TArmMessage msg = Request(ARM_INIT);
    CopyField(msg.messages.init.app_name, app);
    CopyField(msg.messages.init.app_user, user);
    return msg;
}

TArmMessage ArmTestClient::GetId(int32_t appId, const std::string& tran, const std::string& detail) {
    TArmMessage msg = Request(ARM_GETID);
    msg.messages.getid.app_id = appId;
    CopyField(msg.messages.getid.tran_name, tran);
    CopyField(msg.messages.getid.tran_detail, detail);
    return msg;
}

TArmMessage ArmTestClient::Associate(int32_t startHandle, int32_t length) {
    TArmMessage msg = Request(ARM_ASSOCIATEMETRICDATA);
    msg.messages.associate.start_handle = startHandle;
    msg.messages.associate.length = length;
    return msg;
}

TArmStatMsg ArmTestClient::Statistics(const TArmReplyMessage& reply) {
    TArmStatMsg stats;
    std::memcpy(&stats, reply.data.bytes, sizeof stats);
    return stats;
}

std::string ArmTestClient::Text(const TArmReplyMessage& reply) {
    const char* text = reinterpret_cast<const char*>(reply.data.bytes);
    return std::string(text, strnlen(text, sizeof reply.data.bytes));
}
