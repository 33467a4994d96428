// The description of one aggregated transaction, with the bookkeeping of
// its information record in the daily files.
#ifndef CTRANSACTION_INFO_H
#define CTRANSACTION_INFO_H

#include <cstdint>
#include <memory>

#include "engine/data/CTransactionRecordInfo.h"
#include "engine/model/TArmName.h"
#include "engine/model/TArmTransUUID.h"

struct TMetricMetaData {
    uint32_t type = 0;   // ARM 2.0 metric type; 0 when the slot has no description
    char name[48] = {};  // NUL-terminated
};

class CTransactionInfo {
public:
    static constexpr int kMetrics = 6;
    static constexpr int kDetailSize = 128;

    CTransactionInfo();
    CTransactionInfo(const CTransactionInfo& other);
    CTransactionInfo& operator=(const CTransactionInfo& other);
    ~CTransactionInfo() = default;

    CTransactionRecordInfo& GetRecord() { return *VRecord; }
    const CTransactionRecordInfo& GetRecord() const { return *VRecord; }

    // At most 127 bytes are kept.
    void SetDetail(const char* detail);
    const char* GetDetail() const { return VDetail; }

    TArmName VTransactionName;
    char VDetail[kDetailSize] = {};
    TArmName VUserID;
    TArmName VApplicationName;
    TMetricMetaData VMetrics[kMetrics];
    bool VReserved = false;
    uint32_t VKey[2] = {0, 0};
    int32_t VPolicyID = 0;
    TArmTransUUID VOriginUUID;
    TArmTransUUID VParentUUID;
    TArmTransUUID VOwnUUID;

private:
    void CopyFields(const CTransactionInfo& other);

    std::unique_ptr<CTransactionRecordInfo> VRecord;
};

#endif
