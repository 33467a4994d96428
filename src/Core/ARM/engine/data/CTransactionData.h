// The aggregated measurements of one transaction over a flush period, with
// the bookkeeping of its data chain in the daily files.
#ifndef CTRANSACTION_DATA_H
#define CTRANSACTION_DATA_H

#include <cstdint>
#include <memory>
#include <ostream>

#include "engine/model/CCompletedTransaction.h"
#include "engine/data/CTransactionRecordData.h"
#include "engine/model/CUserMetricData.h"
#include "util/vakttime/CzelTimestamp.h"

struct TMetricMetaData;

class CTransactionData {
public:
    static constexpr int kSlots = 6;
    static constexpr int kBuckets = 7;

    CTransactionData();
    CTransactionData(const CTransactionData& other);
    CTransactionData& operator=(const CTransactionData& other);
    ~CTransactionData() = default;

    // limits: six bucket limits, a zero ends the list; may be null. Always 0.
    long AddTransaction(const CCompletedTransaction& tx, const long* limits,
                        const TMetricMetaData* metrics, bool violation);
    void ResetData();
    void SetBucketsNumber(long n) { VBucketCount = static_cast<int32_t>(n); }
    void setDiscovery(bool on) { VDiscovery = on; }
    // The data record has no body: nothing is written, -249.
    long ToFile(std::ostream& out, long now);

    CTransactionRecordData& GetRecord() { return *VRecordData; }
    const CTransactionRecordData& GetRecord() const { return *VRecordData; }

    int32_t VPatternID = -1;
    CzelTimestamp VMaximum;
    CzelTimestamp VMinimum{0xFFFFFFFFu, 0xFFFFFFFFu};
    CzelTimestamp VTotal;
    CzelTimestamp VReserved1;
    uint32_t VGood = 0;
    uint32_t VFailed = 0;
    uint32_t VAborted = 0;
    uint32_t VViolations = 0;
    CzelTimestamp VPeriodStart;
    CzelTimestamp VReserved2;
    std::unique_ptr<CCompletedTransaction> VSlowest;
    std::unique_ptr<CCompletedTransaction> VFastest;
    std::unique_ptr<CUserMetricData> VUserData[kSlots];
    int32_t VSlotCount = kSlots;
    uint32_t VBuckets[kBuckets] = {};
    int32_t VBucketCount = kBuckets;
    bool VDiscovery = false;

private:
    void CopyFrom(const CTransactionData& other);

    std::unique_ptr<CTransactionRecordData> VRecordData;
};

#endif
