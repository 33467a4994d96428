/*
 * Orders named expressions for the tree by VName alone; the pattern takes no part, so a key built
 * from just a name finds the stored rule.
 */
#include "util/classlib/Regex/CRegularExpressionNode.h"

namespace {

std::string nameOf(const char* name)
{
    return name != nullptr ? std::string(name) : std::string();
}

} // namespace

CRegularExpressionNode::CRegularExpressionNode(const char* name, const char* pattern)
    : CRegularExpression(pattern), VName(nameOf(name)), VDeleteOnRemoval(true)
{
}

CRegularExpressionNode::CRegularExpressionNode(const char* name)
    : VName(nameOf(name)), VDeleteOnRemoval(false)
{
}

// std::string compares bytes as unsigned values, like strcmp.
bool CRegularExpressionNode::equals(TreeNode& other, int)
{
    // The cast is unchecked: a tree holding these nodes must hold no other record type.
    return VName == static_cast<CRegularExpressionNode&>(other).VName;
}

bool CRegularExpressionNode::greater(TreeNode& other, int)
{
    return VName.compare(static_cast<CRegularExpressionNode&>(other).VName) > 0;
}

char* CRegularExpressionNode::toString(int)
{
    return nullptr;
}
