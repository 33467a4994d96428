#include "CStartedTransactionList.h"

#include <string>

#include "CIDServer.h"
#include "CIDServerManager.h"
#include "CzelErrorManager.h"
#include "CzelLog.h"
#include "CzelTimeUtil.h"
#include "ZelUtilityErrors.h"

namespace {
constexpr long kNotStarted = -3208;
constexpr int32_t kArm2 = 2;
}  // namespace

long CStartedTransactionList::Find(const CRawTransaction& record, CStartedTransaction& found,
                                   const char* label) {
    CStartedTransaction key(kArm2);
    key.set_VStartHandle(record.get_VStartHandle());
    const long rc = VStartedList.FindItem(key, found);
    if (rc == ZEL_LIST_NOT_FOUND || rc == ZEL_LIST_EMPTY) {
        CzelErrorManager::SetError(kNotStarted, label);
        return kNotStarted;
    }
    if (rc != 0) CzelErrorManager::AddFunction(label);
    return rc;
}

long CStartedTransactionList::AddTransaction(const CRawTransaction& start) {
    CStartedTransaction started(start);
    const long rc = VStartedList.Insert(started);
    if (rc != 0) {
        CzelErrorManager::AddFunction("CStartedTransactionList::AddTransaction()");
        return rc;
    }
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
    static const char kFn[] = "CStartedTransactionList::UpdateTransaction()";
    CStartedTransaction found(kArm2);
    const long rc = Find(update, found, kFn);
    if (rc != 0) return rc;
    found.Update(update);
    VStartedList.Update(found, false);
    return 0;
}

long CStartedTransactionList::StopTransaction(int type, const CRawTransaction& stop, CCompletedTransaction& out) {
    static const char kFn[] = "CStartedTransactionList::StopTransaction()";
    CStartedTransaction found(kArm2);
    long rc = Find(stop, found, kFn);
    if (rc != 0) return rc;
    found.Stop(stop);
    (void)VStartedList.Remove(found);
    rc = out.SetStartedTransaction(type, found, stop.get_VResponseTime());
    if (rc != 0) CzelErrorManager::AddFunction(kFn);
    return rc;
}

long CStartedTransactionList::UpdateExtendedMetrics(const CRawTransaction& associate) {
    static const char kFn[] = "CStartedTransactionList::UpdateExtendedMetrics()";
    CStartedTransaction found(kArm2);
    const long rc = Find(associate, found, kFn);
    if (rc != 0) return rc;
    found.set_VExtendedMetrics(associate.get_VExtendedMetrics(), associate.get_VExtendedMetricsLength());
    VStartedList.Update(found, false);
    return 0;
}

long CStartedTransactionList::RemoveTransaction(const CRawTransaction& record) {
    static const char kFn[] = "CStartedTransactionList::RemoveTransaction()";
    CStartedTransaction found(kArm2);
    const long rc = Find(record, found, kFn);
    if (rc != 0) return rc;
    (void)VStartedList.Remove(found);
    return 0;
}

long CStartedTransactionList::Cleanup() {
    CIDServerManager* manager = CIDServerManager::GetInstance();
    return Cleanup(manager != nullptr ? manager->GetTranCleanupTimeout() : 3600U);
}

long CStartedTransactionList::Cleanup(uint32_t timeoutSeconds) {
    CzelTimestamp now;
    CzelTimeUtil::GetCurrentTimestamp(now);
    const int64_t nowSeconds = static_cast<int64_t>(now.GetSeconds());
    // One walk; an entry stays while its whole seconds of silence do not
    // exceed the timeout.
    VStartedList.RemoveIf([&](const CStartedTransaction& entry) {
        const CzelTimestamp& last = entry.get_VLastUpdateTime();
        int64_t silent = nowSeconds - static_cast<int64_t>(last.GetSeconds());
        if (now.GetNanoseconds() < last.GetNanoseconds()) --silent;
        return silent > static_cast<int64_t>(timeoutSeconds);
    });
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, " %s - Cleanup performed. rc = %d", "CStartedTransactionList::Cleanup()",
                      0);
    return 0;
}

void CStartedTransactionList::dump(int indent, bool frame) {
    static const char kFn[] = "CStartedTransactionList::dump()";
    const std::string pad = IndentText(indent);
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s ENTER", pad.c_str(), kFn);
    const unsigned long count = VStartedList.NumOfItem();
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  Elements in VStartedList[%d]", pad.c_str(),
                    static_cast<int>(count));
    for (unsigned long i = 0; i < count; ++i) {
        CStartedTransaction entry(kArm2);
        if (VStartedList.GetElement(entry, i) != 0) break;
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  Element[%d] ...", pad.c_str(), static_cast<int>(i));
        entry.dump(indent + 2, false);
    }
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s EXIT", pad.c_str(), kFn);
}
