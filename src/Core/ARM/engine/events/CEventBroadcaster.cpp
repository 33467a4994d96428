#include "CEventBroadcaster.h"

#include <chrono>
#include <new>

#include "CCompletedTransaction.h"
#include "CEUInfo.h"
#include "CEventController.h"
#include "CzelLog.h"
#include "ZelScopedLock.h"

namespace {

constexpr int kAll = VAKT_COMP_ENGINEMAIN;
// Producers waiting for room re-check the thread's state this often.
constexpr long kPutSliceMs = 50;
// A waiting put that sees the thread gone.
constexpr long kQueueClosed = VAKT_GENERIC_ERROR;

constexpr const char* kTrxFail = "%s, ERROR: failed[%d] to add completed trx to the eventQueue\n";

CEventBroadcaster* gInstance = nullptr;

}  // namespace

CzelMutex& CEventBroadcaster::VMutex()
{
    static CzelMutex mutex;
    return mutex;
}

CEventBroadcaster* CEventBroadcaster::getInstance()
{
    ZelScopedLock lock(VMutex());
    if (gInstance == nullptr) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Creating CEventBroadcaster Events Queue with size[%lu]", getEventsCount());
        gInstance = new (std::nothrow) CEventBroadcaster();
    }
    return gInstance;
}

CEventBroadcaster::CEventBroadcaster()
    : CzelThread("EventBrdcster"), VEventQueue(getEventsCount()), VCompletion(EVENT_MANUAL, false)
{
    if (Start() != 0) {
        VRunning.store(false);
        VThreadEnded.store(true);
        VCompletion.Signal();
    }
}

CEventBroadcaster::~CEventBroadcaster()
{
    if (!VThreadEnded.load()) {
        stop();
        waitForThreadCompletion(kShutdownBudgetMs);
    }
    Join();
    DrainQueue();
    ZelScopedLock lock(VMutex());
    for (auto& slot : VSlots) {
        slot.reset();
    }
    VListenerCount.store(0);
}

long CEventBroadcaster::newListener(long port, bool oldFormat)
{
    static const char* const kFn = "CEventBroadcaster::newListener";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s ENTER with port [%d]", kFn, static_cast<int>(port));
    long result;
    {
        ZelScopedLock lock(VMutex());
        int index = 0;
        while (index < kMaxListeners && VSlots[index]) {
            ++index;
        }
        if (index == kMaxListeners) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s ERROR: No room for another listener", kFn);
            result = kNoRoom;
        } else if (port <= 0 || port > 65535) {
            // A listener is only ever a real port on the local host.
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s ERROR: Failed to create a new CEventController", kFn);
            result = kCreateFailed;
        } else {
            std::unique_ptr<CEventController> listener(
                new (std::nothrow) CEventController(static_cast<unsigned short>(port), oldFormat));
            std::unique_ptr<TListenerSlot> slot(listener ? new (std::nothrow) TListenerSlot : nullptr);
            if (!slot) {
                CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s ERROR: Failed to create a new CEventController", kFn);
                result = kCreateFailed;
            } else {
                result = VNextSessionId++;
                slot->sessionId = result;
                slot->listener = std::move(listener);
                VSlots[index] = std::move(slot);
                VListenerCount.fetch_add(1);
                CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s Created new CEventController at index[%d]", kFn, index);
            }
        }
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT result[%d]", kFn, static_cast<int>(result));
    return result;
}

long CEventBroadcaster::setFilterValue(long sessionId, bool policyApplies, long policyID, unsigned long eventFilter)
{
    if (policyApplies && (eventFilter & FILTER_TRANS_START) != 0) {
        VMayHaveTransStart.store(true);
    }
    if (policyApplies && (eventFilter & FILTER_TRANS_COMPLETE) != 0) {
        VMayHaveTransComplete.store(true);
    }
    ZelScopedLock lock(VMutex());
    for (auto& slot : VSlots) {
        if (slot && slot->sessionId == sessionId) {
            slot->listener->setFilterValue(policyApplies, policyID, eventFilter);
        }
    }
    return 0;
}

