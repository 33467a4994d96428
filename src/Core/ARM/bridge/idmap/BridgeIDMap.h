// The bridge's process-wide map from the workload manager's IDs and handles
// to ours: thread-safe trees of CBridgeIDNode records.
#ifndef BRIDGE_ID_MAP_H
#define BRIDGE_ID_MAP_H

#include "bridge/idmap/CBridgeIDNode.h"
#include "util/classlib/Trees/TSAVLTree.h"

constexpr long kBridgeMapMaxSize = 100000;
constexpr long kBridgeMapRemoveCount = 100;

// Applications' IDs stand in a tree of their own that is never trimmed: an
// application stays mapped while it is registered, however long only its
// transactions' calls are made. Transaction IDs and the handles share the
// tree with the size limit, which drops the least recently used.
class CBridgeIDMap {
public:
    CBridgeIDMap();
    CBridgeIDMap(const CBridgeIDMap&) = delete;
    CBridgeIDMap& operator=(const CBridgeIDMap&) = delete;

    TSAVLTree& treeFor(uint8_t kind) { return kind == BRIDGE_APPLICATION_ID ? VApplications : VOthers; }
    long getSize() { return VApplications.getSize() + VOthers.getSize(); }
    // The limit of the trimmed tree.
    long getMaxSize() { return VOthers.getMaxSize(); }

private:
    TSAVLTree VApplications;
    TSAVLTree VOthers;
};

// A new, empty map with the bridge's size limits.
CBridgeIDMap* CreateBridgeIDMap();

// Adds a mapping; false when an equal key is mapped already (nothing added).
bool AddBridgeIDMapping(CBridgeIDMap& map, const SBridgeIDMapItem& item);

// A reference on the entry for a key, held for the object's lifetime, so a
// concurrent removal or trim cannot take the entry away while a call uses it.
class CBridgeIDRef {
public:
    CBridgeIDRef(CBridgeIDMap& map, const CBridgeIDNode& key);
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
