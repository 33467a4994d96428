/*
 * Runs the thread that turns raw ARM records into completed transactions. Run() takes one record
 * per turn from the raw queue through YetAnotherMessage(), and ProcessMessage() applies it to the
 * list of started transactions or passes a completed one to the completed queue. Handled records
 * are settled in groups, which tells the raw queue how many are done once the completed queue has
 * been released. Initialize() must have set the queues before the thread runs, and Shutdown() ends
 * the thread with a record of its own in the same queue.
 */
#include "engine/server/CRawTransactionProcessor.h"

#include <string>
#include <utility>

#include "engine/model/ArmRequestOrigin.h"
#include "engine/lifecycle/CEngine.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "engine/model/TArmMessage.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {
constexpr long kTimeout = -132;
constexpr long kNotFound = -3002;
constexpr long kNotStarted = -3208;
// Failures in a row that end the thread. A handled record sets the count back to zero; kTimeout
// and kNotFound neither raise nor reset it.
constexpr int kMaxFailures = 10;
// How long one try of the shutdown put waits before it looks whether the
// thread still runs to take it.
constexpr long kShutdownPutSliceMs = 200;
const char kProcess[] = "CRawTransactionProcessor::ProcessMessage()";
}  // namespace

// A local static is built on first use, so the mutex is ready whenever GetInstance() is first
// called, even during static initialization. The one mutex also guards Initialize() and
// Shutdown().
CzelMutex& CRawTransactionProcessor::VMutex() {
    static CzelMutex mutex;
    return mutex;
}

// Creates the instance on the first call, under the mutex, so two threads cannot each make one.
// Nothing here deletes it.
CRawTransactionProcessor* CRawTransactionProcessor::GetInstance() {
    static CRawTransactionProcessor* instance = nullptr;
    ZelScopedLock lock(VMutex());
    if (instance == nullptr) instance = new CRawTransactionProcessor();
    return instance;
}

// Sets only the started list; the queues are fetched by Initialize() when VUseSingletons holds.
CRawTransactionProcessor::CRawTransactionProcessor()
    : CzelThread("RawTProc"), the_CStartedTransactionList(std::make_unique<CStartedTransactionList>()) {}

// Works on the queues it is given: with VUseSingletons false, Initialize() does not replace them
// with the shared ones.
CRawTransactionProcessor::CRawTransactionProcessor(CRawTransactionQueue* raw,
                                                   CCompletedTransactionQueue* completed)
    : CzelThread("RawTProc"),
      the_CRawTransactionQueue(raw),
      the_CStartedTransactionList(std::make_unique<CStartedTransactionList>()),
      the_CCompletedTransactionQueue(completed),
      VUseSingletons(false) {}

CRawTransactionProcessor::~CRawTransactionProcessor() = default;

// Starts the thread at most once: the check and the start happen under one lock, and a later call
// only logs and returns 0.
long CRawTransactionProcessor::Initialize() {
    long rc = 0;
    {
        ZelScopedLock lock(VMutex());
        if (VInitialized.load()) {
            CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CRawTransactionProcessor::Initialize - already initialized");
        } else {
            if (VUseSingletons) {
                the_CRawTransactionQueue = CRawTransactionQueue::GetInstance();
                the_CCompletedTransactionQueue = CCompletedTransactionQueue::GetInstance();
            }
            if (!the_CStartedTransactionList || !the_CRawTransactionQueue || !the_CCompletedTransactionQueue) {
                if (!the_CStartedTransactionList)
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                    "CRawTransactionProcessor::Initialize - CStartedTransactionList NOT init. Return code = %d", 0);
                if (!the_CRawTransactionQueue)
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                    "CRawTransactionProcessor::Initialize - CRawTransactionQueue NOT init. Return code = %d", 0);
                if (!the_CCompletedTransactionQueue)
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                    "CRawTransactionProcessor::Initialize - CCompletedTransactionQueue NOT init. Return code = %d", 0);
            } else {
                rc = Start();
                VInitialized.store(true);
            }
        }
    }
    if (rc != 0) CzelErrorManager::AddFunction("CRawTransactionProcessor::Initialize()");
    return rc;
}

// Holds the mutex through Join(), so callers of GetInstance() and Initialize() wait until the
// shutdown is over. Without an earlier Initialize() there is no thread to stop and it returns 0.
long CRawTransactionProcessor::Shutdown() {
    ZelScopedLock lock(VMutex());
    if (!VInitialized.load()) return 0;
    // The record waits for room only while the thread runs to make it: a
    // thread that already ended would leave the put waiting for ever.
    const CRawTransaction stop(ARM_SHUTDOWNENGINE);
    // Starting from kTimeout lets the loop make its first put. If the queue has no room for 500
    // ms, two puts of 200 ms time out and the third gets through, with a look at the thread's
    // state before each.
    long rc = kTimeout;
    while (rc == kTimeout && GetState() == THREAD_STARTED)
        rc = the_CRawTransactionQueue->AddRawTransaction(stop, kShutdownPutSliceMs);
    // The thread ended by itself while the put still waited, so there is nothing left to stop and
    // the shutdown counts as done.
    if (GetState() != THREAD_STARTED && rc == kTimeout) rc = 0;
    // The record did not get in, so the flag asks the loop to end instead. Run() looks at it only
    // between two turns.
    if (rc != 0) PleaseFinish();
    // Waits only when the stop record is queued or the thread has already ended; otherwise this
    // could block on a thread that has not been told through the queue.
    if (rc == 0 || GetState() != THREAD_STARTED) Join();
    return rc;
}

