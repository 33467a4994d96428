#include "CStartedTransactionList.h"

#include <string>

#include "CzelErrorManager.h"
#include "CzelLog.h"

namespace {
constexpr long kNotStarted = -3208;

long NotStarted(const char* label) {
    CzelErrorManager::SetError(kNotStarted, label);
    return kNotStarted;
}
}  // namespace

long CStartedTransactionList::AddTransaction(const CRawTransaction&) { return 0; }

long CStartedTransactionList::UpdateTransaction(const CRawTransaction&) {
    return NotStarted("CStartedTransactionList::UpdateTransaction()");
}

long CStartedTransactionList::StopTransaction(int, const CRawTransaction&, CCompletedTransaction&) {
    return NotStarted("CStartedTransactionList::StopTransaction()");
}

long CStartedTransactionList::UpdateExtendedMetrics(const CRawTransaction&) {
    return NotStarted("CStartedTransactionList::UpdateExtendedMetrics()");
}

long CStartedTransactionList::Cleanup() { return 0; }

void CStartedTransactionList::dump(int indent, bool frame) {
    static const char kFn[] = "CStartedTransactionList::dump()";
    const std::string pad = IndentText(indent);
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s ENTER", pad.c_str(), kFn);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  Elements in VStartedList[%d]", pad.c_str(), 0);
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s EXIT", pad.c_str(), kFn);
}
