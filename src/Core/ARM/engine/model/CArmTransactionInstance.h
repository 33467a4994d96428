// The data of one measured transaction instance of either ARM version:
// identity, status, start time, own and parent correlator, metric values,
// string metric, extended metrics, user and context properties. Base of the
// started and the completed transaction. Owns everything it points at and
// copies it deeply.
#ifndef CARM_TRANSACTION_INSTANCE_H
#define CARM_TRANSACTION_INSTANCE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/CArmCorrelator.h"
#include "util/classlib/Utility/CUUID.h"
#include "engine/model/CUserMetricData.h"
#include "util/vakttime/CzelTimestamp.h"
#include "engine/model/TArmName.h"
#include "engine/model/TRecordCorrelator.h"
#include "arm.h"

class CRawTransaction;

class CArmTransactionInstance {
public:
    static constexpr int kSlots = 7;         // metric slots 0 to 6
    static constexpr int kValueSlots = 6;    // slots with value objects
    static constexpr int kStringSlot = 6;
    static constexpr int kStringSize = 32;
    static constexpr int32_t kNoMetric = 11;
    static constexpr int kUserDataMetrics = 8;   // byte offset of the metric unions
    static constexpr int kUserDataString = 56;   // byte offset of the string field

    // The mask bit of a slot; 0 for slots without one.
    static unsigned char SlotBit(int slot) {
        return slot >= 0 && slot < 8 ? static_cast<unsigned char>(0x80u >> slot) : 0;
    }

    CArmTransactionInstance();
    CArmTransactionInstance(int64_t appInstanceHandle, int64_t startHandle, const CUUID& transactionUUID,
                            const CUUID& transactionClassUUID, const TArmName& userName,
                            const TArmName& furtherName, int32_t contextCount, const TArmName* contextValues);
    CArmTransactionInstance(const CArmTransactionInstance& other);
    CArmTransactionInstance& operator=(const CArmTransactionInstance& other);
    // Moving hands the owned objects over instead of copying them.
    CArmTransactionInstance(CArmTransactionInstance&& other) = default;
    CArmTransactionInstance& operator=(CArmTransactionInstance&& other) = default;
    virtual ~CArmTransactionInstance();

    bool operator==(const CArmTransactionInstance& other) const;
    bool operator!=(const CArmTransactionInstance& other) const { return !(*this == other); }

    // The value object of a metric type holding value; null for a type without one.
    static std::unique_ptr<CUserMetricData> NewMetricOf(int32_t type, const arm_user_metric1_u& value);
    // The value object of slot 0 to 5 from an ARM 4.0 value of the format.
    void AddMetric(unsigned char format, int32_t slot, const void* value);
    // The value object of slot 0 to 5 from the raw record's user data. The
    // type comes from client meta data, so it stays an integer until checked:
    // 0, or VAKT_GENERIC_ERROR with the slot left empty.
    long AddMetric(const CRawTransaction& raw, int32_t type, int32_t slot);

    void set_VExtendedMetrics(const char* bytes, int32_t length);
    void append_VExtendedMetrics(const char* bytes, int32_t length);

    bool HasParentTransaction() const { return VParentCorrelator != nullptr; }
    int32_t getContextPropertyCount() const { return VContextPropertyCount; }
    int32_t getContextProperties(TArmName* out) const;
    const std::vector<TArmName>& contextProperties() const { return VContextProperties; }
    int32_t getIdentityPropertyCount() const { return 0; }
    void getClassificationValues(TArmName&, TArmName&, TArmName&) const {}
    int32_t getExtendedClassificationValues(int32_t, TArmName*, TArmName*) const { return 0; }
    // ARM 4.0: the computed UUID; ARM 2.0: the class's, all zero when unknown.
    CUUID getTransactionUUID() const;
    const CUUID& getTransactionClassUUID() const { return VTransactionClassUUID; }
    int32_t get_VArmVersion() const { return VArmVersion; }
    int64_t get_Arm4AppInstanceHandle() const { return VArm4AppInstanceHandle; }
    int64_t get_Arm4StartHandle() const { return VArm4StartHandle; }
    void set_Arm4StartHandle(int64_t handle) { VArm4StartHandle = handle; }

    unsigned char get_VUserDataFlags() const { return VUserDataFlags; }
    unsigned char get_VMetricMask() const { return VMetricMask; }
    // The value object of slot 0 to 5, or null.
    CUserMetricData* get_VMetric(int slot) const;
    int32_t get_VMetricType(int slot) const { return slot >= 0 && slot < kSlots ? VMetricTypes[slot] : kNoMetric; }
    const TArmName& get_VMetricName(int slot) const;
    // 32 bytes, NUL-padded, not terminated when full.
    const char* get_VString32() const { return VString32; }
    int32_t get_VStatus() const { return VStatus; }
    void set_VStatus(int32_t status) { VStatus = status; }
    const CArmCorrelator* get_VCorrelator() const { return VCorrelator.get(); }
    const CArmCorrelator* get_VParentCorrelator() const { return VParentCorrelator.get(); }
    int32_t get_VStartHandle() const { return VStartHandle; }
    void set_VStartHandle(int32_t handle) { VStartHandle = handle; }
    int32_t get_VTransClassID() const { return VTransClassID; }
    const CzelTimestamp& get_VStartTime() const { return VStartTime; }
    const char* get_VExtendedMetrics() const { return VExtendedMetrics.get(); }
    int32_t get_VExtendedMetricsLength() const { return VExtendedMetricsLength; }
    const TArmName& get_VUserName() const { return VUserName; }
    void set_VUserName(const TArmName& name) { VUserName = name; }

protected:
    // Releases the value objects, correlators and context array.
    void ReleaseOwned();
    // The string field copied up to its first NUL, at most 32 characters.
    void SetString32(const char* text, size_t room);
    void CopyFrom(const CArmTransactionInstance& other);

    unsigned char VUserDataFlags = 0;
    unsigned char VMetricMask = 0;
    std::unique_ptr<CUserMetricData> VMetrics[kValueSlots];
    char VString32[kStringSize] = {};
    int32_t VStatus = 0;
    TRecordCorrelator VCorrelator;
    int32_t VStartHandle;
    int32_t VTransClassID;
    TRecordCorrelator VParentCorrelator;
    CzelTimestamp VStartTime;
    std::unique_ptr<char[]> VExtendedMetrics;
    int32_t VExtendedMetricsLength = 0;
    TArmName VUserName;
    int32_t VContextPropertyCount = 0;
    std::vector<TArmName> VContextProperties;
    CUUID VTransactionUUID;
    int64_t VArm4AppInstanceHandle = 0;
    int64_t VArm4StartHandle = 0;
    CUUID VTransactionClassUUID;
    int32_t VArmVersion = 2;
    int32_t VMetricTypes[kSlots];
    TArmName VMetricNames[kSlots];
};

#endif
