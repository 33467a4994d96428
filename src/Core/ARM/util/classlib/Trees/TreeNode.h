#ifndef TREENODE_H
#define TREENODE_H

// The record class every tree stores. A tree orders records with equals and
// greater under its comparison selector and, when it removes a record,
// destroys it if getDeleteOnRemoval says so.
class TreeNode
{
public:
    virtual ~TreeNode() = default;

    virtual bool equals(TreeNode& other, int selector) = 0;
    virtual bool greater(TreeNode& other, int selector) = 0;
    virtual char* toString(int level) = 0;
    virtual bool getDeleteOnRemoval() = 0;
    virtual void setDeleteOnRemoval(bool flag) = 0;
    virtual void removingFromTree() {}
    virtual void addingToTree() {}
};

#endif
