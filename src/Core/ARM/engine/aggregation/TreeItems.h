// The items of a tree, collected under its lock, for a walk that calls out
// or changes the tree (ENGINE-NOTES: collect, then act).
#ifndef TREE_ITEMS_H
#define TREE_ITEMS_H

#include <vector>

#include "util/classlib/Trees/AVLTree.h"

template <typename T>
std::vector<T*> TreeItems(AVLTree* tree) {
    std::vector<T*> items;
    if (tree != nullptr) tree->walkInOrder([&items](TreeNode& n) { items.push_back(static_cast<T*>(&n)); });
    return items;
}

#endif
