/*
 * Queues engine events and passes them on to registered listeners from one thread. Producers call
 * a notify method, which copies any record into an event and puts it on the bounded queue; Run
 * takes events off, and processMsg sends each to the listeners registered at that moment, then
 * frees the record. VMutex guards the listener slots and the creation of the singleton, while
 * atomics carry the thread's state and the drop counters. To end, queue the engine's shutdown
 * event first, then call stop, then wait: what comes behind the internal shutdown is freed, not
 * sent.
 */
#include "engine/events/CEventBroadcaster.h"

#include <new>
#include <vector>

#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/events/CEventController.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

constexpr int kAll = VAKT_COMP_ENGINEMAIN;
// Producers waiting for room re-check the thread's state this often.
constexpr long kPutSliceMs = 50;
// A waiting put that sees the thread gone.
constexpr long kQueueClosed = VAKT_GENERIC_ERROR;

constexpr const char* kTrxFail = "%s, ERROR: failed[%d] to add completed trx to the eventQueue\n";

std::atomic<CEventBroadcaster*> gInstance{nullptr};

}  // namespace

CzelMutex& CEventBroadcaster::VMutex()
{
    static CzelMutex* mutex = new CzelMutex();  // never destroyed: threads may outlive static destructors
    return *mutex;
}

// Double-checked creation: the acquire load serves callers once the object exists, and the second
// look under the mutex keeps two first callers from creating two threads. If the allocation fails,
// null is stored and returned, and the next call tries again.
CEventBroadcaster* CEventBroadcaster::getInstance()
{
    CEventBroadcaster* instance = gInstance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    ZelScopedLock lock(VMutex());
    instance = gInstance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Creating CEventBroadcaster Events Queue with size[%lu]", getEventsCount());
        instance = new (std::nothrow) CEventBroadcaster();
        gInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

CEventBroadcaster::CEventBroadcaster()
    : CzelThread("EventBrdcster"), VEventQueue(getEventsCount()), VCompletion(EVENT_MANUAL, false)
{
    // Without a thread nobody would empty the queue, so the object starts in the ended state:
    // notify calls drop their events and report success, and waiters return at once.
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
    // The wait above has a limit, but Join takes none: members must not go away under a running
    // thread. The drain after it frees events of producers that saw VRunning true and queued after
    // the thread's own drain.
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
    auto freeSlot = [this] {
        int index = 0;
        while (index < kMaxListeners && VSlots[index]) {
            ++index;
        }
        return index;
    };
    long result = 0;
    {
        // An early check that spares a connection attempt when the slots are full; it reserves
        // nothing, so the slot is looked for again after connecting.
        ZelScopedLock lock(VMutex());
        if (freeSlot() == kMaxListeners) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s ERROR: No room for another listener", kFn);
            result = kNoRoom;
        }
    }
    // A listener is only ever a real port on the local host.
    if (result == 0 && (port <= 0 || port > 65535)) {
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s ERROR: port [%ld] is no listener port: refused", kFn, port);
        result = kBadPort;
    }
    std::shared_ptr<TListenerSlot> slot;
    if (result == 0) {
        // The connection attempt runs without the class mutex.
        std::unique_ptr<CEventController> listener(
            new (std::nothrow) CEventController(static_cast<unsigned short>(port), oldFormat));
        if (listener && !listener->isConnected()) {
            // A listener is connected once; one that is not would hold a
            // slot and fail every packet.
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN,
                            "%s ERROR: cannot connect to a listener on port [%d]: refused, no slot taken", kFn,
                            static_cast<int>(port));
            result = kUnreachable;
        } else if (listener) {
            slot = std::make_shared<TListenerSlot>();
            slot->listener = std::move(listener);
        } else {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s ERROR: Failed to create a new CEventController", kFn);
            result = kCreateFailed;
        }
    }
    if (slot) {
        ZelScopedLock lock(VMutex());
        const int index = freeSlot();
        if (index == kMaxListeners) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s ERROR: No room for another listener", kFn);
            result = kNoRoom;
        } else {
            // From here result is the session ID, not an error code. The slot gets its ID before
            // it is put in the table for others to find.
            result = VNextSessionId++;
            slot->sessionId = result;
            VSlots[index] = slot;
            VListenerCount.fetch_add(1);
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s Created new CEventController at index[%d]", kFn, index);
        }
    }
    if (result < 0 && slot) {
        slot.reset();  // closes the connection outside the class mutex
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT result[%d]", kFn, static_cast<int>(result));
    return result;
}

