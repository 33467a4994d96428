/*
 * Keeps one process-wide list of shared thresholds, newest first, and finds them by pattern id, by
 * full key or by matching a starting sub-transaction. GetInstance builds the manager and its timer
 * on first use, and the timer sweeps the thresholds. Add, update and remove raise a static
 * generation number, by which a thread tells whether the answer it remembers still holds.
 * Sub-transaction matching, sweeps and dumps run on a copy of the list, so VListMutex is free
 * meanwhile and the shared pointers keep a removed threshold alive until its last user is done.
 */
#include "engine/policies/CThreshholdManager.h"

#include <atomic>
#include <string>

#include "engine/model/CArmTransactionInstance.h"
#include "engine/policies/TKnownAnswers.h"
#include "util/vakttime/scheduler/CTimeScheduler.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/ZelScopedLock.h"
#include "util/misc/ZelToHex.h"

namespace {

constexpr int kAll = VAKT_COMP_ENGINEMAIN;
constexpr int kSub = VAKT_COMP_CORRELATOR;

// Live threads may still use the manager while static destructors run at
// exit: only DeleteInstance deletes it. Read without VMutex once set.
std::atomic<CThreshholdManager*> gInstance{nullptr};
// Belongs to no manager and is never reset: a manager made after DeleteInstance carries the count
// on, so an answer remembered from the old one cannot match again.
std::atomic<uint64_t> gGeneration{1};

void NextGeneration()
{
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// One per thread, so it needs no lock. It holds shared pointers, so a removed threshold can live
// on here until the thread asks again.
thread_local TKnownAnswers<long, std::shared_ptr<CThreshhold>> tKnown;

// Holds its own reference to the pattern, so an Update that swaps the pattern meanwhile cannot
// free it during the comparison. A threshold without a pattern matches no id.
bool HasPatternID(const CThreshhold& t, long patternID)
{
    std::shared_ptr<const CPattern> p = t.getPattern();
    return p && p->get_lPatternID() == patternID;
}

} // namespace

CzelMutex& CThreshholdManager::VMutex()
{
    static CzelMutex* mutex = new CzelMutex();  // never destroyed, as the manager
    return *mutex;
}

uint64_t CThreshholdManager::Generation()
{
    return gGeneration.load(std::memory_order_acquire);
}

// The acquire load pairs with the release store below: a thread that sees the pointer also sees
// the finished manager, without taking the mutex. A call after DeleteInstance makes a new, empty
// manager.
CThreshholdManager* CThreshholdManager::GetInstance()
{
    if (CThreshholdManager* made = gInstance.load(std::memory_order_acquire))
        return made;
    ZelScopedLock lock(VMutex());
    // Tested again because another thread may have made the manager while this one waited. The
    // mutex already orders these loads, so relaxed is enough.
    if (gInstance.load(std::memory_order_relaxed) == nullptr) {
        auto* made = new CThreshholdManager();
        // Seen by other threads only with its timer set up.
        made->ScheduleTimer();
        gInstance.store(made, std::memory_order_release);
    }
    return gInstance.load(std::memory_order_relaxed);
}

void CThreshholdManager::DeleteInstance()
{
    // Declared outside the block so that the destructor, which calls the time scheduler, runs
    // after VMutex is released.
    std::unique_ptr<CThreshholdManager> gone;
    {
        ZelScopedLock lock(VMutex());
        // What threads remember of the old manager's answers lapses.
        NextGeneration();
        gone.reset(gInstance.exchange(nullptr, std::memory_order_acq_rel));
    }
}

CThreshholdManager::CThreshholdManager() = default;

CThreshholdManager::~CThreshholdManager()
{
    // VSubscribed is set only after Subscribe succeeded, so a failed timer setup leaves nothing to
    // undo. Unsubscribing comes before the list is cleared.
    if (VSubscribed)
        CTimeScheduler::UnSubscribe(VTimerID, *this);
    ZelScopedLock lock(VListMutex);
    VThresholds.clear();
}

// ---- timer ---------------------------------------------------------------------------

void CThreshholdManager::ScheduleTimer()
{
    static const char* const kFn = "CThreshholdManager::ScheduleTimer";
    static const char* const kRule = "TimeRule=EVERYDAY[00:00-23:59]";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, ENTER", kFn);
    VSchedule.VStartDate = 0;
    VSchedule.VEndDate = 2147483647;
    VSchedule.VTriggerInterval = 60;
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Timer Rule String [%s]", kRule);
    VSchedule.AddRule(kRule);
    // A failure here or in Subscribe is logged and recorded but not returned: the manager still
    // adds and finds thresholds, it just has no timer subscription to start the sweeps.
    // VSubscribed then stays false.
    if (CTimeScheduler::Schedule(&VTimerID, VSchedule, 1, false) != 0) {
        VTimerID = -1;
        CzelErrorManager::SetError(-4, kFn);
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, Error Creating Schedule for writing aggregate records.", kFn);
        CzelLog::WriteStackDump(kAll);
    } else {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Created Schedule Threshold manipulation.");
        if (CTimeScheduler::Subscribe(VTimerID, *this, false) != 0) {
            CzelErrorManager::SetError(-4, kFn);
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR: Failed to subscribe to the timer", kFn);
            CzelLog::WriteStackDump(kAll);
        } else {
            VSubscribed = true;
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Subscribed to the timer.");
            // Both values are read for the log line only; the schedule does not depend on them.
            long interval = 0;
            long remaining = 0;
            CTimeScheduler::GetTriggerInterval(VTimerID, &interval);
            CTimeScheduler::GetRemainingTimeSlice(VTimerID, &remaining);
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, Interval %ld with %ld seconds remaining till trigger", kFn,
                            interval, remaining);
        }
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, EXIT", kFn);
}

// The first ON only sets VFirstON; the second and later ones also sweep, just as a trigger does.
void CThreshholdManager::TimerONCallBack()
{
    static const char* const kFn = "CThreshholdManager::TimerONCallBack";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, ENTER", kFn);
    if (VFirstON)
        TimerTRIGGERCallBack();
    VFirstON = true;
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, EXIT", kFn);
}

void CThreshholdManager::TimerOFFCallBack()
{
    static const char* const kFn = "CThreshholdManager::TimerOFFCallBack";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, ENTER", kFn);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, EXIT", kFn);
}

