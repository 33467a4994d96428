/*
 * Remembers the charset of registered applications, started applications and started transactions,
 * so that a later call carrying just an id or handle can find how its strings are encoded. The
 * three caches are separate, each with its own tree, locks and counter. Adding makes the tree when
 * needed, while getting and removing work only on a tree that exists and search it with a
 * temporary key node. The two handle caches store only charsets other than the default, so a miss
 * there is an ordinary answer; registered applications are stored whatever their charset.
 */
#include "librespmeter/core/CCharsetCache.h"

#include <atomic>
#include <mutex>

#include "librespmeter/core/CArmCharset.h"
#include "librespmeter/core/CHandleCharset.h"
#include "librespmeter/core/CRegisteredApp.h"
#include "librespmeter/core/ClientTrace.h"
#include "engine/model/TArmMessage.h"
#include "util/classlib/Trees/TSAVLTree.h"

namespace {

// Made on first add and kept for the life of the process, so that a call
// on another thread never meets a tree being destroyed at exit.
struct TCache {
    // Guards only the making of the tree; its nodes are guarded by VChangeMutex.
    std::mutex VMutex;
    // Adding then referencing, and releasing then removing, are each one
    // step: threads that share a handle must not free a node between them.
    std::mutex VChangeMutex;
    // Atomic because Get and the first test in GetOrCreate read it without a lock.
    std::atomic<TSAVLTree*> VTree{nullptr};
    // Set by the first failure to make the tree, so that repeated failures do not flood the trace.
    std::atomic<bool> VFailureTraced{false};
    // Records stored, changed under VChangeMutex: an empty cache is looked
    // at without a lock.
    std::atomic<long> VHeld{0};

