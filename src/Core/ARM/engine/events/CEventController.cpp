/*
 * Decides which events a listener receives and sends one packet for each filter entry that selects
 * an event. The notify methods reduce to an event bit, a policy or engine scope and a send
 * callback, which they hand to Deliver. Deliver counts the selecting entries under the mutex, then
 * runs the callback that many times on the connection. setFilterValue edits the same entries under
 * the same mutex, so a change takes effect from the next count and not for packets already
 * counted.
 */
#include "engine/events/CEventController.h"

#include "engine/model/CArmCorrelator.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/events/CMonitorEngineComm.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

// The policy an event of a record belongs to; 0 for a record without a
// correlator.
long PolicyOf(const CCompletedTransaction* record)
{
    // A null record also yields 0, and policy 0 is still matched by entries for -1.
    const CArmCorrelator* current = record != nullptr ? record->get_VCorrelator() : nullptr;
    return current != nullptr ? current->get_VPolicyID() : 0;
}

}  // namespace

bool policyMatch(bool applies1, long id1, bool applies2, long id2, bool exact)
{
    if (applies1 != applies2) {
        return false;
    }
    // Engine entries carry no meaningful id, so both ids are ignored here.
    if (!applies1) {
        return true;
    }
    // With ids -1 and 7 the result is true for delivery (exact false) but false for key lookup
    // (exact true), which keeps the catch-all entry distinct from that of policy 7.
    return id1 == id2 || (!exact && (id1 == -1 || id2 == -1));
}

CEventController::CEventController(unsigned short port, bool oldFormat)
    : VPort(port), VOldFormat(oldFormat), VComm(new CMonitorEngineComm(port)), VMutex(new CzelMutex())
{
}

CEventController::~CEventController()
{
    {
        // The inner scope releases the lock before the mutex is destroyed below; otherwise the
        // lock would unlock a mutex that no longer exists.
        ZelScopedLock lock(*VMutex);
        VFilters.clear();
    }
    VMutex.reset();
    VComm.reset();
}

bool CEventController::isConnected() const
{
    return VComm && VComm->IsConnected();
}

long CEventController::setFilterValue(bool policyApplies, long policyID, unsigned long eventFilter)
{
    static const char* const kFn = "CEventController::setFilterValue";
    CzelLog::LogMsg(VAKT_COMP_ENGINEMAIN, VAKT_LOG_MAX, "%s, ENTER policyApplies[%d] policyID[%d], eventFilter[0x%X]\n",
                    kFn, policyApplies ? 1 : 0, static_cast<int>(policyID), static_cast<unsigned>(eventFilter));
    {
        ZelScopedLock lock(*VMutex);
        // A forward_list can erase only the element after a given position, so the predecessor is
        // carried along.
        auto before = VFilters.before_begin();
        auto it = VFilters.begin();
        for (; it != VFilters.end(); before = it, ++it) {
            // The exact match keeps at most one entry per key: setting policy 7 never alters the
            // entry for -1.
            if (policyMatch(it->policyApplies, it->policyID, policyApplies, policyID, true)) {
                break;
            }
        }
        if (it != VFilters.end()) {
            if (eventFilter == 0) {
                VFilters.erase_after(before);
            } else {
                it->eventFilter = static_cast<uint32_t>(eventFilter);
            }
        } else if (eventFilter != 0) {
            // A zero filter for an unknown key stores nothing, so there is no entry to remove
            // later.
            VFilters.push_front(
                TListenerFilter{policyApplies, static_cast<int32_t>(policyID), static_cast<uint32_t>(eventFilter)});
        }
    }
    CzelLog::LogMsg(VAKT_COMP_ENGINEMAIN, VAKT_LOG_MAX, "%s, EXIT result[%d]\n", kFn, 0);
    return 0;
}

// Looks up the key itself, not what would be delivered: with only an entry for -1, asking for
// policy 7 gives 0.
unsigned long CEventController::getFilterValue(bool policyApplies, long policyID)
{
    ZelScopedLock lock(*VMutex);
    for (const TListenerFilter& f : VFilters) {
        if (policyMatch(f.policyApplies, f.policyID, policyApplies, policyID, true)) {
            return f.eventFilter;
        }
    }
    return 0;
}

