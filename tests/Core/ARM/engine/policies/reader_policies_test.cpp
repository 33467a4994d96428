/*
 * Checks that the reader's remembered answers never outlive a change to the edge policies or
 * thresholds. Each step makes one change through a manager and then puts completed 900 ms records
 * to CReaderPolicies, whose verdict is reduced to one Answer. IDs are asked twice, so both a fresh
 * and a remembered answer are compared. Some IDs share a slot and push each other out, while
 * another keeps its slot across the steps, where a stale answer would show. The managers are
 * reached through static calls, so they are reset around each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/aggregation/CReaderPolicies.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/policies/CThreshhold.h"
#include "engine/policies/CThreshholdManager.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"
#include "tests/Core/ARM/engine/policies/RecordingNotifier.h"

using namespace policytest;

namespace {

// What the reader gets for a record, by ID.
enum Answer { kNone, kMeasured, kDiscovery, kViolated, kGood };

const char* Name(int a)
{
    // Indexed by Answer, so the order must follow the enum. Comparing names makes a failure print
    // words instead of numbers.
    static const char* const names[] = {"none", "measured", "discovery", "violated", "good"};
    return names[a];
}

// The engine's answers to the reader, one record after another, while
// policies and thresholds change between them.
class ReaderPoliciesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineIdentity();
        ResetManagers();
        // Comes after the managers are reset, so the test does not begin with reader state set up
        // for an earlier one.
        CReaderPolicies::Set(nullptr);
    }
    void TearDown() override { ResetManagers(); }

    // Returns the manager's code, 0 on success. The pattern IDs are ten times the policy ID, which
    // keeps the two kinds of ID apart.
    static long AddPolicy(long id, bool discovery, bool update = false)
    {
        const CPattern p = Pattern(id, id * 10, id * 10);
        const TMonitorSettings s = Settings(false, discovery);
        CMonitorSettings settings(&s);
        CEdgePolicy policy(&p, &settings);
        CEdgePolicyManager* manager = CEdgePolicyManager::GetInstance();
        return update ? manager->UpdateEdgePolicy(&policy) : manager->AddEdgePolicy(&policy);
    }
    static int8_t AddThreshold(long patternID, int32_t max)
    {
        const CPattern p = Pattern(-1, patternID, patternID);
        // A maximum threshold: a 900 ms record violates 500 and stays within 2000.
        CThreshhold t(CThreshhold::kMax, 0, max, &p);
        return CThreshholdManager::GetInstance()->AddThreshhold(&t);
    }

    // A record of 900 ms completed under the policy, as an edge.
    static int Edge(long policyID, int32_t originPatternID = 0)
    {
        Corr corr;
        corr.policyID = static_cast<int32_t>(policyID);
        corr.originPatternID = originPatternID;
        auto record = Completed(900, ARM_GOOD, corr);
        const TEdgeVerdict v = CReaderPolicies::Get().EvaluateEdge(*record, policyID);
        // The order matters: a missing policy hides the rest, and discovery mode is reported
        // before a violation is looked at. Without an origin pattern there is no threshold to ask
        // about, so the answer is just kMeasured.
        if (!v.found) return kNone;
        if (v.discovery) return kDiscovery;
        if (originPatternID == 0) return kMeasured;
        return v.violation != 0 ? kViolated : kGood;
    }
    // The same as a sub-transaction of the pattern.
    static int Sub(long patternID)
    {
        Corr corr;
        corr.patternID = static_cast<int32_t>(patternID);
        auto record = Completed(900, ARM_GOOD, corr);
        const TThresholdVerdict v = CReaderPolicies::Get().EvaluateThreshold(*record, patternID);
        if (!v.found) return kNone;
        // The verdict names its pattern, which would expose an answer left in the slot by another
        // ID.
        EXPECT_EQ(patternID, v.patternID);
        return v.violation != 0 ? kViolated : kGood;
    }

    struct Step {
        const char* what;
        std::function<void()> change;
        // A map runs in ascending order, so 1 is asked before 65. 65 then takes over the shared
        // slot, and 1 has to win it back in the next step.
        std::map<long, int> expected;  // by ID, after the change
    };
    // Each ID asked twice in a row: the second time as the reader remembers
    // it; IDs that share a slot of that memory take it from each other.
    static void Run(const std::vector<Step>& steps, const std::function<int(long)>& ask)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            // The change comes before the questions. An ASSERT failing inside it leaves only the
            // lambda, so the expectations below still run.
            step.change();
            for (const auto& e : step.expected)
                for (int round = 0; round < 2; ++round)
                    EXPECT_STREQ(Name(e.second), Name(ask(e.first))) << "ID " << e.first << ", round " << round;
        }
    }

    // Members are built before SetUp and destroyed after TearDown, so the fakes exist while the
    // managers are reset.
    FakeRegistry registry;
    FakeServices services;
    RecordingNotifier notifier;
};

}  // namespace

// IDs 1 and 65 share a slot of what the reader remembers; 2 keeps its own
// from one change to the next.
TEST_F(ReaderPoliciesTest, EveryRecordMeetsTheEdgePoliciesAsTheLastChangeLeftThem)
{
    // 1 and 65 differ by 64 and compete for one slot. Nothing displaces 2, so its updates, removal
    // and the deletion of the manager must each invalidate what is remembered. The last step then
    // checks a policy in a newly made manager.
    Run({
            {"no policy yet", [] {}, {{1, kNone}, {2, kNone}, {65, kNone}}},
            {"2 added", [] { ASSERT_EQ(0, AddPolicy(2, false)); }, {{1, kNone}, {2, kMeasured}, {65, kNone}}},
            {"1 and 65 added, 65 in discovery mode",
             [] {
                 // ASSERT macros need a function returning void, which is why the steps are void
                 // lambdas.
                 ASSERT_EQ(0, AddPolicy(1, false));
                 ASSERT_EQ(0, AddPolicy(65, true));
             },
             {{1, kMeasured}, {2, kMeasured}, {65, kDiscovery}}},
            {"2 updated into discovery mode", [] { ASSERT_EQ(0, AddPolicy(2, true, true)); },
             {{1, kMeasured}, {2, kDiscovery}, {65, kDiscovery}}},
            {"2 removed", [] { ASSERT_EQ(0, CEdgePolicyManager::GetInstance()->RemoveEdgePolicy(2)); },
             {{1, kMeasured}, {2, kNone}, {65, kDiscovery}}},
            {"2 added again", [] { ASSERT_EQ(0, AddPolicy(2, false)); },
             {{1, kMeasured}, {2, kMeasured}, {65, kDiscovery}}},
            {"the manager deleted", [] { CEdgePolicyManager::DeleteInstance(); },
             {{1, kNone}, {2, kNone}, {65, kNone}}},
            {"2 added to the new one", [] { ASSERT_EQ(0, AddPolicy(2, true)); },
             {{1, kNone}, {2, kDiscovery}, {65, kNone}}},
        },
        [](long id) { return Edge(id); });
}

// Pattern IDs 5 and 69 share a slot, 6 keeps its own; a 900 ms record
// violates a maximum of 500.
TEST_F(ReaderPoliciesTest, EveryRecordMeetsTheThresholdsAsTheLastChangeLeftThem)
{
    // Replaces the maximum of an existing threshold in place, without removing it first.
    const auto update = [](long patternID, int32_t max) {
        const CPattern p = Pattern(-1, patternID, patternID);
        ASSERT_EQ(0, CThreshholdManager::GetInstance()->UpdateThreshhold(CThreshhold::kMax, 0, max,
                                                                         CThreshhold::kDefaultWindowMinutes, 0, &p));
    };
    const auto remove = [](long patternID) {
        ASSERT_EQ(0, CThreshholdManager::GetInstance()->RemoveThreshhold(patternID, TArmTransUUID(), patternID));
    };
    // With records of 900 ms, the maxima given to 6 alternate the answer: 500 violated, 1000 good,
    // 100 violated, 2000 good. The lambdas hold update and remove by reference, so the list must
    // not outlive this test body.
    const std::vector<Step> steps = {
        {"no threshold yet", [] {}, {{5, kNone}, {6, kNone}, {69, kNone}}},
        {"6 added", [] { ASSERT_EQ(0, AddThreshold(6, 500)); }, {{5, kNone}, {6, kViolated}, {69, kNone}}},
        {"5 and 69 added",
         [] {
             ASSERT_EQ(0, AddThreshold(5, 2000));
             ASSERT_EQ(0, AddThreshold(69, 500));
         },
         {{5, kGood}, {6, kViolated}, {69, kViolated}}},
        {"6 updated", [&] { update(6, 1000); }, {{5, kGood}, {6, kGood}, {69, kViolated}}},
        {"6 removed", [&] { remove(6); }, {{5, kGood}, {6, kNone}, {69, kViolated}}},
        {"6 added again", [] { ASSERT_EQ(0, AddThreshold(6, 100)); }, {{5, kGood}, {6, kViolated}, {69, kViolated}}},
        {"the manager deleted", [] { CThreshholdManager::DeleteInstance(); }, {{5, kNone}, {6, kNone}, {69, kNone}}},
        {"6 added to the new one", [] { ASSERT_EQ(0, AddThreshold(6, 2000)); }, {{5, kNone}, {6, kGood}, {69, kNone}}},
    };
    {
        SCOPED_TRACE("sub-transactions");
        Run(steps, [](long patternID) { return Sub(patternID); });
    }
    // An edge is judged by the threshold of its origin pattern: without one it is good.
    std::vector<Step> edges = steps;
    // Turns each kNone into kGood: the edge still finds its policy, and a missing threshold is no
    // violation.
    for (Step& step : edges)
        for (auto& e : step.expected)
            if (e.second == kNone) e.second = kGood;
    // The first run leaves 6 with a maximum of 2000, while the same steps must start again from no
    // thresholds.
    ResetManagers();
    // Added after the reset, and needed because an edge without a policy would answer kNone
    // whatever its threshold. Deleting the threshold manager in the steps leaves this policy in
    // force.
    ASSERT_EQ(0, AddPolicy(1, false));
    {
        SCOPED_TRACE("edges");
        // The policy stays 1 and the ID asked for becomes the origin pattern. It is never 0 here,
        // so the answer comes from the violation.
        Run(edges, [](long patternID) { return Edge(1, static_cast<int32_t>(patternID)); });
    }
}