long CEventBroadcaster::removeListener(long sessionId)
{
    bool removed = false;
    int taken = 0;
    {
        ZelScopedLock lock(VMutex());
        for (auto& slot : VSlots) {
            if (!slot) {
                continue;
            }
            ++taken;
            if (slot->sessionId == sessionId) {
                slot.reset();
                VListenerCount.fetch_sub(1);
                removed = true;
            }
        }
    }
    if (!removed) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN,
                        "%s, Failed to find a listener with session ID [%d] in [%d] registered listeners\n",
                        "CEventBroadcaster::removeListener", static_cast<int>(sessionId), taken);
        return kNoSuchListener;
    }
    return 0;
}

bool CEventBroadcaster::haveListeners()
{
    return VListenerCount.load() > 0;
}

long CEventBroadcaster::Enqueue(CBroadcastEvent& event, long timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        long slice = kPutSliceMs;
        if (timeoutMs >= 0) {
            const long left =
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            slice = left < slice ? (left > 0 ? left : 0) : slice;
        }
        const long rc = VEventQueue.Put(event, slice);
        if (rc != ZEL_EVENT_TIMEOUT) {
            return rc;
        }
        // Nobody takes events any more: a waiting producer gives up.
        if (VThreadEnded.load()) {
            return kQueueClosed;
        }
        if (timeoutMs >= 0 && Clock::now() >= deadline) {
            return rc;
        }
    }
}

bool CEventBroadcaster::Notify(CBroadcastEvent event, const char* label, const char* failFormat, long timeoutMs)
{
    if (!VRunning.load()) {
        event.cleanupEvent();
        return true;
    }
    const long rc = Enqueue(event, timeoutMs);
    if (rc != 0) {
        event.cleanupEvent();
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, failFormat, label, static_cast<int>(rc));
        return false;
    }
    return true;
}

bool CEventBroadcaster::notifyPerformanceViolation(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return Notify(CBroadcastEvent(BROADCAST_PERF_VIOLATION, record), "CEventBroadcaster::notifyPerformanceViolation",
                  kTrxFail, -1);
}

bool CEventBroadcaster::notifyResultCodeViolation(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return Notify(CBroadcastEvent(BROADCAST_RC_VIOLATION, record), "CEventBroadcaster::notifyResultCodeViolation",
                  kTrxFail, -1);
}

bool CEventBroadcaster::notifyPerformanceViolationRecovery(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return Notify(CBroadcastEvent(BROADCAST_PERF_RECOVERY, record),
                  "CEventBroadcaster::notifyPerformanceViolationRecovery", kTrxFail, -1);
}

bool CEventBroadcaster::notifyResultCodeViolationRecovery(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return Notify(CBroadcastEvent(BROADCAST_RC_RECOVERY, record), "CEventBroadcaster::notifyResultCodeViolationRecovery",
                  kTrxFail, -1);
}

bool CEventBroadcaster::notifyDataRollupFileNotFound(uint32_t requestId)
{
    return Notify(CBroadcastEvent(BROADCAST_DATA_ROLLUP_NOT_FOUND, requestId),
                  "CEventBroadcaster::notifyDataRollupFileNotFound", kTrxFail, -1);
}

bool CEventBroadcaster::notifyDataUpload(const char* requestId, const char* dataDir)
{
    return Notify(CBroadcastEvent(BROADCAST_DATA_UPLOAD, requestId, dataDir), "CEventBroadcaster::notifyDataUpload",
                  kTrxFail, -1);
}

bool CEventBroadcaster::notifyNewEdge(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return Notify(CBroadcastEvent(BROADCAST_NEW_EDGE, record), "CEventBroadcaster::notifyNewEdge", kTrxFail, -1);
}

