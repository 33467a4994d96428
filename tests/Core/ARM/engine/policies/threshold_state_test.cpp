#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/policies/CThreshhold.h"
#include "engine/policies/CThreshholdManager.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"
#include "tests/Core/ARM/engine/policies/RecordingNotifier.h"

using namespace policytest;
using Ev = RecordingNotifier::Event;

namespace {

constexpr uint8_t MAX = CThreshhold::kMax;
constexpr uint8_t WIN = CThreshhold::kWindow;
constexpr uint32_t kMinute = 29000000;
constexpr int32_t kPolicy = 42;

// An edge threshold (pattern 7 is its own root) of edge policy 42, which
// the manager holds; by default the policy aggregates per transaction and
// is not in discovery mode, so the threshold keeps a state per host.
class ThresholdStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineIdentity();
        ResetManagers();
        clock.Set(kMinute);
    }
    void TearDown() override
    {
        ResetManagers();
        CEUInfo::SetEdgeListCacheSize(0);
        CEUInfo::SetEdgeListCacheRemoveCount(0);
    }

    void AddPolicy(bool byPattern = false, bool discovery = false)
    {
        const CPattern p = Pattern(kPolicy, 7, 7);
        const TMonitorSettings s = Settings(byPattern, discovery);
        CMonitorSettings settings(&s);
        CEdgePolicy policy(&p, &settings);
        ASSERT_EQ(0, CEdgePolicyManager::GetInstance()->AddEdgePolicy(&policy));
    }

    std::unique_ptr<CThreshhold> Edge(uint8_t type, uint32_t minutes = 5, uint8_t pct = 50)
    {
        const CPattern p = Pattern(kPolicy, 7, 7);
        return std::make_unique<CThreshhold>(type, 0, 500, minutes, pct, &p);
    }

    static Corr At(unsigned char host, int32_t policy = kPolicy)
    {
        Corr c;
        c.host = Host(host);
        c.policyID = policy;
        c.patternID = 7;
        c.originPatternID = 7;
        return c;
    }

    uint8_t Judge(CThreshhold& t, uint64_t ms, unsigned char host, int handle = 1)
    {
        return t.HasViolatedThreshhold(Completed(ms, ARM_GOOD, At(host), handle).get());
    }

    FakeRegistry registry;
    FakeServices services;
    RecordingNotifier notifier;
    MinuteClock clock;
};

} // namespace

TEST_F(ThresholdStateTest, HostsUnderAnEdgeThresholdKeepSeparateWindows)
{
    AddPolicy();
    auto t = Edge(MAX | WIN);
    // Host A is failing; host B's one slow transaction among good ones is
    // not raised by A's rate.
    EXPECT_EQ(MAX, Judge(*t, 900, 1));
    EXPECT_EQ(0, Judge(*t, 10, 2));
    EXPECT_EQ(0, Judge(*t, 10, 2));
    EXPECT_EQ(MAX, Judge(*t, 800, 1));
    EXPECT_EQ(0, Judge(*t, 900, 2));
    EXPECT_EQ(2, t->getHostStateCount());
    EXPECT_TRUE(notifier.Take().empty());

    // The minute timer ends both windows: only A's was bad.
    clock.Set(kMinute + 5);
    t->adjustForNewWindow();
    auto events = notifier.Take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(BROADCAST_PERF_VIOLATION, events[0].type);
    EXPECT_EQ(Host(1), events[0].host);
    EXPECT_EQ(900u, events[0].milliseconds);

    // A recovers in its next good window; B has nothing to clear.
    Judge(*t, 10, 1, 5);
    Judge(*t, 10, 2, 6);
    clock.Set(kMinute + 10);
    t->adjustForNewWindow();
    events = notifier.Take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(BROADCAST_PERF_RECOVERY, events[0].type);
    EXPECT_EQ(Host(1), events[0].host);
    EXPECT_EQ(5, events[0].startHandle);
}