void CThreshholdManager::TimerENDCallBack()
{
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s, This code pathway should never occur!",
                    "CThreshholdManager::TimerENDCallBack");
}

// Each threshold is swept with the list lock free, so a sweep that waits for a running evaluation
// holds up no add or remove. A threshold removed after the copy was taken is still swept this
// once.
void CThreshholdManager::TimerTRIGGERCallBack()
{
    for (const auto& t : Snapshot())
        t->adjustForNewWindow();
}

// ---- lookups -------------------------------------------------------------------------

std::vector<std::shared_ptr<CThreshhold>> CThreshholdManager::Snapshot()
{
    // The lock covers only the copying of the pointers. The thresholds themselves are shared, so
    // callers see later updates to them but not later additions or removals.
    ZelScopedLock lock(VListMutex);
    return std::vector<std::shared_ptr<CThreshhold>>(VThresholds.begin(), VThresholds.end());
}

// Pattern ids need not be unique, since AddThreshhold refuses only a repeated full key. With root
// 1, pattern 7 added first and root 2, pattern 7 added second, a search for 7 returns the root 2
// threshold, because additions go to the front.
std::shared_ptr<CThreshhold> CThreshholdManager::FindThreshhold(long patternID)
{
    ZelScopedLock lock(VListMutex);
    for (const auto& t : VThresholds)
        if (HasPatternID(*t, patternID))
            return t;
    return nullptr;
}

const std::shared_ptr<CThreshhold>& CThreshholdManager::FindKnownThreshhold(long patternID)
{
    // The generation read before the list: an answer found while it moved
    // is not used past the next call.
    return tKnown.Get(patternID, Generation(), [this](long id) { return FindThreshhold(id); });
}

// The caller must hold VListMutex. Taking it outside lets AddThreshhold test for a key and insert
// under one lock.
std::shared_ptr<CThreshhold> CThreshholdManager::FindByKeyLocked(long rootPatternID,
                                                                 const TArmTransUUID& parentTransUUID,
                                                                 long patternID)
{
    for (const auto& t : VThresholds)
        if (t->Compare(rootPatternID, parentTransUUID, patternID) == 0)
            return t;
    return nullptr;
}

