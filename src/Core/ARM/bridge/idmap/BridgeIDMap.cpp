/*
 * Stores and looks up mappings in one of two trees, picked by the key's kind. A CBridgeIDRef takes
 * its reference when constructed and gives it back in its destructor, and removal in between goes
 * by key.
 */
#include "bridge/idmap/BridgeIDMap.h"

// Equal keys are refused: one mapping per workload-manager key.
CBridgeIDMap::CBridgeIDMap() : VApplications(0, false), VOthers(0, false)
{
    VOthers.setMaxSize(kBridgeMapMaxSize);
    VOthers.setRemoveCount(kBridgeMapRemoveCount);
}

CBridgeIDMap* CreateBridgeIDMap()
{
    return new CBridgeIDMap();
}

bool AddBridgeIDMapping(CBridgeIDMap& map, const SBridgeIDMapItem& item)
{
    auto* node = new CBridgeIDNode(item);
    // The tree has not taken a refused node, so it is freed here. An accepted one is not touched
    // again, as another thread may already be removing it.
    if (!map.treeFor(item.kind).addNode(node)) {
        delete node;
        return false;
    }
    return true;
}

// The members are initialised in declaration order, VMap, VKey, VNode, and the lookup needs the
// first two.
CBridgeIDRef::CBridgeIDRef(CBridgeIDMap& map, const CBridgeIDNode& key)
    : VMap(map.treeFor(key.getMapItem().kind)), VKey(key), VNode(static_cast<CBridgeIDNode*>(VMap.AddRef(&VKey)))
{
}

CBridgeIDRef::~CBridgeIDRef()
{
    if (VNode != nullptr) {
        VMap.Release(VNode);
    }
}

void CBridgeIDRef::remove()
{
    if (VNode != nullptr) {
        VMap.removeNode(&VKey);
    }
}