TEST_F(ThresholdStateTest, ThresholdsThatKeepNoHostStateShareOneWindow)
{
    struct Case {
        const char* name;
        bool addPolicy, byPattern, discovery;
        int32_t policyOfTransactions;
        bool subTransaction;
    };
    for (const Case& c : std::vector<Case>{{"aggregates by pattern", true, true, false, kPolicy, false},
                                           {"discovery mode", true, false, true, kPolicy, false},
                                           {"policy unknown", false, false, false, kPolicy, false},
                                           {"sub-transaction threshold", true, false, false, kPolicy, true}}) {
        SCOPED_TRACE(c.name);
        ResetManagers();
        clock.Set(kMinute);
        if (c.addPolicy)
            AddPolicy(c.byPattern, c.discovery);
        const CPattern p = Pattern(kPolicy, 7, c.subTransaction ? 3 : 7);
        CThreshhold t(MAX | WIN, 0, 500, 5, 50, &p);
        EXPECT_EQ(MAX, Judge(t, 900, 1));
        EXPECT_EQ(0, Judge(t, 10, 2));
        EXPECT_EQ(MAX, Judge(t, 900, 3)) << "2 of 3, whatever the host";
        EXPECT_EQ(0, t.getHostStateCount());
        EXPECT_EQ(2u, t.getWindowViolations());
        // The sweep passes it over: its window ends only at an evaluation.
        clock.Set(kMinute + 5);
        t.adjustForNewWindow();
        EXPECT_TRUE(notifier.Take().empty());
        Judge(t, 10, 2);
        EXPECT_EQ(1u, notifier.Take().size());
    }
}

TEST_F(ThresholdStateTest, SettingTheViolationStateOfANewHostCreatesItsState)
{
    AddPolicy();
    auto immediate = Edge(MAX);
    immediate->setViolationState(kPolicy, Host(4), MAX);
    EXPECT_EQ(1, immediate->getHostStateCount());
    EXPECT_TRUE(notifier.Take().empty()) << "setting sends nothing";
    // Another host has nothing remembered.
    Judge(*immediate, 10, 5);
    EXPECT_TRUE(notifier.Take().empty());
    Judge(*immediate, 10, 4);
    auto events = notifier.Take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(BROADCAST_PERF_RECOVERY, events[0].type);
    EXPECT_EQ(Host(4), events[0].host);

    // Window mode: the first transaction opens the host's first window; the
    // clear comes at the end of the first good window with a good one.
    auto windowed = Edge(MAX | WIN);
    windowed->setViolationState(kPolicy, Host(4), MAX);
    clock.Set(kMinute + 1);
    Judge(*windowed, 10, 4, 9);
    EXPECT_TRUE(notifier.Take().empty());
    EXPECT_EQ(kMinute + 1, windowed->getWindowStartMinute());
    clock.Set(kMinute + 6);
    windowed->adjustForNewWindow();
    events = notifier.Take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(BROADCAST_PERF_RECOVERY, events[0].type);
    EXPECT_EQ(9, events[0].startHandle);
}

TEST_F(ThresholdStateTest, PolicyMinusOneSetsOnlyTheThresholdsOwnState)
{
    AddPolicy();
    auto t = Edge(MAX);
    t->setViolationState(-1, Host(4), MAX);
    EXPECT_EQ(0, t->getHostStateCount());
    EXPECT_EQ(MAX, t->getPrevViolations());
    // Host 4's own state, made by its first transaction, has nothing to clear.
    Judge(*t, 10, 4);
    EXPECT_TRUE(notifier.Take().empty());
}

TEST_F(ThresholdStateTest, TheBoundedTreeDropsTheLeastRecentlyUsedHost)
{
    CEUInfo::SetEdgeListCacheSize(3);
    CEUInfo::SetEdgeListCacheRemoveCount(1);
    AddPolicy();
    auto t = Edge(MAX);
    EXPECT_EQ(MAX, Judge(*t, 900, 1));
    EXPECT_EQ(MAX, Judge(*t, 900, 2));
    notifier.Take();
    // The third host brings the tree to its bound: host 1 goes.
    Judge(*t, 10, 3);
    EXPECT_EQ(2, t->getHostStateCount());
    // Host 2 is still remembered; host 1 starts afresh with nothing to clear.
    Judge(*t, 10, 2);
    auto events = notifier.Take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(Host(2), events[0].host);
    Judge(*t, 10, 1);
    EXPECT_TRUE(notifier.Take().empty());
}

TEST_F(ThresholdStateTest, TheMinuteTimerSweepsEveryThresholdOfTheManager)
{
    AddPolicy();
    CThreshholdManager* manager = CThreshholdManager::GetInstance();
    auto def = Edge(MAX | WIN, 5, 0);
    ASSERT_EQ(0, manager->AddThreshhold(def.get()));
    std::shared_ptr<CThreshhold> stored = manager->FindThreshhold(7L);
    ASSERT_TRUE(stored);
    EXPECT_EQ(MAX, Judge(*stored, 900, 1));
    clock.Set(kMinute + 5);
    // The first ON only marks the start; later ONs and every trigger sweep.
    manager->TimerONCallBack();
    EXPECT_TRUE(notifier.Take().empty());
    manager->TimerONCallBack();
    EXPECT_EQ(1u, notifier.Take().size());
    Judge(*stored, 900, 1);
    clock.Set(kMinute + 10);
    manager->TimerTRIGGERCallBack();
    EXPECT_EQ(1u, notifier.Take().size());
}
