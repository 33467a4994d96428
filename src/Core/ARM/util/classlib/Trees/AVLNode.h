#ifndef AVLNODE_H
#define AVLNODE_H

#include "util/classlib/Trees/MTreeNode.h"

#include <cstdint>

// One node of the balanced search tree; it holds one wrapper. Balance is
// kept by subtree height; skew() gives it as 0 (balanced), 1 (right deeper)
// or 2 (left deeper).
struct AVLNode
{
    explicit AVLNode(MTreeNode* value) : VValue(value) {}

    AVLNode* VLeft = nullptr;
    AVLNode* VRight = nullptr;
    MTreeNode* VValue;
    int32_t VHeight = 1;

    static int32_t height(const AVLNode* n) { return n != nullptr ? n->VHeight : 0; }
    int skew() const
    {
        const int32_t l = height(VLeft);
        const int32_t r = height(VRight);
        return l > r ? 2 : (r > l ? 1 : 0);
    }
};

#endif
