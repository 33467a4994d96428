// The generated containers: groups, maps and counted lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plxlog/src/util/PLxListenerGroup.h"
#include "plxlog/src/PLxObjConfig.h"
#include "plxlog/src/PLxObject.h"
#include "plxlog/src/util/PLxParmList.h"
#include "plxlog/src/util/PLxStringGroup.h"
#include "plxlog/src/util/PLxStringList.h"
#include "plxlog/src/util/PLxStringToObjCfgMap.h"
#include "plxlog/src/util/PLxStringToObjMap.h"
#include "plxlog/src/util/PLxStringToStringMap.h"
#include "plxlog/src/PLxToolkit.h"

namespace {

// For getters that hand out a copy the caller must free. It must not be used on pointers that
// still belong to a container, such as the result of PLxStringListGetIndex. Null becomes "<null>"
// so that a missing value can be compared too.
std::string take(char* t) {
    std::string s = t ? t : "<null>";
    std::free(t);
    return s;
}

// Reads the values in link order. PLxStringGroupIterGet returns a fresh string for each link,
// which take() frees.
std::vector<std::string> groupValues(PLxStringGroup* g) {
    std::vector<std::string> out;
    for (PLxStringGroupLink* l = PLxStringGroupIterator(g); PLxStringGroupIterHasNext(l);
         l = PLxStringGroupIterNext(l))
        out.push_back(take(PLxStringGroupIterGet(l)));
    return out;
}

TEST(StringGroup, OrderedWithoutDuplicates) {
    PLxStringGroup* g = PLxAllocStringGroup();
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(PLxStringGroupAdd(g, "b"));
    EXPECT_TRUE(PLxStringGroupAdd(g, "a"));
    // The duplicate is refused and does not move the existing entry: "b" is still first in the
    // order checked below.
    EXPECT_FALSE(PLxStringGroupAdd(g, "b"));
    EXPECT_FALSE(PLxStringGroupAdd(g, nullptr));
    EXPECT_FALSE(PLxStringGroupAdd(nullptr, "x"));
    EXPECT_TRUE(PLxStringGroupAdd(g, "c"));
    EXPECT_EQ(groupValues(g), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(PLxStringGroupRem(g, "a"));
    // The result tells whether something was removed, so repeating the call returns false.
    EXPECT_FALSE(PLxStringGroupRem(g, "a"));
    EXPECT_EQ(groupValues(g), (std::vector<std::string>{"b", "c"}));
    EXPECT_NE(PLxStringGroupGetLink(g, "c"), nullptr);
    EXPECT_EQ(PLxStringGroupGetLink(g, "zz"), nullptr);
    PLxFreeStringGroup(g);
    // Freeing null must do nothing.
    PLxFreeStringGroup(nullptr);
    EXPECT_EQ(PLxStringGroupIterator(nullptr), nullptr);
}

TEST(StringGroup, IterRemOnEveryLinkEmptiesIt) {
    PLxStringGroup* g = PLxAllocStringGroup();
    for (const char* v : {"1", "2", "3"}) PLxStringGroupAdd(g, v);
    PLxStringGroupLink* l = PLxStringGroupIterator(g);
    int removed = 0;
    while (l) {
        // Returns the link after the removed one, or null at the end. The old pointer must not be
        // used again, so stepping with IterNext after the removal would be wrong.
        l = PLxStringGroupIterRem(l);
        ++removed;
    }
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(PLxStringGroupIterator(g), nullptr);
    EXPECT_TRUE(PLxStringGroupAdd(g, "again"));  // first and last were reset
    EXPECT_EQ(groupValues(g), (std::vector<std::string>{"again"}));
    PLxFreeStringGroup(g);
}

TEST(StringToStringMap, PutReplacesInPlace) {
    PLxStringToStringMap* m = PLxAllocStringToStringMap();
    EXPECT_TRUE(PLxStringToStringMapPut(m, "k1", "a"));
    EXPECT_TRUE(PLxStringToStringMapPut(m, "k2", "b"));
    // Putting an existing key changes its value and keeps its place: k1 still comes before k2, now
    // with "c".
    EXPECT_TRUE(PLxStringToStringMapPut(m, "k1", "c"));
    EXPECT_FALSE(PLxStringToStringMapPut(m, nullptr, "x"));
    std::string order;
    for (PLxStringToStringMapNode* n = PLxStringToStringMapIterator(m);
         PLxStringToStringMapIterHasNext(n); n = PLxStringToStringMapIterNext(n))
        order += take(PLxStringToStringMapIterGetKey(n)) + "=" +
                 take(PLxStringToStringMapIterGetVal(n)) + ";";
    EXPECT_EQ(order, "k1=c;k2=b;");
    EXPECT_EQ(take(PLxStringToStringMapGet(m, "k2")), "b");
    EXPECT_EQ(PLxStringToStringMapGet(m, "none"), nullptr);
    EXPECT_TRUE(PLxStringToStringMapHasKey(m, "k1"));

    PLxStringToStringMap* c = PLxCopyStringToStringMap(m);
    // Removed from the original alone; the copy is then asked for the same key to show that the
    // two share no nodes.
    PLxStringToStringMapRem(m, "k1");
    EXPECT_FALSE(PLxStringToStringMapHasKey(m, "k1"));
    EXPECT_EQ(take(PLxStringToStringMapGet(c, "k1")), "c");  // the copy is deep
    // The plxIntl functions work on the same maps as the PLx ones, so the two sets can be mixed.
    // Removing a null node, as the next line does, is allowed and changes nothing.
    plxIntlStringToStringMapRemNode(c, plxIntlStringToStringMapGetNode(c, "k2"));
    plxIntlStringToStringMapRemNode(c, nullptr);
    EXPECT_EQ(take(plxIntlStringToStringMapIterGetKey(plxIntlStringToStringMapIterator(c))), "k1");
    PLxFreeStringToStringMap(m);
    PLxFreeStringToStringMap(c);
    EXPECT_EQ(PLxCopyStringToStringMap(nullptr), nullptr);
}

TEST(StringList, AppendIndexSortAndRemove) {
    PLxStringList* l = PLxAllocStringList();
    for (const char* v : {"pear", "apple", "fig"}) EXPECT_TRUE(PLxStringListAppend(l, v));
    // An index below zero or past the end returns null, so indexing is also a way to test for the
    // end.
    EXPECT_EQ(PLxStringListGetIndex(l, -1), nullptr);
    // The pointer still belongs to the list and is not freed here, unlike the strings returned by
    // PLxStringListIterGet further down.
    EXPECT_STREQ(PLxStringListGetIndex(l, 2), "fig");
    EXPECT_EQ(PLxStringListGetIndex(l, 3), nullptr);
    // The comparison follows the qsort convention: it gets pointers to the elements, which are
    // themselves char*, so each argument needs one dereference before strcmp.
    PLxSortStringList(l, [](const void* a, const void* b) {
        return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
    });
    EXPECT_STREQ(PLxStringListGetIndex(l, 0), "apple");
    EXPECT_STREQ(PLxStringListGetIndex(l, 2), "pear");
    PLxStringListNode* n = PLxStringListGetLink(l, "fig");
    ASSERT_NE(n, nullptr);
    // Takes just the node and no list; n is invalid afterwards.
    PLxStringListRemLink(n);
    std::vector<std::string> rest;
    for (PLxStringListNode* i = PLxStringListIterator(l); PLxStringListIterHasNext(i);
         i = PLxStringListIterNext(i))
        rest.push_back(take(PLxStringListIterGet(i)));
    EXPECT_EQ(rest, (std::vector<std::string>{"apple", "pear"}));
    PLxFreeStringList(l);
    PLxStringList* empty = PLxAllocStringList();
    EXPECT_EQ(PLxStringListGetIndex(empty, 0), nullptr);
    // With no elements there is nothing to compare, so the missing comparison function is never
    // called.
    PLxSortStringList(empty, nullptr);
    PLxFreeStringList(empty);
}

TEST(ParmList, CopiesAreIndependent) {
    PLxParmList* l = PLxAllocParmList();
    PLxParm* p = plxAllocParmString("value");
    EXPECT_TRUE(PLxParmListAppend(l, p));
    // A counted list accepts the same value twice, unlike a group, and makes a separate copy for
    // each entry.
    EXPECT_TRUE(PLxParmListAppend(l, p));
    // Freed before the entries are read, so the checks below would fail or touch freed memory if
    // the list had kept p itself.
    PLxFreeParm(p);
    const PLxParm* a = PLxParmListGetIndex(l, 0);
    const PLxParm* b = PLxParmListGetIndex(l, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a->value.s, "value");
    EXPECT_NE(a->value.s, b->value.s);
    PLxParm* five = plxAllocParmInt(5);
    EXPECT_TRUE(PLxParmListAppend(l, five));
    // five is not the object in the list, yet its link is found: the lookup compares values, not
    // addresses. The two IterNext calls lead from the first node to the third.
    EXPECT_EQ(PLxParmListGetLink(l, five), PLxParmListIterNext(PLxParmListIterNext(PLxParmListIterator(l))));
    PLxParmList* c = PLxCopyParmList(l);
    // Removing through the iterator visits every node once.
    int visited = 0;
    for (PLxParmListNode* n = PLxParmListIterator(c); n; n = PLxParmListIterRem(n)) ++visited;
    EXPECT_EQ(visited, 3);
    EXPECT_EQ(PLxParmListGetIndex(c, 0), nullptr);
    // The iterator returns a copy that has to be freed, while a points into the list and stays
    // owned by it.
    PLxParm* got = PLxParmListIterGet(PLxParmListIterator(l));
    EXPECT_EQ(PLxCmpParms(got, a), 1);
    PLxFreeParm(got);
    PLxFreeParm(five);
    PLxFreeParmList(c);
    PLxFreeParmList(l);
}

// Opens the toolkit before each test and closes it afterwards, because the objects used here come
// from it. If opening fails, the ASSERT in SetUp keeps the test body from running.
class ToolkitObjects : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(PLxOpenToolkit(nullptr)); }
    void TearDown() override { PLxCloseToolkit(); }
};

