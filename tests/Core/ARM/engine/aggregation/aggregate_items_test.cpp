/*
 * Checks the tree nodes that index aggregates: how their keys compare, and who deletes a node or
 * the aggregate it holds. Items are built from small made-up UUIDs or from a completed test
 * transaction, compared directly, and in two tests put into a TSAVLTree. Tests that build an
 * aggregate first install a metadata lookup, which is shared static state, and set it back to null
 * at the end.
 */
#include <gtest/gtest.h>

#include "engine/aggregation/CAggregateItem.h"
#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/aggregation/CAggregatedTransactionItem.h"
#include "engine/aggregation/CPolicyIDNode.h"
#include "tests/support/DataTreeTestSupport.h"
#include "util/classlib/Trees/TSAVLTree.h"

namespace {

// The tag goes into the last host byte and the policy is always 7, so two results differ only in
// host tag or class.
TArmTransUUID Uuid(unsigned char hostTag, long cls) {
    unsigned char host[16] = {};
    host[15] = hostTag;
    TArmTransUUID u;
    u.set_hostid(reinterpret_cast<const char*>(host));
    u.set_policyid(7);
    u.set_transid(cls);
    return u;
}

long NoMetrics(long, arm_user_data101_t&) { return 0; }

}  // namespace

// The first unequal UUID decides <, so c sorts before a although its other two are larger. <=
// instead demands it of all three, so it isn't "less or equal" in the usual sense: c < a holds
// while c <= a doesn't.
TEST(AggregateItem, KeysCompareByTheirThreeUuidsInOrder) {
    CAggregateItem a(nullptr, Uuid(1, 5), Uuid(2, 9), Uuid(3, 5));
    CAggregateItem b(nullptr, Uuid(1, 5), Uuid(2, 9), Uuid(3, 6));
    CAggregateItem c(nullptr, Uuid(0, 5), Uuid(9, 9), Uuid(9, 9));
    EXPECT_NE(a, b);
    EXPECT_TRUE(a < b) << "only the own class differs";
    EXPECT_TRUE(c < a) << "the origin decides first";
    EXPECT_FALSE(c <= a) << "<= holds for each UUID";
    CAggregateItem search;
    search.setID(Uuid(1, 5), Uuid(2, 9), Uuid(3, 6));
    EXPECT_TRUE(search == b);
}

TEST(AggregateItem, TreeRemovalLeavesTheItemToItsRemover) {
    datatree::TestRoot root;
    CAggregatedTransaction::SetMetaDataLookup(NoMetrics);
    auto* item = new CAggregateItem(new CAggregatedTransaction(*datatree::Completed(datatree::Tx{}), nullptr, false,
                                                               false),
                                    Uuid(1, 5), Uuid(1, 5), Uuid(1, 5));
    long policy = 0;
    EXPECT_EQ(item->getPolicyID(&policy), 0);
    EXPECT_EQ(policy, 7);
    {
        // The inner scope destroys the tree before the item is used again; removeNode has handed
        // it back, so the test deletes it.
        TSAVLTree tree(0, false);
        ASSERT_TRUE(tree.addNode(item));
        ASSERT_TRUE(tree.removeNode(item));
    }
    EXPECT_NE(item->getAggregator(), nullptr) << "still alive after the tree is gone";
    delete item;
    CAggregateItem empty;
    // A value other than 7 or 0 shows that the failing call leaves the output untouched.
    policy = 3;
    EXPECT_EQ(empty.getPolicyID(&policy), -1);
    EXPECT_EQ(policy, 3);
    CAggregatedTransaction::SetMetaDataLookup(nullptr);
}

// Compared as unsigned numbers, -5 would sort above 3. A node the tree accepts is left to the
// tree, while a refused duplicate stays with the caller, hence the delete of twin.
TEST(PolicyIDNode, OrderIsSignedAndCopiesAreDeletedByTheirTree) {
    CPolicyIDNode minus(-5), three(3);
    EXPECT_TRUE(three.greater(minus, 0));
    EXPECT_FALSE(minus.greater(three, 0));
    CPolicyIDNode copy(&minus), none(static_cast<const CPolicyIDNode*>(nullptr));
    EXPECT_EQ(copy.getID(), -5);
    EXPECT_EQ(none.getID(), 0);
    EXPECT_TRUE(copy.getDeleteOnRemoval());
    TSAVLTree tree(0, false);
    EXPECT_TRUE(tree.addNode(new CPolicyIDNode(4)));
    auto* twin = new CPolicyIDNode(4);
    EXPECT_FALSE(tree.addNode(twin)) << "one node per policy";
    delete twin;
}

TEST(AggregatedTransactionItem, KeysFromTheAggregateAndOrderByTheFirstKey) {
    datatree::TestRoot root;
    CAggregatedTransaction::SetMetaDataLookup(NoMetrics);
    CAggregatedTransaction aggregate(*datatree::Completed(datatree::Tx{}), nullptr, false, false);
    CAggregatedTransactionItem fromAggregate(aggregate);
    // The helper's records are of transaction class 1.
    EXPECT_TRUE(fromAggregate == CAggregatedTransactionItem(1, CAggregatedTransactionItem::kNoKey));
    // The second key plays no part in <=: 9 against 1 still passes because the first keys are
    // equal.
    EXPECT_TRUE(CAggregatedTransactionItem(7, 9) <= CAggregatedTransactionItem(7, 1));
    CAggregatedTransactionItem copy(fromAggregate);
    ASSERT_NE(copy.GetTransaction(), nullptr);
    EXPECT_NE(copy.GetTransaction(), fromAggregate.GetTransaction()) << "each copy owns its aggregate";
    // Self-assignment must keep the aggregate; releasing the old one before copying would lose it.
    copy = copy;
    EXPECT_NE(copy.GetTransaction(), nullptr);
    copy.DestroyTransaction();
    EXPECT_EQ(copy.GetTransaction(), nullptr);
    CAggregatedTransaction::SetMetaDataLookup(nullptr);
}
