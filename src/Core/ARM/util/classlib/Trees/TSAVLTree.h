#ifndef TSAVLTREE_H
#define TSAVLTREE_H

#include "util/classlib/Trees/AVLTree.h"
#include "util/synchro/CzelMutex.h"

// AVLTree guarded by one mutex. Every operation, including the trim that an
// insertion starts, runs under it; the mutex is not recursive, so nothing
// called under it (records' own operations, walk visitors) may call the tree.
class TSAVLTree : public AVLTree
{
public:
    TSAVLTree() = default;
    explicit TSAVLTree(int selector) : AVLTree(selector) {}
    TSAVLTree(int selector, bool duplicatesAllowed) : AVLTree(selector, duplicatesAllowed) {}
    ~TSAVLTree() override = default;

protected:
    void lockTree() override { VMutex.Lock(); }
    void unlockTree() override { VMutex.Unlock(); }

private:
    CzelMutex VMutex;  // the tree's nodes; a leaf: never held while calling out
};

#endif
