// The engine's single point of event delivery. Producers on any thread
// queue events on a bounded queue of 500; the "EventBrdcster" thread hands
// each event to every registered listener, up to 32, each known by a
// session id. Producers on the request path (transaction and threshold
// events) wait for room only briefly: an event that cannot be queued in
// time is dropped and counted. Dispatch writes from a snapshot of the
// listeners, so the class mutex is never held across a send.
#ifndef CEVENT_BROADCASTER_H
#define CEVENT_BROADCASTER_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/events/CBroadcastEvent.h"
#include "engine/events/CEventNotifier.h"
#include "util/synchro/CzelEvent.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/zelThreads/CzelThread.h"
#include "util/classlib/Utility/TzelQueue.h"

class CEventController;

struct TListenerSlot {
    long sessionId;
    std::unique_ptr<CEventController> listener;
    // Broadcaster thread only: its last delivery failed (logged once).
    bool failing = false;
};

class CEventBroadcaster : public CEventNotifier, public CzelThread {
public:
    static constexpr int kMaxListeners = 32;
    static constexpr unsigned long kEventsCount = 500;
    // What the engine's shutdown grants the broadcaster.
    static constexpr long kShutdownBudgetMs = 15000;
    // How long a transaction or threshold event may wait for room.
    static constexpr long kProducerWaitMs = 20;
    // Dropped events are reported at most this often.
    static constexpr long kDropReportSeconds = 60;
    // Engine codes, not the client library's -1 and -2 (zmrapi.h).
    static constexpr long kNoSuchListener = -900;
    static constexpr long kUnreachable = -901;  // nothing accepts the engine's connection
    static constexpr long kBadPort = -902;      // no port from 1 to 65535
    static constexpr long kNoRoom = -903;
    static constexpr long kCreateFailed = -904;  // out of memory

    // The engine's broadcaster, created (and its thread started) on the
    // first call; later calls read one atomic pointer.
    static CEventBroadcaster* getInstance();
    static unsigned long getEventsCount() { return kEventsCount; }

    // A broadcaster of its own with its thread started (the singleton, and tests).
    CEventBroadcaster();
    // Stops the thread within the shutdown budget, frees queued events and listeners.
    ~CEventBroadcaster() override;

    // Session id (0 or more); kBadPort for a port outside 1 to 65535,
    // kUnreachable when the connection fails (no slot is taken), kNoRoom
    // when all slots are taken, kCreateFailed out of memory.
    long newListener(long port, bool oldFormat);
    long newListener(long port) { return newListener(port, false); }
    // 0, or -900 when no listener has the session id (nothing changes).
    long setFilterValue(long sessionId, bool policyApplies, long policyID, unsigned long eventFilter);
    // 0, or -900 when no listener has the session id.
    long removeListener(long sessionId);
    bool haveListeners();
    bool mayHaveTransStartListener() const { return VMayHaveTransStart.load(); }
    bool mayHaveTransCompleteListener() const { return VMayHaveTransComplete.load(); }
    bool isRunning() const { return VRunning.load(); }
    // Events dropped because the queue stayed full.
    uint64_t droppedEvents() const { return VDropped.load(); }

    // True when queued or when the broadcaster no longer runs; false when
    // queuing failed (logged).
    bool notifyPerformanceViolation(CCompletedTransaction* record) override;
    bool notifyResultCodeViolation(CCompletedTransaction* record) override;
    bool notifyPerformanceViolationRecovery(CCompletedTransaction* record) override;
    bool notifyResultCodeViolationRecovery(CCompletedTransaction* record) override;
    bool notifyDataRollupFileNotFound(uint32_t requestId) override;
    bool notifyDataUpload(const char* requestId, const char* dataDir) override;
    bool notifyNewEdge(CCompletedTransaction* record) override;
    bool notifyShutdown(int code) override;
    bool notifyStartedUp() override;
    bool notifyTransactionStarted(CCompletedTransaction* record) override;
    bool notifyTransactionCompleted(CCompletedTransaction* record) override;

    // Queues the internal shutdown behind the events queued before it.
    void stop();
    // True when the thread has ended, waiting at most that long.
    bool waitForThreadCompletion(long milliseconds);

    void Run() override;
    // Dispatches one event to every listener; false when any failed.
    bool processMsg(CBroadcastEvent& event);

private:
    static CzelMutex& VMutex();  // the instance and the listener table
    // Puts the event; waits for room while the thread runs, at most
    // timeoutMs when that is not negative. 0 or the failure code.
    long Enqueue(CBroadcastEvent& event, long timeoutMs);
    bool Notify(CBroadcastEvent event, const char* label, const char* failFormat, long timeoutMs);
    // A request-path event: a short wait for room, none while the queue is
    // known to be full; a drop is counted and reported once a minute.
    bool NotifyBounded(CBroadcastEvent event, const char* label);
    void ReportDrop(const char* label, long rc);
    void DrainQueue();
    bool Dispatch(const CBroadcastEvent& event, CEventController* listener);

    std::atomic<bool> VRunning{true};
    std::atomic<bool> VThreadEnded{false};
    std::atomic<bool> VMayHaveTransStart{false};
    std::atomic<bool> VMayHaveTransComplete{false};
    TzelQueue<CBroadcastEvent> VEventQueue;
    // Shared with a dispatch in progress: a removed listener is closed
    // when that dispatch is done with it.
    std::shared_ptr<TListenerSlot> VSlots[kMaxListeners];
    long VNextSessionId = 0;
    // Taken slots, read without the class mutex (held through whole dispatches).
    std::atomic<int> VListenerCount{0};
    // Set when a bounded put timed out; cleared by the next put that fits.
    std::atomic<bool> VCongested{false};
    std::atomic<uint64_t> VDropped{0};
    std::atomic<uint64_t> VDroppedReported{0};
    std::atomic<int64_t> VLastDropReport{INT64_MIN};
    CzelEvent VCompletion;
};

// Dispatch of one event to one listener, by event type.
bool processPerfViolation(CBroadcastEvent event, CEventController* listener);
bool processRCViolation(CBroadcastEvent event, CEventController* listener);
bool processPerfRecovery(CBroadcastEvent event, CEventController* listener);
bool processRCRecovery(CBroadcastEvent event, CEventController* listener);
bool processDataUploadNotFound(CBroadcastEvent event, CEventController* listener);
bool processDataUpload(CBroadcastEvent event, CEventController* listener);
bool processNewEdge(CBroadcastEvent event, CEventController* listener);
bool processEngineShutdown(CBroadcastEvent event, CEventController* listener);
bool processEngineStartup(CEventController* listener);
bool processTransStart(CBroadcastEvent event, CEventController* listener);
bool processTransComplete(CBroadcastEvent event, CEventController* listener);

// Engine start-up: registers the PN= listener (old format) with its two
// filters when a port was given. Its session id, or a negative code.
long prepMonitoringEngineListener(CEventBroadcaster* broadcaster);
// Engine shutdown: the shutdown event, stop, and the bounded wait.
bool shutdownEventBroadcaster(int code);

#endif