long CEventBroadcaster::setFilterValue(long sessionId, bool policyApplies, long policyID, unsigned long eventFilter)
{
    ZelScopedLock lock(VMutex());
    bool found = false;
    for (auto& slot : VSlots) {
        if (slot && slot->sessionId == sessionId) {
            found = true;
            slot->listener->setFilterValue(policyApplies, policyID, eventFilter);
        }
    }
    if (!found) {
        // A filter that reaches no listener is the caller's error, not a success.
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: no listener has session ID [%d]",
                        "CEventBroadcaster::setFilterValue", static_cast<int>(sessionId));
        return kNoSuchListener;
    }
    // These flags are hints: they are raised here but not lowered when a filter is narrowed or its
    // listener removed, so true means that some listener may want the event.
    if (policyApplies && (eventFilter & FILTER_TRANS_START) != 0) {
        VMayHaveTransStart.store(true);
    }
    if (policyApplies && (eventFilter & FILTER_TRANS_COMPLETE) != 0) {
        VMayHaveTransComplete.store(true);
    }
    return 0;
}

long CEventBroadcaster::removeListener(long sessionId)
{
    bool removed = false;
    int taken = 0;
    std::vector<std::shared_ptr<TListenerSlot>> gone;
    {
        ZelScopedLock lock(VMutex());
        for (auto& slot : VSlots) {
            if (!slot) {
                continue;
            }
            ++taken;
            if (slot->sessionId == sessionId) {
                // Moving the pointer out empties the slot for newListener, while the connection
                // stays open until the mutex is released.
                gone.push_back(std::move(slot));
                VListenerCount.fetch_sub(1);
                removed = true;
            }
        }
    }
    // Closed here, or by a dispatch still writing to it when it is done.
    gone.clear();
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

// Puts the event in slices of at most kPutSliceMs, so that a waiting producer notices the thread's
// end. A timeout of 120 ms gives slices of about 50, 50 and 20; 0 gives a single try; a negative
// one waits until there is room or the thread has ended. On failure the record stays with the
// caller, who must clean it up.
long CEventBroadcaster::Enqueue(CBroadcastEvent& event, long timeoutMs)
{
    const int64_t deadline = CzelTimeUtil::MonotonicMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        long slice = kPutSliceMs;
        if (timeoutMs >= 0) {
            const long left = static_cast<long>(deadline - CzelTimeUtil::MonotonicMs());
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
        if (timeoutMs >= 0 && CzelTimeUtil::MonotonicMs() >= deadline) {
            return rc;
        }
    }
}

// Takes over the event's record: a queued event passes it to the dispatch thread, otherwise it is
// freed here. A broadcaster that is not running counts as success. The failFormat must take the
// label as %s and then the code as %d.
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

// The variant for events with a record: it waits at most kProducerWaitMs. Once a put times out,
// VCongested makes later calls try without waiting, until one succeeds and the normal wait
// returns.
bool CEventBroadcaster::NotifyBounded(CBroadcastEvent event, const char* label)
{
    if (!VRunning.load()) {
        event.cleanupEvent();
        return true;
    }
    // While the queue is known to be full, nobody waits on it again.
    const long rc = Enqueue(event, VCongested.load() ? 0 : kProducerWaitMs);
    if (rc == 0) {
        VCongested.store(false);
        return true;
    }
    event.cleanupEvent();
    if (rc == ZEL_EVENT_TIMEOUT) {
        VCongested.store(true);
    }
    ReportDrop(label, rc);
    return false;
}

// Counts every drop but holds log reports kDropReportSeconds apart. With 1 drop already reported
// and 41 in all, the next report gives 40 since the last one.
void CEventBroadcaster::ReportDrop(const char* label, long rc)
{
    const uint64_t dropped = VDropped.fetch_add(1) + 1;
    const int64_t now = CzelTimeUtil::MonotonicMs() / 1000;
    int64_t last = VLastDropReport.load();
    // INT64_MIN means no report yet, so that drop is logged at once; testing it first also keeps
    // now - last from overflowing.
    if (last != INT64_MIN && now - last < kDropReportSeconds) {
        return;
    }
    if (!VLastDropReport.compare_exchange_strong(last, now)) {
        return;  // another producer reports this minute
    }
    const uint64_t before = VDroppedReported.exchange(dropped);
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, kTrxFail, label, static_cast<int>(rc));
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: dropped [%llu] events since the last report, [%llu] in all\n",
                    "CEventBroadcaster", static_cast<unsigned long long>(dropped - before),
                    static_cast<unsigned long long>(dropped));
}

