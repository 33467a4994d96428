/*
 * Exercises the cache that maps a transaction class to its edge policy, together with the items it
 * stores. Integer class IDs and class UUIDs share one key form, so both kinds of lookup work on
 * the same entries. A lookup can end in a policy, in a remembered "no policy" or in a miss, and
 * the ignored flag separates the last two. The tests also cover the hit and miss counts, clearing
 * by policy and the size limits taken from CEUInfo.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/settings/CEUInfo.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyMapper.h"
#include "engine/policies/CPolicyCacheItem.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"

using namespace policytest;

namespace {

// Builds by hand the key expected for an integer ID: its bytes in memory order, then zeros. ID 7
// gives 07 00 00 00 followed by twelve zero bytes on a little-endian machine.
CUUID KeyOf(int32_t id)
{
    unsigned char b[CUUID::kSize] = {};
    std::memcpy(b, &id, sizeof id);
    return CUUID(b);
}

class MapperTest : public ::testing::Test {
protected:
    void SetUp() override { EngineIdentity(); }
    void TearDown() override
    {
        // These settings outlive the test that changes them, so they go back to zero, with which
        // the six entries of the clearing test all fit.
        CEUInfo::SetPolicyCacheSize(0);
        CEUInfo::SetPolicyCacheRemoveCount(0);
    }

    static std::shared_ptr<CEdgePolicy> Policy(long id) { return std::make_shared<CEdgePolicy>(id); }
};

} // namespace

TEST_F(MapperTest, CacheItemKeysAreTheIdentifierBytesThenZeros)
{
    CPolicyCacheItem fromID(7, nullptr);
    CPolicyCacheItem fromUUID(KeyOf(7), nullptr);
    EXPECT_TRUE(fromID.equals(fromUUID, 0));
    EXPECT_TRUE(fromUUID.equals(fromID, 0));
    unsigned char other[CUUID::kSize] = {};
    std::memcpy(other, "\x07\x00\x00\x00", 4);
    // Differs from the key of 7 in the last byte alone, so equality has to cover all sixteen
    // bytes.
    other[15] = 1;
    CPolicyCacheItem differs(CUUID(other), nullptr);
    EXPECT_FALSE(fromID.equals(differs, 0));

    // Bytes, not numbers: on this little-endian machine 256 orders before 1.
    CPolicyCacheItem one(1, nullptr);
    CPolicyCacheItem big(256, nullptr);
    // The key of 1 starts with 01 and the key of 256 with 00 01, so the first byte already makes 1
    // the greater.
    EXPECT_TRUE(one.greater(big, 0));
    EXPECT_FALSE(big.greater(one, 0));
    EXPECT_TRUE(fromID.getDeleteOnRemoval());
    EXPECT_STREQ("", fromID.toString(0));
}

TEST_F(MapperTest, DeletingAnEntryLeavesItsPolicy)
{
    std::shared_ptr<CEdgePolicy> policy = Policy(3);
    std::weak_ptr<CEdgePolicy> watch = policy;
    {
        CPolicyCacheItem entry(5, policy);
        EXPECT_EQ(policy, entry.getPolicy());
    }
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(3, policy->getPolicyID());
}

TEST_F(MapperTest, MissThenRememberedAnswersCountAsHits)
{
    CEdgePolicyMapper mapper;
    bool ignored = true;
    EXPECT_FALSE(mapper.FindEdgePolicy(11L, &ignored));
    EXPECT_FALSE(ignored);
    mapper.InsertEdge(11L, nullptr);
    EXPECT_FALSE(mapper.FindEdgePolicy(11L, &ignored));
    EXPECT_TRUE(ignored) << "remembered as matching no policy";

    std::shared_ptr<CEdgePolicy> p = Policy(4);
    const CUUID cls = Host(9);
    EXPECT_FALSE(mapper.FindEdgePolicy(cls, &ignored));
    mapper.InsertEdge(cls, p);
    EXPECT_EQ(p, mapper.FindEdgePolicy(cls, &ignored));
    EXPECT_FALSE(ignored);
    // The hits are the remembered "no policy" for 11 and the policy found for cls; the misses are
    // the first question for each of them.
    EXPECT_EQ(2u, mapper.getCacheHits());
    EXPECT_EQ(2u, mapper.getCacheMisses());
    // A refused insertion (the key is there) keeps the first answer.
    mapper.InsertEdge(cls, Policy(5));
    EXPECT_EQ(p, mapper.FindEdgePolicy(cls, &ignored));
    EXPECT_EQ(2, mapper.getSize());
}

TEST_F(MapperTest, ClearingAPolicyRemovesOnlyItsEntries)
{
    CEdgePolicyMapper mapper;
    std::shared_ptr<CEdgePolicy> a = Policy(1);
    std::shared_ptr<CEdgePolicy> b = Policy(2);
    for (long cls : {10, 11, 12})
        mapper.InsertEdge(cls, a);
    mapper.InsertEdge(Host(1), a);
    mapper.InsertEdge(20L, b);
    mapper.InsertEdge(30L, nullptr);
    // Three integer entries and one UUID entry belong to policy 1. What stays is policy 2's entry
    // and the one without a policy, which must not be mistaken for a match.
    EXPECT_EQ(4, mapper.ClearEdgeMapping(1));
    EXPECT_EQ(2, mapper.getSize());
    bool ignored = false;
    EXPECT_EQ(b, mapper.FindEdgePolicy(20L, &ignored));
    EXPECT_FALSE(mapper.FindEdgePolicy(30L, &ignored));
    EXPECT_TRUE(ignored);
    EXPECT_FALSE(mapper.FindEdgePolicy(10L, &ignored));
    EXPECT_FALSE(ignored);
    EXPECT_EQ(0, mapper.ClearEdgeMapping(1));
    EXPECT_EQ(1, a.use_count()) << "the cleared entries let go of the policy";
}

TEST_F(MapperTest, TheCacheIsBoundedBySettings)
{
    CEUInfo::SetPolicyCacheSize(3);
    CEUInfo::SetPolicyCacheRemoveCount(1);
    CEdgePolicyMapper mapper;
    mapper.InsertEdge(1L, nullptr);
    mapper.InsertEdge(2L, nullptr);
    mapper.InsertEdge(3L, nullptr);
    // The third insertion reaches the limit of 3 and one entry is removed, which leaves two.
    EXPECT_EQ(2, mapper.getSize());
    bool ignored = false;
    mapper.FindEdgePolicy(1L, &ignored);
    EXPECT_FALSE(ignored) << "the first class went when the third came";

    // Negative: nothing is remembered, every edge is matched afresh.
    CEUInfo::SetPolicyCacheSize(-1);
    CEdgePolicyMapper none;
    none.InsertEdge(1L, Policy(1));
    EXPECT_EQ(0, none.getSize());
    EXPECT_FALSE(none.FindEdgePolicy(1L, &ignored));
    EXPECT_FALSE(ignored);
    EXPECT_EQ(1u, none.getCacheMisses());
}