// One packet per entry that selects the event. The entries are read under
// the listener's mutex and the packets written without it, so a filter
// change never waits for a slow send. After a failure the connection is
// closed: the remaining packets fail without a write (and without a log
// line each).
template <class Send>
bool CEventController::Deliver(uint32_t bit, bool policyEvent, long policyID, Send send)
{
    // A count is enough because the packets of one event do not depend on the entry. If entries
    // for -1 and 7 both have the bit, an event of policy 7 is sent twice and one of policy 9 once.
    int selected = 0;
    {
        ZelScopedLock lock(*VMutex);
        for (const TListenerFilter& f : VFilters) {
            if ((f.eventFilter & bit) == 0) {
                continue;
            }
            if (policyEvent ? policyMatch(f.policyApplies, f.policyID, true, policyID, false) : !f.policyApplies) {
                ++selected;
            }
        }
    }
    // Stays true when no entry selects the event, so an uninterested listener is not reported as
    // failed.
    bool result = true;
    for (int i = 0; i < selected; ++i) {
        if (!VComm->IsConnected() || !send()) {
            result = false;
        }
    }
    return result;
}

bool CEventController::notifyPerformanceViolation(CCompletedTransaction* record)
{
    const long policy = PolicyOf(record);
    // The callback captures by reference, which holds because Deliver runs it before returning.
    return Deliver(FILTER_PERF_VIOLATION, true, policy, [&] {
        return VOldFormat ? VComm->NotifyPerformanceViolation(record) : VComm->NotifyPerformanceViolation2(record);
    });
}

bool CEventController::notifyResultCodeViolation(CCompletedTransaction* record)
{
    const long policy = PolicyOf(record);
    return Deliver(FILTER_RC_VIOLATION, true, policy, [&] {
        return VOldFormat ? VComm->NotifyResultCodeViolation(record) : VComm->NotifyResultCodeViolation2(record);
    });
}

bool CEventController::notifyPerformanceViolationRecovery(CCompletedTransaction* record)
{
    const long policy = PolicyOf(record);
    return Deliver(FILTER_PERF_RECOVERY, true, policy, [&] {
        return VOldFormat ? VComm->NotifyPerformanceViolationRecovery(record)
                          : VComm->NotifyPerformanceViolationRecovery2(record);
    });
}

bool CEventController::notifyResultCodeViolationRecovery(CCompletedTransaction* record)
{
    const long policy = PolicyOf(record);
    return Deliver(FILTER_RC_RECOVERY, true, policy, [&] {
        return VOldFormat ? VComm->NotifyResultCodeViolationRecovery(record)
                          : VComm->NotifyResultCodeViolationRecovery2(record);
    });
}

bool CEventController::notifyDataRollupFileNotFound(uint32_t requestId)
{
    return Deliver(FILTER_DATA_ROLLUP_NOT_FOUND, false, 0,
                   [&] { return VComm->NotifyDataRollupFileNotFound(requestId); });
}

bool CEventController::notifyDataUpload(const char* requestId, const char* dataDir)
{
    return Deliver(FILTER_DATA_UPLOAD, false, 0, [&] { return VComm->NotifyDataUpload(requestId, dataDir); });
}

bool CEventController::notifyNewEdge(CCompletedTransaction* record)
{
    // Engine scope: only entries without a policy select this event, whatever policy the record
    // has.
    return Deliver(FILTER_NEW_EDGE, false, PolicyOf(record),
                   [&] { return VOldFormat ? VComm->NotifyNewEdge(record) : VComm->NotifyNewEdge2(record); });
}

bool CEventController::notifyShutdown(int code)
{
    return Deliver(FILTER_ENGINE_SHUTDOWN, false, 0, [&] { return VComm->NotifyShutdown(code); });
}

bool CEventController::notifyStartedUp()
{
    return Deliver(FILTER_ENGINE_STARTUP, false, 0, [&] { return VComm->NotifyStartedUp(); });
}

bool CEventController::notifyTransactionStarted(CCompletedTransaction* record)
{
    const long policy = PolicyOf(record);
    // Selected by policy like the violations, but with one packet form for both listener formats.
    return Deliver(FILTER_TRANS_START, true, policy, [&] { return VComm->NotifyTransStart(record); });
}

bool CEventController::notifyTransactionCompleted(CCompletedTransaction* record)
{
    const long policy = PolicyOf(record);
    return Deliver(FILTER_TRANS_COMPLETE, true, policy, [&] { return VComm->NotifyTransComplete(record); });
}
