#include "BridgeIDMap.h"

TSAVLTree* CreateBridgeIDMap()
{
    // Equal keys are refused: one mapping per workload-manager key.
    auto* map = new TSAVLTree(0, false);
    map->setMaxSize(kBridgeMapMaxSize);
    map->setRemoveCount(kBridgeMapRemoveCount);
    return map;
}

bool AddBridgeIDMapping(TSAVLTree& map, const SBridgeIDMapItem& item)
{
    auto* node = new CBridgeIDNode(item);
    if (!map.addNode(node)) {
        delete node;
        return false;
    }
    return true;
}

CBridgeIDRef::CBridgeIDRef(TSAVLTree& map, const CBridgeIDNode& key)
    : VMap(map), VKey(key), VNode(static_cast<CBridgeIDNode*>(map.AddRef(&VKey)))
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
