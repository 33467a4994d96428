// The request loop of "CIDSrvMan" and the set-up of its two queues.
#include <atomic>
#include <cstring>
#include <memory>

#include "CEngine.h"
#include "CIDServer.h"
#include "CIDServerManager.h"
#include "CzelErrorManager.h"
#include "CzelLog.h"
#include "IPCErrors.h"
#include "QueueSizeSearch.h"

namespace {
constexpr long kRawQueueTimeout = -132;
constexpr int kMaxFailures = 10;
std::atomic<bool> gReadyForIO{false};

bool BadSender(const _TIPCIdentifier& id) {
    return id.processId == 0 || id.threadId == 0 || id.processId == NULL_IPC_ID.processId ||
           id.threadId == NULL_IPC_ID.threadId;
}

}  // namespace

long CIDServerManager::IPCInitialize() {
    if (IPCEngToAppInitialize() != 0) return -3202;
    if (IPCAppToEngInitialize() != 0) return -3203;
    return 0;
}

long CIDServerManager::IPCAppToEngInitialize() {
    const char* name = GetAppToEngIPCName();
    return SearchQueueSize<CIPCSimpleQueue<TArmMessage>>(
        "CIDServerManager::IPCAppToEngInitialize", GetAppToEngIPCSize(), GetAppToEngIPCOverflowFlag(),
        [name](uint16_t size) { return std::make_unique<CIPCSimpleQueue<TArmMessage>>(name, size); },
        VFromAppIPC);
}

long CIDServerManager::IPCEngToAppInitialize() {
    const char* name = GetEngToAppIPCName();
    const bool destroy = GetEngToAppIPCDestroyFlag();
    return SearchQueueSize<CIPCQueue<TArmReplyMessage>>(
        "CIDServerManager::IPCEngToAppInitialize", GetEngToAppIPCSize(), GetEngToAppIPCOverflowFlag(),
        [name, destroy](uint16_t size) {
            return std::make_unique<CIPCQueue<TArmReplyMessage>>(name, size, destroy);
        },
        VToAppIPC);
}

long CIDServerManager::GetArmMessage(TArmMessage& msg) {
    if (!gReadyForIO.exchange(true)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                        "CIDServerManager::GetArmMessage, Setting AppToEng queue to be \"Ready for IO\"");
        VFromAppIPC->SetReadyForIO(true);
    }
    const long rc = VFromAppIPC->Get(msg, -1);
    if (rc != 0) CzelErrorManager::AddFunction("CIDServerManager::GetArmMessage()");
    return rc;
}

long CIDServerManager::PutArmReplyMessage(const TArmReplyMessage& reply, const _TIPCIdentifier& receiver) {
    long rc = VToAppIPC->PutReplacingUnread(receiver, reply);
    if (rc == IPCQUEUE_FULL) {
        // Live clients that stopped reading fill it: theirs to bear, not a
        // broken queue that should end the engine.
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "CIDServerManager::PutArmReplyMessage() - reply queue full, reply to [%u][%u] dropped",
                        receiver.processId, receiver.threadId);
        return 0;
    }
    if (rc != 0) CzelErrorManager::AddFunction("CIDServerManager::PutArmReplyMessage()");
    return rc;
}

long CIDServerManager::YetAnotherMessage() {
    static const char kFn[] = "CIDServerManager::YetAnotherMessage()";
    TArmMessage msg;
    TArmReplyMessage reply;
    std::memset(&reply, 0, sizeof reply);
    long rc = GetArmMessage(msg);
    if (rc != 0) {
        CzelErrorManager::AddFunction(kFn);
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s : GetArmMessage() failed with return code %ld", kFn, rc);
        return rc;
    }
    // A reply to such an identifier would land on an unowned head.
    if (BadSender(msg.sender_id)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s : request type[%d] from a bad sender [%u][%u] dropped", kFn,
                        static_cast<int>(msg.msg_type), msg.sender_id.processId, msg.sender_id.threadId);
        return 0;
    }
    if (VLastMessageFailed && !VIDServer->RawTxQueueHasSpace())
        rc = kRawQueueTimeout;
    else if (VTestFailType != 0 && msg.msg_type == VTestFailType)
        rc = VTestFailCode;
    else
        rc = ProcessMessage(msg, reply);

    // Nobody waits for this one's reply: leave none behind.
    const bool answer = !ArmRequestWantsNoReply(msg);
    if (rc == 0) {
        VLastMessageFailed = false;
        return answer ? PutArmReplyMessage(reply, msg.sender_id) : 0;
    }
    VLastMessageFailed = true;
    if (rc == kRawQueueTimeout) {
        reply.rc = -4;
        rc = answer ? PutArmReplyMessage(reply, msg.sender_id) : 0;
        CzelErrorManager::AddFunction(kFn);
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s : RawTxQueue timeout ", kFn);
        return rc;
    }
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s : ProcessMessage() failed. Rc = %ld", kFn, rc);
    return rc;
}

void CIDServerManager::Run() {
    static const char kFn[] = "CIDServerManager::Run()";
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s : Thread BEGIN <--------------", kFn);
    int failures = 0;
    long rc = 0;
    while (!VPleaseFinish.load()) {
        rc = YetAnotherMessage();
        if (rc == 0) {
            failures = 0;
            continue;
        }
        CzelErrorManager::AddFunction(kFn);
        CzelLog::WriteStackDump(VAKT_COMP_ARMSERVER);
        if (++failures >= kMaxFailures) break;
    }
    if (rc != 0 && failures >= kMaxFailures) CEngine::ManageError(VAKT_COMP_ARMSERVER, rc);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s : Thread END  <--------------", kFn);
}
