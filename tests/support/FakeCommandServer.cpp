#include "FakeCommandServer.h"

#include <chrono>
#include <cstring>

#include "CCLIEngDriver.h"

namespace {
constexpr unsigned short kSlots = 16;
constexpr long kPollMs = 50;
}  // namespace

FakeCommandServer::~FakeCommandServer() { Stop(); }

bool FakeCommandServer::Start(Responder responder)
{
    VResponder = responder ? std::move(responder) : [](const TCLIMessage& request, Queue& queue) {
        Reply(queue, request.sender_id, CLI_REPLY_MARKER, 1);
    };
    VQueue = std::make_unique<Queue>(CLI_IPC_NAME, kSlots, true, 0660);
    // As the engine makes it: a piece waits for the requester to take the last.
    if (VQueue->IsInitialized()) VQueue->SetOverflowWait(true);
    if (!VQueue->IsInitialized() || VQueue->OpenChannel({0, 0}, &VKey) != 0) {
        VQueue.reset();
        return false;
    }
    VStop = false;
    VThread = std::thread(&FakeCommandServer::Serve, this);
    return true;
}

void FakeCommandServer::Stop()
{
    VStop = true;
    if (VThread.joinable()) VThread.join();
    VQueue.reset();
}

void FakeCommandServer::Serve()
{
    while (!VStop) {
        auto record = std::make_unique<TCLIMessage>();
        if (VQueue->PrivateGet(NULL_IPC_ID, VKey, kPollMs, *record) != 0) continue;
        const TCLIMessage& request = *record;
        {
            std::lock_guard<std::mutex> lock(VLock);
            VRequests.push_back(std::move(record));
        }
        VResponder(request, *VQueue);
        VChanged.notify_all();
    }
}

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

long FakeCommandServer::Reply(Queue& queue, const _TIPCIdentifier& requester, const std::string& bytes)
{
    return CCLIEngDriver::SendReply(queue, requester, bytes.data(), static_cast<long>(bytes.size()));
}

long FakeCommandServer::Reply(Queue& queue, const _TIPCIdentifier& requester, uint32_t marker, int32_t result)
{
    char bytes[8];
    std::memcpy(bytes, &marker, 4);
    std::memcpy(bytes + 4, &result, 4);
    return Reply(queue, requester, std::string(bytes, 8));
}

std::string FakeCommandServer::Payload(const TCLIMessage& request)
{
    const uint32_t n = request.length < CLI_MAX_DATA ? request.length : CLI_MAX_DATA;
    return std::string(reinterpret_cast<const char*>(request.data), n);
}