// Records handled before their ACKs may go, at most.
constexpr uint64_t kSettleAtMost = 32;

void CRawTransactionProcessor::Run() {
    static const char kFn[] = "CRawTransactionProcessor::Run()";
    // The hold applies to the calling thread, so it has to be set here and not in Initialize(). It
    // lets the completed records of several turns be journaled together.
    if (the_CCompletedTransactionQueue != nullptr) the_CCompletedTransactionQueue->HoldOnThisThread(true);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s : Thread BEGIN  <--------------", kFn);
    int failures = 0;
    while (!VPleaseFinish.load()) {
        const long rc = YetAnotherMessage();
        if (rc == 0) {
            failures = 0;
        } else if (rc == kTimeout) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                            "%s : The timeout expired while reading from the queue. Rc = %ld", kFn, rc);
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s : Not critical error detected. Rc = %ld", kFn, rc);
        } else if (rc == kNotFound) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s : Not critical error detected. Rc = %ld", kFn, rc);
        } else if (++failures >= kMaxFailures) {
            CzelErrorManager::AddFunction(kFn);
            CzelLog::WriteStackDump(VAKT_COMP_ARMSERVER);
            // A handler set in VFatal takes the place of the engine's own error handling.
            if (VFatal != nullptr)
                VFatal(VAKT_COMP_ARMSERVER, rc);
            else
                CEngine::ManageError(VAKT_COMP_ARMSERVER, rc);
            // The engine is going down; a queue that keeps failing would
            // only make this thread spin until the process ends.
            break;
        }
    }
    if (the_CCompletedTransactionQueue != nullptr) the_CCompletedTransactionQueue->HoldOnThisThread(false);
    // Settles what the last turns left open. A shutdown record handled while others still wait in
    // the queue, for example, leaves VUnsettled at 1 or more, and those records would otherwise
    // never be reported as done.
    the_CRawTransactionQueue->Finished(VUnsettled);
    VUnsettled = 0;
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s : Thread END  <--------------", kFn);
}

// Handles one record. A failed read returns before the guard below exists, so only records really
// taken from the queue are counted as done.
long CRawTransactionProcessor::YetAnotherMessage() {
    static const char kFn[] = "CRawTransactionProcessor::YetAnotherMessage()";
    CRawTransaction record;
    long rc = the_CRawTransactionQueue->GetRawTransaction(record);
    if (rc != 0) return rc;
    // Done once handled, whatever its end, and its completed record
    // journaled: the request thread acknowledges its requests then. The
    // records are journaled together while more wait.
    struct TDone {
        CRawTransactionQueue* raw;
        CCompletedTransactionQueue* completed;
        uint64_t& unsettled;
        // Runs on each way out of the turn. If 40 records wait and no more arrive, the first 31
        // turns only count, the 32nd settles 32, and the 40th finds the queue empty and settles
        // the other 8.
        ~TDone() {
            ++unsettled;
            if (!raw->IsEmpty() && unsettled < kSettleAtMost) return;
            // The release must come before Finished(): the request loop's ACK gate reads the raw
            // queue's Done(), and an ACK must not go out ahead of the journal.
            if (completed != nullptr) completed->Release();
            raw->Finished(unsettled);
            unsettled = 0;
        }
    } done{the_CRawTransactionQueue, the_CCompletedTransactionQueue, VUnsettled};
    // Declared after the guard, so the origin's scope ends before the guard settles the record.
    const CRequestOriginScope origin(record.get_VOrigin());
    // Checked before the test for space, so a full completed queue cannot keep the thread from
    // stopping.
    if (record.get_VType() == ARM_SHUTDOWNENGINE) {
        PleaseFinish();
        return 0;
    }
    // After a put that timed out, records are taken and left unprocessed until the completed queue
    // has space, which spares the thread a full wait for each one. This applies to starts and
    // updates as well, since the test comes before ProcessMessage().
    if (VLastAddToCompleteTXQueueFailed && !the_CCompletedTransactionQueue->HasSpace()) return 0;
    rc = ProcessMessage(record);
    // Remembers the timeout for the next turn. Run() logs the code as not critical and goes on.
    if (rc == kTimeout) {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s : Complete Tx Queue timed out", kFn);
        VLastAddToCompleteTXQueueFailed = true;
        CzelErrorManager::AddFunction(kFn);
    } else {
        VLastAddToCompleteTXQueueFailed = false;
    }
    return rc;
}

