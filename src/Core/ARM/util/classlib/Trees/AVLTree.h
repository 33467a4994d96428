#ifndef AVLTREE_H
#define AVLTREE_H

#include "util/classlib/Trees/AVLNode.h"
#include "util/classlib/Trees/MTreeNode.h"
#include "util/classlib/Trees/TreeNode.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// Balanced tree of records, each also kept in a least-recently-used list,
// with a reference count and a deletion mark per record and an optional
// size bound enforced by trimming the least recently used records.
// Not thread-safe: TSAVLTree adds the lock.
class AVLTree
{
public:
    AVLTree();
    explicit AVLTree(int selector);
    AVLTree(int selector, bool duplicatesAllowed);
    virtual ~AVLTree();

    AVLTree(const AVLTree&) = delete;
    AVLTree& operator=(const AVLTree&) = delete;

    // Stores the record. False (record stays the caller's) when an equal key is
    // stored and duplicates are not allowed. With a negative maximum size
    // nothing is stored: the record is destroyed when the tree would own it.
    virtual bool addNode(TreeNode* record);
    // Removes and, by its flag, destroys the stored record equal to key; a
    // record with references is only marked (false) and leaves at its last
    // Release.
    virtual bool removeNode(TreeNode* key);
    // The stored record or null; a found record becomes the most recently used.
    virtual TreeNode* findNode(TreeNode* key);
    // Takes the stored record equal to key out and gives it to the caller,
    // whatever its deletion flag, when accept (run under the lock: it must
    // not call the tree) says so; null otherwise. A record with references
    // stays, and *referenced tells it.
    TreeNode* takeNode(TreeNode* key, const std::function<bool(TreeNode&)>& accept, bool* referenced);
    virtual bool isTreeEmpty();
    virtual TreeNode* getRoot();
    // The records of the left and right child of the node equal to key.
    virtual TreeNode* getSmaller(TreeNode* key);
    virtual TreeNode* getLarger(TreeNode* key);
    virtual void dumpTree();
    virtual void dumpSortedTree();
    virtual void dumpATree(bool sorted, int* a, int* b);
    virtual void initialize(int selector, bool duplicatesAllowed, long maximumSize, long removeCount);

    virtual void setMaxSize(long maximumSize);
    virtual long getMaxSize();
    virtual void setRemoveCount(long removeCount);
    virtual long getSize();
    virtual TreeNode* getLRUNode();
    virtual TreeNode* getMRUNode();
    virtual bool trimTreeByCount(long count, bool force);
    bool trimTreeByCount(long count) { return trimTreeByCount(count, false); }
    virtual bool trimTreeByAge(long age);

    virtual TreeNode* markForDeletion(TreeNode* key);
    virtual TreeNode* AddRef(TreeNode* key);
    // Null when this release removed the record (or it is absent).
    virtual TreeNode* Release(TreeNode* key);
    virtual int getRefCount(TreeNode* key);

    // Visits every stored record in ascending order in one locked pass; the
    // visitor must not call back into the tree. Callers copy the keys they
    // need and act on them afterwards by key.
    virtual void walkInOrder(const std::function<void(TreeNode&)>& visitor);

protected:
    // TSAVLTree takes its mutex here; every public operation brackets its work
    // with these and calls only the unlocked internals below.
    virtual void lockTree() {}
    virtual void unlockTree() {}

    class Guard
    {
    public:
        explicit Guard(AVLTree& t) : VTree(t) { VTree.lockTree(); }
        ~Guard() { VTree.unlockTree(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        AVLTree& VTree;
    };

private:
    MTreeNode* lookup(TreeNode* key, bool touch);
    AVLNode* findShape(TreeNode* key) const;
    bool removeKey(TreeNode* key);
    void removeWrapper(MTreeNode* w);
    void detachWrapper(MTreeNode* w);
    bool trim(long count, bool force, MTreeNode* keep);
    MTreeNode* findOrphan(TreeNode* key, bool byIdentity);
    void destroyOrphan(MTreeNode* w);
    void clear();

    void listAppend(MTreeNode* w);
    void listUnlink(MTreeNode* w);
    void listPushFront(MTreeNode* w);

    AVLNode* insert(AVLNode* n, MTreeNode* w, bool& accepted);
    AVLNode* remove(AVLNode* n, MTreeNode* w, bool& found);
    AVLNode* removeHere(AVLNode* n);
    AVLNode* detachMax(AVLNode* n, AVLNode*& max);
    static AVLNode* rebalance(AVLNode* n);
    static AVLNode* rotateLeft(AVLNode* n);
    static AVLNode* rotateRight(AVLNode* n);
    static void update(AVLNode* n);
    static void destroy(AVLNode* n);
    static void walk(AVLNode* n, const std::function<void(TreeNode&)>& visitor);

    AVLNode* VRoot = nullptr;
    int32_t VSelector = 0;
    bool VDuplicatesAllowed = true;
    int32_t VMaxSize = 0;
    int32_t VRemoveCount = 0;
    std::atomic<int32_t> VSize{0};
    MTreeNode* VLRU = nullptr;
    MTreeNode* VMRU = nullptr;
    // Records a forced trim took out while still referenced; each is destroyed
    // at its last Release (or with the tree).
    std::vector<MTreeNode*> VOrphans;
};

#endif
