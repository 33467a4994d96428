/*
 * Keeps the open transactions in a map and applies updates, metrics, stops and removals to them.
 * Each of these goes through Find, which also checks the owner, so a foreign handle gets the same
 * -3208 as an unknown one. An entry leaves by a stop, a removal, or a Cleanup pass that finds it
 * silent for too long.
 */
#include "engine/server/CStartedTransactionList.h"

#include <iterator>
#include <string>

#include "engine/server/CIDServer.h"
#include "engine/server/CIDServerManager.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/server/StartHandleOwner.h"

namespace {
constexpr long kNotStarted = -3208;
}  // namespace

long CStartedTransactionList::Find(const CRawTransaction& record, Entries::iterator& at, const char* label) {
    at = VStartedList.find(record.get_VStartHandle());
    // Another process's handle is as good as none: its entry stays as it was.
    if (at != VStartedList.end() && RequesterOwns(at->second.get_VOwner(), record.get_VStartHandle(), label))
        return 0;
    // A refused entry was found, so the iterator is reset to keep it out of the caller's reach.
    at = VStartedList.end();
    CzelErrorManager::SetError(kNotStarted, label);
    return kNotStarted;
}

long CStartedTransactionList::AddTransaction(const CRawTransaction& start) {
    CStartedTransaction started(start);
    // A handle still open from a whole round of the generator ago gives way.
    const auto placed = VStartedList.emplace(started.get_VStartHandle(), started);
    // emplace leaves an existing entry untouched, so a reused handle needs this assignment to
    // replace the old start.
    if (!placed.second) placed.first->second = started;
    // The description strings go with the announcement only; the entry in
    // the list stays as it started.
    static CIDServer* server = CIDServer::GetInstance();
    if (server != nullptr) {
        server->saveHUATStrings(&started);
        server->broadcastStartedTrans(&started);
    }
    return 0;
}

long CStartedTransactionList::UpdateTransaction(const CRawTransaction& update) {
    Entries::iterator at;
    const long rc = Find(update, at, "CStartedTransactionList::UpdateTransaction()");
    if (rc == 0) at->second.Update(update);
    return rc;
}

long CStartedTransactionList::StopTransaction(int type, const CRawTransaction& stop, CCompletedTransaction& out) {
    static const char kFn[] = "CStartedTransactionList::StopTransaction()";
    Entries::iterator at;
    long rc = Find(stop, at, kFn);
    if (rc != 0) return rc;
    // Stopped where it is and copied once, into the record.
    CStartedTransaction& found = at->second;
    found.Stop(stop);
    // The record must be filled before the erase, because found refers into the map. The entry
    // goes even if filling fails, so a second stop of the same handle gets -3208.
    rc = out.SetStartedTransaction(type, found, stop.get_VResponseTime());
    VStartedList.erase(at);
    if (rc != 0) CzelErrorManager::AddFunction(kFn);
    return rc;
}

long CStartedTransactionList::UpdateExtendedMetrics(const CRawTransaction& associate) {
    Entries::iterator at;
    const long rc = Find(associate, at, "CStartedTransactionList::UpdateExtendedMetrics()");
    if (rc == 0) at->second.set_VExtendedMetrics(associate.get_VExtendedMetrics(), associate.get_VExtendedMetricsLength());
    return rc;
}

long CStartedTransactionList::RemoveTransaction(const CRawTransaction& record) {
    Entries::iterator at;
    const long rc = Find(record, at, "CStartedTransactionList::RemoveTransaction()");
    if (rc == 0) VStartedList.erase(at);
    return rc;
}

long CStartedTransactionList::Cleanup() {
    CIDServerManager* manager = CIDServerManager::GetInstance();
    // Without a manager the timeout is one hour.
    return Cleanup(manager != nullptr ? manager->GetTranCleanupTimeout() : 3600U);
}

long CStartedTransactionList::Cleanup(uint32_t timeoutSeconds) {
    CzelTimestamp now;
    CzelTimeUtil::GetCurrentTimestamp(now);
    const int64_t nowSeconds = static_cast<int64_t>(now.GetSeconds());
    // One walk; an entry stays while its whole seconds of silence do not
    // exceed the timeout.
    for (auto at = VStartedList.begin(); at != VStartedList.end();) {
        // Whole seconds are counted by borrowing one when the nanoseconds run backwards: last
        // 100.9 and now 105.2 give 105 - 100 = 5, less 1 is 4, so a timeout of 4 keeps the entry
        // and 3 drops it. The arithmetic is signed, so a last update later than now gives a
        // negative silence and the entry stays.
        const CzelTimestamp& last = at->second.get_VLastUpdateTime();
        int64_t silent = nowSeconds - static_cast<int64_t>(last.GetSeconds());
        if (now.GetNanoseconds() < last.GetNanoseconds()) --silent;
        // erase returns the following entry, which is why the loop header has no increment;
        // advancing an erased iterator would be undefined.
        at = silent > static_cast<int64_t>(timeoutSeconds) ? VStartedList.erase(at) : std::next(at);
    }
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, " %s - Cleanup performed. rc = %d", "CStartedTransactionList::Cleanup()",
                      0);
    return 0;
}

void CStartedTransactionList::dump(int indent, bool frame) {
    static const char kFn[] = "CStartedTransactionList::dump()";
    const std::string pad = IndentText(indent);
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s ENTER", pad.c_str(), kFn);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  Elements in VStartedList[%d]", pad.c_str(),
                    static_cast<int>(VStartedList.size()));
    // Counts positions in ascending handle order; it is not the handle.
    int i = 0;
    for (auto& entry : VStartedList) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  Element[%d] ...", pad.c_str(), i++);
        entry.second.dump(indent + 2, false);
    }
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s EXIT", pad.c_str(), kFn);
}
