/*
 * Turns each notification into a self-contained Event and appends it to one mutex-guarded list, so
 * that tests can check what was announced and in which order. Construction hands the object to
 * SetEventNotifier and destruction hands over null. In between, the notify overrides all go
 * through Record, which copies what it needs out of the transaction record and returns the
 * configured answer. Events, Take and Count read the list under the same mutex.
 */
#include "tests/Core/ARM/engine/policies/RecordingNotifier.h"

#include "engine/model/CCompletedTransaction.h"
#include "engine/events/EventNotifierAccess.h"

RecordingNotifier::RecordingNotifier()
{
    // The members are initialised by now, so a notification that arrives at once finds a usable
    // mutex and list.
    SetEventNotifier(this);
}

RecordingNotifier::~RecordingNotifier()
{
    // Passes null, not the notifier that was set before construction, so instances do not nest.
    SetEventNotifier(nullptr);
}

bool RecordingNotifier::Record(TBroadcastEventType type, const CCompletedTransaction* record,
                               const std::string& text, int code)
{
    Event e;
    e.type = type;
    e.text = text;
    e.code = code;
    // Notifications without a transaction pass null and keep the zero defaults of Event.
    if (record != nullptr) {
        if (const CArmCorrelator* c = record->get_VCorrelator()) {
            e.host = c->get_VHostUUID();
            e.policyID = c->get_VPolicyID();
            e.patternID = c->get_VPatternID();
            e.originPatternID = c->get_VOriginPatternID();
        }
        const CzelUnsigned64 ms = record->get_VResponseTime().GetMilliseconds();
        // Widening the high half before the shift keeps its bits: high 1 and low 5 give
        // 4294967301.
        e.milliseconds = (static_cast<uint64_t>(ms.GetHigh()) << 32) | ms.GetLow();
        e.status = record->get_VStatus();
        e.startHandle = record->get_VStartHandle();
    }
    // The event is a local until here, so the lock need cover only the append and the read of
    // VAnswer.
    std::lock_guard<std::mutex> lock(VMutex);
    VEvents.push_back(e);
    return VAnswer;
}

bool RecordingNotifier::notifyPerformanceViolation(CCompletedTransaction* r)
{
    return Record(BROADCAST_PERF_VIOLATION, r, "", 0);
}
bool RecordingNotifier::notifyResultCodeViolation(CCompletedTransaction* r)
{
    return Record(BROADCAST_RC_VIOLATION, r, "", 0);
}
bool RecordingNotifier::notifyPerformanceViolationRecovery(CCompletedTransaction* r)
{
    return Record(BROADCAST_PERF_RECOVERY, r, "", 0);
}
bool RecordingNotifier::notifyResultCodeViolationRecovery(CCompletedTransaction* r)
{
    return Record(BROADCAST_RC_RECOVERY, r, "", 0);
}
bool RecordingNotifier::notifyDataRollupFileNotFound(uint32_t requestId)
{
    // The request id shares the code field with shutdown codes; the event type tells them apart.
    return Record(BROADCAST_DATA_ROLLUP_NOT_FOUND, nullptr, "", static_cast<int>(requestId));
}
bool RecordingNotifier::notifyDataUpload(const char* requestId, const char* dataDir)
{
    // A null argument becomes empty text but the bar stays, so id "7" without a directory records
    // "7|".
    return Record(BROADCAST_DATA_UPLOAD, nullptr,
                  std::string(requestId ? requestId : "") + "|" + (dataDir ? dataDir : ""), 0);
}
bool RecordingNotifier::notifyNewEdge(CCompletedTransaction* r)
{
    return Record(BROADCAST_NEW_EDGE, r, "", 0);
}
bool RecordingNotifier::notifyShutdown(int code)
{
    return Record(BROADCAST_ENGINE_SHUTDOWN, nullptr, "", code);
}
bool RecordingNotifier::notifyStartedUp()
{
    return Record(BROADCAST_ENGINE_STARTUP, nullptr, "", 0);
}
bool RecordingNotifier::notifyTransactionStarted(CCompletedTransaction* r)
{
    return Record(BROADCAST_TRANS_START, r, "", 0);
}
bool RecordingNotifier::notifyTransactionCompleted(CCompletedTransaction* r)
{
    return Record(BROADCAST_TRANS_COMPLETE, r, "", 0);
}

std::vector<RecordingNotifier::Event> RecordingNotifier::Events() const
{
    std::lock_guard<std::mutex> lock(VMutex);
    return VEvents;
}

std::vector<RecordingNotifier::Event> RecordingNotifier::Take()
{
    std::lock_guard<std::mutex> lock(VMutex);
    std::vector<Event> out;
    // The swap leaves the member list empty, so the next Take returns only what was recorded after
    // this one.
    out.swap(VEvents);
    return out;
}

size_t RecordingNotifier::Count(TBroadcastEventType type) const
{
    std::lock_guard<std::mutex> lock(VMutex);
    size_t n = 0;
    for (const Event& e : VEvents)
        n += e.type == type ? 1 : 0;
    return n;
}

void RecordingNotifier::SetAnswer(bool answer)
{
    std::lock_guard<std::mutex> lock(VMutex);
    VAnswer = answer;
}
