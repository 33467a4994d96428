/*
 * Builds, copies and fills the data of one measured transaction for both ARM versions. The
 * constructor taking handles and UUIDs marks the object as version 4; otherwise the version stays
 * 2 and the class ID leads to the registry. That version decides which handle equality compares
 * and where the transaction UUID comes from. Metric values from either version pass through one
 * factory, which turns a type and a raw union into an owned value object. Copying goes through
 * CopyFrom, so both copy operations stay alike.
 */
#include "engine/model/CArmTransactionInstance.h"

#include <algorithm>
#include <cstring>

#include "engine/model/CArmMetricValues.h"
#include "engine/model/CArmRegistryLookup.h"
#include "engine/model/CRawTransaction.h"
#include "util/log/CzelLog.h"
#include "engine/model/RecordCopies.h"
#include "util/debug/VaktErrors.h"

namespace {

// The value object of a metric type; null for a type without one.
std::unique_ptr<CUserMetricData> NewMetric(int32_t type, const arm_user_metric1_u& value) {
    // The 32-bit and 64-bit forms of a counter, gauge or numeric ID share one class, which is why
    // the type is passed along with the value. A null result leaves the slot empty in both
    // AddMetric forms.
    switch (type) {
    case ARM_Counter32:
    case ARM_Counter64:
        return std::make_unique<CArmCounter>(type, value);
    case ARM_CntrDivr32:
        return std::make_unique<CArmCntrDivr32>(value);
    case ARM_Gauge32:
    case ARM_Gauge64:
        return std::make_unique<CArmGauge>(type, value);
    case ARM_GaugeDivr32:
        return std::make_unique<CArmGaugeDivr32>(value);
    case ARM_NumericID32:
    case ARM_NumericID64:
        return std::make_unique<CArmNumericID>(type, value);
    case ARM_String8:
        return std::make_unique<CArmString>(type, value);
    default:
        return nullptr;
    }
}

// Returned by reference for a slot out of range, so it has to outlive the call.
const TArmName kEmptyName;

}  // namespace

// The two handles and the metric types have no initializer in the class, so they get their "none"
// values here. The other constructors delegate to this one and rely on that.
CArmTransactionInstance::CArmTransactionInstance()
    : VStartHandle(VAKT_IDNOTVALID), VTransClassID(VAKT_IDNOTVALID) {
    std::fill(VMetricTypes, VMetricTypes + kSlots, kNoMetric);
}

// The second name is accepted but not used. With a count above zero and no values, the array still
// gets that many empty names, so it matches the count; when values are given, there must be at
// least contextCount of them.
CArmTransactionInstance::CArmTransactionInstance(int64_t appInstanceHandle, int64_t startHandle,
                                                 const CUUID& transactionUUID, const CUUID& transactionClassUUID,
                                                 const TArmName& userName, const TArmName&, int32_t contextCount,
                                                 const TArmName* contextValues)
    : CArmTransactionInstance() {
    VArmVersion = 4;
    VArm4AppInstanceHandle = appInstanceHandle;
    VArm4StartHandle = startHandle;
    VTransactionUUID = transactionUUID;
    VTransactionClassUUID = transactionClassUUID;
    VUserName = userName;
    VContextPropertyCount = contextCount;
    if (contextCount > 0) {
        VContextProperties.resize(static_cast<size_t>(contextCount));
        if (contextValues) std::copy(contextValues, contextValues + contextCount, VContextProperties.begin());
    }
}

// Delegating first gives CopyFrom a fully constructed object, so the destructor cleans up if a
// copy step throws.
CArmTransactionInstance::CArmTransactionInstance(const CArmTransactionInstance& other)
    : CArmTransactionInstance() {
    CopyFrom(other);
}

CArmTransactionInstance& CArmTransactionInstance::operator=(const CArmTransactionInstance& other) {
    // Without this check, a self-assignment would release the very objects it is about to copy.
    if (this != &other) {
        ReleaseOwned();
        CopyFrom(other);
    }
    return *this;
}

CArmTransactionInstance::~CArmTransactionInstance() = default;

// Leaves the extended metrics and the context count alone; operator= calls CopyFrom next, which
// sets both.
void CArmTransactionInstance::ReleaseOwned() {
    for (auto& m : VMetrics) m.reset();
    VCorrelator.reset();
    VParentCorrelator.reset();
    VContextProperties.clear();
}

// Lists each member by hand. A new member must be added here or copies lose it without notice,
// while the defaulted moves pick it up by themselves.
void CArmTransactionInstance::CopyFrom(const CArmTransactionInstance& o) {
    VUserDataFlags = o.VUserDataFlags;
    VMetricMask = o.VMetricMask;
    VStatus = o.VStatus;
    VStartHandle = o.VStartHandle;
    VTransClassID = o.VTransClassID;
    VStartTime = o.VStartTime;
    VArmVersion = o.VArmVersion;
    VArm4AppInstanceHandle = o.VArm4AppInstanceHandle;
    VArm4StartHandle = o.VArm4StartHandle;
    VTransactionUUID = o.VTransactionUUID;
    VTransactionClassUUID = o.VTransactionClassUUID;
    VUserName = o.VUserName;
    std::copy(o.VMetricTypes, o.VMetricTypes + kSlots, VMetricTypes);
    std::copy(o.VMetricNames, o.VMetricNames + kSlots, VMetricNames);
    // All 32 bytes: a string metric of exactly 32 characters keeps its last one.
    std::memcpy(VString32, o.VString32, kStringSize);
    VCorrelator = o.VCorrelator;
    VParentCorrelator = o.VParentCorrelator;
    // The value objects are polymorphic, so Clone makes the copy with the right type and the slot
    // owns it. An empty source slot empties the target slot too.
    for (int i = 0; i < kValueSlots; ++i)
        VMetrics[i].reset(o.VMetrics[i] ? o.VMetrics[i]->Clone() : nullptr);
    set_VExtendedMetrics(o.VExtendedMetrics.get(), o.VExtendedMetricsLength);
    VContextPropertyCount = o.VContextPropertyCount;
    VContextProperties = o.VContextProperties;
}

