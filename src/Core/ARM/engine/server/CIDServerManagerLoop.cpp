// The request loop of "CIDSrvMan" and the set-up of its two queues.
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "CEngine.h"
#include "CIDServer.h"
#include "CIDServerManager.h"
#include "CzelErrorManager.h"
#include "CzelLog.h"
#include "EngineStatus.h"
#include "IPCErrors.h"
#include "IPCSysV.h"
#include "QueueSizeSearch.h"

namespace {
constexpr long kRawQueueTimeout = -132;
constexpr int kMaxFailures = 10;
std::atomic<bool> gReadyForIO{false};

// A sender found alive is not asked about again for this long: the check
// is a system call, and a busy client sends every few microseconds. A
// sender that dies meanwhile leaves at most a reply nobody reads, as one
// that dies just after the check does.
constexpr auto kSenderTrust = std::chrono::milliseconds(5);

struct TCheckedSender {
    uint32_t processId = 0;
    uint32_t threadId = 0;
    std::chrono::steady_clock::time_point at;
};

// A reply to such an identifier would land on an unowned head, or on one
// nobody will ever read: the sender must be a live thread of a live process.
bool BadSender(const _TIPCIdentifier& id) {
    if (id.processId == NULL_IPC_ID.processId) return true;
    // The request thread is the only caller: a small cache of its own.
    thread_local std::array<TCheckedSender, 64> checked;  // indexed by the top 6 bits
    // Mixed, since a main thread's id is its process id.
    const uint32_t mix = (id.processId * 0x9E3779B1u ^ id.threadId) * 0x9E3779B1u;
    TCheckedSender& entry = checked[mix >> 26];
    const auto now = std::chrono::steady_clock::now();
    if (entry.processId == id.processId && entry.threadId == id.threadId && now - entry.at < kSenderTrust)
        return false;
    if (!ipcsysv::ThreadAlive(id)) return true;
    entry.processId = id.processId;
    entry.threadId = id.threadId;
    entry.at = now;
    return false;
}

// A flood of such words is logged on the 1st, 2nd, 4th, 8th ... time.
bool LogThisOne(std::atomic<uint32_t>& count) {
    const uint32_t n = count.fetch_add(1) + 1;
    return (n & (n - 1)) == 0;
}

std::atomic<uint32_t> gBadSenders{0};
std::atomic<uint32_t> gReplyFailures{0};
std::atomic<uint32_t> gGetFailures{0};

// Failures of the request queue that other processes' writes cannot cause:
// the queue closed by the engine itself, or its objects gone.
bool QueueBroken(long rc) {
    return rc == IPCQUEUE_NOT_OPEN || rc == IPCQUEUE_NOT_INITIALIZED || rc == ZEL_SEM_WAIT_FAILED ||
           rc == ZEL_SEM_NOT_INITIALIZED || rc == ZEL_SHM_NOT_INITIALIZED;
}

}  // namespace

long CIDServerManager::IPCInitialize() {
    if (IPCEngToAppInitialize() != 0) return -3202;
    if (IPCAppToEngInitialize() != 0) return -3203;
    // With more clients than CPUs they sleep for their replies: waking one
    // would cost this thread more than the request did.
    VToAppIPC->PostWakeupsFromOwnThread();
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
    if (rc != 0 && rc != IPCQUEUE_NOT_INITIALIZED) {
        // The queue is written by every local user: what they did to it
        // costs the one reply (the caller's wait is bounded), never the engine.
        if (LogThisOne(gReplyFailures))
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "CIDServerManager::PutArmReplyMessage() - reply to [%u][%u] dropped, rc[%ld]",
                            receiver.processId, receiver.threadId, rc);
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
    if (rc == 0) EngineStatus::NoteRequest();
    if (rc != 0) {
        CzelErrorManager::AddFunction(kFn);
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s : GetArmMessage() failed with return code %ld", kFn, rc);
        if (!QueueBroken(rc)) {
            if (LogThisOne(gGetFailures))
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s : request queue get failed, rc[%ld]", kFn, rc);
            return 0;
        }
        return rc;
    }
    // Nobody waits for this one's reply: leave none behind.
    bool answer = !ArmRequestWantsNoReply(msg);
    // Only a reply needs its sender alive: a measurement is its thread's
    // last word, and that thread may well have ended since it was queued.
    if (answer && BadSender(msg.sender_id)) {
        answer = false;
        if (!ArmRequestCarriesMeasurement(msg)) {
            if (LogThisOne(gBadSenders))
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                "%s : request type[%d] from a bad sender [%u][%u] dropped", kFn,
                                static_cast<int>(msg.msg_type), msg.sender_id.processId, msg.sender_id.threadId);
            return 0;
        }
    }
    if (VLastMessageFailed && !VIDServer->RawTxQueueHasSpace())
        rc = kRawQueueTimeout;
    else if (VTestFailType != 0 && msg.msg_type == VTestFailType)
        rc = VTestFailCode;
    else
        rc = ProcessMessage(msg, reply);
    // The handlers may have written the whole record: the number goes last.
    SetReplyRequestNumber(reply, msg.request_number);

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
