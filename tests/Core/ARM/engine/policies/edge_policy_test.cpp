/*
 * Exercises a single CEdgePolicy: how it ranks against another, which names it matches, what it
 * writes into new correlators and what it does with a completed transaction. MakePolicy builds the
 * policies from a pattern and settings, and the Completed helper supplies finished records. For
 * received records the policy works with the threshold manager, and the recording notifier shows
 * what was announced. The fixture resets the managers around each test, since thresholds added in
 * one would otherwise be there in the next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/model/CStartedTransaction.h"
#include "engine/policies/CThreshhold.h"
#include "engine/policies/CThreshholdManager.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"
#include "tests/Core/ARM/engine/policies/RecordingNotifier.h"

using namespace policytest;

namespace {

// Pattern and settings wrapper are locals and end on return, so the policy must hold its own
// copies. The settings come by value, which lets a caller adjust a struct and pass it on without
// sharing it.
std::unique_ptr<CEdgePolicy> MakePolicy(long id, const char* trans, const char* app, TMonitorSettings s = Settings(),
                                        long patternID = 70)
{
    const CPattern p = Pattern(id, patternID, patternID, trans, app);
    CMonitorSettings settings(&s);
    return std::make_unique<CEdgePolicy>(&p, &settings);
}

// TearDown runs before the members are destroyed, so the final reset still finds the fake
// registry, the fake services and the notifier alive.
class EdgePolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineIdentity();
        ResetManagers();
    }
    void TearDown() override { ResetManagers(); }

    FakeRegistry registry;
    FakeServices services;
    RecordingNotifier notifier;
};

} // namespace

TEST_F(EdgePolicyTest, StrictnessOrdersByDiscoveryThenTransactionThenApplicationText)
{
    struct Case {
        const char* name;
        const char *transA, *appA;
        bool discoveryA;
        const char *transB, *appB;
        bool discoveryB;
        // Both directions are listed because equal policies must answer false both ways; one flag
        // could not tell a tie from the other policy going first.
        bool aFirst, bFirst;
    };
    // The fourth case shows the precedence: "t12.*" beats "t1.*" on transaction text even though
    // the other policy has the longer application text, "abcdef.*" against "a.*".
    const std::vector<Case> cases = {
        {"longer transaction text", "t.*", ".*", false, "t1.*", ".*", false, false, true},
        {"longer application text", "t.*", "a.*", false, "t.*", "ab.*", false, false, true},
        {"identical", "t.*", "a.*", false, "t.*", "a.*", false, false, false},
        {"transaction text decides before application", "t12.*", "a.*", false, "t1.*", "abcdef.*", false, true,
         false},
        {"discovery goes last whatever its texts", "t123456.*", "a.*", true, "t.*", "a.*", false, false, true},
        {"both in discovery compare texts", "t1.*", "a.*", true, "t.*", "a.*", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = MakePolicy(1, c.transA, c.appA, Settings(false, c.discoveryA));
        auto b = MakePolicy(2, c.transB, c.appB, Settings(false, c.discoveryB));
        EXPECT_EQ(c.aFirst, a->stricter(b.get()));
        EXPECT_EQ(c.bFirst, b->stricter(a.get()));
    }
    // A policy without parts is never stricter than one with a pattern.
    const CPattern p = Pattern(3, 1, 1);
    CEdgePolicy empty(&p, nullptr);
    auto full = MakePolicy(4, "t", "a");
    EXPECT_FALSE(empty.stricter(full.get()));
    EXPECT_TRUE(full->stricter(&empty));
}

TEST_F(EdgePolicyTest, NullPartsGiveAPolicyThatNeverMatches)
{
    const CPattern p = Pattern(3, 1, 1);
    // Missing settings void the whole policy: the valid pattern is dropped as well, and the ID
    // reads -1 although the pattern was built with 3.
    CEdgePolicy noSettings(&p, nullptr);
    EXPECT_EQ(-1, noSettings.getPolicyID());
    EXPECT_EQ(nullptr, noSettings.getPattern());
    EXPECT_EQ(-2, noSettings.Compare(TArmName("a"), TArmName("u"), TArmName("t")));
    EXPECT_FALSE(noSettings.ShouldKeepNewTransInstance());
    EXPECT_FALSE(noSettings.IsAggregateByPattern());
    // The cast picks the constructor that takes a policy pointer; a null source gives the same
    // empty policy.
    CEdgePolicy copyOfNull(static_cast<const CEdgePolicy*>(nullptr));
    EXPECT_EQ(-1, copyOfNull.getPolicyID());
    EXPECT_EQ(-2, copyOfNull.Compare(static_cast<const CEdgePolicy*>(nullptr)));
}

TEST_F(EdgePolicyTest, MatchesThisHostsTransactionsByTheirNames)
{
    // The four texts are user, host, application and transaction, in that order.
    const CPattern p(5, 50, 50, TArmTransUUID(), ".*", "TESTHOST", "shop.*", "buy.*");
    const TMonitorSettings s = Settings();
    CMonitorSettings settings(&s);
    CEdgePolicy policy(&p, &settings);
    EXPECT_EQ(5, policy.getPolicyID());
    // "ShopFront" fits "shop.*", so letter case does not count. The names after it each break one
    // part of the pattern.
    EXPECT_EQ(0, policy.Compare(TArmName("ShopFront"), TArmName("anyone"), TArmName("buyNow")));
    EXPECT_NE(0, policy.Compare(TArmName("ShopFront"), TArmName("anyone"), TArmName("sell")));
    EXPECT_NE(0, policy.Compare(TArmName("bank"), TArmName("anyone"), TArmName("buyNow")));
    const TArmName none;
    // The long form also takes the host name, which the short one leaves out, so it can reject a
    // transaction from another host.
    EXPECT_EQ(0, policy.Compare(TArmName("testhost"), TArmName("shop"), none, none, TArmName("u"),
                                TArmName("buy"), 0, nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_NE(0, policy.Compare(TArmName("otherhost"), TArmName("shop"), none, none, TArmName("u"),
                                TArmName("buy"), 0, nullptr, nullptr, 0, nullptr, nullptr));
}

TEST_F(EdgePolicyTest, CorrelatorsCarryThePolicyAndItsPattern)
{
    TMonitorSettings s = Settings(/*byPattern=*/true);
    // Two 16-bit values packed into one word, 18 in the high half and 52 in the low half. The
    // correlator hands them out separately, the low half as get_VJavaFlags and the high half as
    // get_V2JavaFlags.
    s.JavaFlags = (18u << 16) | 52u;
    s.controlFlags |= MONITOR_REALTIME_SEND;
    auto policy = MakePolicy(8, "t.*", "a.*", s, 71);
    const CUUID classUUID = Host(0x33);
    CStartedTransaction started(4);
    std::unique_ptr<CArmCorrelator> c = policy->CreateCorrelatorForTransaction(started, classUUID);
    ASSERT_TRUE(c);
    EXPECT_EQ(8, c->get_VPolicyID());
    EXPECT_EQ(71, c->get_VPatternID());
    EXPECT_EQ(71, c->get_VOriginPatternID());
    EXPECT_EQ(CUUID("0123456789ABCDEF0123456789ABCDEF"), c->get_VManagementServerUUID());
    EXPECT_EQ(52, c->get_VJavaFlags());
    EXPECT_EQ(18, c->get_V2JavaFlags());
    EXPECT_TRUE(c->isRealtimeSendCorrelator());
    EXPECT_FALSE(c->isIgnoreCorrelator());
    // Aggregated by pattern: every correlator names the pattern, not the class.
    EXPECT_EQ(policy->getPattern()->getUUID(), c->get_VHostUUID());
    EXPECT_EQ(policy->getPattern()->getUUID(), c->get_VOriginHostUUID());
    // The application and class IDs stay zero, so nothing in the correlator ties the aggregate to
    // one class.
    EXPECT_EQ(0, c->get_VOriginAppID());
    EXPECT_EQ(0, c->get_VTransactionClassID());
    EXPECT_EQ(0, c->get_VFlags() & CArmCorrelator::kFlagAgentTrace);

    // In discovery mode each class keeps its own UUID; the ARM 2.0 form asks
    // the registry for it.
    auto discovery = MakePolicy(9, "t.*", "a.*", Settings(true, true));
    EXPECT_EQ(classUUID, discovery->CreateCorrelatorForTransaction(started, classUUID)->get_VHostUUID());
    // Class 12 must be registered before the raw start below names it, because that form carries
    // no UUID of its own.
    registry.classes[12].uuid = Host(0x44);
    arm_user_data101_t meta{};
    arm_user_data1_t user{};
    CRawTransaction raw(ARM_START, 12, meta, 1, user, 0, CzelTimestamp(5, 0), nullptr, nullptr);
    EXPECT_EQ(Host(0x44), discovery->CreateCorrelatorForTransaction(raw)->get_VHostUUID());
}