// Compares identity, not content: two objects with the same start handle are equal even if status
// or metrics differ. The version of the left operand picks the handle.
bool CArmTransactionInstance::operator==(const CArmTransactionInstance& other) const {
    if (VArmVersion == 4) return VArm4StartHandle == other.VArm4StartHandle;
    return VStartHandle == other.VStartHandle;
}

std::unique_ptr<CUserMetricData> CArmTransactionInstance::NewMetricOf(int32_t type, const arm_user_metric1_u& value) {
    return NewMetric(type, value);
}

// A slot outside 0 to 5 is ignored. Neither AddMetric form changes VMetricMask or VMetricTypes;
// that is left to the caller.
void CArmTransactionInstance::AddMetric(unsigned char format, int32_t slot, const void* value) {
    if (slot < 0 || slot >= kValueSlots) return;
    std::unique_ptr<CUserMetricData> metric;
    // The range test relies on the numeric formats having consecutive values. The string formats
    // lie above it and are refused here, although the factory knows ARM_String8.
    if (format >= ARM_Counter32 && format <= ARM_NumericID64)
        metric = NewMetric(format, ArmMetricFromArm4(value, format));
    else
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "Invalid metric format[%d] passed", format);
    // Runs for a refused format as well, so a bad value clears what the slot held before.
    VMetrics[slot] = std::move(metric);
}

long CArmTransactionInstance::AddMetric(const CRawTransaction& raw, int32_t type, int32_t slot) {
    if (slot < 0 || slot >= kValueSlots) return VAKT_GENERIC_ERROR;
    arm_user_metric1_u value;
    // The unions lie 8 bytes apart after an 8-byte head: slot 2 is read at byte 24, and slot 5 at
    // byte 48 ends where the string field begins at 56. Copying avoids any demand on the alignment
    // of the buffer.
    std::memcpy(&value, raw.get_VUserData() + kUserDataMetrics + 8 * slot, sizeof value);
    VMetrics[slot] = NewMetric(type, value);
    if (VMetrics[slot]) return 0;
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX,
                    "The metric type %d does not match the one passed in arm_getid call.", slot + 1);
    return VAKT_GENERIC_ERROR;
}

void CArmTransactionInstance::set_VExtendedMetrics(const char* bytes, int32_t length) {
    AssignBytes(VExtendedMetrics, VExtendedMetricsLength, bytes, length);
}

// Null or empty input changes nothing. With 10 bytes held and 5 added, the new block has 15 and
// the added bytes start at offset 10.
void CArmTransactionInstance::append_VExtendedMetrics(const char* bytes, int32_t length) {
    if (!bytes || length < 1) return;
    const size_t old = VExtendedMetricsLength > 0 ? static_cast<size_t>(VExtendedMetricsLength) : 0;
    auto block = std::make_unique<char[]>(old + static_cast<size_t>(length));
    if (old > 0) std::memcpy(block.get(), VExtendedMetrics.get(), old);
    std::memcpy(block.get() + old, bytes, static_cast<size_t>(length));
    // The old block is freed only now, after both copies, so bytes may even point into it.
    VExtendedMetrics = std::move(block);
    VExtendedMetricsLength = static_cast<int32_t>(old) + length;
}

// A null out just asks for the count, so a caller can size its array first; otherwise out needs
// room for all the names.
int32_t CArmTransactionInstance::getContextProperties(TArmName* out) const {
    if (out) std::copy(VContextProperties.begin(), VContextProperties.end(), out);
    return VContextPropertyCount;
}

CUUID CArmTransactionInstance::getTransactionUUID() const {
    if (VArmVersion == 4) return VTransactionUUID;
    CUUID uuid;
    // The return code is not looked at; a default-constructed UUID is what an unsuccessful lookup
    // starts from.
    CArmRegistryLookup::Get().GetTransactionUUID(VTransClassID, uuid);
    return uuid;
}

CUserMetricData* CArmTransactionInstance::get_VMetric(int slot) const {
    return slot >= 0 && slot < kValueSlots ? VMetrics[slot].get() : nullptr;
}

const TArmName& CArmTransactionInstance::get_VMetricName(int slot) const {
    return slot >= 0 && slot < kSlots ? VMetricNames[slot] : kEmptyName;
}

// Clearing first leaves no remains of a longer earlier text, but means text must not point into
// VString32. The source needs no terminator within room: "abc" gives 3 characters and 29 NULs,
// while 40 characters are cut to 32 with no NUL.
void CArmTransactionInstance::SetString32(const char* text, size_t room) {
    std::memset(VString32, 0, kStringSize);
    if (text) std::memcpy(VString32, text, strnlen(text, std::min<size_t>(room, kStringSize)));
}
