// The engine's holder of every threshold: the management commands add,
// update and remove them, the ARM start handlers find the threshold of a
// starting sub-transaction, the completed-transaction reader and the edge
// policies find thresholds by pattern id, and a minute timer ends the
// windows of hosts that have gone quiet.
//
// Locks: the list lock guards the list only and is held for no call out:
// lookups return shared pointers and the caller evaluates with it
// released; the sweep copies the list and sweeps the copy. Under the list
// lock only a threshold's pattern lock (a leaf) is taken.
#ifndef CTHRESHHOLD_MANAGER_H
#define CTHRESHHOLD_MANAGER_H

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "engine/policies/CThreshhold.h"
#include "util/vakttime/scheduler/CTimeListener.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "util/synchro/CzelMutex.h"
#include "engine/model/TArmName.h"
#include "engine/model/TArmTransUUID.h"

class CArmTransactionInstance;

class CThreshholdManager : public CTimeListener {
public:
    static CThreshholdManager* GetInstance();
    // Shutdown (after the time scheduler has stopped): deletes the manager.
    static void DeleteInstance();
    static CzelMutex& VMutex();  // the instance's creation

    ~CThreshholdManager() override;
    CThreshholdManager(const CThreshholdManager&) = delete;
    CThreshholdManager& operator=(const CThreshholdManager&) = delete;

    void TimerONCallBack() override;
    void TimerOFFCallBack() override;
    void TimerENDCallBack() override;
    // Sweeps the host states of every threshold.
    void TimerTRIGGERCallBack() override;

    // Changes with every threshold added, updated or removed and with the
    // manager's deletion: an answer given under one generation holds while
    // it lasts.
    static uint64_t Generation();

    // The first threshold (latest added first) with that pattern id.
    std::shared_ptr<CThreshhold> FindThreshhold(long patternID);
    // The same, as the calling thread found it last while the generation
    // it found it under lasts: the reader asks once a pattern and change,
    // not once a record. Held for this thread until its next call.
    const std::shared_ptr<CThreshhold>& FindKnownThreshhold(long patternID);
    // The first with exactly that key.
    std::shared_ptr<CThreshhold> FindThreshhold(long rootPatternID, const TArmTransUUID& parentTransUUID,
                                                long patternID);
    // The first sub-transaction threshold a starting ARM 4.0 instance falls under.
    std::shared_ptr<CThreshhold> FindThreshhold(const CArmTransactionInstance* instance);
    // The pattern id of the first sub-transaction threshold a starting
    // ARM 2.0 sub-transaction falls under, or -1.
    long FindThreshholdPatternID(long rootPatternID, const TArmTransUUID& parentTransUUID, const TArmName& app,
                                 const TArmName& user, const TArmName& trans);

    // 0 added, -1 type 0, -2 null, -3 key exists.
    int8_t AddThreshhold(const CThreshhold* threshold);
    // 0 updated, -1 no threshold with the pattern's id or a null pattern.
    int8_t UpdateThreshhold(uint8_t type, int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                            const CPattern* pattern);
    // 0 removed, -1 none with that key.
    int8_t RemoveThreshhold(long rootPatternID, TArmTransUUID parentTransUUID, long patternID);

    void dump(int indent, bool framed);
    void toString();
    long GetThreshholdCount();

private:
    CThreshholdManager();
    void ScheduleTimer();
    std::vector<std::shared_ptr<CThreshhold>> Snapshot();
    std::shared_ptr<CThreshhold> FindByKeyLocked(long rootPatternID, const TArmTransUUID& parentTransUUID,
                                                 long patternID);

    CzelMutex VListMutex;  // the list of thresholds; taken before any threshold's mutex
    std::list<std::shared_ptr<CThreshhold>> VThresholds;
    int VTimerID = -1;
    CTimeScheduleInfo VSchedule;
    bool VFirstON = false;
    bool VSubscribed = false;
};

#endif