bool CEventBroadcaster::notifyPerformanceViolation(CCompletedTransaction* record)
{
    // Leaving before the event is built saves a deep copy of the record. NotifyBounded tests
    // VRunning again, since the thread may end in between, and then frees the copy. The other
    // notify methods with a record do the same.
    if (!VRunning.load()) return true;
    return NotifyBounded(CBroadcastEvent(BROADCAST_PERF_VIOLATION, record),
                         "CEventBroadcaster::notifyPerformanceViolation");
}

bool CEventBroadcaster::notifyResultCodeViolation(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return NotifyBounded(CBroadcastEvent(BROADCAST_RC_VIOLATION, record), "CEventBroadcaster::notifyResultCodeViolation");
}

bool CEventBroadcaster::notifyPerformanceViolationRecovery(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return NotifyBounded(CBroadcastEvent(BROADCAST_PERF_RECOVERY, record),
                         "CEventBroadcaster::notifyPerformanceViolationRecovery");
}

bool CEventBroadcaster::notifyResultCodeViolationRecovery(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return NotifyBounded(CBroadcastEvent(BROADCAST_RC_RECOVERY, record),
                         "CEventBroadcaster::notifyResultCodeViolationRecovery");
}

bool CEventBroadcaster::notifyDataRollupFileNotFound(uint32_t requestId)
{
    // The type of the argument picks the constructor: uint32_t fills requestId, while an int, as
    // in notifyShutdown, fills shutdownCode. With -1 the caller waits without a deadline while the
    // thread lives.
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
    return NotifyBounded(CBroadcastEvent(BROADCAST_NEW_EDGE, record), "CEventBroadcaster::notifyNewEdge");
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
    return NotifyBounded(CBroadcastEvent(BROADCAST_TRANS_START, record), "CEventBroadcaster::notifyTransactionStarted");
}

bool CEventBroadcaster::notifyTransactionCompleted(CCompletedTransaction* record)
{
    if (!VRunning.load()) return true;
    return NotifyBounded(CBroadcastEvent(BROADCAST_TRANS_COMPLETE, record),
                         "CEventBroadcaster::notifyTransactionCompleted");
}

void CEventBroadcaster::stop()
{
    if (VThreadEnded.load()) {
        return;
    }
    // The internal shutdown takes its place in the queue, so events ahead of it are still
    // dispatched; stop itself leaves VRunning as it is. The event has no record, so a failed put
    // leaves nothing to free.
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
    // The second look catches a thread that ended just as the wait timed out. A negative time
    // counts as 0, a mere poll.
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
            // Cleared before the drain below, so producers that come later free their events
            // themselves instead of queueing them.
            VRunning.store(false);
            break;
        }
        // A failing listener is logged by processMsg, once per change.
        processMsg(event);
    }
    // Events queued behind the internal shutdown are never dispatched: free
    // them before a waiter can see the thread ended.
    DrainQueue();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT", kFn);
    // Set before the signal, so that a woken waiter finds the thread ended. It also releases
    // producers still waiting for room in Enqueue.
    VThreadEnded.store(true);
    VCompletion.Signal();
}

void CEventBroadcaster::DrainQueue()
{
    CBroadcastEvent event;
    // Get waits on an empty queue, so IsEmpty is asked first. The two calls belong together only
    // while nobody else takes events, which holds on the dispatch thread and, after Join, in the
    // destructor.
    while (!VEventQueue.IsEmpty() && VEventQueue.Get(event) == 0) {
        event.cleanupEvent();
    }
}

