/*
 * Holds a shared edge policy as a tree node under a byte key, made from a numeric ID or a UUID,
 * and records when it was last used.
 */
#include "engine/policies/CPolicyCacheItem.h"

#include <cstring>

#include "engine/policies/CEdgePolicy.h"
#include "util/vakttime/CzelTimestamp.h"

CPolicyCacheItem::CPolicyCacheItem(long identifier, std::shared_ptr<CEdgePolicy> policy)
    : VPolicy(std::move(policy))
{
    // Clears the bytes behind the ID, because comparisons read the whole key.
    std::memset(VKey, 0, sizeof VKey);
    const int32_t id = static_cast<int32_t>(identifier);
    std::memcpy(VKey, &id, sizeof id);
    updateLastAccess();
}

CPolicyCacheItem::CPolicyCacheItem(const CUUID& uuid, std::shared_ptr<CEdgePolicy> policy)
    : VPolicy(std::move(policy))
{
    std::memcpy(VKey, uuid.GetBytes(), sizeof VKey);
    updateLastAccess();
}

CPolicyCacheItem::~CPolicyCacheItem()
{
    std::memset(VKey, 0, sizeof VKey);
    VPolicy.reset();
}

bool CPolicyCacheItem::equals(TreeNode& other, int)
{
    return std::memcmp(VKey, static_cast<CPolicyCacheItem&>(other).VKey, sizeof VKey) == 0;
}

bool CPolicyCacheItem::greater(TreeNode& other, int)
{
    // Byte order, not numeric order: on a little-endian machine ID 256 (00 01 00 00) sorts below 1
    // (01 00 00 00).
    return std::memcmp(VKey, static_cast<CPolicyCacheItem&>(other).VKey, sizeof VKey) > 0;
}

char* CPolicyCacheItem::toString(int)
{
    VEmpty[0] = '\0';
    return VEmpty;
}

void CPolicyCacheItem::updateLastAccess()
{
    VLastAccess = CzelTimestamp::GetCurrentTimestamp().GetSeconds();
}
