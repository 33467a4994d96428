/*
 * Stores records in a height-balanced search tree and threads the same wrappers on a
 * least-recently-used list, so that a size limit can push out those unused longest. Lookups by key
 * can move a wrapper to the recent end; addNode appends there and trims from the other end.
 * Reference counts delay destruction: a held record is marked and goes at its last Release, and a
 * forced trim parks it in VOrphans until then. The private helpers take no Guard; operations such
 * as addNode and Release take it before calling them.
 */
#include "util/classlib/Trees/AVLTree.h"

#include <algorithm>

namespace {

// Saturates instead of truncating: where long has 64 bits, 3000000000 becomes 2147483647.
// Truncated it would turn negative, and a negative maximum makes addNode store nothing.
int32_t clamp32(long v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

AVLTree::AVLTree()
{
    initialize(0, true, 0, 0);
}

AVLTree::AVLTree(int selector)
{
    initialize(selector, true, 0, 0);
}

AVLTree::AVLTree(int selector, bool duplicatesAllowed)
{
    initialize(selector, duplicatesAllowed, 0, 0);
}

AVLTree::~AVLTree()
{
    clear();
}

// Wrappers are deleted whatever their reference count, orphans included, so pointers handed out
// earlier must not be used or released afterwards.
void AVLTree::clear()
{
    destroy(VRoot);
    VRoot = nullptr;
    VLRU = nullptr;
    VMRU = nullptr;
    VSize = 0;
    for (MTreeNode* w : VOrphans)
        delete w;
    VOrphans.clear();
}

void AVLTree::initialize(int selector, bool duplicatesAllowed, long maximumSize, long removeCount)
{
    Guard g(*this);
    VSelector = selector;
    VDuplicatesAllowed = duplicatesAllowed;
    VMaxSize = clamp32(maximumSize);
    VRemoveCount = clamp32(removeCount);
    // Records already stored belong to the tree: free them rather than
    // forgetting them.
    clear();
}

// ---- least-recently-used list ---------------------------------------------

void AVLTree::listAppend(MTreeNode* w)
{
    // VMRU is the recent end and VLRU the old end; both are null when the list is empty. The
    // wrapper must not be linked already.
    w->VPrevious = VMRU;
    w->VNext = nullptr;
    if (VMRU != nullptr)
        VMRU->VNext = w;
    else
        VLRU = w;
    VMRU = w;
}

void AVLTree::listUnlink(MTreeNode* w)
{
    if (w->VPrevious != nullptr)
        w->VPrevious->VNext = w->VNext;
    else
        VLRU = w->VNext;
    if (w->VNext != nullptr)
        w->VNext->VPrevious = w->VPrevious;
    else
        VMRU = w->VPrevious;
    // Cleared so that an unlinked wrapper keeps no pointers to neighbours that may be deleted
    // before it.
    w->VPrevious = nullptr;
    w->VNext = nullptr;
}

void AVLTree::listPushFront(MTreeNode* w)
{
    w->VPrevious = nullptr;
    w->VNext = VLRU;
    if (VLRU != nullptr)
        VLRU->VPrevious = w;
    else
        VMRU = w;
    VLRU = w;
}

// ---- balanced tree ----------------------------------------------------------

void AVLTree::update(AVLNode* n)
{
    n->VHeight = 1 + std::max(AVLNode::height(n->VLeft), AVLNode::height(n->VRight));
}

// Returns the new top of the subtree, which the caller must store in place of n.
AVLNode* AVLTree::rotateLeft(AVLNode* n)
{
    AVLNode* r = n->VRight;
    if (r == nullptr)
        return n;
    n->VRight = r->VLeft;
    r->VLeft = n;
    // The order matters: n is now a child of r, so its height must be right before r's is
    // computed.
    update(n);
    update(r);
    return r;
}

AVLNode* AVLTree::rotateRight(AVLNode* n)
{
    AVLNode* l = n->VLeft;
    if (l == nullptr)
        return n;
    n->VLeft = l->VRight;
    l->VRight = n;
    update(n);
    update(l);
    return l;
}

// Expects both subtrees to be balanced already and their heights to differ by at most 2, as after
// one insertion or removal below. Returns the subtree's new top.
AVLNode* AVLTree::rebalance(AVLNode* n)
{
    update(n);
    const int32_t diff = AVLNode::height(n->VLeft) - AVLNode::height(n->VRight);
    if (diff > 1) {
        // When the inner grandchild is the deeper one, a single rotation would only move the
        // imbalance across. For keys added as 3, 1, 2, node 1 is first rotated left to put 2 above
        // it, then 3 is rotated right, leaving 2 on top of 1 and 3.
        if (AVLNode::height(n->VLeft->VLeft) < AVLNode::height(n->VLeft->VRight))
            n->VLeft = rotateLeft(n->VLeft);
        return rotateRight(n);
    }
    if (diff < -1) {
        if (AVLNode::height(n->VRight->VRight) < AVLNode::height(n->VRight->VLeft))
            n->VRight = rotateRight(n->VRight);
        return rotateLeft(n);
    }
    return n;
}

// Descends right only for a strictly greater key, so duplicates, where allowed, go left. Heights
// are repaired on the way back up, and a refused record changes nothing.
AVLNode* AVLTree::insert(AVLNode* n, MTreeNode* w, bool& accepted)
{
    if (n == nullptr) {
        accepted = true;
        return new AVLNode(w);
    }
    TreeNode& rec = *w->getTreeNode();
    TreeNode& stored = *n->VValue->getTreeNode();
    if (rec.greater(stored, VSelector)) {
        n->VRight = insert(n->VRight, w, accepted);
    } else if (!VDuplicatesAllowed && rec.equals(stored, VSelector)) {
        accepted = false;
        return n;
    } else {
        n->VLeft = insert(n->VLeft, w, accepted);
    }
    return accepted ? rebalance(n) : n;
}

// Unhooks the rightmost node of the subtree into max without deleting it, rebalancing each node
// passed on the way back.
AVLNode* AVLTree::detachMax(AVLNode* n, AVLNode*& max)
{
    if (n->VRight == nullptr) {
        max = n;
        return n->VLeft;
    }
    n->VRight = detachMax(n->VRight, max);
    return rebalance(n);
}

AVLNode* AVLTree::removeHere(AVLNode* n)
{
    if (n->VLeft != nullptr && n->VRight != nullptr) {
        // Two children: the in-order predecessor takes this node's place.
        AVLNode* pred = nullptr;
        n->VLeft = detachMax(n->VLeft, pred);
        // Only the wrapper pointer moves between nodes, so list links and wrapper pointers held
        // elsewhere stay valid. The wrapper that was here is not deleted; that is left to the
        // caller of remove.
        n->VValue = pred->VValue;
        delete pred;
        return rebalance(n);
    }
    AVLNode* child = n->VLeft != nullptr ? n->VLeft : n->VRight;
    delete n;
    return child;
}

// Removes the node holding exactly this wrapper. Equal keys may sit on both
// sides of a node once rotations have moved them, so both are searched.
AVLNode* AVLTree::remove(AVLNode* n, MTreeNode* w, bool& found)
{
    if (n == nullptr)
        return nullptr;
    if (n->VValue == w) {
        found = true;
        return removeHere(n);
    }
    // The descent compares records, so the wrapper must still have its record, with the key it was
    // stored under.
    TreeNode& rec = *w->getTreeNode();
    TreeNode& stored = *n->VValue->getTreeNode();
    if (rec.greater(stored, VSelector)) {
        n->VRight = remove(n->VRight, w, found);
    } else {
        n->VLeft = remove(n->VLeft, w, found);
        if (!found && stored.equals(rec, VSelector))
            n->VRight = remove(n->VRight, w, found);
    }
    return found ? rebalance(n) : n;
}

void AVLTree::destroy(AVLNode* n)
{
    // Iterative so that destroying a large tree needs no deep stack.
    std::vector<AVLNode*> todo;
    if (n != nullptr)
        todo.push_back(n);
    while (!todo.empty()) {
        AVLNode* cur = todo.back();
        todo.pop_back();
        if (cur->VLeft != nullptr)
            todo.push_back(cur->VLeft);
        if (cur->VRight != nullptr)
            todo.push_back(cur->VRight);
        delete cur->VValue;
        delete cur;
    }
}

// Visits in key order with an explicit stack of nodes. The visitor must not add or remove records,
// because the stack and the current node are used again after it returns.
void AVLTree::walk(AVLNode* n, const std::function<void(TreeNode&)>& visitor)
{
    std::vector<AVLNode*> stack;
    while (n != nullptr || !stack.empty()) {
        while (n != nullptr) {
            stack.push_back(n);
            n = n->VLeft;
        }
        n = stack.back();
        stack.pop_back();
        visitor(*n->VValue->getTreeNode());
        n = n->VRight;
    }
}

// ---- lookups ------------------------------------------------------------------

AVLNode* AVLTree::findShape(TreeNode* key) const
{
    if (key == nullptr)
        return nullptr;
    AVLNode* n = VRoot;
    while (n != nullptr) {
        TreeNode& stored = *n->VValue->getTreeNode();
        // With duplicates, the equal record nearest the root on the search path is taken, so
        // operations by key act on that one.
        if (stored.equals(*key, VSelector))
            return n;
        n = key->greater(stored, VSelector) ? n->VRight : n->VLeft;
    }
    return nullptr;
}

MTreeNode* AVLTree::lookup(TreeNode* key, bool touch)
{
    AVLNode* n = findShape(key);
    if (n == nullptr)
        return nullptr;
    MTreeNode* w = n->VValue;
    if (touch && w != VMRU) {
        listUnlink(w);
        listAppend(w);
    }
    return w;
}

MTreeNode* AVLTree::findOrphan(TreeNode* key, bool byIdentity)
{
    for (MTreeNode* w : VOrphans) {
        TreeNode* rec = w->getTreeNode();
        // By identity only the pointers are compared, so key itself is not read.
        if (byIdentity ? rec == key : (rec != nullptr && rec->equals(*key, VSelector)))
            return w;
    }
    return nullptr;
}

void AVLTree::destroyOrphan(MTreeNode* w)
{
    VOrphans.erase(std::find(VOrphans.begin(), VOrphans.end(), w));
    delete w;
}

// ---- removal and trimming -----------------------------------------------------

// Takes the wrapper out of the list and the tree; the caller owns it after.
void AVLTree::detachWrapper(MTreeNode* w)
{
    listUnlink(w);
    // The record is notified while still in the tree. Its key must survive this call, since remove
    // finds the node by comparing keys.
    w->getTreeNode()->removingFromTree();
    bool found = false;
    VRoot = remove(VRoot, w, found);
    --VSize;
}

void AVLTree::removeWrapper(MTreeNode* w)
{
    detachWrapper(w);
    delete w;
}

bool AVLTree::removeKey(TreeNode* key)
{
    MTreeNode* w = lookup(key, true);
    if (w == nullptr)
        return false;
    // A held record stays findable. The mark makes its last Release remove it, and false tells the
    // caller that it has not gone yet.
    if (w->getRefCount() != 0) {
        w->markForDeletion();
        return false;
    }
    removeWrapper(w);
    return true;
}

// keep: the record an insertion just stored. Its caller still holds it, so
// the trim that insertion starts passes over it.
bool AVLTree::trim(long count, bool force, MTreeNode* keep)
{
    if (count <= 0)
        return true;
    // Each pass handles up to count records from the old end. Without force, held ones are marked
    // and moved to the recent end. If no more than half of count went, the next pass halves count
    // and forces. With count 4 and two records held, two go; 2 is not more than 4 / 2, so a second
    // pass takes 2 by force. The result speaks for the last pass only.
    for (;;) {
        bool allSucceeded = true;
        bool keepPassed = false;
        long removed = 0;
        for (long i = 0; i < count && VLRU != nullptr; ++i) {
            MTreeNode* w = VLRU;
            if (w == keep) {
                listUnlink(w);
                listAppend(w);
                // Passing over it the first time costs no turn.
                if (!keepPassed)
                    --i;
                keepPassed = true;
            } else if (w->getRefCount() == 0) {
                removeWrapper(w);
                ++removed;
            } else if (force) {
                // Still held by pointer: out of the tree now, destroyed at its
                // last Release.
                detachWrapper(w);
                w->markForDeletion();
                VOrphans.push_back(w);
                ++removed;
            } else {
                listUnlink(w);
                listAppend(w);
                w->markForDeletion();
                allSucceeded = false;
            }
        }
        // The last condition ends the loop when keep is the only record left, which no pass can
        // remove.
        if (removed > count / 2 || VLRU == nullptr || (force && removed == 0))
            return allSucceeded;
        // Doubled before the halving so that count stays 1 and does not drop to 0.
        if (count == 1)
            count = 2;
        count /= 2;
        force = true;
    }
}

// ---- public operations ------------------------------------------------------

bool AVLTree::addNode(TreeNode* record)
{
    if (record == nullptr)
        return false;
    Guard g(*this);
    // A negative maximum switches storage off: the record is disposed of if it belongs to the
    // tree, and the call still reports success.
    if (VMaxSize < 0) {
        if (record->getDeleteOnRemoval())
            delete record;
        return true;
    }
    auto* w = new MTreeNode(record);
    record->addingToTree();
    bool accepted = false;
    VRoot = insert(VRoot, w, accepted);
    if (!accepted) {
        record->removingFromTree();
        const bool own = record->getDeleteOnRemoval();
        // The flag is off only while the wrapper is deleted, so a refused record stays with the
        // caller, who gets it back with its own setting.
        record->setDeleteOnRemoval(false);
        delete w;
        record->setDeleteOnRemoval(own);
        return false;
    }
    ++VSize;
    listAppend(w);
    // Zero means no limit. With a maximum of 100 and a remove count of 10, the hundredth record
    // starts a trim that leaves 90 if none of the oldest are held. A remove count of 0 trims
    // nothing.
    if (VMaxSize != 0 && VSize >= VMaxSize)
        trim(VRemoveCount, false, w);
    return true;
}

bool AVLTree::removeNode(TreeNode* key)
{
    Guard g(*this);
    return removeKey(key);
}

TreeNode* AVLTree::takeNode(TreeNode* key, const std::function<bool(TreeNode&)>& accept, bool* referenced)
{
    Guard g(*this);
    if (referenced != nullptr)
        *referenced = false;
    // Looked up without touching, so a refused take leaves the usage order as it was.
    MTreeNode* w = lookup(key, false);
    if (w == nullptr || !accept(*w->getTreeNode()))
        return nullptr;
    if (w->getRefCount() != 0) {
        if (referenced != nullptr)
            *referenced = true;
        return nullptr;
    }
    TreeNode* record = w->getTreeNode();
    detachWrapper(w);
    // Emptied before deletion so that the record outlives its wrapper and passes to the caller.
    w->clearTreeNode();
    delete w;
    return record;
}

// Counts as a use but adds no reference: a later trim or removal may destroy the record, so a
// caller that keeps the pointer should use AddRef.
TreeNode* AVLTree::findNode(TreeNode* key)
{
    Guard g(*this);
    MTreeNode* w = lookup(key, true);
    return w != nullptr ? w->getTreeNode() : nullptr;
}

bool AVLTree::isTreeEmpty()
{
    // Read without the Guard, so the answer may be out of date at once; orphans are not counted.
    return VSize.load() == 0;
}

TreeNode* AVLTree::getRoot()
{
    Guard g(*this);
    return VRoot != nullptr ? VRoot->VValue->getTreeNode() : nullptr;
}

TreeNode* AVLTree::getSmaller(TreeNode* key)
{
    Guard g(*this);
    // Gives the left child in the tree's present shape, not the next smaller key in order, and
    // rotations can change it.
    AVLNode* n = findShape(key);
    return n != nullptr && n->VLeft != nullptr ? n->VLeft->VValue->getTreeNode() : nullptr;
}

TreeNode* AVLTree::getLarger(TreeNode* key)
{
    Guard g(*this);
    AVLNode* n = findShape(key);
    return n != nullptr && n->VRight != nullptr ? n->VRight->VValue->getTreeNode() : nullptr;
}

void AVLTree::dumpTree()
{
    dumpATree(false, nullptr, nullptr);
}

void AVLTree::dumpSortedTree()
{
    dumpATree(true, nullptr, nullptr);
}

void AVLTree::dumpATree(bool, int*, int*)
{
    Guard g(*this);
}

void AVLTree::setMaxSize(long maximumSize)
{
    Guard g(*this);
    // Does not trim by itself; a lowered limit takes effect at the next addNode.
    VMaxSize = clamp32(maximumSize);
}

long AVLTree::getMaxSize()
{
    Guard g(*this);
    return VMaxSize;
}

void AVLTree::setRemoveCount(long removeCount)
{
    Guard g(*this);
    VRemoveCount = clamp32(removeCount);
}

long AVLTree::getSize()
{
    return VSize.load();
}

TreeNode* AVLTree::getLRUNode()
{
    Guard g(*this);
    return VLRU != nullptr ? VLRU->getTreeNode() : nullptr;
}

TreeNode* AVLTree::getMRUNode()
{
    Guard g(*this);
    return VMRU != nullptr ? VMRU->getTreeNode() : nullptr;
}

bool AVLTree::trimTreeByCount(long count, bool force)
{
    Guard g(*this);
    return trim(count, force, nullptr);
}

bool AVLTree::trimTreeByAge(long)
{
    return false;
}

TreeNode* AVLTree::markForDeletion(TreeNode* key)
{
    Guard g(*this);
    MTreeNode* w = lookup(key, true);
    if (w == nullptr)
        return nullptr;
    // The lookup has just moved the record to the recent end, so it is put at the old end here,
    // where the next trim meets it first. An unheld record is not destroyed by this call.
    if (w != VLRU) {
        listUnlink(w);
        listPushFront(w);
    }
    // Marked also when it is the only record, so its last Release removes it.
    w->markForDeletion();
    return w->getTreeNode();
}

TreeNode* AVLTree::AddRef(TreeNode* key)
{
    Guard g(*this);
    MTreeNode* w = lookup(key, true);
    if (w == nullptr)
        return nullptr;
    w->AddRef();
    return w->getTreeNode();
}

TreeNode* AVLTree::Release(TreeNode* key)
{
    if (key == nullptr)
        return nullptr;
    Guard g(*this);
    // A holder of a record that a forced trim took out releases it by pointer.
    MTreeNode* orphan = findOrphan(key, true);
    // Orphans are tried by pointer first, because the tree may since have stored another record
    // with an equal key, and that one's count must not drop. An equal orphan is the last resort,
    // for callers that release with a separate key.
    MTreeNode* w = orphan != nullptr ? orphan : lookup(key, true);
    if (w == nullptr)
        w = orphan = findOrphan(key, false);
    if (w == nullptr)
        return nullptr;
    w->Release();
    if (orphan != nullptr) {
        if (w->getRefCount() >= 1)
            return w->getTreeNode();
        destroyOrphan(w);
        return nullptr;
    }
    if (w->IsMarkedForDeletion() && w->getRefCount() < 1) {
        w->setRefCount(0);
        removeWrapper(w);
        return nullptr;
    }
    // A non-null result means the record still exists; reaching zero references without a mark
    // leaves it stored.
    return w->getTreeNode();
}

int AVLTree::getRefCount(TreeNode* key)
{
    Guard g(*this);
    // Asking for the count also marks the record as recently used; -1 means that the tree has no
    // such key, even if an orphan does.
    MTreeNode* w = lookup(key, true);
    return w != nullptr ? w->getRefCount() : -1;
}

void AVLTree::walkInOrder(const std::function<void(TreeNode&)>& visitor)
{
    Guard g(*this);
    walk(VRoot, visitor);
}