bool CEventBroadcaster::notifyShutdown(int code)
{
    return Notify(CBroadcastEvent(BROADCAST_ENGINE_SHUTDOWN, code), "CEventBroadcaster::notifyShutdown",
                  "%s, ERROR: failed[%d] to add engine shutdown event to the eventQueue\n", kShutdownBudgetMs);
}

bool CEventBroadcaster::notifyStartedUp()
{
    return Notify(CBroadcastEvent(BROADCAST_ENGINE_STARTUP), "CEventBroadcaster::notifyStartedUp",
                  "%s, ERROR: failed[%d] to add engine startup event to the eventQueue\n", -1);
}

bool CEventBroadcaster::notifyTransactionStarted(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return Notify(CBroadcastEvent(BROADCAST_TRANS_START, record), "CEventBroadcaster::notifyTransactionStarted",
                  kTrxFail, -1);
}

bool CEventBroadcaster::notifyTransactionCompleted(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return Notify(CBroadcastEvent(BROADCAST_TRANS_COMPLETE, record), "CEventBroadcaster::notifyTransactionCompleted",
                  kTrxFail, -1);
}

void CEventBroadcaster::stop()
{
    if (VThreadEnded.load()) {
        return;
    }
    CBroadcastEvent event(BROADCAST_INTERNAL_SHUTDOWN);
    const long rc = Enqueue(event, kShutdownBudgetMs);
    if (rc != 0) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: failed[%d] to add INTERNAL_SHUTDOWN packet to the eventQueue\n",
                        "CEventBroadcaster::stop", static_cast<int>(rc));
    }
}

bool CEventBroadcaster::waitForThreadCompletion(long milliseconds)
{
    if (VThreadEnded.load()) {
        return true;
    }
    return VCompletion.Wait(milliseconds < 0 ? 0 : milliseconds) == 0 || VThreadEnded.load();
}

void CEventBroadcaster::Run()
{
    static const char* const kFn = "CEventBroadcaster::Run";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s ENTER", kFn);
    while (VRunning.load()) {
        CBroadcastEvent event;
        const long rc = VEventQueue.Get(event);
        if (rc != 0) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN,
                            "%s, ERROR: waiting on event from the queue failed [%d], exiting CEventBroadcaster thread.\n",
                            kFn, static_cast<int>(rc));
            VRunning.store(false);
            break;
        }
        if (event.getType() == BROADCAST_INTERNAL_SHUTDOWN) {
            VRunning.store(false);
            break;
        }
        if (!processMsg(event)) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: Processing of event queue entry type[%d-%s] failed.\n", kFn,
                            static_cast<int>(event.getType()), event.getTypeName());
        }
    }
    // Events queued behind the internal shutdown are never dispatched: free
    // them before a waiter can see the thread ended.
    DrainQueue();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT", kFn);
    VThreadEnded.store(true);
    VCompletion.Signal();
}

void CEventBroadcaster::DrainQueue()
{
    CBroadcastEvent event;
    while (!VEventQueue.IsEmpty() && VEventQueue.Get(event) == 0) {
        event.cleanupEvent();
    }
}

bool CEventBroadcaster::processMsg(CBroadcastEvent& event)
{
    bool result = true;
    {
        ZelScopedLock lock(VMutex());
        for (auto& slot : VSlots) {
            if (!slot) {
                continue;
            }
            CEventController* listener = slot->listener.get();
            bool ok;
            switch (event.getType()) {
            case BROADCAST_PERF_VIOLATION: ok = processPerfViolation(event, listener); break;
            case BROADCAST_RC_VIOLATION: ok = processRCViolation(event, listener); break;
            case BROADCAST_PERF_RECOVERY: ok = processPerfRecovery(event, listener); break;
            case BROADCAST_RC_RECOVERY: ok = processRCRecovery(event, listener); break;
            case BROADCAST_DATA_ROLLUP_NOT_FOUND: ok = processDataUploadNotFound(event, listener); break;
            case BROADCAST_DATA_UPLOAD: ok = processDataUpload(event, listener); break;
            case BROADCAST_NEW_EDGE: ok = processNewEdge(event, listener); break;
            case BROADCAST_ENGINE_SHUTDOWN: ok = processEngineShutdown(event, listener); break;
            case BROADCAST_ENGINE_STARTUP: ok = processEngineStartup(listener); break;
            case BROADCAST_TRANS_START: ok = processTransStart(event, listener); break;
            case BROADCAST_TRANS_COMPLETE: ok = processTransComplete(event, listener); break;
            default:
                CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: Got a broadcast event msg we don't understand[%d]\n",
                                "CEventBroadcaster::processMsg", static_cast<int>(event.getType()));
                ok = false;
                break;
            }
            if (!ok) {
                result = false;
            }
        }
    }
    event.cleanupEvent();
    return result;
}

