/*
 * Runs one collection: its schedule switches it on and off, and while it is on, matching
 * transactions go to the tracer and the aggregator. Initialize books the schedule and compiles the
 * name filter, and PrivateStop undoes both, so Restart is a stop followed by a new Initialize.
 * Timer calls arrive through the relay, possibly while another thread stops the collection; the
 * atomic state decides which of them still counts. ToFile and FromFile carry the settings only, so
 * a collection that was read back still needs Initialize.
 */
#include "engine/aggregation/CCollection.h"

#include <istream>
#include <ostream>

#include "engine/aggregation/CCollectionManager.h"
#include "engine/aggregation/CCollectionRelay.h"
#include "engine/aggregation/CCommandRunner.h"
#include "util/vakttime/scheduler/CTimeParser.h"
#include "util/vakttime/scheduler/CTimeScheduler.h"
#include "engine/data/CollectionCodes.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"

namespace {

constexpr const char* kValidate = "CCollection::Validate()";
constexpr const char* kFromFile = "CCollection::FromFile()";

// Adds the caller's label to the error trace and hands the code back unchanged, so that it can end
// a return statement.
long Failed(long rc, const char* label) {
    CzelErrorManager::AddFunction(label);
    return rc;
}

}  // namespace

CCollection::CCollection(CCollectionManager* manager)
    : VCollectionManager(manager ? manager : &CCollectionManager::GetInstance()),
      VRelay(CCollectionRelay::Create(this)) {}

CCollection::CCollection(const CCollectionInfo& info, const CTimeScheduleInfo& schedule,
                         const CCollectionDataStorageInfo& storage, CCollectionManager* manager)
    : VInfo(info),
      VStorageInfo(storage),
      VScheduleInfo(schedule),
      VCollectionManager(manager ? manager : &CCollectionManager::GetInstance()),
      VRelay(CCollectionRelay::Create(this)) {}

// No timer call may reach a deleted collection.
CCollection::~CCollection() {
    // Initialize sets the flag and PrivateStop clears it, so a collection already stopped is not
    // unsubscribed a second time.
    if (VSubscribed) CTimeScheduler::UnSubscribe(VScheduleId, *VRelay);
    VRelay->Detach();
}

// The state is set before subscribing: an ON call may come as soon as the subscription stands, and
// a later store would wipe it out. It also lifts STATE_STOPPED, which timer calls cannot leave, so
// that a restarted collection can be enabled again.
long CCollection::Initialize() {
    VState = STATE_INITIALIZED;
    long rc = CTimeScheduler::Schedule(&VScheduleId, VScheduleInfo, 1, false);
    if (rc == 0) {
        rc = CTimeScheduler::Subscribe(VScheduleId, *VRelay, false);
        VSubscribed = rc == 0;
    }
    if (rc != 0) return Failed(rc, "CCollection::Initialize()");
    // A pattern that does not compile leaves the subscription in place; the manager calls Stop on
    // a new collection that fails here, which removes it.
    VCompiledFilter.reset(CzelFilter::GetFilter(VInfo.GetFilterPattern().get_name(), false));
    if (!VCompiledFilter) {
        CzelErrorManager::SetError(COLL_BAD_FILTER, "CCollection::Initialize()");
        return COLL_BAD_FILTER;
    }
    return 0;
}

// Takes over new settings only if the limits, the storage record, the schedule or the filter
// pattern differ; otherwise it returns 0 and the running collection is not interrupted.
long CCollection::Restart(CCollectionInfo& info, CCollectionDataStorageInfo& storage, CTimeScheduleInfo& schedule) {
    long limits[CCollectionInfo::kLimits];
    info.CopyLimits(limits);
    bool changed = false;
    if (!VInfo.LimitsAreEqual(limits)) {
        // The time of the change is written into the caller's info, which is copied into VInfo
        // below.
        CzelTimeUtil::GetCurrentTimestamp(info.VLimitsTimestamp);
        changed = true;
    } else {
        changed = schedule != VScheduleInfo || storage != VStorageInfo ||
                  info.GetFilterPattern() != VInfo.GetFilterPattern();
    }
    if (!changed) return 0;
    VInfo = info;
    VStorageInfo = storage;
    VScheduleInfo = schedule;
    long rc = PrivateStop(false);
    // Runs even when the stop reported an error, so the collection is not left stopped for that
    // reason; the stop's code still takes precedence in the result.
    const long init = Initialize();
    if (rc == 0) rc = init;
    return rc == 0 ? 0 : Failed(rc, "CCollection::Restart()");
}