TEST_F(EdgePolicyTest, OneInstanceSequenceForBothForms)
{
    auto policy = MakePolicy(8, "t.*", "a.*");
    arm_user_data101_t meta{};
    arm_user_data1_t user{};
    CRawTransaction raw(ARM_START, 12, meta, 1, user, 0, CzelTimestamp(5, 0), nullptr, nullptr);
    CStartedTransaction started(4);
    // The ARM 2.0 and ARM 4.0 forms alternate, so separate counters would show up as a repeated
    // value. The lower halves must run n, n + 1, n + 2, while the upper half keeps what the first
    // correlator got, even if the clock moves on between the calls.
    const arm_unsigned64 a = policy->CreateCorrelatorForTransaction(raw)->get_VInstanceSequenceValue();
    const arm_unsigned64 b = policy->CreateCorrelatorForTransaction(started, Host(1))->get_VInstanceSequenceValue();
    const arm_unsigned64 c = policy->CreateCorrelatorForTransaction(raw)->get_VInstanceSequenceValue();
    EXPECT_EQ(a.upper, b.upper);
    EXPECT_EQ(a.upper, c.upper);
    EXPECT_NE(0u, a.upper) << "the seconds of the first correlator";
    EXPECT_EQ(a.lower + 1, b.lower);
    EXPECT_EQ(b.lower + 1, c.lower);
}