bool processPerfViolation(CBroadcastEvent event, CEventController* listener)
{
    return listener->notifyPerformanceViolation(event.packet().record);
}

bool processRCViolation(CBroadcastEvent event, CEventController* listener)
{
    return listener->notifyResultCodeViolation(event.packet().record);
}

bool processPerfRecovery(CBroadcastEvent event, CEventController* listener)
{
    return listener->notifyPerformanceViolationRecovery(event.packet().record);
}

bool processRCRecovery(CBroadcastEvent event, CEventController* listener)
{
    return listener->notifyResultCodeViolationRecovery(event.packet().record);
}

bool processDataUploadNotFound(CBroadcastEvent event, CEventController* listener)
{
    return listener->notifyDataRollupFileNotFound(event.packet().requestId);
}

bool processDataUpload(CBroadcastEvent event, CEventController* listener)
{
    return listener->notifyDataUpload(event.packet().requestIdText, event.packet().dataDir);
}

bool processNewEdge(CBroadcastEvent event, CEventController* listener)
{
    return listener->notifyNewEdge(event.packet().record);
}

bool processEngineShutdown(CBroadcastEvent event, CEventController* listener)
{
    return listener->notifyShutdown(event.packet().shutdownCode);
}

bool processEngineStartup(CEventController* listener)
{
    return listener->notifyStartedUp();
}

bool processTransStart(CBroadcastEvent event, CEventController* listener)
{
    return listener->notifyTransactionStarted(event.packet().record);
}

bool processTransComplete(CBroadcastEvent event, CEventController* listener)
{
    return listener->notifyTransactionCompleted(event.packet().record);
}

long prepMonitoringEngineListener(CEventBroadcaster* broadcaster)
{
    static const char* const kFn = "prepMonitoringEngineListener";
    const unsigned short port = CEUInfo::GetMonitoringEnginePort();
    if (port == 0) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX,
                        "%s, No PN= parameter sent on command line, not being started by old MonitoringEngine", kFn);
        return 0;
    }
    if (broadcaster == nullptr) {
        return CEventBroadcaster::kCreateFailed;
    }
    const long session = broadcaster->newListener(port, true);
    if (session < 0) {
        return session;
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX,
                    "%s, Added a new Event Listener for the MonitoringEngine on port[%d] with sessionID[%d]", kFn,
                    static_cast<int>(port), static_cast<int>(session));
    long rc = broadcaster->setFilterValue(session, true, -1, 15);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, setFilterValue(policy) returned [%d]", kFn, static_cast<int>(rc));
    rc = broadcaster->setFilterValue(session, false, -1, 0x1F0);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, setFilterValue(engine) returned [%d]", kFn, static_cast<int>(rc));
    return session;
}

bool shutdownEventBroadcaster(int code)
{
    CEventBroadcaster* broadcaster = CEventBroadcaster::getInstance();
    if (broadcaster == nullptr) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: Failed to get pointer to CEventBroadcaster singleton object",
                        "shutdownEventBroadcaster");
        return false;
    }
    broadcaster->notifyShutdown(code);
    broadcaster->stop();
    return broadcaster->waitForThreadCompletion(CEventBroadcaster::kShutdownBudgetMs);
}
