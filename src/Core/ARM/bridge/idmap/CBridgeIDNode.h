// A tree record of the bridge's ID map: one mapping, ordered by kind and
// then by the workload manager's key bytes.
#ifndef CBRIDGE_ID_NODE_H
#define CBRIDGE_ID_NODE_H

#include "bridge/idmap/SBridgeIDMapItem.h"
#include "util/classlib/Trees/TreeNode.h"

class CBridgeIDNode : public TreeNode {
public:
    CBridgeIDNode();
    explicit CBridgeIDNode(const SBridgeIDMapItem& item);
    // The key of an ID kind (1, 2); any other kind leaves the key zero.
    CBridgeIDNode(const arm_id_t& id, uint8_t kind);
    // The key of a handle kind (3, 4); any other kind leaves the key zero.
    CBridgeIDNode(int64_t handle, uint8_t kind);
    ~CBridgeIDNode() override = default;

    CBridgeIDNode(const CBridgeIDNode& other);
    CBridgeIDNode& operator=(const CBridgeIDNode& other);

    bool operator==(const CBridgeIDNode& other) const;
    bool operator>(const CBridgeIDNode& other) const;

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int level) override;
    bool getDeleteOnRemoval() override;
    void setDeleteOnRemoval(bool flag) override;
    void removingFromTree() override {}
    void addingToTree() override {}

    SBridgeIDMapItem getMapItem() const { return VItem; }
    void setMapItem(const SBridgeIDMapItem& item) { VItem = item; }

private:
    void initializeNode();
    // Bytes of the key that order and match entries of this node's kind.
    size_t keyLength() const;

    SBridgeIDMapItem VItem;
    bool VDeleteOnRemoval = true;
};

#endif
