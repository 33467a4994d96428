// The record of one ARM 2.0 event on its way from the request thread to the
// raw-transaction processor: start, update, stop, report, completed
// instance, associated metric data, shutdown or cleanup. Owns its
// correlators and extended metric bytes; every copy is deep.
#ifndef CRAW_TRANSACTION_H
#define CRAW_TRANSACTION_H

#include "engine/model/ArmRequestOrigin.h"

#include <cstdint>
#include <memory>

#include "engine/model/CArmCorrelator.h"
#include "util/vakttime/CzelTimestamp.h"
#include "engine/model/TArmMessage.h"
#include "engine/model/TRecordCorrelator.h"
#include "arm.h"

class CArmTransactionClass;

class CRawTransaction {
public:
    static constexpr int kSlots = 7;
    static constexpr int32_t kNoStatus = 999;
    static constexpr int32_t kNoMetric = 11;
    static constexpr int kUserDataSize = 1024;
    static constexpr int32_t kDefaultType = 9;

    CRawTransaction();
    // Start (type 3): class ID and metric data from the class.
    CRawTransaction(int32_t type, const CArmTransactionClass& transactionClass, int32_t startHandle,
                    int32_t flags, const arm_user_data1_t& userData, int32_t dataSize,
                    const CzelTimestamp& time, const CArmCorrelator* correlator,
                    const CArmCorrelator* parentCorrelator);
    // The start form given what it takes of the class: its ID and meta data.
    CRawTransaction(int32_t type, int32_t classID, const arm_user_data101_t& metaData, int32_t startHandle,
                    const arm_user_data1_t& userData, int32_t dataSize, const CzelTimestamp& time,
                    const CArmCorrelator* correlator, const CArmCorrelator* parentCorrelator);
    // Update (type 4): the whole 1,024-byte buffer.
    CRawTransaction(int32_t type, int32_t startHandle, int32_t flags, const TArmUpdateBuffer& buffer,
                    int32_t dataSize, const CzelTimestamp& time);
    // Stop (types 5 and 18).
    CRawTransaction(int32_t type, int32_t startHandle, int32_t flags, const arm_user_data1_t& userData,
                    int32_t dataSize, const CzelTimestamp& time, int32_t status);
    // Transaction report (type 16); the long is not kept.
    CRawTransaction(int32_t type, const CArmTransactionClass& transactionClass, int32_t startHandle,
                    const CzelTimestamp& responseTime, int32_t status, const CzelTimestamp& reportTime,
                    long unused, const arm_user_data1_t& userData, int32_t dataSize,
                    const CArmCorrelator* correlator, const CArmCorrelator* parentCorrelator);
    // The report form given the class's ID and meta data.
    CRawTransaction(int32_t type, int32_t classID, const arm_user_data101_t& metaData, int32_t startHandle,
                    const CzelTimestamp& responseTime, int32_t status, const CzelTimestamp& reportTime,
                    const arm_user_data1_t& userData, int32_t dataSize, const CArmCorrelator* correlator,
                    const CArmCorrelator* parentCorrelator);
    // Completion: no user data.
    CRawTransaction(int32_t type, int32_t classID, int32_t startHandle, const CzelTimestamp& responseTime,
                    int32_t status, const CzelTimestamp& time);
    // Control (types 11 and 12).
    explicit CRawTransaction(int32_t type);
    // Associated metric data (type 19); null bytes or a length below 1 keep none.
    CRawTransaction(int32_t type, int32_t startHandle, const char* bytes, long length);

    CRawTransaction(const CRawTransaction& other);
    CRawTransaction& operator=(const CRawTransaction& other);
    // Moved through the raw queue: its correlators and metric bytes change
    // hands, not copies of them.
    CRawTransaction(CRawTransaction&& other);
    CRawTransaction& operator=(CRawTransaction&& other);
    ~CRawTransaction() = default;

