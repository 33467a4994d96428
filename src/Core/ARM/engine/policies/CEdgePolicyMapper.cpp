/*
 * Remembers which policy a transaction class was matched to, in one tree for both kinds of class
 * key. An entry with a null policy is an answer too: the class was compared and nothing applied.
 * Both lookups build a temporary key and share Find, which also keeps the hit and miss counts that
 * the destructor logs. The caller must hold the manager's lock, since even a lookup changes
 * entries and counters.
 */
#include "engine/policies/CEdgePolicyMapper.h"

#include <cstring>
#include <vector>

#include "engine/settings/CEUInfo.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CPolicyCacheItem.h"
#include "util/log/CzelLog.h"
#include "util/misc/ZelToHex.h"

namespace {

constexpr int kAll = VAKT_COMP_ENGINEMAIN;

} // namespace

CEdgePolicyMapper::CEdgePolicyMapper() : VCache(0, false)
{
    VCache.initialize(0, false, CEUInfo::GetPolicyCacheSize(), CEUInfo::GetPolicyCacheRemoveCount());
}

CEdgePolicyMapper::~CEdgePolicyMapper()
{
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "PolicyCache Statistics:");
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "Cache hits:%u", VCacheHits);
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "Cache Misses:%u", VCacheMisses);
}

// Has three outcomes: a policy, null with *ignored true for a remembered "none", and null with
// *ignored false for an unknown class.
std::shared_ptr<CEdgePolicy> CEdgePolicyMapper::Find(CPolicyCacheItem& key, bool* ignored)
{
    std::shared_ptr<CEdgePolicy> result;
    bool none = false;
    if (auto* entry = static_cast<CPolicyCacheItem*>(VCache.findNode(&key))) {
        result = entry->getPolicy();
        // Marks the entry as just used, for a remembered "none" as well.
        entry->updateLastAccess();
        none = !result;
    }
    if (ignored != nullptr)
        *ignored = none;
    // A remembered "none" counts as a hit, because it saves the matching just the same.
    if (result || none)
        ++VCacheHits;
    else
        ++VCacheMisses;
    return result;
}

std::shared_ptr<CEdgePolicy> CEdgePolicyMapper::FindEdgePolicy(long classID, bool* ignored)
{
    CPolicyCacheItem key(classID, nullptr);
    return Find(key, ignored);
}

std::shared_ptr<CEdgePolicy> CEdgePolicyMapper::FindEdgePolicy(const CUUID& classUUID, bool* ignored)
{
    CPolicyCacheItem key(classUUID, nullptr);
    return Find(key, ignored);
}

short CEdgePolicyMapper::InsertEdge(long classID, std::shared_ptr<CEdgePolicy> policy)
{
    // The refused entry goes first; `policy` keeps the policy for the dump.
    auto* entry = new CPolicyCacheItem(classID, policy);
    // Once added, the entry belongs to the tree; a refused one is still ours and is deleted. The
    // return value stays 0 either way, so the log is the only sign.
    if (!VCache.addNode(entry)) {
        delete entry;
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "Error adding node to Policy Cache,Classid[%ld], EdgePolicy=", classID);
        if (policy)
            policy->toString();
    }
    return 0;
}

short CEdgePolicyMapper::InsertEdge(const CUUID& classUUID, std::shared_ptr<CEdgePolicy> policy)
{
    auto* entry = new CPolicyCacheItem(classUUID, policy);
    if (!VCache.addNode(entry)) {
        delete entry;
        char hex[CUUID::kTextLength + 3];
        hex[0] = '0';
        hex[1] = 'x';
        // Writes the digits after the "0x" already placed in the first two characters.
        ZelToHex(hex + 2, classUUID.GetBytes(), CUUID::kSize);
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s, ERROR adding node to Policy Cache,transUUID[%s], EdgePolicy=",
                        "CEdgePolicyMapper::InsertEdge(CUUID&,CEdgePolicy*)", hex);
        if (policy)
            policy->toString();
    }
    return 0;
}

long CEdgePolicyMapper::ClearEdgeMapping(long policyID)
{
    // One walk collects the keys; removal by key follows outside the walk.
    std::vector<CUUID> keys;
    // Removing nodes during the walk would change the tree under it. Entries with a null policy
    // are skipped, so "none" answers survive the removal of a policy.
    VCache.walkInOrder([&keys, policyID](TreeNode& node) {
        auto& entry = static_cast<CPolicyCacheItem&>(node);
        if (entry.getPolicy() && entry.getPolicy()->getPolicyID() == policyID)
            keys.emplace_back(entry.getKey());
    });
    long removed = 0;
    for (const CUUID& k : keys) {
        // The key alone finds the entry, so the policy can be null here.
        CPolicyCacheItem key(k, nullptr);
        if (VCache.removeNode(&key))
            ++removed;
    }
    return removed;
}
