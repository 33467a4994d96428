#ifndef MTREENODE_H
#define MTREENODE_H

#include "util/classlib/Trees/TreeNode.h"

#include <cstdint>

// The tree's own wrapper around one stored record: the links of the
// least-recently-used list, the reference count and the deletion mark.
class MTreeNode : public TreeNode
{
public:
    explicit MTreeNode(TreeNode* record) : VRecord(record) {}
    ~MTreeNode() override;

    MTreeNode(const MTreeNode&) = delete;
    MTreeNode& operator=(const MTreeNode&) = delete;

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int level) override;
    bool getDeleteOnRemoval() override;
    void setDeleteOnRemoval(bool flag) override;

    void markForDeletion() { VMarked = true; }
    void AddRef() { ++VRefCount; }
    void Release() { --VRefCount; }
    bool IsMarkedForDeletion() const { return VMarked; }
    int getRefCount() const { return VRefCount; }
    void setRefCount(int count) { VRefCount = count; }

    TreeNode* getTreeNode() const { return VRecord; }
    // Lets a temporary lookup wrapper drop the key before it is destroyed.
    void clearTreeNode() { VRecord = nullptr; }

    MTreeNode* VPrevious = nullptr;
    MTreeNode* VNext = nullptr;

private:
    TreeNode* VRecord;
    bool VMarked = false;
    int32_t VRefCount = 0;
};

#endif
