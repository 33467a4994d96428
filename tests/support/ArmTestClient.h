// A client of a real engine for tests: its own connection to the engine's
// request channel (under this process's VAKT_SYSROOT and ARM_AGENT_PREFIX),
// requests sent as written (a forger's too) and the reply to the calling
// thread's last request awaited a bounded time.
#ifndef ARM_TEST_CLIENT_H
#define ARM_TEST_CLIENT_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "util/classlib/IPC/IPCUnixSocket.h"
#include "engine/model/TArmMessage.h"

class ArmTestClient {
public:
    ArmTestClient();
    ~ArmTestClient();
    ArmTestClient(const ArmTestClient&) = delete;
    ArmTestClient& operator=(const ArmTestClient&) = delete;

    // Waits at most ms until the engine accepts the connection and answers HELLO.
    bool Open(int ms);
    int Descriptor() const { return VFd; }
    void Close();

    // The calling thread's identifier.
    static _TIPCIdentifier Self();

    // The record as it is (its sender included).
    long Send(const TArmMessage& msg);
    // The record sent again as a measurement of an earlier connection
    // (origin: its HELLO instance, originSequence: its frame number there).
    long SendResent(const unsigned char* origin, uint64_t originSequence, const TArmMessage& msg);
    // This connection's HELLO instance, and the number of its last frame.
    const unsigned char* Instance() const { return VInstance; }
    uint64_t LastSequence() const { return VSequence; }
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
    int VFd = -1;
    std::mutex VMutex;
    ipcsock::CFrameReader VReader;
    uint64_t VSequence = 0;
    unsigned char VInstance[16] = {};
    uint32_t VNumbers = 0;
    std::map<uint32_t, TArmReplyMessage> VStash;  // replies for other threads
};

#endif