// Stop passes final as true and Restart as false, and both shutdowns receive it. The result is the
// tracer's code; errors of the unsubscription and of the aggregator go into the error trace.
long CCollection::PrivateStop(bool final) {
    static const char* label = "CCollection::PrivateStop()";
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MED, "%s : -------- Entriering method ----------", label);
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "%s : Collection on application %s stopped.", label,
                    VInfo.VName.get_name());
    Disable();
    // From here on a late ON or OFF call changes nothing, and a late TRIGGER finds the collection
    // not enabled and does not flush.
    VState = STATE_STOPPED;
    // A timer call in progress ends before the aggregator and tracer stop.
    VRelay->WaitForCall();
    if (VSubscribed) {
        if (CTimeScheduler::UnSubscribe(VScheduleId, *VRelay) != 0) CzelErrorManager::AddFunction(label);
        VSubscribed = false;
    }
    if (VAggregator.Shutdown(final) != 0) CzelErrorManager::AddFunction(label);
    const long rc = VTracer.Shutdown(final);
    if (rc != 0) CzelErrorManager::AddFunction(label);
    VCompiledFilter.reset();
    return rc;
}

// Returns COLL_NOT_ENABLED while the schedule is off, but 0 for a transaction whose name the
// filter does not match, since that is no error. When both consumers fail, the aggregator's code
// is the one returned.
long CCollection::ReceiveTransaction(const CCompletedTransaction& tx) {
    if (!IsEnabled()) return COLL_NOT_ENABLED;
    CzelFilter* filter = VCompiledFilter.get();
    if (filter == nullptr || !filter->Match(tx.get_VTransactionName().get_name())) return 0;
    long limits[CCollectionInfo::kLimits];
    VInfo.CopyLimits(limits);
    long traced = 0, aggregated = 0;
    const int16_t logging = VStorageInfo.VInstDataLogging;
    // Tracing needs the manager's switch and the collection's own setting. With setting 0 nothing
    // is traced, with 1 only transactions that have a parent or an own correlator, and with
    // another value each matching transaction.
    if (VCollectionManager->GetInstanceLogging() && logging != 0) {
        const bool correlated = tx.get_VParentCorrelator() != nullptr || tx.get_VCorrelator() != nullptr;
        if (logging != 1 || correlated)
            traced = VTracer.ConsumeTransaction(tx, static_cast<TInstDataColl>(VStorageInfo.VInstDataToDb),
                                                VStorageInfo.VInstMetricLogging);
    }
    if (VCollectionManager->GetSummarizationOn() && VStorageInfo.VSumLocalLogging)
        aggregated = VAggregator.ConsumeTransaction(tx, limits);
    return aggregated != 0 ? aggregated : traced;
}

// Fills the three settings records; the file name in the listing entry is left as it was.
void CCollection::CopyInfo(CCLICollectionInfo& out) const {
    static_cast<CCollectionInfo&>(out) = VInfo;
    out.VStorageInfo = VStorageInfo;
    out.VScheduleInfo = VScheduleInfo;
}

// The order of the three records is the file format: FromFile must read them in the same order.
// The first failure ends the writing.
long CCollection::ToFile(std::ostream& out) const {
    long rc = VInfo.WriteExternal(out);
    if (rc == 0) rc = VStorageInfo.WriteExternal(out);
    if (rc == 0) rc = VScheduleInfo.WriteExternal(out);
    return rc == 0 ? 0 : Failed(rc, "CCollection::ToFile()");
}

