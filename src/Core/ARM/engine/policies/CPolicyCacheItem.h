// One entry of the edge policy mapper's cache: the 16-byte key of a
// transaction class (an ARM 2.0 class ID in its first four bytes, or an
// ARM 4.0 UUID) and the policy that applies to it, or none for "no policy
// applies". Ordered by its key bytes; the tree deletes it.
#ifndef CPOLICY_CACHE_ITEM_H
#define CPOLICY_CACHE_ITEM_H

#include <cstdint>
#include <memory>

#include "util/classlib/Utility/CUUID.h"
#include "util/classlib/Trees/TreeNode.h"

class CEdgePolicy;

class CPolicyCacheItem : public TreeNode {
public:
    static constexpr int kKeySize = 16;

    // The identifier in machine byte order, then twelve zero bytes.
    CPolicyCacheItem(long identifier, std::shared_ptr<CEdgePolicy> policy);
    CPolicyCacheItem(const CUUID& uuid, std::shared_ptr<CEdgePolicy> policy);
    ~CPolicyCacheItem() override;

    CPolicyCacheItem(const CPolicyCacheItem&) = delete;
    CPolicyCacheItem& operator=(const CPolicyCacheItem&) = delete;

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int level) override;
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }

    void updateLastAccess();
    uint32_t getLastAccess() const { return VLastAccess; }
    // Null for the "no policy applies" answer.
    const std::shared_ptr<CEdgePolicy>& getPolicy() const { return VPolicy; }
    const unsigned char* getKey() const { return VKey; }

private:
    unsigned char VKey[kKeySize];
    // Refers to the manager's policy; the mapper's entries of a policy are
    // cleared before the manager lets it go.
    std::shared_ptr<CEdgePolicy> VPolicy;
    uint32_t VLastAccess = 0;
    bool VDeleteOnRemoval = true;
    char VEmpty[1] = {'\0'};
};

#endif
