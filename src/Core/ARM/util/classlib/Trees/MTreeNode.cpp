/*
 * Lets a tree's wrapper node stand in for the record it holds: comparison, text and the removal
 * flag are forwarded to the record, and a wrapper without one answers false or null.
 */
#include "util/classlib/Trees/MTreeNode.h"

MTreeNode::~MTreeNode()
{
    // The record's own flag decides whether it dies with its wrapper; calling clearTreeNode first
    // keeps it alive.
    if (VRecord != nullptr && VRecord->getDeleteOnRemoval())
        delete VRecord;
    VRecord = nullptr;
    VPrevious = nullptr;
    VNext = nullptr;
}

bool MTreeNode::equals(TreeNode& other, int selector)
{
    // The cast is unchecked, so other must itself be an MTreeNode.
    TreeNode* theirs = static_cast<MTreeNode&>(other).VRecord;
    if (VRecord == nullptr || theirs == nullptr)
        return false;
    return VRecord->equals(*theirs, selector);
}

bool MTreeNode::greater(TreeNode& other, int selector)
{
    TreeNode* theirs = static_cast<MTreeNode&>(other).VRecord;
    if (VRecord == nullptr || theirs == nullptr)
        return false;
    return VRecord->greater(*theirs, selector);
}

char* MTreeNode::toString(int level)
{
    return VRecord != nullptr ? VRecord->toString(level) : nullptr;
}

bool MTreeNode::getDeleteOnRemoval()
{
    return VRecord != nullptr && VRecord->getDeleteOnRemoval();
}

void MTreeNode::setDeleteOnRemoval(bool flag)
{
    if (VRecord != nullptr)
        VRecord->setDeleteOnRemoval(flag);
}
