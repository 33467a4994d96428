/*
 * Holds one raw transaction event as a value that can be built, copied, moved and compared. The
 * constructors all end in init, directly or by delegation, and those given class meta data call
 * SetMetricData after it, since init resets the metric fields. Copying and moving share CopyValues
 * for the plain fields and differ in how they treat the correlators and extended metrics. Both
 * rely on the user data buffer being zero past VUserDataBytes, which init establishes and
 * CopyValues keeps.
 */
#include "engine/model/CRawTransaction.h"

#include <utility>

#include <algorithm>
#include <cstring>

#include "engine/model/CArmTransactionClass.h"

#include "engine/model/RecordCopies.h"
#include "util/debug/VaktErrors.h"

// Starts with invalid IDs, no status and a zeroed user data buffer. The copy and move constructors
// build on this state.
CRawTransaction::CRawTransaction() {
    init(kDefaultType, VAKT_IDNOTVALID, VAKT_IDNOTVALID, CzelTimestamp(), 0, nullptr, 0, kNoStatus, nullptr,
         nullptr, CzelTimestamp(), nullptr, 0);
}

// No response time is known here, so a default one is stored. dataSize is kept as the caller gave
// it, apart from the number of bytes actually held.
CRawTransaction::CRawTransaction(int32_t type, int32_t classID, const arm_user_data101_t& metaData,
                                 int32_t startHandle, const arm_user_data1_t& userData, int32_t dataSize,
                                 const CzelTimestamp& time, const CArmCorrelator* correlator,
                                 const CArmCorrelator* parentCorrelator) {
    init(type, classID, startHandle, time, dataSize, &userData, sizeof userData, kNoStatus, correlator,
         parentCorrelator, CzelTimestamp(), nullptr, 0);
    SetMetricData(metaData);
}

// Takes the ID and meta data from the class object and delegates. The unnamed integer is ignored.
CRawTransaction::CRawTransaction(int32_t type, const CArmTransactionClass& transactionClass, int32_t startHandle,
                                 int32_t, const arm_user_data1_t& userData, int32_t dataSize,
                                 const CzelTimestamp& time, const CArmCorrelator* correlator,
                                 const CArmCorrelator* parentCorrelator)
    : CRawTransaction(type, transactionClass.VTransClassID, transactionClass.VMetaData, startHandle, userData,
                      dataSize, time, correlator, parentCorrelator) {}

// Delegates like the one above, to the constructor that also takes a response time and status. The
// unnamed long is ignored.
CRawTransaction::CRawTransaction(int32_t type, const CArmTransactionClass& transactionClass, int32_t startHandle,
                                 const CzelTimestamp& responseTime, int32_t status, const CzelTimestamp& reportTime,
                                 long, const arm_user_data1_t& userData, int32_t dataSize,
                                 const CArmCorrelator* correlator, const CArmCorrelator* parentCorrelator)
    : CRawTransaction(type, transactionClass.VTransClassID, transactionClass.VMetaData, startHandle, responseTime,
                      status, reportTime, userData, dataSize, correlator, parentCorrelator) {}

// An update names its transaction by start handle alone, so the class ID is marked not valid. The
// whole buffer is offered to init, which keeps at most kUserDataSize bytes.
CRawTransaction::CRawTransaction(int32_t type, int32_t startHandle, int32_t, const TArmUpdateBuffer& buffer,
                                 int32_t dataSize, const CzelTimestamp& time) {
    init(type, VAKT_IDNOTVALID, startHandle, time, dataSize, &buffer, sizeof buffer, kNoStatus, nullptr,
         nullptr, CzelTimestamp(), nullptr, 0);
}

// Like the update form, but with ordinary user data and a status from the caller.
CRawTransaction::CRawTransaction(int32_t type, int32_t startHandle, int32_t, const arm_user_data1_t& userData,
                                 int32_t dataSize, const CzelTimestamp& time, int32_t status) {
    init(type, VAKT_IDNOTVALID, startHandle, time, dataSize, &userData, sizeof userData, status, nullptr,
         nullptr, CzelTimestamp(), nullptr, 0);
}

CRawTransaction::CRawTransaction(int32_t type, int32_t classID, const arm_user_data101_t& metaData,
                                 int32_t startHandle, const CzelTimestamp& responseTime, int32_t status,
                                 const CzelTimestamp& reportTime, const arm_user_data1_t& userData,
                                 int32_t dataSize, const CArmCorrelator* correlator,
                                 const CArmCorrelator* parentCorrelator) {
    // The report time becomes the event's timestamp, and the response time goes in near the end of
    // the list. Both have the same type, so swapping them would still compile.
    init(type, classID, startHandle, reportTime, dataSize, &userData, sizeof userData, status, correlator,
         parentCorrelator, responseTime, nullptr, 0);
    SetMetricData(metaData);
}

CRawTransaction::CRawTransaction(int32_t type, int32_t classID, int32_t startHandle,
                                 const CzelTimestamp& responseTime, int32_t status, const CzelTimestamp& time) {
    init(type, classID, startHandle, time, 0, nullptr, 0, status, nullptr, nullptr, responseTime, nullptr, 0);
}

CRawTransaction::CRawTransaction(int32_t type) {
    init(type, VAKT_IDNOTVALID, VAKT_IDNOTVALID, CzelTimestamp(), 0, nullptr, 0, kNoStatus, nullptr, nullptr,
         CzelTimestamp(), nullptr, 0);
}

// The bytes go to the extended metrics; the user data stays empty and the timestamp is a default
// one.
CRawTransaction::CRawTransaction(int32_t type, int32_t startHandle, const char* bytes, long length) {
    init(type, VAKT_IDNOTVALID, startHandle, CzelTimestamp(), 0, nullptr, 0, kNoStatus, nullptr, nullptr,
         CzelTimestamp(), bytes, length);
}

