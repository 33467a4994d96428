/*
 * Supplies the record type that the tree tests store, with a Journal in which records log, under
 * its lock, that they were created, told they left the tree, or destroyed. Tests read these lists
 * to tell removal from deletion. Records keep a plain pointer to the Journal, so it must outlive
 * them.
 */
#ifndef TREETESTRECORD_H
#define TREETESTRECORD_H

#include "util/classlib/Trees/TreeNode.h"

#include <mutex>
#include <set>
#include <vector>

// What the records of one test saw: which are alive and in which order the
// tree told them they left it.
struct Journal
{
    std::mutex lock;
    std::set<const void*> alive;
    std::vector<int> removed;
    std::vector<int> destroyed;
};

class Rec : public TreeNode
{
public:
    Rec(int key, Journal* journal, bool owned = true) : VKey(key), VOwned(owned), VJournal(journal)
    {
        if (VJournal != nullptr) {
            std::lock_guard<std::mutex> g(VJournal->lock);
            VJournal->alive.insert(this);
        }
    }
    ~Rec() override
    {
        if (VJournal != nullptr) {
            std::lock_guard<std::mutex> g(VJournal->lock);
            VJournal->alive.erase(this);
            VJournal->destroyed.push_back(VKey);
        }
    }
    bool equals(TreeNode& other, int) override { return VKey == static_cast<Rec&>(other).VKey; }
    bool greater(TreeNode& other, int) override { return VKey > static_cast<Rec&>(other).VKey; }
    char* toString(int) override { return nullptr; }
    bool getDeleteOnRemoval() override { return VOwned; }
    void setDeleteOnRemoval(bool flag) override { VOwned = flag; }
    void removingFromTree() override
    {
        if (VJournal != nullptr) {
            std::lock_guard<std::mutex> g(VJournal->lock);
            VJournal->removed.push_back(VKey);
        }
    }

    int VKey;
    bool VOwned;
    int VSerial = 0;

private:
    Journal* VJournal;
};

// A key-only lookup object.
inline Rec key(int k)
{
    // With no journal and the delete flag off, a probe leaves no trace in a test's lists and does
    // not ask a tree to delete it.
    return Rec(k, nullptr, false);
}

#endif
