// The management command server: the "EngDriver" thread on the command
// queue. It takes one record at a time from the engine's head, executes
// the command of its code and puts the reply, in pieces when long, on the
// head of the requester named in the record. The queue is created 0660, so
// only the engine's user and group can manage the engine.
#ifndef CCLI_ENG_DRIVER_H
#define CCLI_ENG_DRIVER_H

#include <atomic>
#include <memory>

#include "CIPCQueue.h"
#include "CzelBuffer.h"
#include "CzelThread.h"
#include "TCLIMessage.h"

class CCLIEngDriver : public CzelThread {
public:
    static constexpr unsigned short kQueueSize = 50;
    static constexpr unsigned short kMinQueueSize = 10;
    static constexpr int kQueueMode = 0660;

    // No lock: the start-up thread makes the first call.
    static CCLIEngDriver* GetInstance();

    long Initialize();
    long IpcInitialize();
    void Run() override;
    void Stop() { VStopRequested.store(true); }
    long Shutdown();
    void DestroyIPC();
    long MsgIncoming();
    long GetMsg(_TIPCIdentifier& sender, long& command, CzelBuffer& payload);
    long ProcessMsg(const _TIPCIdentifier& sender, long command, const CzelBuffer& payload, CzelBuffer& reply);
    long ReplyMsg(const _TIPCIdentifier& requester, const CzelBuffer& reply);

    // The sender, code and payload of a record; a length beyond the
    // record's data is logged and cut to it.
    static void ReadRecord(const TCLIMessage& record, _TIPCIdentifier& sender, long& command, CzelBuffer& payload);
    // Puts n reply bytes for the requester: one CLI_SINGLE record, or
    // CLI_BEGIN, CLI_APPEND..., CLI_END. 0, or the failed put's code.
    static long SendReply(CIPCQueue<TCLIMessage>& queue, const _TIPCIdentifier& requester, const char* bytes, long n);

private:
    CCLIEngDriver();

    std::unique_ptr<CIPCQueue<TCLIMessage>> VQueue;
    long VChannelKey = -1;
    std::atomic<bool> VStopRequested{false};
};

#endif
