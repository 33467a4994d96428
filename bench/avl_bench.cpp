// Costs of the registry trees: insertion, lookup, bounded insertion with
// trimming, and the locked tree under contention.
#include "util/classlib/Trees/AVLTree.h"
#include "util/classlib/Trees/TSAVLTree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Tree node ordered by VKey alone; the int argument of the comparisons is ignored. The casts are
// unchecked, so a tree holding a Key must hold nothing else. VOwned stays true for nodes made with
// new and is false for probes on the stack, which must not be deleted.
class Key : public TreeNode
{
public:
    explicit Key(long k, bool owned = true) : VKey(k), VOwned(owned) {}
    bool equals(TreeNode& o, int) override { return VKey == static_cast<Key&>(o).VKey; }
    bool greater(TreeNode& o, int) override { return VKey > static_cast<Key&>(o).VKey; }
    char* toString(int) override { return nullptr; }
    bool getDeleteOnRemoval() override { return VOwned; }
    void setDeleteOnRemoval(bool f) override { VOwned = f; }
    long VKey;
    bool VOwned;
};

std::vector<long> shuffled(long n)
{
    std::vector<long> keys(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        keys[static_cast<size_t>(i)] = i;
    // The fixed seed gives every run the same permutation of 0 to n-1, so runs insert in the same
    // order.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    return keys;
}

void BM_Insert(benchmark::State& state)
{
    const std::vector<long> keys = shuffled(state.range(0));
    for (auto _ : state) {
        // Built and destroyed inside the timed loop, so the figure includes allocating the nodes
        // and tearing down the tree.
        AVLTree tree(0, false);
        for (long k : keys)
            tree.addNode(new Key(k));
        benchmark::DoNotOptimize(tree.getSize());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Insert)->Arg(1000)->Arg(100000);

void BM_Find(benchmark::State& state)
{
    const std::vector<long> keys = shuffled(state.range(0));
    AVLTree tree(0, false);
    for (long k : keys)
        tree.addNode(new Key(k));
    size_t i = 0;
    for (auto _ : state) {
        // The index wraps, so with 1000 keys the 1001st lookup probes keys[0] again; every probe
        // matches a stored key.
        Key probe(keys[i++ % keys.size()], false);
        benchmark::DoNotOptimize(tree.findNode(&probe));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Find)->Arg(1000)->Arg(100000);

// A full cache: every insertion past the bound trims the oldest records.
void BM_BoundedInsert(benchmark::State& state)
{
    AVLTree tree(0, false);
    tree.setMaxSize(100000);
    tree.setRemoveCount(state.range(0));
    long next = 0;
    // Filled before timing starts; the first timed key is 100000, and keys keep ascending without
    // duplicates.
    for (; next < 100000; ++next)
        tree.addNode(new Key(next));
    for (auto _ : state)
        tree.addNode(new Key(next++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoundedInsert)->Arg(1)->Arg(100);

void BM_LockedFindContended(benchmark::State& state)
{
    // Shared by the benchmark's threads. Thread 0 fills it before its loop, and the library holds
    // all threads at the loop's start until each arrives, so none reads it while null.
    static TSAVLTree* tree = nullptr;
    if (state.thread_index() == 0) {
        tree = new TSAVLTree(0, false);
        for (long k = 0; k < 10000; ++k)
            tree->addNode(new Key(k));
    }
    std::mt19937 rng(static_cast<unsigned>(state.thread_index()));
    for (auto _ : state) {
        Key probe(static_cast<long>(rng() % 10000), false);
        benchmark::DoNotOptimize(tree->findNode(&probe));
    }
    // The loop's end is a barrier too, so no thread is still searching when the tree goes.
    if (state.thread_index() == 0) {
        delete tree;
        tree = nullptr;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockedFindContended)->Threads(1)->Threads(4);

} // namespace

BENCHMARK_MAIN();