// Chooses the action by record type. Starts, updates and metric data change the started list,
// while stops and complete records end in the completed queue, where the put waits for at most
// VCompleteTXTimeout.
long CRawTransactionProcessor::ProcessMessage(const CRawTransaction& record) {
    long rc = 0;
    switch (record.get_VType()) {
    case ARM_START:
        rc = the_CStartedTransactionList->AddTransaction(record);
        break;
    case ARM_UPDATE:
        rc = the_CStartedTransactionList->UpdateTransaction(record);
        break;
    case ARM_STOP:
    case ARM_COMPLETETRANSACTIONINSTANCE: {
        CCompletedTransaction completed;
        // Fills the completed record from the started entry and the stop. The stop's own extended
        // metrics are appended after that, and the result is queued only if the stop succeeded.
        rc = the_CStartedTransactionList->StopTransaction(record.get_VType(), record, completed);
        if (record.get_VExtendedMetricsLength() > 0)
            completed.append_VExtendedMetrics(record.get_VExtendedMetrics(), record.get_VExtendedMetricsLength());
        if (rc == 0)
            rc = the_CCompletedTransactionQueue->AddCompletedTransaction(std::move(completed), VCompleteTXTimeout);
        break;
    }
    case ARM_COMPLETETRANSACTION:
        // This record becomes a completed transaction by itself, so the started list is not asked.
        rc = the_CCompletedTransactionQueue->AddCompletedTransaction(CCompletedTransaction(record),
                                                                     VCompleteTXTimeout);
        break;
    case ARM_TRANSACTIONREPORT:
        // The report's own start record left an entry under the same handle;
        // the report completes it, so it goes without a second record.
        (void)the_CStartedTransactionList->RemoveTransaction(record);
        rc = the_CCompletedTransactionQueue->AddCompletedTransaction(CCompletedTransaction(record),
                                                                     VCompleteTXTimeout);
        break;
    case ARM_ASSOCIATEMETRICDATA:
        rc = the_CStartedTransactionList->UpdateExtendedMetrics(record);
        break;
    case ARM_CLEANUPENGINE:
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - ARM_CLEANUPENGINE received", kProcess);
        rc = the_CStartedTransactionList->Cleanup();
        break;
    // YetAnotherMessage() handles this type before it gets here; the case covers a direct call.
    case ARM_SHUTDOWNENGINE:
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s ARM_SHUTDOWNENGINE received", kProcess);
        PleaseFinish();
        break;
    // An unknown type is logged and leaves rc at 0, so it does not count as a failure.
    default:
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s Wrong arm call type", kProcess);
        break;
    }
    // A record whose start is not in the list is logged and reported as handled. Otherwise ten
    // such records in a row would end the thread.
    if (rc == kNotStarted) {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s Started transaction not found for id: %ld.", kProcess,
                          static_cast<long>(record.get_VStartHandle()));
        return 0;
    }
    if (rc != 0) CzelErrorManager::AddFunction(kProcess);
    return rc;
}

// Cleans only the two queues. The started list is cleaned when the thread handles an
// ARM_CLEANUPENGINE record. Before Initialize() the queue pointers may still be null, hence the
// early return.
void CRawTransactionProcessor::Cleanup() {
    if (!VInitialized.load()) return;
    the_CRawTransactionQueue->Cleanup();
    the_CCompletedTransactionQueue->Cleanup();
}

// Writes the state to the log without taking the mutex. The frame flag governs only this method's
// ENTER and EXIT lines; the parts are always dumped with theirs, two columns further in.
void CRawTransactionProcessor::dump(int indent, bool frame) {
    static const char kFn[] = "CRawTransactionProcessor::dump()";
    const std::string pad = IndentText(indent);
    const char* p = pad.c_str();
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s ENTER", p, kFn);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  VInitialized                   [%d]", p,
                    VInitialized.load() ? 1 : 0);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  VCompleteTXTimeout             [%ld]", p,
                    static_cast<long>(VCompleteTXTimeout));
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  VLastAddToCompleteTXQueueFailed[%d]", p,
                    VLastAddToCompleteTXQueueFailed ? 1 : 0);
    // Each part is tested on its own, so a dump also works before Initialize() has set the queues
    // and names the part that is null.
    if (the_CStartedTransactionList)
        the_CStartedTransactionList->dump(indent + 2, true);
    else
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "\a%s  the_CStartedTransactionList is NULL", p);
    if (the_CCompletedTransactionQueue)
        the_CCompletedTransactionQueue->dump(indent + 2, true);
    else
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "\a%s  the_CCompletedTransactionQueue is NULL", p);
    if (the_CRawTransactionQueue)
        the_CRawTransactionQueue->dump(indent + 2, true);
    else
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "\a%s  the_CRawTransactionQueue is NULL", p);
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s EXIT", p, kFn);
}