// A failure can leave some of the records already replaced, so the caller must drop the
// collection, as LoadCollections does.
long CCollection::FromFile(std::istream& in) {
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MED, "%s: ---------------- entering method -------------------- ",
                    kFromFile);
    long rc = VInfo.ReadExternal(in);
    if (rc == 0)
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "%s: collection type after CCollectionInfo::FromFile = %s",
                        kFromFile, VInfo.VCollectionType == 0 ? "SIMPLE" : "EXTENDED");
    if (rc == 0) rc = VStorageInfo.ReadExternal(in);
    if (rc == 0) rc = VScheduleInfo.ReadExternal(in);
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MED, "%s: ---------------- leaving method -------------------- ",
                    kFromFile);
    return rc == 0 ? 0 : Failed(rc, kFromFile);
}

// Tests the dates, then the trigger interval, then the rules, and reports the first fault found. A
// start of 100 with an end of 50 gives COLL_BAD_DATE; equal dates and an interval of 0 pass.
long CCollection::Validate(const CCollectionInfo&, const CTimeScheduleInfo& schedule) {
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MED, "%s:-----------> Entering method <-----------------------",
                    kValidate);
    long rc = 0;
    if (schedule.VStartDate < 0) {
        rc = COLL_BAD_DATE;
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "Start date is NOT valid. Error code %d ", static_cast<int>(rc));
    } else if (schedule.VEndDate < 0 || schedule.VEndDate < schedule.VStartDate) {
        rc = COLL_BAD_DATE;
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "Stop date is NOT valid. Error code %d ", static_cast<int>(rc));
    } else if (schedule.VTriggerInterval < 0) {
        rc = COLL_BAD_TRIGGER;
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX, "Trigger is NOT valid. Error code %d ", static_cast<int>(rc));
    } else {
        // The loop ends at the first rule that does not parse, so its code is not overwritten by a
        // later good rule.
        for (int i = 0; i < schedule.GetSize() && rc == 0; ++i) {
            const char* rule = schedule.GetRule(i);
            CTimeParser parser;
            rc = parser.Parse(rule, true);
            if (rc != 0)
                CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MAX,
                                "Error %d at position %d found while reading this scheduling rule: %s ",
                                static_cast<int>(rc), parser.GetErrorPosition(), rule ? rule : "");
        }
    }
    if (rc != 0) CzelErrorManager::SetError(rc, kValidate);
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MED, "%s:-----------> Leaving method <-----------------------",
                    kValidate);
    return rc;
}

// The schedule switches a collection on and off until it is stopped; a
// call that comes during or after the stop leaves it stopped.
void CCollection::SwitchUnlessStopped(int32_t to) {
    int32_t state = VState.load();
    // A failed exchange reloads state, so the test for STATE_STOPPED is repeated on the fresh
    // value. A plain store could overwrite a stop made between the load and the store.
    while (state != STATE_STOPPED && !VState.compare_exchange_weak(state, to)) {
    }
}

void CCollection::TimerONCallBack() { SwitchUnlessStopped(STATE_ENABLED); }

void CCollection::TimerOFFCallBack() { SwitchUnlessStopped(STATE_DISABLED); }

// The stop is queued for the command runner instead of being done here: PrivateStop waits for a
// timer call in progress, which would be this one, and StopCollection deletes the collection.
void CCollection::TimerENDCallBack() {
    CCommandRunner* runner = VCollectionManager->GetCommandRunner();
    if (runner == nullptr) {
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MIN, "%s: no command runner, collection %s left running",
                        "CCollection::TimerENDCallBack()", VInfo.VName.get_name());
        return;
    }
    if (runner->ScheduleCommand(CMD_STOP_COLLECTION, VInfo.VName.get_name()) != 0)
        CzelLog::WriteStackDump(VAKT_COMP_COLLECTION);
}

void CCollection::TimerTRIGGERCallBack() {
    // Covers a trigger that falls in an off period or arrives after the stop.
    if (!IsEnabled()) return;
    if (VAggregator.FlushData(VInfo, VStorageInfo, VScheduleInfo) != 0) CzelLog::WriteStackDump(VAKT_COMP_COLLECTION);
}
