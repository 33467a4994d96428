/*
 * Orders host states by host UUID alone, so two states of one host count as equal whatever their
 * policy ids.
 */
#include "engine/policies/CThresholdState.h"

#include <cstring>

CThresholdState::CThresholdState(const CUUID& hostUUID, int32_t policyID)
    : VPolicyID(policyID), VHostUUID(hostUUID)
{
}

bool CThresholdState::equals(TreeNode& other, int)
{
    return VHostUUID == static_cast<CThresholdState&>(other).VHostUUID;
}

bool CThresholdState::greater(TreeNode& other, int)
{
    const CThresholdState& o = static_cast<CThresholdState&>(other);
    // Bytes compare as unsigned: at the first difference, 0x80 is greater than 0x7F.
    return std::memcmp(VHostUUID.GetBytes(), o.VHostUUID.GetBytes(), CUUID::kSize) > 0;
}

char* CThresholdState::toString(int)
{
    VEmpty[0] = '\0';
    return VEmpty;
}
