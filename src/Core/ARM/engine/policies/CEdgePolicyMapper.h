// The edge policy manager's cache from transaction classes to the policy
// the last match chose, "no policy" included: ARM 2.0 classes by their
// 32-bit ID, ARM 4.0 classes by their 16-byte UUID. Bounded by the
// PolicyCacheSize and PolicyCacheRemoveCount settings. No lock of its own:
// the manager's mutex covers every call.
#ifndef CEDGE_POLICY_MAPPER_H
#define CEDGE_POLICY_MAPPER_H

#include <cstdint>
#include <memory>

#include "util/classlib/Trees/AVLTree.h"
#include "util/classlib/Utility/CUUID.h"

class CEdgePolicy;
class CPolicyCacheItem;

class CEdgePolicyMapper {
public:
    CEdgePolicyMapper();
    // Logs the cache statistics.
    ~CEdgePolicyMapper();
    CEdgePolicyMapper(const CEdgePolicyMapper&) = delete;
    CEdgePolicyMapper& operator=(const CEdgePolicyMapper&) = delete;

    // The remembered policy, or null; *ignored is true when the class is
    // remembered as matching no policy.
    std::shared_ptr<CEdgePolicy> FindEdgePolicy(long classID, bool* ignored);
    std::shared_ptr<CEdgePolicy> FindEdgePolicy(const CUUID& classUUID, bool* ignored);
    // Remembers the answer (null: no policy applies); always 0.
    short InsertEdge(long classID, std::shared_ptr<CEdgePolicy> policy);
    short InsertEdge(const CUUID& classUUID, std::shared_ptr<CEdgePolicy> policy);
    // Forgets every entry that maps to the policy; the number removed.
    long ClearEdgeMapping(long policyID);

    uint32_t getCacheHits() const { return VCacheHits; }
    uint32_t getCacheMisses() const { return VCacheMisses; }
    long getSize() { return VCache.getSize(); }

private:
    std::shared_ptr<CEdgePolicy> Find(CPolicyCacheItem& key, bool* ignored);

    AVLTree VCache;
    uint32_t VCacheHits = 0;
    uint32_t VCacheMisses = 0;
};

#endif
