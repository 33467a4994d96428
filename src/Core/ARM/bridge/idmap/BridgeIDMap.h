// The bridge's process-wide map from the workload manager's IDs and handles
// to ours: a thread-safe tree of CBridgeIDNode records.
#ifndef BRIDGE_ID_MAP_H
#define BRIDGE_ID_MAP_H

#include "CBridgeIDNode.h"
#include "TSAVLTree.h"

constexpr long kBridgeMapMaxSize = 100000;
constexpr long kBridgeMapRemoveCount = 100;

// A new, empty map with the bridge's size limits.
TSAVLTree* CreateBridgeIDMap();

// Adds a mapping; false when an equal key is mapped already (nothing added).
bool AddBridgeIDMapping(TSAVLTree& map, const SBridgeIDMapItem& item);

// A reference on the entry for a key, held for the object's lifetime, so a
// concurrent removal or trim cannot take the entry away while a call uses it.
class CBridgeIDRef {
public:
    CBridgeIDRef(TSAVLTree& map, const CBridgeIDNode& key);
    ~CBridgeIDRef();
    CBridgeIDRef(const CBridgeIDRef&) = delete;
    CBridgeIDRef& operator=(const CBridgeIDRef&) = delete;

    bool found() const { return VNode != nullptr; }
    // The stored mapping; only when found.
    SBridgeIDMapItem item() const { return VNode->getMapItem(); }
    // Marks the entry removed; it leaves the map when this reference goes.
    void remove();

private:
    TSAVLTree& VMap;
    CBridgeIDNode VKey;
    CBridgeIDNode* VNode;
};

#endif
