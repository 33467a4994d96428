/*
 * Exercises AVLTree and TSAVLTree from the outside: the tests fill a tree with Rec records tied to
 * a Journal, call the tree, then compare size, key order and least-recently-used order with what
 * the Journal saw. A record goes from new through addNode into the tree and leaves by removal,
 * trim, take or last Release, with departure and destruction noted separately. expectSound, built
 * on checkShape and walked, checks order, balance and size together. The Journal has to be
 * declared before the tree, because the tree's destructor deletes records that still write to it.
 */
#include "util/classlib/Trees/AVLTree.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "tests/Core/ARM/util/classlib/Trees/TreeTestRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <climits>
#include <list>
#include <map>
#include <random>
#include <string>

namespace {

// Null maps to INT_MIN so that "no node" can be compared like a key. The tests use keys from 0 up,
// so the two cannot be confused.
int keyOf(TreeNode* n)
{
    return n != nullptr ? static_cast<Rec*>(n)->VKey : INT_MIN;
}

// Checks order and balance through the tree's own shape accessors (unique
// keys only); returns the depth and fills the in-order keys.
int checkShape(AVLTree& t, TreeNode* n, std::vector<int>& inorder)
{
    if (n == nullptr)
        return 0;
    // The tree is asked by key, not by node, so a probe stands in for n. With two equal keys the
    // lookup would keep meeting the upper one and this recursion would not end, hence the
    // unique-key condition.
    Rec k = key(keyOf(n));
    TreeNode* l = t.getSmaller(&k);
    TreeNode* r = t.getLarger(&k);
    if (l != nullptr) {
        // Only direct children are compared here. A key misplaced deeper down shows when
        // expectSound compares the in-order list with the sorted one.
        EXPECT_LT(keyOf(l), keyOf(n));
    }
    if (r != nullptr) {
        EXPECT_GT(keyOf(r), keyOf(n));
    }
    const int dl = checkShape(t, l, inorder);
    inorder.push_back(keyOf(n));
    const int dr = checkShape(t, r, inorder);
    EXPECT_LE(std::abs(dl - dr), 1) << "unbalanced at " << keyOf(n);
    // An empty subtree counts 0 and a leaf 1, so a node with one leaf child compares 1 with 0,
    // which passes, and returns 2.
    return 1 + std::max(dl, dr);
}

std::vector<int> walked(AVLTree& t)
{
    std::vector<int> keys;
    t.walkInOrder([&](TreeNode& n) { keys.push_back(static_cast<Rec&>(n).VKey); });
    return keys;
}

// Needs the expected keys ascending and without duplicates. The content is read twice, by key
// lookups and by walkInOrder, and both must agree. For 7 keys the depth limit is 2 + int(1.45 *
// log2(9)) = 2 + 4 = 6.
void expectSound(AVLTree& t, const std::vector<int>& expectedSorted)
{
    std::vector<int> inorder;
    const int depth = checkShape(t, t.getRoot(), inorder);
    EXPECT_EQ(inorder, expectedSorted);
    EXPECT_EQ(walked(t), expectedSorted);
    EXPECT_EQ(t.getSize(), static_cast<long>(expectedSorted.size()));
    EXPECT_EQ(t.isTreeEmpty(), expectedSorted.empty());
    // An AVL tree of n nodes is at most about 1.44 log2(n + 2) deep.
    EXPECT_LE(depth, 2 + static_cast<int>(1.45 * std::log2(expectedSorted.size() + 2)));
}

} // namespace

TEST(AVLTreeTest, SizeBoundTrimsOnTheInsertionThatReachesIt)
{
    Journal j;
    AVLTree t(0, false);
    t.setMaxSize(3);
    t.setRemoveCount(2);
    EXPECT_TRUE(t.addNode(new Rec(1, &j)));
    EXPECT_TRUE(t.addNode(new Rec(2, &j)));
    EXPECT_TRUE(t.addNode(new Rec(3, &j)));
    // The third insertion brings the size to the maximum of 3, and the two least recently used
    // records, 1 and 2, go before addNode returns.
    EXPECT_EQ(t.getSize(), 1);
    EXPECT_EQ(keyOf(t.getLRUNode()), 3);
    // Leaving the tree and being deleted are separate events, so both lists are checked; a trimmed
    // record that the tree owns goes through both.
    EXPECT_EQ(j.removed, (std::vector<int>{1, 2}));
    EXPECT_EQ(j.destroyed, (std::vector<int>{1, 2}));
}

