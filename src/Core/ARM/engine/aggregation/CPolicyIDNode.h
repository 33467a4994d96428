// One policy ID in the reader's list of policies waiting for a realtime send.
#ifndef CPOLICY_ID_NODE_H
#define CPOLICY_ID_NODE_H

#include "util/classlib/Trees/TreeNode.h"

class CPolicyIDNode : public TreeNode {
public:
    explicit CPolicyIDNode(long policyID) : VPolicyID(policyID), VDeleteOnRemoval(true) {}
    // The other's ID, or 0 without one; the tree deletes it like any node.
    explicit CPolicyIDNode(const CPolicyIDNode* other)
        : VPolicyID(other != nullptr ? other->VPolicyID : 0), VDeleteOnRemoval(true) {}

    void setID(long id) { VPolicyID = id; }
    long getID() const { return VPolicyID; }

    bool equals(TreeNode& other, int) override { return VPolicyID == static_cast<CPolicyIDNode&>(other).VPolicyID; }
    bool greater(TreeNode& other, int) override { return VPolicyID > static_cast<CPolicyIDNode&>(other).VPolicyID; }
    char* toString(int) override { return nullptr; }
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }

private:
    long VPolicyID;
    bool VDeleteOnRemoval;
};

#endif