TEST_F(EdgePolicyTest, TracingFlagFollowsTheSettings)
{
    TMonitorSettings always = Settings();
    always.collectInstanceData = 1;
    CStartedTransaction started(4);
    auto traced = MakePolicy(1, "t", "a", always);
    EXPECT_NE(0, traced->CreateCorrelatorForTransaction(started, Host(1))->get_VFlags() &
                     CArmCorrelator::kFlagAgentTrace);

    // Without it, only while a post-violation count runs.
    TMonitorSettings onFailure = Settings();
    onFailure.collectOnFailureCount = 1;
    auto policy = MakePolicy(2, "t", "a", onFailure, 72);
    // Creates a new correlator each time, because the tracing flag is set when the correlator is
    // made.
    auto flag = [&] {
        return policy->CreateCorrelatorForTransaction(started, Host(1))->get_VFlags() &
               CArmCorrelator::kFlagAgentTrace;
    };
    EXPECT_EQ(0, flag());
    // Policy, threshold and record all use pattern 72, which ties the record to this threshold.
    const CPattern tp = Pattern(2, 72, 72);
    // With a maximum of 100 the record of 900 violates the threshold and the record of 10 does
    // not.
    CThreshhold def(CThreshhold::kMax, 0, 100, &tp);
    ASSERT_EQ(0, CThreshholdManager::GetInstance()->AddThreshhold(&def));
    Corr corr;
    corr.policyID = 2;
    corr.patternID = 72;
    corr.originPatternID = 72;
    // Preset to 0xFF so that a verdict of zero can be told from one that was never written.
    unsigned char verdict = 0xFF;
    auto slow = Completed(900, ARM_GOOD, corr);
    EXPECT_EQ(0, policy->ReceiveTransaction(*slow, &verdict));
    EXPECT_EQ(CThreshhold::kMax, verdict);
    EXPECT_EQ(1u, notifier.Count(BROADCAST_PERF_VIOLATION));
    // The violation has started the count of 1, so a correlator created now asks for tracing.
    EXPECT_NE(0, flag());
    auto good = Completed(10, ARM_GOOD, corr);
    // A record within the limit uses up that count, and the next correlator is untraced again.
    policy->ReceiveTransaction(*good, &verdict);
    EXPECT_EQ(0, verdict);
    EXPECT_EQ(0, flag()) << "the count ran out";
}

TEST_F(EdgePolicyTest, ReceiveWithoutAThresholdStillSavesNamesAndCountsDown)
{
    TMonitorSettings s = Settings();
    s.collectOnFailureCount = 2;
    auto policy = MakePolicy(3, "t", "a", s, 73);
    Corr corr;
    // No threshold is added for pattern 73, so there is nothing to violate: the verdict is zero
    // and no notification goes out.
    corr.originPatternID = 73;
    auto ct = Completed(10, ARM_GOOD, corr);
    unsigned char verdict = 0xFF;
    EXPECT_EQ(0, policy->ReceiveTransaction(*ct, &verdict));
    EXPECT_EQ(0, verdict);
    EXPECT_EQ(1, services.huatCalls) << "an ARM 2.0 record gets its description strings";
    // With a count of 2, tracing is still enabled after this one record.
    EXPECT_TRUE(policy->getMonitorSettings()->get_traceEnabled());
    EXPECT_TRUE(notifier.Events().empty());
}

TEST_F(EdgePolicyTest, PatternAggregationRenamesTheRecord)
{
    // One pattern serves both rounds; only the aggregation setting changes.
    const CPattern p(5, 50, 50, TArmTransUUID(), "user.*", ".*", "app.*", "trans.*");
    for (bool byPattern : {true, false}) {
        SCOPED_TRACE(byPattern);
        const TMonitorSettings s = Settings(byPattern);
        CMonitorSettings settings(&s);
        CEdgePolicy policy(&p, &settings);
        auto ct = Completed(10, ARM_GOOD, Corr());
        ct->set_VUserName(TArmName("alice"));
        ct->set_VApplicationName(TArmName("app1"));
        ct->set_VTransactionName(TArmName("trans1"));
        // Changes the record in place. Aggregated by pattern, "alice", "app1" and "trans1" give
        // way to the pattern's own texts, so records of different users and transactions that fit
        // it end up under the same names. Without that setting the real names stay.
        policy.SetHUATStrings(*ct);
        EXPECT_STREQ(byPattern ? "user.*" : "alice", ct->get_VUserName().get_name());
        EXPECT_STREQ(byPattern ? "app.*" : "app1", ct->get_VApplicationName().get_name());
        EXPECT_STREQ(byPattern ? "trans.*" : "trans1", ct->get_VTransactionName().get_name());
    }
}
