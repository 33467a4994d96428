// An event notifier for the policy tests: records every notification a producer
// makes, in order, without the broadcaster thread. Installed as the
// engine's notifier for its lifetime.
#ifndef RECORDING_NOTIFIER_H
#define RECORDING_NOTIFIER_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/events/CEventNotifier.h"
#include "util/classlib/Utility/CUUID.h"

class RecordingNotifier : public CEventNotifier {
public:
    struct Event {
        TBroadcastEventType type = BROADCAST_UNDEFINED;
        // From the record's current correlator (zero without one).
        CUUID host;
        int32_t policyID = 0;
        int32_t patternID = 0;
        int32_t originPatternID = 0;
        // The record's response time in milliseconds, status and start handle.
        uint64_t milliseconds = 0;
        int32_t status = 0;
        int32_t startHandle = 0;
        std::string text;  // upload request id and directory
        int code = 0;      // shutdown code, rollup request id
    };

    RecordingNotifier();
    ~RecordingNotifier();
    RecordingNotifier(const RecordingNotifier&) = delete;
    RecordingNotifier& operator=(const RecordingNotifier&) = delete;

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

    std::vector<Event> Events() const;
    // Takes the events recorded so far.
    std::vector<Event> Take();
    size_t Count(TBroadcastEventType type) const;
    // What every later notification answers (true: queued).
    void SetAnswer(bool answer);

private:
    bool Record(TBroadcastEventType type, const CCompletedTransaction* record, const std::string& text, int code);

    mutable std::mutex VMutex;
    std::vector<Event> VEvents;
    bool VAnswer = true;
};

#endif