// The caller of addNode still holds the record it just added: the trim the
// insertion starts never takes that one, whatever the remove count.
TEST(AVLTreeTest, InsertionTrimSparesTheNewRecord)
{
    struct Case {
        long maxSize;
        long removeCount;
        int adds;
        std::vector<int> left;
    };
    // With 2/5, each insertion from the second on reaches the bound and the count of 5 is cut to
    // size minus one, so only key 5 is left. With 4/1, key 4 pushes out 1, key 5 pushes out 2 and
    // key 6 pushes out 3, leaving 4, 5, 6.
    const Case cases[] = {
        {2, 2, 2, {2}},
        {2, 5, 5, {5}},
        {1, 1, 3, {3}},
        {3, 100, 7, {7}},
        {4, 1, 6, {4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxSize) + "/" + std::to_string(c.removeCount));
        Journal j;
        AVLTree t(0, false);
        t.setMaxSize(c.maxSize);
        t.setRemoveCount(c.removeCount);
        for (int k = 1; k <= c.adds; ++k) {
            auto* r = new Rec(k, &j);
            ASSERT_TRUE(t.addNode(r));
            // Looked up by address before r is read: had the trim deleted the new record, the
            // assertion would end the test before VKey touches freed memory.
            ASSERT_EQ(j.alive.count(r), 1u);
            EXPECT_EQ(r->VKey, k);
        }
        EXPECT_EQ(walked(t), c.left);
    }
}

TEST(AVLTreeTest, LookupMakesARecordMostRecentlyUsed)
{
    Journal j;
    AVLTree t(0, false);
    for (int k = 1; k <= 4; ++k)
        t.addNode(new Rec(k, &j));
    Rec k1 = key(1);
    // The lookup turns the order 1, 2, 3, 4 into 2, 3, 4, 1, so the trim by two takes 2 and 3.
    EXPECT_EQ(keyOf(t.findNode(&k1)), 1);
    EXPECT_EQ(keyOf(t.getLRUNode()), 2);
    EXPECT_TRUE(t.trimTreeByCount(2));
    EXPECT_EQ(walked(t), (std::vector<int>{1, 4}));
    // Shape accessors leave the order alone.
    Rec k4 = key(4);
    t.getSmaller(&k4);
    t.getLarger(&k4);
    EXPECT_EQ(keyOf(t.getLRUNode()), 4);
}

TEST(AVLTreeTest, DuplicateKeys)
{
    Journal j;
    {
        // The second constructor argument set to false makes the tree refuse equal keys; the
        // default-constructed tree further down accepts them.
        AVLTree unique(0, false);
        auto* second = new Rec(5, &j);
        EXPECT_TRUE(unique.addNode(new Rec(5, &j)));
        EXPECT_FALSE(unique.addNode(second));
        EXPECT_TRUE(second->getDeleteOnRemoval()) << "flag restored";
        EXPECT_EQ(j.alive.count(second), 1u) << "refused record stays the caller's";
        EXPECT_EQ(unique.getSize(), 1);
        // Without this delete the closing check that no record is alive would fail.
        delete second;
    }
    {
        AVLTree dup;
        auto* a = new Rec(5, &j);
        auto* b = new Rec(5, &j);
        EXPECT_TRUE(dup.addNode(a));
        EXPECT_TRUE(dup.addNode(b));
        Rec k = key(5);
        EXPECT_EQ(dup.getSmaller(&k), b) << "an equal key goes left";
        // Removing by key takes out the one a lookup finds, leaving the other whole.
        EXPECT_TRUE(dup.removeNode(&k));
        EXPECT_EQ(dup.getSize(), 1);
        // The lookup meets a first because it is the root, so a is removed and its left child b
        // moves up.
        EXPECT_EQ(dup.getRoot(), b);
        EXPECT_TRUE(dup.removeNode(&k));
        EXPECT_TRUE(dup.isTreeEmpty());
    }
    EXPECT_TRUE(j.alive.empty());
}