// The default constructor has to run first, because the assignment reads this object's own
// VUserDataBytes to decide what to clear.
CRawTransaction::CRawTransaction(const CRawTransaction& other) : CRawTransaction() { *this = other; }

// Sets the state common to all constructors. It clears the metric types and mask, so SetMetricData
// has an effect only when called afterwards.
void CRawTransaction::init(int32_t type, int32_t classID, int32_t startHandle, const CzelTimestamp& time,
                           int32_t dataSize, const void* userData, int userDataBytes, int32_t status,
                           const CArmCorrelator* correlator, const CArmCorrelator* parentCorrelator,
                           const CzelTimestamp& responseTime, const char* extendedMetrics, long extendedLength) {
    std::fill(VMetricTypes, VMetricTypes + kSlots, kNoMetric);
    VType = type;
    VTransClassID = classID;
    VStartHandle = startHandle;
    VTimestamp = time;
    VUserDataSize = dataSize;
    // Null data or a size of zero or less counts as no bytes, and a larger size is capped at the
    // buffer.
    VUserDataBytes = userData && userDataBytes > 0 ? std::min(userDataBytes, kUserDataSize) : 0;
    if (VUserDataBytes > 0) std::memcpy(VUserData.bytes, userData, static_cast<size_t>(VUserDataBytes));
    // Zeroes the rest of the buffer: with 40 bytes given, everything from offset 40 on is cleared.
    // CopyValues depends on this tail being zero.
    std::memset(VUserData.bytes + VUserDataBytes, 0, sizeof VUserData.bytes - static_cast<size_t>(VUserDataBytes));
    VStatus = status;
    VCorrelator.Assign(correlator);
    VParentCorrelator.Assign(parentCorrelator);
    VMetricMask = 0;
    VResponseTime = responseTime;
    set_VExtendedMetrics(extendedMetrics, extendedLength);
}

// A type of 0 in the meta data becomes kNoMetric, so an unused slot has one marker whether or not
// meta data was given.
void CRawTransaction::SetMetricData(const arm_user_data101_t& metaData) {
    VMetricMask = metaData.flags[1];
    for (int i = 0; i < kSlots; ++i) VMetricTypes[i] = metaData.meta[i].type != 0 ? metaData.meta[i].type : kNoMetric;
}

// Copies the fields that own nothing. Correlators and extended metrics are left to the two
// assignment operators.
void CRawTransaction::CopyValues(const CRawTransaction& other) {
    std::copy(other.VMetricTypes, other.VMetricTypes + kSlots, VMetricTypes);
    VType = other.VType;
    VTransClassID = other.VTransClassID;
    VStartHandle = other.VStartHandle;
    VTimestamp = other.VTimestamp;
    VUserDataSize = other.VUserDataSize;
    std::memcpy(VUserData.bytes, other.VUserData.bytes, static_cast<size_t>(other.VUserDataBytes));
    // Clears only what the old data held beyond the new. Going from 100 bytes to 40 copies 40 and
    // zeroes offsets 40 to 99; the rest was zero already. This must run before VUserDataBytes is
    // overwritten below.
    if (VUserDataBytes > other.VUserDataBytes)
        std::memset(VUserData.bytes + other.VUserDataBytes, 0,
                    static_cast<size_t>(VUserDataBytes - other.VUserDataBytes));
    VUserDataBytes = other.VUserDataBytes;
    VStatus = other.VStatus;
    VMetricMask = other.VMetricMask;
    VResponseTime = other.VResponseTime;
    VMonotonicNs = other.VMonotonicNs;
    VOrigin = other.VOrigin;
}

CRawTransaction& CRawTransaction::operator=(const CRawTransaction& other) {
    // Without this check, self-assignment would pass the object's own extended metrics buffer back
    // in as the source.
    if (this == &other) return *this;
    CopyValues(other);
    VCorrelator = other.VCorrelator;
    VParentCorrelator = other.VParentCorrelator;
    set_VExtendedMetrics(other.VExtendedMetrics.get(), other.VExtendedMetricsLength);
    return *this;
}

CRawTransaction::CRawTransaction(CRawTransaction&& other) : CRawTransaction() { *this = std::move(other); }

// Only the correlators and extended metrics are moved; the plain fields are copied and stay
// readable in the source.
CRawTransaction& CRawTransaction::operator=(CRawTransaction&& other) {
    if (this == &other) return *this;
    CopyValues(other);
    VCorrelator = std::move(other.VCorrelator);
    VParentCorrelator = std::move(other.VParentCorrelator);
    VExtendedMetrics = std::move(other.VExtendedMetrics);
    VExtendedMetricsLength = other.VExtendedMetricsLength;
    // The source's bytes are gone, so its length is zeroed to match.
    other.VExtendedMetricsLength = 0;
    return *this;
}

// Compares type and start handle only. Two events with different times, status or user data still
// count as equal, so this does not show that a copy is complete.
bool CRawTransaction::operator==(const CRawTransaction& other) const {
    return VType == other.VType && VStartHandle == other.VStartHandle;
}

// Pointer and length are handed over together so that they change together; init and copy
// assignment both come through here.
void CRawTransaction::set_VExtendedMetrics(const char* bytes, long length) {
    // A length without bytes would be a read through null: it keeps none.
    AssignBytes(VExtendedMetrics, VExtendedMetricsLength, bytes, length);
}

void CRawTransaction::set_VCorrelator(const CArmCorrelator* correlator) { VCorrelator.Assign(correlator); }

void CRawTransaction::set_VParentCorrelator(const CArmCorrelator* correlator) {
    VParentCorrelator.Assign(correlator);
}
