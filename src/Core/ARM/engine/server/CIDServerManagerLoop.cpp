// The request loop of "CIDSrvMan" over the request channel.
#include <cstring>

#include "engine/lifecycle/CEngine.h"
#include "engine/server/CIDServer.h"
#include "engine/server/CIDServerManager.h"
#include "engine/server/CCompletedTransactionQueue.h"
#include "engine/server/CRawTransactionQueue.h"
#include "engine/server/StartHandleOwner.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/data/CRequestJournal.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "engine/lifecycle/EngineStatus.h"

namespace {
constexpr long kRawQueueTimeout = -132;
constexpr int kMaxFailures = 10;
}  // namespace

bool CIDServerManager::ClaimChannel() {
    const int rc = VChannel.Claim();
    if (rc == ipcsock::kForeign)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "CIDServerManager::ClaimChannel - refused: %s",
                        VChannel.Problem().c_str());
    return rc != ipcsock::kBusy;
}

long CIDServerManager::IPCInitialize() {
    const int rc = VChannel.Open();
    if (rc == ipcsock::kBusy) return -3203;
    return rc == ipcsock::kOk ? 0 : -3202;
}

long CIDServerManager::YetAnotherMessage(const TArmMessage& msg, TArmReplyMessage& reply, bool& answer) {
    static const char kFn[] = "CIDServerManager::YetAnotherMessage()";
    // A measurement is processed whatever became of its sender: it is its
    // thread's last word. The channel says who sent it and drops the reply
    // of a connection that hung up.
    EngineStatus::NoteRequest();
    long rc;
    if (VLastMessageFailed && !VIDServer->RawTxQueueHasSpace())
        rc = kRawQueueTimeout;
    else if (VTestFailType != 0 && msg.msg_type == VTestFailType)
        rc = VTestFailCode;
    else
        rc = ProcessMessage(msg, reply);

    if (rc == 0) {
        VLastMessageFailed = false;
        return 0;
    }
    VLastMessageFailed = true;
    if (rc == kRawQueueTimeout) {
        reply.rc = -4;
        CzelErrorManager::AddFunction(kFn);
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s : RawTxQueue timeout ", kFn);
        return 0;
    }
    answer = false;
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s : ProcessMessage() failed. Rc = %ld", kFn, rc);
    return rc;
}

void CIDServerManager::Run() {
    static const char kFn[] = "CIDServerManager::Run()";
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s : Thread BEGIN <--------------", kFn);
    VFailures = 0;
    VFailureCode = 0;
    // A measurement sent again after a reconnect counts once; an ARM 2.0
    // request is acknowledged once the raw processor journaled what it made.
    VChannel.SetTakenCheck([](const unsigned char* client, uint32_t uid, uint64_t sequence) {
        return CRequestJournal::Get().Taken(client, uid, sequence);
    });
    CRawTransactionQueue* raw = CRawTransactionQueue::GetInstance();
    if (raw != nullptr) {
        VChannel.SetAckGate([raw] { return raw->Added(); }, [raw] { return raw->Done(); });
        raw->HoldOnThisThread(true);
    }
    // The stops of a turn are journaled in one write, before its ACK; no
    // ACK while they cannot be. A turn's ARM 2.0 records go over to the
    // raw processor together, before the ACK's mark is taken.
    CCompletedTransactionQueue* completed = CCompletedTransactionQueue::GetInstance();
    if (completed != nullptr) completed->HoldOnThisThread(true);
    VChannel.SetBeforeAck([raw, completed] {
        if (raw != nullptr) raw->Release();
        return completed == nullptr || completed->Release();
    });
    VChannel.SetWrittenCheck([](uint32_t uid) { return CRequestJournal::Get().HoldsNoneOf(uid); });
    // A ringed connection's starts take handles granted ahead, on this thread.
    VChannel.SetStartGrants([this] { return NewArm4StartHandle(VIDServer->VArm4IDGenerator); },
                            [] { return CEdgePolicyManager::Generation(); });
    const long rc = VChannel.Serve(
        [this](const TArmMessage& msg, TArmReplyMessage& reply, bool& answer) {
            const long code = YetAnotherMessage(msg, reply, answer);
            if (code == 0) {
                VFailures = 0;
                return;
            }
            CzelErrorManager::AddFunction(kFn);
            CzelLog::WriteStackDump(VAKT_COMP_ARMSERVER);
            VFailureCode = code;
            if (++VFailures >= kMaxFailures) PleaseFinish();
        },
        [this] { return VPleaseFinish.load(); });
    if (raw != nullptr) raw->HoldOnThisThread(false);
    if (completed != nullptr) completed->HoldOnThisThread(false);
    if (VFailures >= kMaxFailures)
        CEngine::ManageError(VAKT_COMP_ARMSERVER, VFailureCode);
    else if (rc != 0)
        CEngine::ManageError(VAKT_COMP_ARMSERVER, rc);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s : Thread END  <--------------", kFn);
}
