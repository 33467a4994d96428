/*
 * Pins down the return codes, ordering and cursor rules of two sorted lists and a simple list, and
 * the growth of a vector of pointers. The lists answer with 0 for success, -3001 when the list is
 * empty or a step or index runs past the end, -3002 when the wanted item or current node is
 * missing, and -3000 for a step without a current node. A list carries its cursor from one call to
 * the next, so the calls inside a test depend on their order.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "util/classlib/Utility/CzelVector.h"
#include "util/classlib/Utility/TzelSTSortedList.h"
#include "util/classlib/Utility/TzelSimpleList.h"
#include "util/classlib/Utility/TzelSortedList.h"

namespace {

// Items ordered by key; the tag tells equal keys apart.
struct Keyed {
    int key = 0;
    int tag = 0;
    bool operator==(const Keyed& o) const { return key == o.key; }
    bool operator<=(const Keyed& o) const { return key <= o.key; }
};

// Reads by index until GetElement fails, so the result ends at the first refused index. It leaves
// the list's cursor alone: the Update test calls it between First and Next and still continues
// from the same node.
template <class List>
std::vector<std::pair<int, int>> Contents(List& list)
{
    std::vector<std::pair<int, int>> out;
    Keyed k;
    for (unsigned long i = 0; list.GetElement(k, i) == 0; ++i) {
        out.emplace_back(k.key, k.tag);
    }
    return out;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(TzelSortedList, InsertKeepsOrderAndEqualItemsKeepInsertionOrder)
{
    TzelSortedList<Keyed> list;
    for (int k : {3, 1, 2}) {
        ASSERT_EQ(0, list.Insert({k, 0}));
    }
    ASSERT_EQ(0, list.Insert({2, 1}));
    EXPECT_EQ((Pairs{{1, 0}, {2, 0}, {2, 1}, {3, 0}}), Contents(list));
    EXPECT_EQ(4u, list.NumOfItem());

    Keyed found;
    // Only the key takes part in the match, so asking with tag 0 can bring back the item with tag
    // 1.
    ASSERT_EQ(0, list.FindItem({2, 0}, found));
    EXPECT_EQ(1, found.tag);  // the most recently inserted of equal items
    EXPECT_EQ(-3002, list.FindItem({9, 0}, found));

    Keyed k;
    // Four items have the indexes 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(-3001, list.GetElement(k, 4));
}

TEST(TzelSortedList, IterationEndsAndTheCursorIsGone)
{
    TzelSortedList<Keyed> list;
    Keyed k;
    EXPECT_EQ(-3001, list.First(k));
    EXPECT_EQ(-3000, list.Next(k));
    list.Insert({1, 0});
    list.Insert({2, 0});
    ASSERT_EQ(0, list.First(k));
    EXPECT_EQ(1, k.key);
    ASSERT_EQ(0, list.Next(k));
    EXPECT_EQ(2, k.key);
    // Stepping past the last item also clears the cursor. That is why the same call gives -3001
    // here and -3000 on the next line.
    EXPECT_EQ(-3001, list.Next(k));
    EXPECT_EQ(-3000, list.Next(k));
    // The list still holds two items, so the code is about the missing cursor; on an empty list
    // Remove gives -3001.
    EXPECT_EQ(-3002, list.Remove());  // no current node
}

TEST(TzelSortedList, RemoveAtTheCursorMovesIt)
{
    TzelSortedList<Keyed> list;
    for (int key : {1, 2, 3, 4}) {
        list.Insert({key, 0});
    }
    Keyed k;
    ASSERT_EQ(0, list.First(k));
    ASSERT_EQ(0, list.Remove());  // removes 1; 2 becomes current
    ASSERT_EQ(0, list.Next(k));
    EXPECT_EQ(3, k.key);

    // Exists is more than a query: it moves the cursor to the item it finds, and the Remove below
    // acts on that item.
    ASSERT_TRUE(list.Exists({4, 0}));  // 4 becomes current
    ASSERT_EQ(0, list.Remove());       // the last one: 3 becomes current
    EXPECT_EQ(-3001, list.Next(k));    // 3 is now the last
    EXPECT_EQ(-3000, list.Next(k));
    EXPECT_EQ((Pairs{{2, 0}, {3, 0}}), Contents(list));

    // Middle removal makes the successor current.
    list.Insert({5, 0});
    // The list is now 2, 3, 5 with the cursor on 3. Removing 3 puts it on 5, so the following Next
    // has nowhere to go.
    ASSERT_TRUE(list.Exists({3, 0}));
    ASSERT_EQ(0, list.Remove());
    ASSERT_EQ(-3001, list.Next(k));  // current was 5, the last
    EXPECT_EQ((Pairs{{2, 0}, {5, 0}}), Contents(list));

    // From 2, 5 the first Remove takes 2 and makes 5 current, and the second takes 5. The third
    // finds an empty list and answers -3001.
    ASSERT_EQ(0, list.First(k));
    ASSERT_EQ(0, list.Remove());
    ASSERT_EQ(0, list.Remove());  // the only node: the list is empty
    EXPECT_EQ(-3001, list.Remove());
    EXPECT_EQ(0u, list.NumOfItem());
}

TEST(TzelSortedList, RemoveByKeyTriesTheCursorThenSearchesAll)
{
    TzelSortedList<Keyed> list;
    // Removing by key from an empty list gives -3001; -3002 is kept for a key missing from a list
    // that has items.
    EXPECT_EQ(-3001, list.Remove(Keyed{1, 0}));
    for (int key : {1, 2, 3}) {
        list.Insert({key, 0});
    }
    Keyed k;
    ASSERT_EQ(0, list.First(k));
    while (list.Next(k) == 0) {
    }
    // The iteration ended (no cursor): the key is still found.
    EXPECT_EQ(0, list.Remove(Keyed{1, 0}));
    EXPECT_EQ(-3002, list.Remove(Keyed{1, 0}));
    EXPECT_EQ((Pairs{{2, 0}, {3, 0}}), Contents(list));
}

TEST(TzelSortedList, UpdateAssignsInsertsOrLeavesAlone)
{
    TzelSortedList<Keyed> list;
    list.Insert({1, 0});
    list.Insert({3, 0});
    // The item is found by key and then replaced as a whole, so the tag of 3 goes from 0 to 7.
    EXPECT_EQ(0, list.Update({3, 7}, false));
    // The result is 0 although nothing was stored, so the return code alone doesn't tell a caller
    // whether the key was there.
    EXPECT_EQ(0, list.Update({2, 5}, false));  // missing, not inserted
    EXPECT_EQ((Pairs{{1, 0}, {3, 7}}), Contents(list));

    Keyed k;
    ASSERT_EQ(0, list.First(k));
    // The new node goes in right behind the current one, so the Next below must already meet 2
    // instead of going on to 3.
    EXPECT_EQ(0, list.Update({2, 5}, true));
    EXPECT_EQ((Pairs{{1, 0}, {2, 5}, {3, 7}}), Contents(list));
    ASSERT_EQ(0, list.Next(k));  // the cursor stayed on 1
    EXPECT_EQ(2, k.key);

    list.RemoveAll();
    EXPECT_EQ(0u, list.NumOfItem());
    EXPECT_EQ(-3001, list.First(k));
}

// Concurrent Update with insertion never inserts one key twice.
TEST(TzelSortedList, ConcurrentUpdatesInsertEachKeyOnce)
{
    // Four threads each update keys 0 to 299, which makes 1200 calls for 300 items. The search and
    // the insertion must be one step under the lock; if two threads could both miss a key before
    // either inserted it, the count would pass 300. The tags depend on which thread came last, so
    // only keys are compared.
    TzelSortedList<Keyed> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int key = 0; key < 300; ++key) {
                list.Update({key, t}, true);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(300u, list.NumOfItem());
    Pairs items = Contents(list);
    for (int key = 0; key < 300; ++key) {
        EXPECT_EQ(key, items[static_cast<size_t>(key)].first);
    }
}

// Items with virtual operators, as the unlocked list's users have them.
struct Base {
    // Needed because the other constructors suppress the implicit one, and the test creates an
    // empty Base to receive results.
    Base() = default;
    Base(const Base&) = default;
    explicit Base(int k) : key(k) {}
    virtual ~Base() = default;
    virtual Base& operator=(const Base& o)
    {
        key = o.key;
        payload = o.payload;
        return *this;
    }
    // The payload is ignored in comparisons, so a bare Base(3) is enough to find the item that
    // carries "v3".
    virtual bool operator==(const Base& o) const { return key == o.key; }
    virtual bool operator<=(const Base& o) const { return key <= o.key; }
    int key = 0;
    std::string payload;
};

TEST(TzelSTSortedList, SameBehaviourWithoutALock)
{
    TzelSTSortedList<Base> list;
    for (int k : {5, 1, 3}) {
        Base b(k);
        b.payload = "v" + std::to_string(k);
        ASSERT_EQ(0, list.Insert(b));
    }
    Base out;
    ASSERT_EQ(0, list.GetElement(out, 0));
    EXPECT_EQ(1, out.key);
    ASSERT_EQ(0, list.FindItem(Base(3), out));
    EXPECT_EQ("v3", out.payload);

    Base changed(3);
    changed.payload = "new";
    EXPECT_EQ(0, list.Update(changed, false));
    ASSERT_EQ(0, list.FindItem(Base(3), out));
    EXPECT_EQ("new", out.payload);
    EXPECT_EQ(0, list.Update(Base(4), true));
    EXPECT_EQ(4u, list.NumOfItem());

    EXPECT_EQ(0, list.Remove(Base(1)));
    EXPECT_EQ(-3002, list.Remove(Base(1)));
    ASSERT_EQ(0, list.GetElement(out, 0));
    EXPECT_EQ(3, out.key);
    // Keys 3, 4 and 5 are left after 1 was removed, so index 3 is one past the end.
    EXPECT_EQ(-3001, list.GetElement(out, 3));
    EXPECT_EQ(0, list.RemoveAll());
    EXPECT_EQ(-3001, list.Remove(Base(3)));
}

TEST(TzelSimpleList, AppendFirstAndRemoveAtTheCursor)
{
    TzelSimpleList<std::string> list;
    std::string s;
    EXPECT_EQ(-3001, list.First(s));
    // On an empty list this Remove gives -3002, where the sorted list's Remove without a key gives
    // -3001.
    EXPECT_EQ(-3002, list.Remove());
    for (const char* t : {"a", "b", "c"}) {
        ASSERT_EQ(0, list.Append(t));
    }
    // The cursor is on the tail after Append; removing it leaves the previous.
    ASSERT_EQ(0, list.Remove());
    ASSERT_EQ(0, list.First(s));
    EXPECT_EQ("a", s);
    ASSERT_EQ(0, list.Remove());  // "b" becomes current
    ASSERT_EQ(0, list.Remove());  // "b" was the last: nothing left
    EXPECT_EQ(-3002, list.Remove());
    EXPECT_EQ(-3001, list.First(s));
    EXPECT_EQ(0u, list.NumOfItem());

    list.Append("x");
    list.Append("y");
    list.RemoveAll();
    EXPECT_EQ(-3001, list.First(s));
}

TEST(CzelVector, GrowsByTheIncrementAndBoundsItsIndex)
{
    CzelVector<int> v;
    // Sized up front because the vector under test keeps the addresses of these ints; growing this
    // one later could move them.
    std::vector<int> values(12);
    EXPECT_EQ(1, v.GetCapacity());
    std::vector<int> capacities;
    for (int& x : values) {
        // Capacity starts at 1 and grows by 10 when an element no longer fits: the 2nd element
        // raises it to 11 and the 12th to 21.
        v.AddElement(&x);
        capacities.push_back(v.GetCapacity());
    }
    EXPECT_EQ(1, capacities[0]);
    EXPECT_EQ(11, capacities[1]);
    EXPECT_EQ(11, capacities[10]);
    EXPECT_EQ(21, capacities[11]);
    EXPECT_EQ(12, v.Size());
    EXPECT_EQ(&values[5], v.ElementAt(5));
    EXPECT_EQ(nullptr, v.ElementAt(-1));
    EXPECT_EQ(nullptr, v.ElementAt(12));
    v.RemoveAllElements();
    EXPECT_EQ(0, v.Size());
    // The bound is the current size, not the capacity, so index 0 is refused once the vector has
    // been emptied.
    EXPECT_EQ(nullptr, v.ElementAt(0));
}

}  // namespace