    TSAVLTree* Get() const { return VTree.load(); }
    TSAVLTree* GetOrCreate()
    {
        TSAVLTree* tree = VTree.load();
        if (tree != nullptr) {
            return tree;
        }
        std::lock_guard<std::mutex> lock(VMutex);
        // Tested again under the lock, since another thread may have made the tree after the first
        // look. Without this, the second tree would replace the first and its nodes would be lost.
        if (VTree.load() == nullptr) {
            // Running out of memory leaves the pointer null instead of throwing. The callers then
            // skip the add, and the next add tries again.
            VTree.store(new (std::nothrow) TSAVLTree(0, false));
        }
        return VTree.load();
    }
};

TCache& RegisteredApps()
{
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static TCache* cache = new TCache;
    return *cache;
}

TCache& StartedApps()
{
    static TCache* cache = new TCache;
    return *cache;
}

TCache& StartedTransactions()
{
    static TCache* cache = new TCache;
    return *cache;
}

void PrintID(const arm_id_t& id, char* text)
{
    CArm4ID::printID(id, text);
}

// Adds the node (freed when an equal one is stored) and takes a reference
// on the stored one. Returns whether the node was new.
bool AddAndRef(TCache& cache, TSAVLTree* tree, TreeNode* node)
{
    std::lock_guard<std::mutex> change(cache.VChangeMutex);
    const bool added = tree->addNode(node);
    if (tree->AddRef(node) == nullptr) {
        wcDebugf("ERROR: AddRef returned NULL\n");
    }
    // Deleted only after AddRef, which uses this node to find the stored equal one. The caller
    // must not touch the node after this call, whether or not it was new.
    if (!added) {
        delete node;
    }
    // Published after the tree has changed; the release order pairs with the acquire loads in
    // ReleaseAndRemove and Lookup.
    cache.VHeld.store(tree->getSize(), std::memory_order_release);
    return added;
}

template <class Node>
bool ReleaseAndRemove(TCache& cache, TSAVLTree* tree, Node& key)
{
    if (cache.VHeld.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::lock_guard<std::mutex> change(cache.VChangeMutex);
    // Looked up first, so that Release and removeNode run only for a node that is present, and the
    // result tells the caller whether anything was removed.
    if (tree->findNode(&key) == nullptr) {
        return false;
    }
    tree->Release(&key);
    tree->removeNode(&key);
    cache.VHeld.store(tree->getSize(), std::memory_order_release);
    return true;
}

// On a miss charset is left as it was, so callers set their default before calling.
template <class Node>
bool Lookup(TCache& cache, TSAVLTree* tree, Node& key, long& charset)
{
    if (cache.VHeld.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::lock_guard<std::mutex> change(cache.VChangeMutex);
    // AddRef serves as the search and also holds the node while its charset is read. The reference
    // is given back under the same lock, so a lookup leaves the count as it found it.
    TreeNode* found = tree->AddRef(&key);
    if (found == nullptr) {
        return false;
    }
    // The cast is unchecked: Node must be the type stored in this cache, CRegisteredApp for
    // registered applications and CHandleCharset for the two handle caches.
    charset = static_cast<Node*>(found)->getCharset();
    tree->Release(&key);
    return true;
}

long Size(const TCache& cache)
{
    // -1 tells a tree that was never made from one that is empty, which gives 0.
    TSAVLTree* tree = cache.Get();
    return tree == nullptr ? -1 : tree->getSize();
}

}  // namespace

void CCharsetCache::addRegisteredApp(const arm_id_t& id, long charset)
{
    TSAVLTree* tree = RegisteredApps().GetOrCreate();
    if (tree == nullptr) {
        // exchange returns the earlier value, so of several threads failing together just one
        // writes the trace.
        if (!RegisteredApps().VFailureTraced.exchange(true)) {
            wcDebugf("librespmeter4:addRegisteredApp, FAILED to find/create VRegisteredApps\n");
        }
        return;
    }
    const bool added = AddAndRef(RegisteredApps(), tree, new CRegisteredApp(id, charset));
    if (wcDebugOn()) {
        char text[33];
        PrintID(id, text);
        if (added) {
            wcDebugf("librespmeter4:addRegisteredApp, Added node to VRegisteredApps for id[%s]\n", text);
        } else {
            wcDebugf("librespmeter4:addRegsiteredApp, FAILED to add node to VRegisteredApps for id[%s]\n", text);
        }
    }
}

void CCharsetCache::removeRegisteredApp(const arm_id_t& id)
{
    TSAVLTree* tree = RegisteredApps().Get();
    if (tree == nullptr) {
        wcDebugf("librespmeter4:removeRegisteredApp, ERROR VRegisteredApps is NULL!");
        return;
    }
    // The key serves the search by id only; its charset 0 is a filler and is not handed to anyone.
    CRegisteredApp key(id, 0);
    const bool removed = ReleaseAndRemove(RegisteredApps(), tree, key);
    if (wcDebugOn()) {
        char text[33];
        PrintID(id, text);
        wcDebugf(removed ? "Removed registered app for id[%s]\n" : "Failed to remove registered app for id[%s]\n",
                 text);
    }
}

long CCharsetCache::getRegisteredAppCharset(const arm_id_t& id)
{
    TSAVLTree* tree = RegisteredApps().Get();
    if (tree == nullptr) {
        wcDebugf("librespmeter4:getRegisteredAppCharset ERROR VRegisteredApps is NULL\n");
        return ARM_DEFAULT_CHARSET;
    }
    CRegisteredApp key(id, 0);
    // Stays in place when the id is not found, so the caller gets a usable charset even after the
    // error trace.
    long charset = ARM_DEFAULT_CHARSET;
    if (!Lookup(RegisteredApps(), tree, key, charset) && wcDebugOn()) {
        char text[33];
        PrintID(id, text);
        wcDebugf("librespmeter4:getRegisteredAppCharset ERROR Can't find charset for id[%s]\n", text);
    }
    return charset;
}

void CCharsetCache::addStartedApp(int64_t handle, long charset)
{
    if (charset == ARM_DEFAULT_CHARSET) {
        return;  // what a miss answers
    }
    TSAVLTree* tree = StartedApps().GetOrCreate();
    if (tree == nullptr) {
        if (!StartedApps().VFailureTraced.exchange(true)) {
            wcDebugf("librespmeter4:addStartedApp, FAILED to find/create VStartedApps\n");
        }
        return;
    }
    // An equal handle already stored makes this false: the new node is freed, and the charset
    // stored first remains.
    if (AddAndRef(StartedApps(), tree, new CHandleCharset(handle, charset))) {
        wcDebugf("librespmeter4:addStartedApp, Added node to VStartedApps for handle[%lld]\n",
                 static_cast<long long>(handle));
    } else {
        wcDebugf("librespmeter4:addStartedApp, FAILED to add node to VStartedApps for handle[%lld]\n",
                 static_cast<long long>(handle));
    }
}

void CCharsetCache::removeStartedApp(int64_t handle)
{
    TSAVLTree* tree = StartedApps().Get();
    if (tree == nullptr) {
        return;  // only handles of other charsets are stored
    }
    CHandleCharset key(handle, 0);
    if (ReleaseAndRemove(StartedApps(), tree, key)) {
        wcDebugf("librespmeter4:removeStartedApp, Removed started app handle[%lld] from our AVL tree\n",
                 static_cast<long long>(handle));
    }
}

long CCharsetCache::getStartedAppCharset(int64_t handle)
{
    TSAVLTree* tree = StartedApps().Get();
    if (tree == nullptr) {
        return ARM_DEFAULT_CHARSET;
    }
    CHandleCharset key(handle, 0);
    long charset = ARM_DEFAULT_CHARSET;
    // The result is ignored because a miss is normal here: it means the default charset, which is
    // already set.
    Lookup(StartedApps(), tree, key, charset);
    return charset;
}

void CCharsetCache::addStartedTrans(int64_t handle, long charset)
{
    // The not-measured handle is kept out here and skipped on removal, so it never takes up an
    // entry.
    if (handle == ARM4_NOT_MEASURED_HANDLE || charset == ARM_DEFAULT_CHARSET) {
        return;
    }
    TSAVLTree* tree = StartedTransactions().GetOrCreate();
    if (tree == nullptr) {
        if (!StartedTransactions().VFailureTraced.exchange(true)) {
            wcDebugf("librespmeter4:addStartedTrans, FAILED to find/create VStartedTransactions\n");
        }
        return;
    }
    if (AddAndRef(StartedTransactions(), tree, new CHandleCharset(handle, charset))) {
        wcDebugf("librespmeter4:addStartedTrans, Added node to VStartedTransactions for tran_handle[%lld]\n",
                 static_cast<long long>(handle));
    } else {
        wcDebugf("librespmeter4:addStartedTrans, ERROR, Failed to Added node to VStartedTransactions for "
                 "tran_handle[%lld]\n",
                 static_cast<long long>(handle));
    }
}

void CCharsetCache::removeStartedTransaction(int64_t handle)
{
    if (handle == ARM4_NOT_MEASURED_HANDLE) {
        return;
    }
    TSAVLTree* tree = StartedTransactions().Get();
    if (tree == nullptr) {
        return;  // only handles of other charsets are stored
    }
    CHandleCharset key(handle, 0);
    // Finding nothing is expected for transactions in the default charset, so the result is
    // dropped without a trace.
    ReleaseAndRemove(StartedTransactions(), tree, key);
}

// Needs no test for the not-measured handle: it is never stored, so it ends in the default like
// any other miss.
long CCharsetCache::getStartedTransactionCharset(int64_t handle)
{
    TSAVLTree* tree = StartedTransactions().Get();
    if (tree == nullptr) {
        return ARM_DEFAULT_CHARSET;
    }
    CHandleCharset key(handle, 0);
    long charset = ARM_DEFAULT_CHARSET;
    Lookup(StartedTransactions(), tree, key, charset);
    return charset;
}

void CCharsetCache::dumpTrees()
{
    if (!wcDebugOn()) {
        return;
    }
    const char* where = "dumpTrees";
    // The sizes are taken one after another, so while other threads add or remove they need not
    // describe the same moment.
    const long apps = Size(RegisteredApps());
    const long started = Size(StartedApps());
    const long trans = Size(StartedTransactions());
    if (apps < 0) {
        wcDebugf("%s, VRegisteredApps           NULL\n", where);
    } else {
        wcDebugf("%s, VRegisteredApps size     [%ld]\n", where, apps);
    }
    if (started < 0) {
        wcDebugf("%s, VStartedApps             NULL\n", where);
    } else {
        wcDebugf("%s, VStartedApps size        [%ld]\n", where, started);
    }
    if (trans < 0) {
        wcDebugf("%s, VStartedTransactions     NULL\n", where);
    } else {
        wcDebugf("%s, VStartedTransactions size[%ld]\n", where, trans);
    }
}

// Gives -1 until a first add has made the tree, and 0 once everything was removed again.
long CCharsetCache::RegisteredAppCount()
{
    return Size(RegisteredApps());
}

// Counts only applications started with a charset other than the default, so it can be lower than
// the number running, and it stays -1 while there has been none.
long CCharsetCache::StartedAppCount()
{
    return Size(StartedApps());
}

// Transactions in the default charset and not-measured ones are absent from this figure, as
// addStartedTrans does not store them.
long CCharsetCache::StartedTransactionCount()
{
    return Size(StartedTransactions());
}