TEST(AVLTreeTest, NegativeMaximumStoresNothingAndLeaksNothing)
{
    Journal j;
    AVLTree t(0, false);
    t.setMaxSize(-1);
    // Success is reported although nothing is stored, so a true result does not mean that the
    // record still exists: this one has already been deleted.
    EXPECT_TRUE(t.addNode(new Rec(1, &j)));
    EXPECT_EQ(t.getSize(), 0);
    EXPECT_TRUE(j.alive.empty()) << "an owned record the tree does not keep is freed";
    // This record lives on the stack with its delete flag off, so the tree has to let it go
    // without deleting it.
    Rec notOwned(2, &j, false);
    EXPECT_TRUE(t.addNode(&notOwned));
    EXPECT_EQ(j.alive.count(&notOwned), 1u);
}

TEST(AVLTreeTest, ReferencedRecordIsMarkedAndLeavesAtItsLastRelease)
{
    Journal j;
    AVLTree t(0, false);
    auto* r = new Rec(7, &j);
    t.addNode(r);
    Rec k = key(7);
    EXPECT_EQ(t.AddRef(&k), r);
    // False means not removed yet: the record is only marked, and it can still be found with its
    // one reference until Release drops that.
    EXPECT_FALSE(t.removeNode(&k));
    EXPECT_EQ(t.getRefCount(&k), 1);
    EXPECT_EQ(t.findNode(&k), r);
    EXPECT_EQ(t.Release(&k), nullptr);
    // An absent key gives -1, which keeps it apart from 0, the count of a stored record that
    // nobody references.
    EXPECT_EQ(t.getRefCount(&k), -1);
    EXPECT_EQ(j.destroyed, (std::vector<int>{7}));
    EXPECT_EQ(j.removed, (std::vector<int>{7})) << "the stored record is told, not the key";
}

