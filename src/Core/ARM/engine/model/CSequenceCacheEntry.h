// One entry of the instance-sequence cache: an 8-bit counter per 16-byte
// key, so the child correlators made under one key are numbered 1, 2, 3...
#ifndef CSEQUENCE_CACHE_ENTRY_H
#define CSEQUENCE_CACHE_ENTRY_H

#include <cstring>

#include "util/classlib/Utility/CUUID.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "util/classlib/Trees/TreeNode.h"

class CSequenceCacheEntry : public TreeNode {
public:
    CSequenceCacheEntry(const CUUID& key, unsigned char initial) : VKey(key), VSequence(initial) {}

    unsigned char getNextSequenceValue() { return ++VSequence; }

    // The next value under key in the cache, adding an entry at 0 when the
    // key is new. The value is taken before the insertion, whose trim may
    // already drop the new entry.
    static unsigned char NextInCache(TSAVLTree& cache, const CUUID& key) {
        CSequenceCacheEntry probe(key, 0);
        if (auto* found = static_cast<CSequenceCacheEntry*>(cache.findNode(&probe)))
            return found->getNextSequenceValue();
        auto* entry = new CSequenceCacheEntry(key, 0);
        unsigned char value = entry->getNextSequenceValue();
        if (!cache.addNode(entry)) delete entry;
        return value;
    }

    bool equals(TreeNode& other, int) override {
        return VKey == static_cast<CSequenceCacheEntry&>(other).VKey;
    }
    bool greater(TreeNode& other, int) override {
        return std::memcmp(VKey.GetBytes(), static_cast<CSequenceCacheEntry&>(other).VKey.GetBytes(),
                           CUUID::kSize) > 0;
    }
    char* toString(int) override { return nullptr; }
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }
    void removingFromTree() override {}
    void addingToTree() override {}

private:
    CUUID VKey;
    unsigned char VSequence;
    bool VDeleteOnRemoval = true;
};

#endif