std::shared_ptr<CThreshhold> CThreshholdManager::FindThreshhold(long rootPatternID,
                                                                const TArmTransUUID& parentTransUUID,
                                                                long patternID)
{
    ZelScopedLock lock(VListMutex);
    return FindByKeyLocked(rootPatternID, parentTransUUID, patternID);
}

std::shared_ptr<CThreshhold> CThreshholdManager::FindThreshhold(const CArmTransactionInstance* instance)
{
    static const char* const kFn = "CThreshholdManager::FindThreshhold(CArmTransactionInstance*)";
    if (instance == nullptr) {
        CzelErrorManager::SetError(-4, kFn);
        CzelLog::LogMsg(kSub, VAKT_LOG_MIN, "%s passed null transaction.", kFn);
        return nullptr;
    }
    // Matching reads the request server's registry: done on a copy of the list.
    for (const auto& t : Snapshot()) {
        // Only 0 is a match: the "does not fall under" result 2 and the null result -2 both move
        // on to the next threshold.
        if (!t->isEdgeThreshold() && t->Compare(instance) == 0) {
            CzelLog::LogMsg(kSub, VAKT_LOG_MAX, "%s, Found a matching subtransaction threshold", kFn);
            return t;
        }
    }
    CzelLog::LogMsg(kSub, VAKT_LOG_MAX, "%s, Did not find a matching subtransaction threshold", kFn);
    return nullptr;
}

long CThreshholdManager::FindThreshholdPatternID(long rootPatternID, const TArmTransUUID& parentTransUUID,
                                                 const TArmName& app, const TArmName& user, const TArmName& trans)
{
    static const char* const kFn = "CThreshholdManager::FindThreshholdPatternID";
    // The level is tested first so that the three names are not fetched when the line would not be
    // logged.
    if (LogInfo()->level >= VAKT_LOG_MAX)
        CzelLog::LogMsg(kSub, VAKT_LOG_MAX, "%s, ENTER, rootPatternID[%ld] app[%.128s] user[%.128s] trans[%.3620s]",
                        kFn, rootPatternID, app.get_name(), user.get_name(), trans.get_name());
    long result = -1;
    for (const auto& t : Snapshot()) {
        if (t->isEdgeThreshold() || t->Compare(rootPatternID, parentTransUUID, app, user, trans) != 0)
            continue;
        // The pattern is read again after the match, so an Update in between makes this the id of
        // the new pattern. If there is none, the search goes on.
        if (std::shared_ptr<const CPattern> p = t->getPattern()) {
            CzelLog::LogMsg(kSub, VAKT_LOG_MAX, "%s, Found a threshold", kFn);
            result = p->get_lPatternID();
            break;
        }
    }
    CzelLog::LogMsg(kSub, VAKT_LOG_MAX, "%s, EXIT rc[%ld]", kFn, result);
    return result;
}

// ---- changes -------------------------------------------------------------------------

