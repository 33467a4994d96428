// A stand-in for the engine's command server in tests of management
// clients: creates the command queue (under this process's VAKT_SYSROOT and
// ARM_AGENT_PREFIX) and serves its channel on a thread of this process,
// keeping every request. By default each request is answered with the
// marker and 1; a test's responder may answer anything, or nothing.
#ifndef FAKE_COMMAND_SERVER_H
#define FAKE_COMMAND_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CIPCQueue.h"
#include "TCLIMessage.h"

class FakeCommandServer {
public:
    using Queue = CIPCQueue<TCLIMessage>;
    // Called on the server thread for each request.
    using Responder = std::function<void(const TCLIMessage& request, Queue& queue)>;

    FakeCommandServer() = default;
    ~FakeCommandServer();
    FakeCommandServer(const FakeCommandServer&) = delete;
    FakeCommandServer& operator=(const FakeCommandServer&) = delete;

    // False when the queue could not be made.
    bool Start(Responder responder = nullptr);
    // Ends the thread and removes the queue.
    void Stop();

    // True once n requests have arrived, waiting at most ms.
    bool WaitForRequests(size_t n, int ms);
    std::vector<TCLIMessage> Requests() const;

    // Puts n reply bytes for the requester as the engine does: one record,
    // or a first, middle and last pieces.
    static long Reply(Queue& queue, const _TIPCIdentifier& requester, const std::string& bytes);
    // The 8-byte reply of every command.
    static long Reply(Queue& queue, const _TIPCIdentifier& requester, uint32_t marker, int32_t result);
    // The request's payload bytes as sent (its length word bounded by the record).
    static std::string Payload(const TCLIMessage& request);

private:
    void Serve();

    std::unique_ptr<Queue> VQueue;
    long VKey = -1;
    Responder VResponder;
    std::thread VThread;
    std::atomic<bool> VStop{false};
    mutable std::mutex VLock;
    std::condition_variable VChanged;
    std::vector<std::unique_ptr<TCLIMessage>> VRequests;
};

#endif