// A take hands the stored record over, whatever its flag, only when the
// caller accepts it and nobody holds it; the tree stays sound either way.
TEST(AVLTreeTest, TakeHandsOverOnlyAnAcceptedUnreferencedRecord)
{
    struct Case {
        const char* what;
        int key;
        bool accept;
        bool pinned;
        bool taken;
    };
    const Case cases[] = {
        {"accepted", 4, true, false, true},
        {"refused by the caller", 4, false, false, false},
        {"held by a pin", 4, true, true, false},
        {"absent", 9, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Journal j;
        AVLTree t(0, false);
        for (int k = 1; k <= 7; ++k)
            t.addNode(new Rec(k, &j));
        Rec k = key(c.key);
        if (c.pinned) {
            ASSERT_NE(t.AddRef(&k), nullptr);
        }
        int asked = 0;
        // Starts as the opposite of the expected value, so the check below fails if takeNode
        // leaves it unwritten, for the absent key too.
        bool referenced = !c.pinned;
        TreeNode* got = t.takeNode(
            &k,
            [&](TreeNode& n) {
                ++asked;
                EXPECT_EQ(keyOf(&n), c.key);
                return c.accept;
            },
            &referenced);
        // The caller's condition is asked once for a stored key, even a pinned one, and not at all
        // for the absent key 9.
        EXPECT_EQ(asked, c.key <= 7 ? 1 : 0);
        EXPECT_EQ(referenced, c.pinned);
        EXPECT_EQ(got != nullptr, c.taken);
        std::vector<int> left{1, 2, 3, 4, 5, 6, 7};
        if (c.taken) {
            left.erase(std::find(left.begin(), left.end(), c.key));
            EXPECT_EQ(keyOf(got), c.key);
            EXPECT_EQ(j.removed, (std::vector<int>{c.key})) << "told it left";
            EXPECT_TRUE(j.destroyed.empty()) << "the caller's now";
            delete got;
        }
        expectSound(t, left);
        if (c.pinned) {
            // The refused take did not mark the record, so dropping the last reference leaves it
            // in the tree, unlike after a refused removeNode.
            EXPECT_NE(t.Release(&k), nullptr) << "still stored";
        }
    }
}

TEST(AVLTreeTest, MarkingTheOnlyRecordStillMarksIt)
{
    Journal j;
    AVLTree t(0, false);
    t.addNode(new Rec(1, &j));
    Rec k = key(1);
    t.AddRef(&k);
    // A lone record is already at both ends of the recency order, so nothing has to move. The mark
    // must be set all the same, which the next Release proves by taking the record out.
    EXPECT_NE(t.markForDeletion(&k), nullptr);
    EXPECT_EQ(t.Release(&k), nullptr);
    EXPECT_TRUE(t.isTreeEmpty());
}

TEST(AVLTreeTest, MarkForDeletionMovesARecordToTheTrimmingEnd)
{
    Journal j;
    AVLTree t(0, false);
    for (int k = 1; k <= 3; ++k)
        t.addNode(new Rec(k, &j));
    Rec k3 = key(3);
    // Key 3 moves from the most recently used end to the front, giving 3, 1, 2, so a trim by one
    // takes it and not 1.
    EXPECT_EQ(keyOf(t.markForDeletion(&k3)), 3);
    EXPECT_EQ(keyOf(t.getLRUNode()), 3);
    EXPECT_TRUE(t.trimTreeByCount(1));
    EXPECT_EQ(walked(t), (std::vector<int>{1, 2}));
}

TEST(AVLTreeTest, TrimMeetingReferencedRecords)
{
    Journal j;
    AVLTree t(0, false);
    // A=1 ... F=6, least recently used first; A and B are referenced.
    std::vector<Rec*> recs;
    for (int k = 1; k <= 6; ++k) {
        recs.push_back(new Rec(k, &j));
        t.addNode(recs.back());
    }
    Rec a = key(1), b = key(2);
    // The order becomes 2, 3, 4, 5, 6, 1 after this call and 3, 4, 5, 6, 1, 2 after the next.
    t.AddRef(&a);
    t.AddRef(&b);
    // The AddRef lookups moved A and B to the most recently used end; put
    // them back in front as in the starting order.
    t.markForDeletion(&b);
    // The record marked last ends up in front, so 2 has to be marked before 1 to arrive at 1, 2,
    // 3, 4, 5, 6 again.
    t.markForDeletion(&a);
    // The trim meets the two referenced records first, passes over them without counting them, and
    // makes up its four from 3 to 6.
    EXPECT_TRUE(t.trimTreeByCount(4));
    EXPECT_EQ(j.destroyed, (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(walked(t), (std::vector<int>{1, 2}));
    EXPECT_EQ(t.getRefCount(&a), 1);
    // Marked: the last Release takes each out.
    EXPECT_EQ(t.Release(&a), nullptr);
    EXPECT_EQ(t.Release(&b), nullptr);
    EXPECT_TRUE(t.isTreeEmpty());
    EXPECT_TRUE(j.alive.empty());
}

TEST(AVLTreeTest, ForcedTrimNeverFreesAReferencedRecord)
{
    Journal j;
    AVLTree t(0, false);
    auto* held = new Rec(1, &j);
    t.addNode(held);
    t.addNode(new Rec(2, &j));
    Rec k1 = key(1);
    t.AddRef(held);
    t.markForDeletion(&k1);
    // Forcing takes the referenced record out of the tree as well, but its deletion waits for the
    // holder's Release.
    EXPECT_TRUE(t.trimTreeByCount(2, true));
    EXPECT_TRUE(t.isTreeEmpty());
    EXPECT_EQ(j.alive.count(held), 1u);
    EXPECT_EQ(held->VKey, 1); // still readable by its holder
    EXPECT_EQ(t.findNode(&k1), nullptr);
    // A new record under the same key does not take the holder's release.
    auto* fresh = new Rec(1, &j);
    t.addNode(fresh);
    // Releasing by address reaches the record that has already left the tree, not the stored one
    // with the same key. It was the last reference, so the record is destroyed now.
    EXPECT_EQ(t.Release(held), nullptr);
    EXPECT_EQ(j.alive.count(held), 0u);
    EXPECT_EQ(t.getRefCount(&k1), 0);
    EXPECT_EQ(t.findNode(&k1), fresh);
}

TEST(AVLTreeTest, TrimsThatMustTerminate)
{
    struct Case {
        const char* name;
        int records;
        int referenced;
        long count;
        bool force;
        long sizeAfter;
    };
    // When all records are referenced, an unforced trim still takes records out: the size drops
    // from 3 to 2 for count 1 and to 0 for count 100. A zero or negative count removes nothing.
    const Case cases[] = {
        {"empty tree", 0, 0, 1, false, 0},
        {"empty tree forced", 0, 0, 5, true, 0},
        {"count zero", 3, 0, 0, false, 3},
        {"negative count", 3, 0, -4, false, 3},
        {"more than stored", 3, 0, 10, false, 0},
        {"all referenced", 3, 3, 1, false, 2},
        {"all referenced, large count", 3, 3, 100, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal j;
        {
            // The inner scope destroys the tree before the last check, which therefore also covers
            // referenced records that were taken out and never released.
            AVLTree t(0, false);
            std::vector<Rec*> recs;
            for (int k = 0; k < c.records; ++k) {
                recs.push_back(new Rec(k, &j));
                t.addNode(recs.back());
            }
            for (int k = 0; k < c.referenced; ++k)
                t.AddRef(recs[k]);
            t.trimTreeByCount(c.count, c.force);
            EXPECT_EQ(t.getSize(), c.sizeAfter);
            // Referenced records stay alive in or out of the tree, so with 3 referenced and 2
            // stored, 3 are alive. Taking the maximum works because each case references either
            // none or all of its records.
            EXPECT_EQ(j.alive.size(), static_cast<size_t>(std::max(c.referenced, static_cast<int>(c.sizeAfter))));
            EXPECT_FALSE(t.trimTreeByAge(0));
            EXPECT_EQ(t.getSize(), c.sizeAfter);
        }
        EXPECT_TRUE(j.alive.empty()) << "the tree's destruction frees what it still owns";
    }
}

TEST(AVLTreeTest, ShapeQueriesForAbsentKeysAndLeaves)
{
    Journal j;
    AVLTree t(0, false);
    for (int k : {2, 1, 3})
        t.addNode(new Rec(k, &j));
    Rec leaf = key(1), absent = key(9);
    // Null stands both for "no child on that side" and for "no such key", so the result alone does
    // not tell a leaf from an absent key.
    EXPECT_EQ(t.getSmaller(&leaf), nullptr);
    EXPECT_EQ(t.getLarger(&leaf), nullptr);
    EXPECT_EQ(t.getSmaller(&absent), nullptr);
    EXPECT_EQ(t.findNode(&absent), nullptr);
    EXPECT_EQ(t.getRefCount(&absent), -1);
    EXPECT_EQ(t.AddRef(&absent), nullptr);
    EXPECT_EQ(t.Release(&absent), nullptr);
    EXPECT_FALSE(t.removeNode(&absent));
}

// Random insert/find/remove/trim sequences against a model of the keys and
// of the least-recently-used order; every step checks order, balance, size
// and the next record to trim.
TEST(AVLTreeTest, RandomSequencesKeepEveryInvariant)
{
    struct Case {
        unsigned seed;
        int keySpace;
        long maxSize;
        long removeCount;
        int steps;
    };
    // A maximum of 0 means no bound. The bounded cases range from one removal per trim to a count
    // as large as the bound, and the 20 keys of seed 6 make repeated keys frequent.
    const Case cases[] = {
        {1, 50, 0, 0, 2000},   {2, 500, 0, 0, 3000},  {3, 200, 40, 7, 3000},
        {4, 200, 10, 1, 2000}, {5, 1000, 64, 64, 3000}, {6, 20, 5, 3, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        Journal j;
        AVLTree t(0, false);
        t.setMaxSize(c.maxSize);
        t.setRemoveCount(c.removeCount);
        // Doubles as the set of stored keys: duplicates are refused, so a key is in the tree
        // exactly when it is in this list.
        std::list<int> lru; // model, least recently used first
        std::mt19937 rng(c.seed);
        std::uniform_int_distribution<int> keyDist(0, c.keySpace - 1);
        std::uniform_int_distribution<int> opDist(0, 9);
        auto touch = [&](int k) {
            lru.remove(k);
            lru.push_back(k);
        };
        auto dropFront = [&](long n) {
            for (long i = 0; i < n && !lru.empty(); ++i)
                lru.pop_front();
        };
        for (int step = 0; step < c.steps; ++step) {
            const int k = keyDist(rng);
            const int op = opDist(rng);
            const bool present = std::find(lru.begin(), lru.end(), k) != lru.end();
            Rec probe = key(k);
            if (op < 5) {
                auto* r = new Rec(k, &j);
                const bool added = t.addNode(r);
                ASSERT_EQ(added, !present);
                if (!added) {
                    delete r;
                    // A refused insertion must leave the recency order alone too. The model is not
                    // touched here, so a change in the tree would show up in later steps.
                    continue;
                }
                // For seed 5 the 64th record reaches the bound and min(64, 63) = 63 keys are
                // dropped, leaving the new one; for seed 3 the 40th drops 7 and leaves 33.
                lru.push_back(k);
                // The record just added survives the trim it starts.
                if (c.maxSize != 0 && static_cast<long>(lru.size()) >= c.maxSize)
                    dropFront(std::min<long>(c.removeCount, static_cast<long>(lru.size()) - 1));
            } else if (op < 7) {
                ASSERT_EQ(keyOf(t.findNode(&probe)), present ? k : INT_MIN);
                if (present)
                    touch(k);
            } else if (op < 9) {
                ASSERT_EQ(t.removeNode(&probe), present);
                lru.remove(k);
            } else {
                // n runs from 1 to 4; k = 7 gives 4. The trim reports true even when fewer than n
                // records are stored, and dropFront likewise stops at an empty list.
                const long n = 1 + k % 4;
                EXPECT_TRUE(t.trimTreeByCount(n));
                dropFront(n);
            }
            ASSERT_EQ(t.getSize(), static_cast<long>(lru.size()));
            // A trim starts when the size reaches the maximum, so afterwards the size is strictly
            // below it. This needs bounds above 1, since with 1 the spared new record alone would
            // sit at the maximum.
            if (c.maxSize > 0 && c.removeCount > 0) {
                ASSERT_LT(t.getSize(), c.maxSize);
            }
            ASSERT_EQ(keyOf(t.getLRUNode()), lru.empty() ? INT_MIN : lru.front());
            ASSERT_EQ(keyOf(t.getMRUNode()), lru.empty() ? INT_MIN : lru.back());
            // The full check visits each record, so it runs only now and then, while the cheap
            // checks of size and both ends above run far more often.
            if (step % 97 == 0 || step == c.steps - 1) {
                std::vector<int> sorted(lru.begin(), lru.end());
                std::sort(sorted.begin(), sorted.end());
                expectSound(t, sorted);
            }
        }
        // Drain the rest one at a time: they must leave in model order.
        j.removed.clear();
        // Trimming singly writes the whole recency order into j.removed, so the middle of the
        // order is checked and not just its two ends.
        while (!t.isTreeEmpty())
            t.trimTreeByCount(1);
        EXPECT_EQ(j.removed, std::vector<int>(lru.begin(), lru.end()));
        EXPECT_TRUE(j.alive.empty());
    }
}

// The same with references: a referenced record is never destroyed while
// held, and every record is gone once released and trimmed.
TEST(AVLTreeTest, RandomSequencesWithPinsNeverFreeAHeldRecord)
{
    for (unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Journal j;
        {
            AVLTree t(0, false);
            t.setMaxSize(16);
            // Seeds 11 and 13 remove one record per trim, seed 12 removes six.
            t.setRemoveCount(seed % 2 ? 1 : 6);
            // Keyed by address, because after a held record leaves the tree another with the same
            // key may be added, and the key would not say which one a reference belongs to.
            std::map<Rec*, int> held; // record -> references we hold
            std::mt19937 rng(seed);
            for (int step = 0; step < 3000; ++step) {
                const int k = static_cast<int>(rng() % 60);
                Rec probe = key(k);
                switch (rng() % 6) {
                case 0:
                case 1: {
                    auto* r = new Rec(k, &j);
                    if (!t.addNode(r))
                        delete r;
                    break;
                }
                case 2:
                    if (TreeNode* r = t.AddRef(&probe))
                        ++held[static_cast<Rec*>(r)];
                    break;
                case 3:
                    if (!held.empty()) {
                        auto it = std::next(held.begin(), static_cast<long>(rng() % held.size()));
                        Rec* r = it->first;
                        ASSERT_EQ(j.alive.count(r), 1u) << "a held record was freed";
                        ASSERT_EQ(r->VKey, r->VKey);
                        t.Release(r);
                        // The entry has to go with its last reference: that Release may have
                        // deleted the record, and the loop below would then look for a dead one.
                        if (--it->second == 0)
                            held.erase(it);
                    }
                    break;
                case 4:
                    t.removeNode(&probe);
                    break;
                default:
                    t.trimTreeByCount(1 + static_cast<long>(rng() % 5), rng() % 2 == 0);
                    break;
                }
                for (auto& [r, n] : held) {
                    ASSERT_EQ(j.alive.count(r), 1u) << "held record " << r->VKey << " was freed";
                }
                // The bound holds even when held records crowd the tree, since a trim can take a
                // held record out without deleting it.
                ASSERT_LT(t.getSize(), 16);
                ASSERT_EQ(static_cast<long>(walked(t).size()), t.getSize());
            }
            // Each reference is given back by address. This destroys the records that had already
            // left the tree; those still stored go at the latest in the forced trim, whose count
            // of 1000 exceeds what the bound of 16 allows.
            for (auto& [r, n] : held)
                for (int i = 0; i < n; ++i)
                    t.Release(r);
            t.trimTreeByCount(1000, true);
            EXPECT_TRUE(t.isTreeEmpty());
        }
        EXPECT_TRUE(j.alive.empty());
    }
}

TEST(AVLTreeTest, RemovingNodesWithTwoChildrenKeepsOrderAndBalance)
{
    Journal j;
    AVLTree t(0, false);
    std::vector<int> keys;
    // Ascending keys enter at the right edge each time, so the tree has to rotate repeatedly to
    // stay balanced.
    for (int k = 0; k < 64; ++k) {
        keys.push_back(k);
        t.addNode(new Rec(k, &j));
    }
    // Remove whatever is at the root each time: always an inner node.
    std::mt19937 rng(7);
    // Stopping at one key keeps the root non-null and the modulus below above zero.
    while (keys.size() > 1) {
        int victim = keyOf(t.getRoot());
        if (rng() % 3 == 0)
            victim = keys[rng() % keys.size()];
        Rec k = key(victim);
        ASSERT_TRUE(t.removeNode(&k));
        keys.erase(std::find(keys.begin(), keys.end(), victim));
        expectSound(t, keys);
    }
}

TEST(AVLTreeTest, InitializeFreesWhatTheTreeHeld)
{
    Journal j;
    TSAVLTree t;
    t.addNode(new Rec(1, &j));
    t.addNode(new Rec(1, &j));
    // The default-built tree accepted two equal keys. This call frees both and, with its second
    // argument false, turns duplicates off, as the refused insertion below confirms.
    t.initialize(0, false, 0, 0);
    EXPECT_TRUE(t.isTreeEmpty());
    EXPECT_TRUE(j.alive.empty());
    EXPECT_TRUE(t.addNode(new Rec(1, &j)));
    auto* dup = new Rec(1, &j);
    EXPECT_FALSE(t.addNode(dup));
    delete dup;
}