bool CEventBroadcaster::Dispatch(const CBroadcastEvent& event, CEventController* listener)
{
    switch (event.getType()) {
    case BROADCAST_PERF_VIOLATION: return processPerfViolation(event, listener);
    case BROADCAST_RC_VIOLATION: return processRCViolation(event, listener);
    case BROADCAST_PERF_RECOVERY: return processPerfRecovery(event, listener);
    case BROADCAST_RC_RECOVERY: return processRCRecovery(event, listener);
    case BROADCAST_DATA_ROLLUP_NOT_FOUND: return processDataUploadNotFound(event, listener);
    case BROADCAST_DATA_UPLOAD: return processDataUpload(event, listener);
    case BROADCAST_NEW_EDGE: return processNewEdge(event, listener);
    case BROADCAST_ENGINE_SHUTDOWN: return processEngineShutdown(event, listener);
    case BROADCAST_ENGINE_STARTUP: return processEngineStartup(listener);
    case BROADCAST_TRANS_START: return processTransStart(event, listener);
    case BROADCAST_TRANS_COMPLETE: return processTransComplete(event, listener);
    default:
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: Got a broadcast event msg we don't understand[%d]\n",
                        "CEventBroadcaster::processMsg", static_cast<int>(event.getType()));
        return false;
    }
}

bool CEventBroadcaster::processMsg(CBroadcastEvent& event)
{
    std::shared_ptr<TListenerSlot> listeners[kMaxListeners];
    int count = 0;
    {
        // The slots are copied under the mutex and written to without it, so a slow listener does
        // not hold up newListener or removeListener, and the shared pointers keep a listener alive
        // if it is removed meanwhile.
        ZelScopedLock lock(VMutex());
        for (const auto& slot : VSlots) {
            if (slot) {
                listeners[count++] = slot;
            }
        }
    }
    bool result = true;
    for (int i = 0; i < count; ++i) {
        TListenerSlot& slot = *listeners[i];
        const bool ok = Dispatch(event, slot.listener.get());
        if (ok) {
            // A closed connection never comes back: it stays failing.
            if (slot.listener->isConnected()) {
                slot.failing = false;
            }
            continue;
        }
        result = false;
        // Three failures in a row are logged once; a success on a live connection clears the flag,
        // and the next failure is logged again.
        if (!slot.failing) {
            // Once per listener and change of state, not once per event.
            slot.failing = true;
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: Processing of event queue entry type[%d-%s] failed.\n",
                            "CEventBroadcaster::Run", static_cast<int>(event.getType()), event.getTypeName());
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN,
                            "%s, ERROR: listener session [%d] fails; its later failures are not logged\n",
                            "CEventBroadcaster::Run", static_cast<int>(slot.sessionId));
        }
    }
    // The listeners share the one record, so it is freed only after the last of them.
    event.cleanupEvent();
    return result;
}

// This and the helpers below unpack an event's payload for one listener. The event comes by value,
// but its record pointer is still processMsg's, so a helper must not call cleanupEvent.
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
    // Both texts lie in this call's copy of the event, so the pointers are good only until it
    // returns.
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

// Returns 0 when no port was given, a negative code when no listener could be added, and otherwise
// the session ID. Results of the filter calls are just logged, so the session stays registered
// even if one fails.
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
    // 15 sets bits 0 to 3 and 0x1F0 bits 4 to 8, so the policy filter and the engine filter ask
    // for separate bits. The second call passes false and so raises neither transaction flag in
    // setFilterValue.
    long rc = broadcaster->setFilterValue(session, true, -1, 15);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, setFilterValue(policy) returned [%d]", kFn, static_cast<int>(rc));
    rc = broadcaster->setFilterValue(session, false, -1, 0x1F0);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, setFilterValue(engine) returned [%d]", kFn, static_cast<int>(rc));
    return session;
}

// The order matters: the shutdown event goes in ahead of the internal one, so listeners can be
// told before the thread ends. Each of the three steps has its own kShutdownBudgetMs, so the call
// can take up to about three of them. The result tells only whether the thread ended, not whether
// the event was queued.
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
