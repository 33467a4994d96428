/*
 * Builds the map's records and compares them for the trees. The constructors zero the item before
 * they fill it, because the comparisons work on raw bytes. For the four known kinds, equality and
 * order look at the kind and then at the key bytes alone, so a node built from just a key matches
 * the stored mapping that also holds our ID or handle.
 */
#include "bridge/idmap/CBridgeIDNode.h"

#include <cstring>

CBridgeIDNode::CBridgeIDNode()
{
    initializeNode();
}

CBridgeIDNode::CBridgeIDNode(const SBridgeIDMapItem& item)
{
    initializeNode();
    setMapItem(item);
}

CBridgeIDNode::CBridgeIDNode(const arm_id_t& id, uint8_t kind)
{
    initializeNode();
    VItem.kind = kind;
    if (kind == BRIDGE_APPLICATION_ID || kind == BRIDGE_TRANSACTION_ID) {
        VItem.wlm.id = id;
    }
}

CBridgeIDNode::CBridgeIDNode(int64_t handle, uint8_t kind)
{
    initializeNode();
    VItem.kind = kind;
    if (kind == BRIDGE_APPLICATION_HANDLE || kind == BRIDGE_TRANSACTION_HANDLE) {
        VItem.wlm.handle.key = handle;
    }
}

CBridgeIDNode::CBridgeIDNode(const CBridgeIDNode& other) : TreeNode(other)
{
    initializeNode();
    setMapItem(other.VItem);
}

CBridgeIDNode& CBridgeIDNode::operator=(const CBridgeIDNode& other)
{
    // Only the mapping is taken over. This node's delete flag stays as it was, whereas the copy
    // constructor sets it to true.
    setMapItem(other.VItem);
    return *this;
}

void CBridgeIDNode::initializeNode()
{
    std::memset(&VItem, 0, sizeof VItem);
    VDeleteOnRemoval = true;
}

size_t CBridgeIDNode::keyLength() const
{
    // 16 bytes for an ID and 8 for a handle; 0 makes the comparisons use the whole item.
    switch (VItem.kind) {
    case BRIDGE_APPLICATION_ID:
    case BRIDGE_TRANSACTION_ID:
        return sizeof(arm_id_t);
    case BRIDGE_APPLICATION_HANDLE:
    case BRIDGE_TRANSACTION_HANDLE:
        return sizeof(int64_t);
    default:
        return 0;
    }
}

bool CBridgeIDNode::operator==(const CBridgeIDNode& other) const
{
    // Application and transaction handles share a tree, so equal values of different kinds must
    // not match.
    if (VItem.kind != other.VItem.kind) {
        return false;
    }
    const size_t n = keyLength();
    if (n == 0) {
        return std::memcmp(&VItem, &other.VItem, sizeof VItem) == 0;
    }
    return std::memcmp(&VItem.wlm, &other.VItem.wlm, n) == 0;
}

bool CBridgeIDNode::operator>(const CBridgeIDNode& other) const
{
    if (VItem.kind != other.VItem.kind) {
        return VItem.kind > other.VItem.kind;
    }
    const size_t n = keyLength();
    if (n == 0) {
        return std::memcmp(&VItem, &other.VItem, sizeof VItem) > 0;
    }
    // Bytes compare as unsigned from the lowest address, so handles need not come out in numeric
    // order. The tree needs only a consistent order that agrees with operator==.
    return std::memcmp(&VItem.wlm, &other.VItem.wlm, n) > 0;
}

bool CBridgeIDNode::equals(TreeNode& other, int)
{
    // The cast is unchecked, so a tree compared this way may hold only CBridgeIDNode records.
    return *this == static_cast<CBridgeIDNode&>(other);
}

bool CBridgeIDNode::greater(TreeNode& other, int)
{
    return *this > static_cast<CBridgeIDNode&>(other);
}

char* CBridgeIDNode::toString(int)
{
    return nullptr;
}

bool CBridgeIDNode::getDeleteOnRemoval()
{
    return VDeleteOnRemoval;
}

void CBridgeIDNode::setDeleteOnRemoval(bool flag)
{
    VDeleteOnRemoval = flag;
}