int8_t CThreshholdManager::AddThreshhold(const CThreshhold* threshold)
{
    static const char* const kFn = "CThreshholdManager::AddThreshhold(CThreshhold*)";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s ENTER", kFn);
    int8_t rc = 0;
    if (threshold == nullptr) {
        CzelErrorManager::SetError(-4, kFn);
        CzelLog::LogMsg(kSub, VAKT_LOG_MIN, "CThreshholdManager::AddThreshhold() passed null threshhold.");
        rc = -2;
    } else {
        CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Adding Threshold:");
        threshold->toString();
        std::shared_ptr<const CPattern> p = threshold->getPattern();
        // Type 0 has no kind flag set, neither a limit nor a status check, so there would be
        // nothing to judge.
        if (threshold->getType() == 0) {
            CzelLog::LogMsg(kSub, VAKT_LOG_MIN,
                            "%s, ERROR: Received Threshold with invalid type[0] not adding the threshold because it "
                            "would serve no purpose.",
                            kFn);
            rc = -1;
        } else {
            // The list gets its own copy and the caller keeps the argument. The copy is made
            // before the list lock is taken and, being declared before it, a refused copy is also
            // destroyed after the lock is released.
            auto copy = std::make_shared<CThreshhold>(*threshold);
            ZelScopedLock lock(VListMutex);
            // Test and insertion share one lock, so two threads adding the same key cannot both
            // succeed. Without a pattern there is no key, and the test is skipped.
            if (p && FindByKeyLocked(p->get_lRootPatternID(), p->get_lParentTransUUID(), p->get_lPatternID())) {
                // Two hex digits for each byte, and the closing NUL.
                char hex[2 * TArmTransUUID::kSize + 1];
                ZelToHex(hex, p->get_lParentTransUUID().bytes(), TArmTransUUID::kSize);
                CzelLog::LogMsg(kAll, VAKT_LOG_MIN,
                                "%s, Warning, threshold for RootPatternID[%ld] ParentTransUUID[%s] PatternID[%ld] "
                                "already exists, won't be added",
                                kFn, p->get_lRootPatternID(), hex, p->get_lPatternID());
                rc = -3;
            } else {
                VThresholds.push_front(std::move(copy));
                // Raised after the insertion, so a thread that found nothing just before does not
                // keep that answer.
                NextGeneration();
            }
        }
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT, rc[%d]", kFn, rc);
    return rc;
}

int8_t CThreshholdManager::UpdateThreshhold(uint8_t type, int32_t min, int32_t max, uint32_t windowMinutes,
                                            uint8_t windowFailPct, const CPattern* pattern)
{
    static const char* const kFn = "CThreshholdManager::UpdateThreshhold()";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s ENTER", kFn);
    // Stays -1 for a null pattern and for an unknown id. Where several thresholds share the id,
    // only the latest added is updated.
    int8_t rc = -1;
    if (pattern == nullptr) {
        CzelErrorManager::SetError(-4, kFn);
        CzelLog::LogMsg(kSub, VAKT_LOG_MIN, "CThreshholdManager::UpdateThreshhold() passed null pattern.");
    } else if (std::shared_ptr<CThreshhold> t = FindThreshhold(pattern->get_lPatternID())) {
        // Updated in place, with the list lock released: an evaluation in
        // progress finishes first under the threshold's own mutex.
        rc = t->Update(type, min, max, windowMinutes, windowFailPct, pattern) == 0 ? 0 : -1;
        // After the change: an answer found meanwhile is found again.
        NextGeneration();
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT, rc[%d]", kFn, rc);
    return rc;
}

int8_t CThreshholdManager::RemoveThreshhold(long rootPatternID, TArmTransUUID parentTransUUID, long patternID)
{
    static const char* const kFn = "CThreshholdManager::RemoveThreshhold()";
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s ENTER rootPatternID[%ld] patternID[%ld]", kFn, rootPatternID,
                    patternID);
    // Takes over the list's reference so that, if it is the last one, the threshold is destroyed
    // outside the list lock.
    std::shared_ptr<CThreshhold> gone;
    {
        ZelScopedLock lock(VListMutex);
        for (auto it = VThresholds.begin(); it != VThresholds.end(); ++it) {
            if ((*it)->Compare(rootPatternID, parentTransUUID, patternID) == 0) {
                gone = std::move(*it);
                // The erase invalidates the iterator, so the loop must be left before its
                // increment.
                VThresholds.erase(it);
                NextGeneration();
                break;
            }
        }
    }
    // Taken before the reset, which empties the pointer and would turn every result into -1.
    const int8_t rc = gone ? 0 : -1;
    // A thread still evaluating it keeps it until it is done.
    gone.reset();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "%s EXIT, rc[%d]", kFn, rc);
    return rc;
}

long CThreshholdManager::GetThreshholdCount()
{
    ZelScopedLock lock(VListMutex);
    return static_cast<long>(VThresholds.size());
}

void CThreshholdManager::dump(int indent, bool framed)
{
    static const char* const kFn = "CThreshholdManager::dump()";
    // The indent is held to 0 to 99 spaces: -3 gives none and 150 gives 99. It applies to the
    // frame lines only.
    const std::string prefix(static_cast<size_t>(indent < 0 ? 0 : (indent > 99 ? 99 : indent)), ' ');
    if (framed)
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s%s ENTER", prefix.c_str(), kFn);
    for (const auto& t : Snapshot())
        t->toString();
    if (framed)
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s%s EXIT", prefix.c_str(), kFn);
}

void CThreshholdManager::toString()
{
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "***** BEGIN CThreshhold Manager Dump *****");
    for (const auto& t : Snapshot()) {
        if (t)
            t->toString();
        else
            CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Threshhold item where threshold == NULL");
    }
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "***** END CThreshhold Manager Dump *****");
}
