/*
 * Gives an aggregated transaction's description value semantics: a copy gets its own record
 * object, so two descriptions do not share file positions.
 */
#include "engine/data/CTransactionInfo.h"

#include <cstring>

CTransactionInfo::CTransactionInfo() : VRecord(std::make_unique<CTransactionRecordInfo>()) {}

CTransactionInfo::CTransactionInfo(const CTransactionInfo& other)
    : VRecord(std::make_unique<CTransactionRecordInfo>(*other.VRecord)) {
    CopyFields(other);
}

CTransactionInfo& CTransactionInfo::operator=(const CTransactionInfo& other) {
    if (this != &other) {
        CopyFields(other);
        *VRecord = *other.VRecord;
    }
    return *this;
}

void CTransactionInfo::SetDetail(const char* detail) {
    // Clearing first and copying at most 127 bytes keeps the last byte zero; null leaves an empty
    // text. The text must not lie inside VDetail, which is already cleared when it is read.
    std::memset(VDetail, 0, sizeof VDetail);
    if (detail != nullptr) std::strncpy(VDetail, detail, sizeof VDetail - 1);
}

void CTransactionInfo::CopyFields(const CTransactionInfo& o) {
    VTransactionName = o.VTransactionName;
    std::memcpy(VDetail, o.VDetail, sizeof VDetail);
    VUserID = o.VUserID;
    VApplicationName = o.VApplicationName;
    for (int i = 0; i < kMetrics; ++i) VMetrics[i] = o.VMetrics[i];
    VReserved = o.VReserved;
    VKey[0] = o.VKey[0];
    VKey[1] = o.VKey[1];
    VPolicyID = o.VPolicyID;
    VOriginUUID = o.VOriginUUID;
    VParentUUID = o.VParentUUID;
    VOwnUUID = o.VOwnUUID;
}
