// A client of a real engine for tests: opens the engine's request and reply
// queues (under this process's VAKT_SYSROOT and ARM_AGENT_PREFIX), sends
// requests as the calling thread (its own pid and kernel thread id) and
// waits a bounded time for the reply addressed to that thread.
#ifndef ARM_TEST_CLIENT_H
#define ARM_TEST_CLIENT_H

#include <cstdint>
#include <memory>
#include <string>

#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
#include "TArmMessage.h"

class ArmTestClient {
public:
    ArmTestClient() = default;
    ~ArmTestClient();
    ArmTestClient(const ArmTestClient&) = delete;
    ArmTestClient& operator=(const ArmTestClient&) = delete;

    // Waits at most ms until the engine's queues exist, the request queue
    // is ready for I/O and its creator lives.
    bool Open(int ms);
    void Close();

    // The calling thread's identifier.
    static _TIPCIdentifier Self();

    // The record as it is (its sender included).
    long Send(const TArmMessage& msg);
    // The next reply for the calling thread, waiting at most ms.
    long Receive(TArmReplyMessage& reply, int ms);
    // Send with the calling thread as sender, then Receive.
    long Call(TArmMessage msg, TArmReplyMessage& reply, int ms = 5000);
    // A type-10 round trip: true when the engine answered with rc 0.
    bool Ping(int ms = 5000);

    // Record builders: a zeroed request of the type from the calling thread.
    static TArmMessage Request(int32_t type);
    static TArmMessage Init(const std::string& app, const std::string& user);
    static TArmMessage GetId(int32_t appId, const std::string& tran, const std::string& detail);
    static TArmMessage Associate(int32_t startHandle, int32_t length);

    // Reply decoding.
    static TArmStatMsg Statistics(const TArmReplyMessage& reply);
    // The NUL-terminated text from byte 8 (bounded by the record).
    static std::string Text(const TArmReplyMessage& reply);

private:
    std::unique_ptr<CIPCSimpleQueue<TArmMessage>> VRequests;
    std::unique_ptr<CIPCQueue<TArmReplyMessage>> VReplies;
};

#endif