    // Equal type and start handle.
    bool operator==(const CRawTransaction& other) const;
    bool operator!=(const CRawTransaction& other) const { return !(*this == other); }

    // Keeps a copy of length bytes; a null pointer or a length below 1 keeps none.
    void set_VExtendedMetrics(const char* bytes, long length);
    void set_VCorrelator(const CArmCorrelator* correlator);
    void set_VParentCorrelator(const CArmCorrelator* correlator);
    void set_VResponseTime(const CzelTimestamp& time) { VResponseTime = time; }
    // A start's or stop's place on the monotonic clock of ArmStopClock.h
    // (0: not known).
    void set_VMonotonicNs(int64_t ns) { VMonotonicNs = ns; }
    int64_t get_VMonotonicNs() const { return VMonotonicNs; }

    int32_t get_VType() const { return VType; }
    int32_t get_VTransClassID() const { return VTransClassID; }
    int32_t get_VStartHandle() const { return VStartHandle; }
    const CzelTimestamp& get_VTimestamp() const { return VTimestamp; }
    int32_t get_VUserDataSize() const { return VUserDataSize; }
    // The 1,024 user-data bytes; format-1 user data fills the first 256.
    const unsigned char* get_VUserData() const { return VUserData.bytes; }
    const arm_user_data1_t& get_UserData1() const { return VUserData.data1; }
    int32_t get_VStatus() const { return VStatus; }
    const CArmCorrelator* get_VCorrelator() const { return VCorrelator.get(); }
    const CArmCorrelator* get_VParentCorrelator() const { return VParentCorrelator.get(); }
    unsigned char get_VMetricMask() const { return VMetricMask; }
    int32_t get_VMetricType(int slot) const { return slot >= 0 && slot < kSlots ? VMetricTypes[slot] : kNoMetric; }
    const CzelTimestamp& get_VResponseTime() const { return VResponseTime; }
    const char* get_VExtendedMetrics() const { return VExtendedMetrics.get(); }
    int32_t get_VExtendedMetricsLength() const { return VExtendedMetricsLength; }
    // The client frame this record came in (set when queued).
    const TArmRequestOrigin& get_VOrigin() const { return VOrigin; }
    void set_VOrigin(const TArmRequestOrigin& origin) { VOrigin = origin; }

private:
    union UserData {
        arm_user_data1_t data1;
        TArmUpdateBuffer buffer;
        unsigned char bytes[kUserDataSize];
    };
    static_assert(sizeof(UserData) == kUserDataSize, "user data is 1,024 bytes");

    // The common initialiser of every form.
    void init(int32_t type, int32_t classID, int32_t startHandle, const CzelTimestamp& time, int32_t dataSize,
              const void* userData, int userDataBytes, int32_t status, const CArmCorrelator* correlator,
              const CArmCorrelator* parentCorrelator, const CzelTimestamp& responseTime,
              const char* extendedMetrics, long extendedLength);
    void SetMetricData(const arm_user_data101_t& metaData);
    // Every field but the owned ones (correlators, extended metrics).
    void CopyValues(const CRawTransaction& other);

    int32_t VMetricTypes[kSlots];
    int32_t VType = kDefaultType;
    int32_t VTransClassID;
    int32_t VStartHandle;
    CzelTimestamp VTimestamp;
    int32_t VUserDataSize = 0;
    UserData VUserData;
    // The bytes of VUserData given; those past them are zero, so a copy or
    // a move through the queue takes only these.
    int VUserDataBytes = 0;
    int32_t VStatus = kNoStatus;
    TRecordCorrelator VCorrelator;
    TRecordCorrelator VParentCorrelator;
    unsigned char VMetricMask = 0;
    TArmRequestOrigin VOrigin;
    CzelTimestamp VResponseTime;
    std::unique_ptr<char[]> VExtendedMetrics;
    int32_t VExtendedMetricsLength = 0;
    int64_t VMonotonicNs = 0;
};

#endif
