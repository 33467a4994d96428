#include "util/classlib/Trees/TSAVLTree.h"
#include "tests/Core/ARM/util/classlib/Trees/TreeTestRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

// Several threads add, find, pin, release, remove, trim and walk one shared
// bounded tree. Run under the sanitizers, a record freed while pinned or a
// list or tree corrupted by a race shows up as an error here.
TEST(TSAVLTreeTest, ConcurrentStress)
{
    Journal j;
    {
        TSAVLTree tree(0, false);
        tree.setMaxSize(64);
        tree.setRemoveCount(5);
        std::atomic<long> walks{0};
        std::vector<std::thread> threads;
        for (unsigned id = 0; id < 6; ++id) {
            threads.emplace_back([&, id] {
                std::mt19937 rng(id + 100);
                std::vector<Rec*> pinned;
                for (int i = 0; i < 6000; ++i) {
                    const int k = static_cast<int>(rng() % 200);
                    Rec probe = key(k);
                    switch (rng() % 8) {
                    case 0:
                    case 1: {
                        auto* r = new Rec(k, &j);
                        if (!tree.addNode(r))
                            delete r;
                        break;
                    }
                    case 2:
                        tree.findNode(&probe);
                        break;
                    case 3:
                        if (auto* r = static_cast<Rec*>(tree.AddRef(&probe)))
                            pinned.push_back(r);
                        break;
                    case 4:
                        if (!pinned.empty()) {
                            Rec* r = pinned.back();
                            pinned.pop_back();
                            // The record must still be whole while pinned.
                            r->VSerial += r->VKey;
                            tree.Release(r);
                        }
                        break;
                    case 5:
                        tree.removeNode(&probe);
                        break;
                    case 6:
                        tree.trimTreeByCount(1 + static_cast<long>(rng() % 4), rng() % 3 == 0);
                        break;
                    default: {
                        // Keys are collected under the lock and used after it.
                        std::vector<int> keys;
                        tree.walkInOrder([&](TreeNode& n) { keys.push_back(static_cast<Rec&>(n).VKey); });
                        for (size_t x = 1; x < keys.size(); ++x)
                            EXPECT_LT(keys[x - 1], keys[x]);
                        for (int kk : keys) {
                            Rec p = key(kk);
                            tree.getRefCount(&p);
                        }
                        ++walks;
                        break;
                    }
                    }
                    EXPECT_LE(tree.getSize(), 64);
                }
                for (Rec* r : pinned)
                    tree.Release(r);
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_GT(walks.load(), 0);
        long counted = 0;
        tree.walkInOrder([&](TreeNode&) { ++counted; });
        EXPECT_EQ(counted, tree.getSize());
        EXPECT_LT(tree.getSize(), 64);
        // Nothing is pinned any more: one forced trim empties the tree and
        // leaves only records it never owned.
        tree.trimTreeByCount(1000, true);
        EXPECT_TRUE(tree.isTreeEmpty());
        EXPECT_TRUE(j.alive.empty());
    }
    EXPECT_TRUE(j.alive.empty());
}