TEST_F(ToolkitObjects, ListenerGroupHoldsOneReference) {
    PLxObject* h = PLxGetObject("containers.handler", "plx_consolehandler");
    ASSERT_NE(h, nullptr);
    // The counts below are relative to this value, so the test does not depend on how many
    // references the toolkit itself holds.
    uint32_t base = h->refCount;
    PLxListenerGroup* g = PLxAllocListenerGroup();
    EXPECT_TRUE(PLxListenerGroupAdd(g, h));
    EXPECT_EQ(h->refCount, base + 1);
    EXPECT_FALSE(PLxListenerGroupAdd(g, h));  // no second reference
    EXPECT_EQ(h->refCount, base + 1);
    // Getting an object through the iterator acquires a reference for the caller: one for the
    // group and one for got make base + 2, and got must be released.
    PLxObject* got = PLxListenerGroupIterGet(PLxListenerGroupIterator(g));
    EXPECT_EQ(got, h);
    EXPECT_EQ(h->refCount, base + 2);
    PLxReleaseObject(got);
    EXPECT_TRUE(PLxListenerGroupRem(g, h));
    // Removal gives back the group's single reference, so freeing the empty group afterwards has
    // none left to release.
    EXPECT_EQ(h->refCount, base);
    PLxFreeListenerGroup(g);
    PLxReleaseObject(h);
}

