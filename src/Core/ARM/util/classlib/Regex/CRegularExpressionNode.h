#ifndef CREGULAREXPRESSIONNODE_H
#define CREGULAREXPRESSIONNODE_H

#include "util/classlib/Regex/CRegularExpression.h"
#include "util/classlib/Trees/TreeNode.h"

#include <string>

// A compiled expression filed in an AVL tree under a name, so that each
// pattern is compiled once and found again by name (byte-wise order).
class CRegularExpressionNode : public CRegularExpression, public TreeNode
{
public:
    // A stored rule: the tree deletes it when it removes it.
    CRegularExpressionNode(const char* name, const char* pattern);
    // A lookup key.
    explicit CRegularExpressionNode(const char* name);
    ~CRegularExpressionNode() override = default;

    bool equals(TreeNode& other, int selector) override;
    bool greater(TreeNode& other, int selector) override;
    char* toString(int level) override;
    bool getDeleteOnRemoval() override { return VDeleteOnRemoval; }
    void setDeleteOnRemoval(bool flag) override { VDeleteOnRemoval = flag; }
    void removingFromTree() override {}
    void addingToTree() override {}

    const char* getName() const { return VName.c_str(); }

private:
    std::string VName;
    bool VDeleteOnRemoval;
};

#endif
