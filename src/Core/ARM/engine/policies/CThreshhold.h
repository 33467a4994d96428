// A threshold: judges the completed transactions of one pattern against a
// response-time range and their status, immediately or over windows of
// minutes, remembers which violations are open and reports violations and
// recoveries through the event notifier. Edge thresholds keep their window
// per host (CThresholdState); the others share one.
//
// Locks: the threshold's mutex guards the definition and the window fields
// (evaluation, sweep, Update, setViolationState, dumps); it may be held
// while the edge policy manager's mutex is taken and while the notifier is
// called. The pattern is a shared constant behind a leaf lock of its own,
// so lookups read it without waiting for an evaluation.
#ifndef CTHRESHHOLD_H
#define CTHRESHHOLD_H

#include <cstdint>
#include <ctime>
#include <memory>

#include "engine/policies/CPattern.h"
#include "engine/policies/CThresholdState.h"
#include "util/classlib/Utility/CUUID.h"
#include "util/synchro/CzelMutex.h"
#include "engine/model/TArmName.h"
#include "engine/model/TArmTransUUID.h"

class CArmTransactionInstance;
class CCompletedTransaction;
class TSAVLTree;

class CThreshhold {
public:
    // Kind flags of the definition, the remembered violations and events.
    static constexpr uint8_t kMax = 0x01;
    static constexpr uint8_t kMin = 0x02;
    static constexpr uint8_t kRC = 0x04;
    static constexpr uint8_t kWindow = 0x08;
    static constexpr uint8_t kRecovery = 0x10;
    static constexpr uint8_t kMaxFailPct = 100;
    static constexpr uint32_t kDefaultWindowMinutes = 5;

    CThreshhold(uint8_t type, int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                const CPattern* pattern);
    CThreshhold(uint8_t type, int32_t min, int32_t max, const CPattern* pattern);
    // Definition, pattern, window and kept transactions; no remembered
    // violations and no host states.
    CThreshhold(const CThreshhold& other);
    CThreshhold& operator=(const CThreshhold&) = delete;
    ~CThreshhold();

    // The kinds (kMax, kMin, kRC) to count as violations of this transaction.
    uint8_t HasViolatedThreshhold(const CCompletedTransaction* transaction);
    // 0, or -2 for a null pattern (the threshold stays as it was).
    int8_t Update(uint8_t type, int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                  const CPattern* pattern);
    void setViolationState(int32_t policyID, const CUUID& hostUUID, uint8_t kinds);
    // Sweep: ends every host's window that is over.
    void adjustForNewWindow();
    // Ends the window of one host if it is over.
    void adjustForNewWindow(const CUUID& hostUUID, int32_t policyID);

    bool isEdgeThreshold() const;
    bool inWindowsMode() const;
    uint8_t getType() const;
    // Null when the threshold has no pattern.
    std::shared_ptr<const CPattern> getPattern() const;

    // -1 own pattern id greater, 1 given greater, 0 equal; 2 without a pattern.
    int8_t Compare(long patternID) const;
    // By key (root pattern id, parent UUID, pattern id): -1 given smaller,
    // 1 given larger, 0 equal; 2 without a pattern.
    int8_t Compare(long rootPatternID, const TArmTransUUID& parentTransUUID, long patternID) const;
    // ARM 2.0 sub-transaction: 0 when it falls under this threshold, else 2.
    int8_t Compare(long rootPatternID, const TArmTransUUID& parentTransUUID, const TArmName& app,
                   const TArmName& user, const TArmName& trans) const;
    // ARM 4.0 sub-transaction: 0, 2, or -2 for null.
    int8_t Compare(const CArmTransactionInstance* instance) const;
    // By root pattern id, then parent UUID; -2 for null.
    int8_t Compare(const CThreshhold* other) const;

    static bool matchPattern(const char* app, const char* appGroup, const char* appInstance, const char* user,
                             const char* trans, const CPattern* pattern, long appPropertyCount,
                             const TArmName* appNames, const TArmName* appValues, long transPropertyCount,
                             const TArmName* transNames, const TArmName* transValues);

    // The dump, when the engine log level is MAX.
    void toString() const;

    // One notification per kind; the mask of notifications refused.
    static uint8_t SendMonitoringEngineEvent(uint8_t kinds, const CCompletedTransaction* transaction);

    // Whole minutes since 1970-01-01 00:00 UTC.
    static uint32_t getTimeTMinute(time_t t);
    static uint32_t getCurrentMinute();
    // start + minutes - 1, kept inside 32 bits.
    static uint32_t WindowStop(uint32_t start, uint32_t minutes);

    // The threshold's own window (the last host loaded, for edge thresholds).
    uint32_t getWindowMinutes() const;
    uint8_t getWindowFailPct() const;
    uint32_t getWindowStartMinute() const;
    uint32_t getWindowStopMinute() const;
    uint32_t getWindowViolations() const;
    uint32_t getWindowSuccesses() const;
    uint8_t getPrevViolations() const;
    float getWindowActualFailPct() const;
    int32_t getMin() const;
    int32_t getMax() const;
    // Host states held.
    long getHostStateCount() const;

private:
    void initialize(uint8_t type, int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                    std::shared_ptr<const CPattern> pattern);
    void setWindowFailPct(uint8_t pct);

    // The remaining operations run with VMutex held.
    bool windowModeLocked() const { return (m_type & kWindow) != 0; }
    bool keepsState(int32_t policyID) const;
    // Whether the host has a state of its own (decided once per operation,
    // so a policy that comes or goes meanwhile cannot split a load and its
    // save); its window is then in VWindow until saveState.
    bool loadState(const CUUID& hostUUID, int32_t policyID);
    void saveState(const CUUID& hostUUID, int32_t policyID, bool kept);
    void adjustLocked();
    void startWindow(uint32_t minute);
    void windowStopBad();
    void windowStopGood();
    float actualFailPctLocked() const;
    bool violatingWindowFailureRate() const;
    void dumpLocked() const;
    void setPattern(std::shared_ptr<const CPattern> pattern);

    mutable CzelMutex VMutex;  // the definition and the window fields
    mutable CzelMutex VPatternMutex;  // leaf: guards VPattern only
    std::shared_ptr<const CPattern> VPattern;
    uint8_t m_type = 0;
    int32_t m_min = 0;
    int32_t m_max = 0;
    uint32_t VWindowMinutes = 0;
    uint8_t VWindowFailPct = 0;
    std::unique_ptr<TSAVLTree> VHostStates;
    TThresholdWindow VWindow;
};

#endif
