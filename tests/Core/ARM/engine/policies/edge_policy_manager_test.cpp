/*
 * Exercises CEdgePolicyManager: the order in which policies are tried, the remembered answers for
 * ARM 2.0 and ARM 4.0 classes, and how adding, updating and removing policies changes both. The
 * fixture adds policies through Add and asks for matches through Arm2, which goes by class ID and
 * the fake registry, or Arm4, which passes the names directly. Lookup counts and the matched and
 * known flags reveal whether an answer was remembered or worked out afresh. The fake services log
 * the flushes that a removal or update causes, and one test holds such a flush open to check that
 * matching goes on meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "tests/support/HoldGate.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"

using namespace policytest;

namespace {

// The registry that answers the ARM 2.0 class names, counting the lookups
// (each one is a fresh match).
class CountingRegistry : public FakeRegistry {
public:
    long GetTransactionInstanceData(int32_t id, TArmName& app, TArmName& user, TArmName& trans,
                                    std::string* detail) override
    {
        ++lookups;
        return FakeRegistry::GetTransactionInstanceData(id, app, user, trans, detail);
    }
    int lookups = 0;
};

// A flush that holds (as a policy with many aggregates does) until the
// test lets it go.
class HeldFlush : public FakeServices {
public:
    long FlushAggregates(bool edges, long policyID, bool remove) override
    {
        // The base class is called only after the gate, so nothing is logged in flushes while the
        // flush is held.
        gate.Pass();
        return FakeServices::FlushAggregates(edges, policyID, remove);
    }
    HoldGate gate;
};

// Starts each test with a new manager and two known ARM 2.0 classes. The manager pointer belongs
// to the last reset: a test that calls ResetManagers again has to fetch the instance again before
// using it.
class EdgePolicyManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineIdentity();
        ResetManagers();
        manager = CEdgePolicyManager::GetInstance();
        // Class 1 carries the transaction name "abc" and class 2 "zzz", so "a.*" fits just the
        // first and "z.*" just the second.
        registry.classes[1] = {Host(1), "shop", "u", "abc", "", true, {}};
        registry.classes[2] = {Host(2), "shop", "u", "zzz", "", true, {}};
    }
    void TearDown() override { ResetManagers(); }

    // Adds a policy whose pattern ID is ten times its own ID, so policy 7 gets pattern 70. Policy,
    // pattern and settings are locals that end with the call, so whatever the manager stores must
    // not depend on their addresses.
    long Add(long id, const char* trans, const char* app = ".*", bool discovery = false)
    {
        const CPattern p = Pattern(id, id * 10, id * 10, trans, app);
        const TMonitorSettings s = Settings(false, discovery);
        CMonitorSettings settings(&s);
        CEdgePolicy policy(&p, &settings);
        return manager->AddEdgePolicy(&policy);
    }

    // Asks by class UUID with the host, application and user names fixed, so that the class and
    // the transaction name are all that varies between calls.
    std::shared_ptr<CEdgePolicy> Arm4(const CUUID& cls, const char* trans)
    {
        const TArmName none;
        return manager->FindEdgePolicy(cls, TArmName("testhost"), TArmName("shop"), none, none, TArmName("u"),
                                       TArmName(trans), 0, nullptr, nullptr, 0, nullptr, nullptr);
    }

    // Asks with a raw ARM 2.0 start, which carries a class ID and no names; those come from the
    // registry. The flag is written only by a fresh match, with whether a policy fitted, so a
    // caller presets it to the opposite of what it expects to see written.
    std::shared_ptr<CEdgePolicy> Arm2(int32_t classID, bool* matched)
    {
        arm_user_data101_t meta{};
        arm_user_data1_t user{};
        CRawTransaction raw(ARM_START, classID, meta, 1, user, 0, CzelTimestamp(5, 0), nullptr, nullptr);
        return manager->FindEdgePolicy(&raw, matched);
    }

    CountingRegistry registry;
    FakeServices services;
    CEdgePolicyManager* manager = nullptr;
};

} // namespace

TEST_F(EdgePolicyManagerTest, StricterPoliciesAreTriedFirst)
{
    ASSERT_EQ(0, Add(1, "a.*"));
    ASSERT_EQ(0, Add(2, "ab.*"));
    ASSERT_EQ(0, Add(3, "a.*"));  // as strict as 1: after it
    ASSERT_EQ(0, Add(4, ".*", ".*", true));
    ASSERT_EQ(0, Add(5, "abcdef.*", ".*", true));  // discovery: after the others
    // "ab.*" is longer than "a.*" and goes first, while 1 and 3 tie and keep the order they were
    // added in. Both discovery policies follow, again with the longer text first, so 5 precedes 4.
    EXPECT_EQ((std::vector<TArmPolicyID>{2, 1, 3, 5, 4}), manager->GetPolicyOrder());
    // Each question uses another class UUID, since a remembered answer would hide the matching.
    // "abc" fits 2, 1, 3 and 4, and the first in order wins; "axe" fails "ab.*" and falls to 1;
    // "zzz" is left for the catch-all 4.
    std::shared_ptr<CEdgePolicy> p = Arm4(Host(9), "abc");
    ASSERT_TRUE(p);
    EXPECT_EQ(2, p->getPolicyID());
    EXPECT_EQ(1, Arm4(Host(8), "axe")->getPolicyID());
    EXPECT_EQ(4, Arm4(Host(7), "zzz")->getPolicyID());
}

TEST_F(EdgePolicyManagerTest, AddRefusesADuplicateIdButEmptiesTheCache)
{
    ASSERT_EQ(0, Add(1, "a.*"));
    bool matched = false;
    // This match fills the cache, which gives the refused add below something to empty.
    ASSERT_EQ(1, Arm2(1, &matched)->getPolicyID());
    EXPECT_TRUE(matched);
    EXPECT_EQ(1, registry.lookups);

    EXPECT_EQ(-800, Add(1, ".*"));
    EXPECT_EQ(-4, manager->AddEdgePolicy(nullptr));
    EXPECT_EQ((std::vector<TArmPolicyID>{1}), manager->GetPolicyOrder());
    EXPECT_STREQ("a.*", manager->FindEdgePolicy(1)->getPattern()->get_pszTrans()) << "the old policy stays";
    // Cleared first, because a remembered answer would leave the flag as it was and the old true
    // would prove nothing.
    matched = false;
    Arm2(1, &matched);
    EXPECT_TRUE(matched) << "matched afresh: the add emptied the cache";
    EXPECT_EQ(2, registry.lookups);
}

TEST_F(EdgePolicyManagerTest, ArmTwoAnswersAreRememberedUntilTheNextAdd)
{
    ASSERT_EQ(0, Add(1, "a.*"));
    for (int round = 0; round < 3; ++round) {
        // Written only when the class was matched now, not remembered.
        bool matched = true;
        EXPECT_FALSE(Arm2(2, &matched));
        // Round 0 matches afresh, finds no policy for "zzz" and writes false. Rounds 1 and 2 are
        // answered from the cache and leave the preset true alone.
        EXPECT_EQ(round != 0, matched);
    }
    EXPECT_EQ(1, registry.lookups) << "the class matching no policy was looked up once";
    bool matched = false;
    EXPECT_FALSE(Arm2(99, &matched)) << "an unknown class matches nothing";
    EXPECT_FALSE(manager->FindEdgePolicy(nullptr, &matched));

    // The add has to drop the remembered "no policy" of class 2, or the new policy would not be
    // found for it.
    ASSERT_EQ(0, Add(2, "z.*"));
    EXPECT_EQ(2, Arm2(2, &matched)->getPolicyID());
    EXPECT_TRUE(matched);
}

TEST_F(EdgePolicyManagerTest, ArmFourAnswersAreRememberedByClassUUID)
{
    ASSERT_EQ(0, Add(1, "a.*"));
    // The class UUID alone is the key. Policy 1 is therefore answered again for "zzz", which "a.*"
    // does not fit, so a caller must use one UUID for one set of names.
    EXPECT_EQ(1, Arm4(Host(5), "abc")->getPolicyID());
    // Remembered under the class: the names are not matched again.
    EXPECT_EQ(1, Arm4(Host(5), "zzz")->getPolicyID());
    EXPECT_FALSE(Arm4(Host(6), "zzz"));
    EXPECT_FALSE(Arm4(Host(6), "abc")) << "remembered as no policy";
}

// A start asks for the remembered answer of its class first, and a thread
// keeps what it was told: that copy follows every change of the policies,
// and a new manager, at once.
TEST_F(EdgePolicyManagerTest, RememberedArmFourAnswersFollowEveryPolicyChange)
{
    bool known = true;
    // Unlike the matched flag of Arm2, known is written on both outcomes here. It separates the
    // two empty answers: never matched, and matched with no policy fitting.
    EXPECT_FALSE(manager->FindMappedEdgePolicy(Host(5), &known));
    EXPECT_FALSE(known) << "never matched";
    ASSERT_EQ(0, Add(1, "a.*"));
    EXPECT_EQ(1, Arm4(Host(5), "abc")->getPolicyID());
    // Asked twice so that an answer the thread has kept for itself is checked as well as the first
    // one.
    for (int ask = 0; ask < 2; ++ask) {
        const std::shared_ptr<CEdgePolicy> p = manager->FindMappedEdgePolicy(Host(5), &known);
        ASSERT_TRUE(p) << "ask " << ask;
        EXPECT_TRUE(known);
        EXPECT_EQ(1, p->getPolicyID());
    }

    ASSERT_EQ(0, Add(2, "z.*"));
    EXPECT_FALSE(manager->FindMappedEdgePolicy(Host(5), &known));
    EXPECT_FALSE(known) << "an added policy: matched again";

    // Matched again after the add, so that the removal has a remembered answer to invalidate.
    EXPECT_EQ(1, Arm4(Host(5), "abc")->getPolicyID());
    ASSERT_TRUE(manager->FindMappedEdgePolicy(Host(5), &known));
    EXPECT_EQ(0, manager->RemoveEdgePolicy(1));
    EXPECT_FALSE(manager->FindMappedEdgePolicy(Host(5), &known));
    EXPECT_FALSE(known) << "a removed policy is not answered";

    // Only "z.*" is left, so this match finds nothing, and that result is remembered too.
    EXPECT_FALSE(Arm4(Host(5), "abc"));
    for (int ask = 0; ask < 2; ++ask) {
        EXPECT_FALSE(manager->FindMappedEdgePolicy(Host(5), &known));
        EXPECT_TRUE(known) << "remembered as matching none, ask " << ask;
    }

    ASSERT_EQ(0, Add(3, "a.*"));
    EXPECT_EQ(3, Arm4(Host(5), "abc")->getPolicyID());
    ASSERT_TRUE(manager->FindMappedEdgePolicy(Host(5), &known));
    // The thread lives on while the manager is replaced, so a copy kept from the old manager must
    // not be answered for the new one.
    ResetManagers();
    manager = CEdgePolicyManager::GetInstance();
    EXPECT_FALSE(manager->FindMappedEdgePolicy(Host(5), &known));
    EXPECT_FALSE(known) << "a new manager remembers nothing";
}

// More classes than a thread keeps answers for: each is told its own.
TEST_F(EdgePolicyManagerTest, RememberedArmFourAnswersAreNeverAnotherClasss)
{
    ASSERT_EQ(0, Add(1, "a.*"));
    constexpr int kClasses = 1000;
    // Spreads the number over the last two bytes, which keeps all 1000 UUIDs distinct: 999 ends in
    // the bytes 3 and 231.
    auto cls = [](int i) {
        unsigned char b[CUUID::kSize] = {};
        b[0] = 0xB0;
        b[14] = static_cast<unsigned char>(i >> 8);
        b[15] = static_cast<unsigned char>(i);
        return CUUID(b);
    };
    for (int i = 0; i < kClasses; ++i)
        (void)Arm4(cls(i), i % 3 == 0 ? "abc" : "zzz");
    // By the second pass the thread has asked about all the classes, so kept answers have had to
    // make way for others. Every third class has a policy, so an answer taken from a neighbouring
    // class would often show up as a wrong null or non-null result.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kClasses; ++i) {
            bool known = false;
            const std::shared_ptr<CEdgePolicy> p = manager->FindMappedEdgePolicy(cls(i), &known);
            ASSERT_TRUE(known) << "class " << i;
            ASSERT_EQ(i % 3 == 0, p != nullptr) << "class " << i << " pass " << pass;
        }
    }
}

TEST_F(EdgePolicyManagerTest, RemoveFlushesClearsItsMappingsAndSparesPoliciesInUse)
{
    ASSERT_EQ(0, Add(1, "a.*"));
    ASSERT_EQ(0, Add(2, "z.*", ".*", true));
    EXPECT_EQ(1, Arm4(Host(5), "abc")->getPolicyID());
    // Taken before the removal, this shared pointer keeps the policy alive after the manager has
    // let go of it.
    std::shared_ptr<CEdgePolicy> inUse = manager->FindEdgePolicy(1);

    EXPECT_EQ(0, manager->RemoveEdgePolicy(1));
    // A policy outside discovery mode is flushed twice, first its edge aggregates and then the
    // others.
    ASSERT_EQ(2u, services.flushes.size());
    EXPECT_TRUE(services.flushes[0].edges);
    EXPECT_FALSE(services.flushes[1].edges);
    EXPECT_EQ(1, services.flushes[0].policyID);
    EXPECT_TRUE(services.flushes[0].remove);
    EXPECT_FALSE(manager->FindEdgePolicy(1));
    EXPECT_FALSE(Arm4(Host(5), "abc")) << "its cache entry went with it";
    // The caller's policy is intact.
    EXPECT_EQ(1, inUse->getPolicyID());
    EXPECT_EQ(0, inUse->Compare(TArmName("shop"), TArmName("u"), TArmName("abc")));
    // The ID is no longer stored, so a second removal is refused.
    EXPECT_EQ(-1, manager->RemoveEdgePolicy(1));

    // A policy in discovery mode has only its other aggregates.
    services.flushes.clear();
    EXPECT_EQ(0, manager->RemoveEdgePolicy(2));
    ASSERT_EQ(1u, services.flushes.size());
    EXPECT_FALSE(services.flushes[0].edges);
}

// The flush of a removed or updated policy runs with the manager's lock
// released: edge starts match while it is still in progress, the removed
// policy is no longer found, and the update adds the new policy only after
// its flush.
TEST_F(EdgePolicyManagerTest, EdgeStartsGoOnWhileARemovedPolicyIsFlushed)
{
    for (bool update : {false, true}) {
        SCOPED_TRACE(update ? "update" : "remove");
        // The previous round's HeldFlush is gone by now, and ResetManagers may flush, so the
        // fixture's services must be in place before the reset.
        CPolicyServices::Set(&services);
        ResetManagers();
        manager = CEdgePolicyManager::GetInstance();
        ASSERT_EQ(0, Add(1, "a.*"));
        ASSERT_EQ(0, Add(2, "z.*"));
        // Created after the policies are added; from here on flushes run into its gate.
        HeldFlush held;
        const CPattern p = Pattern(1, 10, 10, "abc.*");
        const TMonitorSettings s = Settings();
        CMonitorSettings settings(&s);
        CEdgePolicy replacement(&p, &settings);
        // Preset to a value neither change is expected to return, so reading 99 later shows that
        // the call has not come back yet.
        std::atomic<long> rc{99};
        std::thread changer(
            [&] { rc = update ? manager->UpdateEdgePolicy(&replacement) : manager->RemoveEdgePolicy(1); });
        // Waits until the changer is inside the flush. Without this the starts could run before
        // the removal had begun and would prove nothing.
        ASSERT_TRUE(held.gate.WaitEntered());

        // Runs on a thread of its own so that a blocked start shows up as a timeout and not as a
        // hang. Zero stands for no policy; both starts should find policy 2.
        auto starts = std::async(std::launch::async, [&] {
            bool matched = false;
            std::shared_ptr<CEdgePolicy> arm2 = Arm2(2, &matched);
            std::shared_ptr<CEdgePolicy> arm4 = Arm4(Host(5), "zzz");
            return std::make_pair(arm2 ? long(arm2->getPolicyID()) : 0L, arm4 ? long(arm4->getPolicyID()) : 0L);
        });
        const bool done = starts.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(done) << "an edge start waited for the flush";
        EXPECT_FALSE(manager->FindEdgePolicy(1)) << "gone before its flush, and not yet added again";
        EXPECT_EQ(99, rc.load()) << "the change returns after its flush";
        // Must come before the join, because the changer cannot finish while its flush is held.
        // The one release lets both of its flushes through.
        held.gate.Release();
        changer.join();
        EXPECT_EQ(0, rc.load());
        if (done) {
            EXPECT_EQ(std::make_pair(2L, 2L), starts.get());
        }
        std::shared_ptr<CEdgePolicy> after = manager->FindEdgePolicy(1);
        // An update has put policy 1 back with its new pattern, whereas a removal leaves it
        // absent.
        EXPECT_EQ(update, after != nullptr);
        if (after) {
            EXPECT_STREQ("abc.*", after->getPattern()->get_pszTrans());
        }
        EXPECT_EQ(2u, held.flushes.size());
    }
    // Resets flush through the fixture's services again.
    CPolicyServices::Set(&services);
}

TEST_F(EdgePolicyManagerTest, UpdateReplacesAStoredPolicyOnly)
{
    const CPattern p = Pattern(7, 70, 70, "q.*");
    const TMonitorSettings s = Settings();
    CMonitorSettings settings(&s);
    CEdgePolicy update(&p, &settings);
    // The ID must already be stored; an update does not fall back to adding.
    EXPECT_EQ(-1, manager->UpdateEdgePolicy(&update));
    EXPECT_TRUE(manager->GetPolicyOrder().empty()) << "nothing is added";
    EXPECT_EQ(-4, manager->UpdateEdgePolicy(nullptr));

    ASSERT_EQ(0, Add(7, "a.*"));
    ASSERT_EQ(0, Add(8, "ab.*"));
    const CPattern longer = Pattern(7, 70, 70, "abcdef.*");
    CEdgePolicy stricter(&longer, &settings);
    EXPECT_EQ(0, manager->UpdateEdgePolicy(&stricter));
    // Before the update the order was 8, 7, since "ab.*" is longer than "a.*". With "abcdef.*"
    // policy 7 becomes the stricter one, so an update has to place the policy anew and not reuse
    // its old position.
    EXPECT_EQ((std::vector<TArmPolicyID>{7, 8}), manager->GetPolicyOrder());
    EXPECT_STREQ("abcdef.*", manager->FindEdgePolicy(7)->getPattern()->get_pszTrans());
}

TEST_F(EdgePolicyManagerTest, FlushReportsAMissingReaderAndFailures)
{
    const CPattern p = Pattern(7, 70, 70);
    const TMonitorSettings s = Settings();
    CMonitorSettings settings(&s);
    CEdgePolicy policy(&p, &settings);
    services.flushResult = -17;
    // Both flushes fail here, and the failure code is handed back to the caller.
    EXPECT_EQ(-17, FlushEdgePolicy(&policy));
    EXPECT_EQ(2u, services.flushes.size()) << "the second flush is tried after a failure";
    services.haveReader = false;
    // A missing reader has its own code, which takes the place of the -17 still configured in the
    // fake.
    EXPECT_EQ(-249, FlushEdgePolicy(&policy));
    // A failed flush does not stop a removal.
    services.haveReader = true;
    // The flush result is still -17 at this point, so the removal below succeeds in spite of
    // failing flushes.
    ASSERT_EQ(0, Add(7, "a.*"));
    EXPECT_EQ(0, manager->RemoveEdgePolicy(7));
}