TEST_F(ToolkitObjects, ObjectMapGetAndCopyAcquire) {
    PLxObject* o = PLxGetObject("containers.logger", "plx_basiclogger");
    ASSERT_NE(o, nullptr);
    uint32_t base = o->refCount;
    PLxStringToObjMap* m = PLxAllocStringToObjMap();
    EXPECT_TRUE(PLxStringToObjMapPut(m, "x", o));
    EXPECT_EQ(o->refCount, base + 1);
    PLxObject* got = PLxStringToObjMapGet(m, "x");
    EXPECT_EQ(o->refCount, base + 2);
    PLxReleaseObject(got);
    // With got released the count is back at base + 1. The copy shares the object and does not
    // clone it, but takes a reference of its own, hence base + 2 again.
    PLxStringToObjMap* c = PLxCopyStringToObjMap(m);
    EXPECT_EQ(o->refCount, base + 2);
    // Each map releases its own reference when freed, in either order, which brings the count back
    // to base.
    PLxFreeStringToObjMap(c);
    PLxFreeStringToObjMap(m);
    EXPECT_EQ(o->refCount, base);
    PLxReleaseObject(o);
}

TEST_F(ToolkitObjects, ConfigMapMovesTheReference) {
    PLxObjCfg* a = PLxAllocObjCfg("cfg.a");
    PLxObjCfg* b = PLxAllocObjCfg("cfg.b");
    PLxStringToObjCfgMap* m = PLxAllocStringToObjCfgMap();
    EXPECT_TRUE(PLxStringToObjCfgMapPut(m, "k", a));
    // Absolute counts work here because a new configuration starts with one reference, the
    // creator's; the map adds the second.
    EXPECT_EQ(a->refCount, 2u);
    EXPECT_TRUE(PLxStringToObjCfgMapPut(m, "k", b));
    // Replacing the value under "k" releases the old configuration and acquires the new one. a
    // survives because the test still holds its own reference.
    EXPECT_EQ(a->refCount, 1u);
    EXPECT_EQ(b->refCount, 2u);
    PLxObjCfg* got = PLxStringToObjCfgMapGet(m, "k");
    EXPECT_EQ(got, b);
    EXPECT_EQ(b->refCount, 3u);
    PLxReleaseObjCfg(got);
    int nodes = 0;
    for (PLxStringToObjCfgMapNode* n = PLxStringToObjCfgMapIterator(m); n;
         n = PLxStringToObjCfgMapIterNext(n))
        ++nodes;
    // The second put reused the node of "k" and did not add another.
    EXPECT_EQ(nodes, 1);
    PLxStringToObjCfgMapRem(m, "k");
    // The map's reference is gone and the creator's remains, which the release at the end of the
    // test gives up.
    EXPECT_EQ(b->refCount, 1u);
    EXPECT_FALSE(PLxStringToObjCfgMapHasKey(m, "k"));
    PLxFreeStringToObjCfgMap(m);
    PLxReleaseObjCfg(a);
    PLxReleaseObjCfg(b);
}

}  // namespace
