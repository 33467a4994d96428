/*
 * Turns a started transaction, or a raw ARM 2.0 record, into a finished one with a response time
 * and descriptive names. The instance data is always set first, because the name lookup depends on
 * the class ID and the ARM version in it. Only ARM 2.0 records ask the registry; a failed lookup
 * is reported to the error manager and the record is kept. A started transaction can be copied,
 * moved into a new record, or moved over a used one.
 */
#include "engine/model/CCompletedTransaction.h"

#include <cstring>
#include <string>
#include <utility>

#include "engine/model/CArmRegistryLookup.h"
#include "engine/model/CRawTransaction.h"
#include "engine/model/CStartedTransaction.h"
#include "util/debug/CzelErrorManager.h"
#include "engine/model/RecordCopies.h"
#include "engine/model/TArmMessage.h"

CCompletedTransaction::CCompletedTransaction() = default;

CCompletedTransaction::CCompletedTransaction(const CStartedTransaction& started) {
    // ARM_STOP makes the response time come from the started transaction's own times, so the blank
    // timestamp is not used.
    SetStartedTransaction(ARM_STOP, started, CzelTimestamp());
    VStartTime = started.get_VStartTime();
}

// Only the base part is moved out. The last update time belongs to the derived class and can still
// be read from started, while the start time is read from this object, which now holds it.
CCompletedTransaction::CCompletedTransaction(CStartedTransaction&& started)
    : CArmTransactionInstance(std::move(static_cast<CArmTransactionInstance&>(started))) {
    VResponseTime = started.get_VLastUpdateTime() - VStartTime;
    StartedNames();
}

void CCompletedTransaction::TakeOver(CStartedTransaction&& started) {
    CArmTransactionInstance::operator=(std::move(static_cast<CArmTransactionInstance&>(started)));
    VResponseTime = started.get_VLastUpdateTime() - VStartTime;
    // Emptied as the constructor leaves them, writing only what is not.
    static const TArmName kNone;
    // The names must be cleared before StartedNames runs, or its results would be lost. For ARM
    // 4.0 it looks nothing up, so they stay empty here.
    VApplicationName = kNone;
    VTransactionName = kNone;
    if (VTransactionDetail) VTransactionDetail.reset();
    VWasWritten = false;
    // Assigned directly because set_VTransType only adds bits and could not remove the reasons of
    // the previous record.
    VTransType = 0;
    VJournalSeq = 0;
    StartedNames();
}

CCompletedTransaction::CCompletedTransaction(const CRawTransaction& raw) {
    VStatus = raw.get_VStatus();
    VStartHandle = raw.get_VStartHandle();
    VTransClassID = raw.get_VTransClassID();
    set_VExtendedMetrics(raw.get_VExtendedMetrics(), raw.get_VExtendedMetricsLength());
    std::memcpy(VString32, raw.get_UserData1().string32, kStringSize);
    VResponseTime = raw.get_VResponseTime();
    // The raw timestamp marks the end: at 100 s with a response time of 3 s, the start is 97 s.
    VStartTime = raw.get_VTimestamp() - VResponseTime;
    const long rc = TakeNames();
    if (rc != 0)
        CzelErrorManager::SetError(rc, "CCompletedTransaction::CCompletedTransaction(ARM_COMPLETETRANSACTION)");
    // Other message types end here and keep the string field copied whole above. A report clears
    // it and takes it again only if the mask says it is present.
    if (raw.get_VType() != ARM_TRANSACTIONREPORT) return;
    VCorrelator.Assign(raw.get_VCorrelator());
    VParentCorrelator.Assign(raw.get_VParentCorrelator());
    std::memset(VString32, 0, kStringSize);
    if (raw.get_VUserDataSize() < 1) return;
    VUserDataFlags = raw.get_UserData1().flags[0];
    VMetricMask = raw.get_VMetricMask();
    for (int i = 0; i < kSlots; ++i) VMetricTypes[i] = raw.get_VMetricType(i);
    // Slot 0 is the highest bit, so mask 0xA2 selects slots 0, 2 and 6. A selected slot whose type
    // has no value object stays null although its mask bit is set, so readers must check the
    // pointer too.
    for (int slot = 0; slot < kValueSlots; ++slot)
        if (VMetricMask & SlotBit(slot)) AddMetric(raw, VMetricTypes[slot], slot);
    if (VMetricMask & SlotBit(kStringSlot)) SetString32(raw.get_UserData1().string32, kStringSize);
}

// A new member of this class must be added here, in operator= and in TakeOver's reset.
CCompletedTransaction::CCompletedTransaction(const CCompletedTransaction& other)
    : CArmTransactionInstance(other),
      VResponseTime(other.VResponseTime),
      VApplicationName(other.VApplicationName),
      VTransactionName(other.VTransactionName),
      VWasWritten(other.VWasWritten),
      VTransType(other.VTransType),
      VJournalSeq(other.VJournalSeq) {
    VTransactionDetail = other.VTransactionDetail;
}

CCompletedTransaction& CCompletedTransaction::operator=(const CCompletedTransaction& other) {
    if (this == &other) return *this;
    CArmTransactionInstance::operator=(other);
    VResponseTime = other.VResponseTime;
    VApplicationName = other.VApplicationName;
    VTransactionName = other.VTransactionName;
    VWasWritten = other.VWasWritten;
    VTransType = other.VTransType;
    VJournalSeq = other.VJournalSeq;
    VTransactionDetail = other.VTransactionDetail;
    return *this;
}

CCompletedTransaction::~CCompletedTransaction() = default;

// Null means no detail, whereas an empty string would count as a detail that is present.
void CCompletedTransaction::set_VTransactionDetail(const char* detail) {
    if (detail == nullptr)
        VTransactionDetail.reset();
    else
        VTransactionDetail.Set(detail);
}

// Needs VTransClassID to be set. An empty detail from the registry is stored as absent.
long CCompletedTransaction::TakeNames() {
    std::string detail;
    const long rc = CArmRegistryLookup::Get().GetTransactionInstanceData(VTransClassID, VApplicationName, VUserName,
                                                                        VTransactionName, &detail);
    // For an unregistered class the detail already held is kept; with any other result it is
    // replaced.
    if (rc != ARM_CLASS_NOT_REGISTERED) set_VTransactionDetail(detail.empty() ? nullptr : detail.c_str());
    return rc;
}

// The responseTime argument counts only for ARM_COMPLETETRANSACTIONINSTANCE; otherwise it is last
// update minus start. Unlike TakeOver, this leaves the written flag, the reasons and the journal
// number as they were.
int32_t CCompletedTransaction::SetStartedTransaction(int32_t messageType, const CStartedTransaction& started,
                                                     CzelTimestamp responseTime) {
    CArmTransactionInstance::operator=(started);
    VResponseTime = messageType == ARM_COMPLETETRANSACTIONINSTANCE
                        ? responseTime
                        : started.get_VLastUpdateTime() - started.get_VStartTime();
    return StartedNames();
}

// The error is both recorded and returned, since the constructors and TakeOver ignore the result.
int32_t CCompletedTransaction::StartedNames() {
    if (VArmVersion == 4) return 0;
    const long rc = TakeNames();
    if (rc != 0) CzelErrorManager::SetError(rc, "CCompletedTransaction::SetStartedTransaction()");
    return static_cast<int32_t>(rc);
}

// Response time and names play no part: records of the same start handle are equal.
bool CCompletedTransaction::operator==(const CCompletedTransaction& other) const {
    return CArmTransactionInstance::operator==(other);
}
