/*
 * Feeds completed transactions of chosen time and status to a threshold and checks the verdict
 * mask it returns, the events a recording notifier receives and the violations it remembers.
 * Without the window flag an event goes out with the transaction that causes it. With the flag,
 * time violations and successes are counted, and the outcome is sent once adjustForNewWindow or
 * the next evaluation finds the window over. The thresholds are handed neither notifier nor clock,
 * so the fixture sets both up for each test, and tests move the clock instead of waiting.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/policies/CThreshhold.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"
#include "tests/Core/ARM/engine/policies/RecordingNotifier.h"

using namespace policytest;
using Ev = RecordingNotifier::Event;

namespace {

// These are bits of one mask: they are joined with | in the type argument and come back the same
// way in verdicts and remembered violations. WIN selects the window mode and is not itself a
// violation.
constexpr uint8_t MAX = CThreshhold::kMax;
constexpr uint8_t MIN = CThreshhold::kMin;
constexpr uint8_t RC = CThreshhold::kRC;
constexpr uint8_t WIN = CThreshhold::kWindow;
constexpr uint32_t kMinute = 29000000;  // some minute in 2025

class ThresholdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineIdentity();
        ResetManagers();
        // The window limits that the tests expect are counted from this minute, so it is set
        // before any threshold is made.
        clock.Set(kMinute);
    }
    void TearDown() override { ResetManagers(); }

    // A sub-transaction threshold (pattern 5 under root 4): one window for
    // every host.
    std::unique_ptr<CThreshhold> Sub(uint8_t type, int32_t min, int32_t max, uint32_t minutes = 5, uint8_t pct = 0)
    {
        // This pattern is gone when Sub returns, so the threshold has to keep a copy of its own;
        // later tests read it back through getPattern().
        const CPattern p = Pattern(-1, 5, 4);
        return std::make_unique<CThreshhold>(type, min, max, minutes, pct, &p);
    }

    // Take() empties the notifier, so each call sees just the events sent since the one before.
    std::vector<TBroadcastEventType> Types() {
        std::vector<TBroadcastEventType> out;
        for (const Ev& e : notifier.Take())
            out.push_back(e.type);
        return out;
    }

    FakeRegistry registry;
    FakeServices services;
    RecordingNotifier notifier;
    MinuteClock clock;
    Corr corr;
};

// One transaction and its expected outcome: verdict is the returned mask, events are listed in the
// order they are sent.
struct Step {
    uint64_t ms;
    int32_t status;
    uint8_t verdict;
    std::vector<TBroadcastEventType> events;
};

// The threshold keeps its remembered violations from step to step, so the events expected of a
// step depend on the steps before it; reordering a table changes its meaning.
void RunSteps(CThreshhold& t, RecordingNotifier& n, const Corr& c, const std::vector<Step>& steps)
{
    int handle = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << handle << ": " << s.ms << " ms, status " << s.status);
        // The handle is raised after the trace text is built: the first transaction is reported as
        // step 0 but carries handle 1.
        auto ct = Completed(s.ms, s.status, c, ++handle);
        EXPECT_EQ(s.verdict, t.HasViolatedThreshhold(ct.get()));
        std::vector<TBroadcastEventType> got;
        for (const Ev& e : n.Take())
            got.push_back(e.type);
        EXPECT_EQ(s.events, got);
    }
}

} // namespace

TEST_F(ThresholdTest, ImmediateVerdictsAndEventsFollowTheRangeAndStatus)
{
    // Both ends of the range are good: 99 is MIN, 100 and 500 pass, 501 is MAX. A recovery needs
    // something open: 100 clears the MIN before it, and 500 then has nothing left to clear. A
    // violation, however, is sent again for each bad transaction, as the two steps of 501 show.
    auto t = Sub(MAX | MIN | RC, 100, 500);
    const uint64_t past32 = 4294968000ull;  // 2^32 ms and more is MAX whatever the maximum
    RunSteps(*t, notifier, corr,
             {{99, ARM_GOOD, MIN, {BROADCAST_PERF_VIOLATION}},
              {100, ARM_GOOD, 0, {BROADCAST_PERF_RECOVERY}},
              {500, ARM_GOOD, 0, {}},
              {501, ARM_GOOD, MAX, {BROADCAST_PERF_VIOLATION}},
              {501, ARM_GOOD, MAX, {BROADCAST_PERF_VIOLATION}},
              {past32, ARM_GOOD, MAX, {BROADCAST_PERF_VIOLATION}},
              // RC whatever the time; it clears nothing else.
              {300, ARM_FAILED, RC, {BROADCAST_RC_VIOLATION}},
              {5, 3, RC, {BROADCAST_RC_VIOLATION}},
              // Aborted is judged on time and never clears RC.
              {300, ARM_ABORT, 0, {BROADCAST_PERF_RECOVERY}},
              {300, ARM_GOOD, 0, {BROADCAST_RC_RECOVERY}},
              {300, ARM_GOOD, 0, {}}});
    // Nothing is left open: the aborted step cleared MAX by its time, and the good one after it
    // cleared RC.
    EXPECT_EQ(0, t->getPrevViolations());
}

TEST_F(ThresholdTest, MaximumOfMinusOneAllowsEverythingBelowTwoToThe32)
{
    // As a maximum, -1 acts like 4294967295: that time is still good, and one millisecond more is
    // the first MAX.
    auto t = Sub(MAX, 0, -1);
    RunSteps(*t, notifier, corr,
             {{4294967295ull, ARM_GOOD, 0, {}}, {4294967296ull, ARM_GOOD, MAX, {BROADCAST_PERF_VIOLATION}}});
}

TEST_F(ThresholdTest, OnlyTheCheckedKindsAreReportedOrCleared)
{
    // The minimum of 100 is given but MIN is not in the type, so 50 ms passes; RC is missing too,
    // so a failed status raises nothing.
    auto t = Sub(MAX, 100, 500);
    RunSteps(*t, notifier, corr,
             {{50, ARM_GOOD, 0, {}},
              {300, ARM_FAILED, 0, {}},
              {600, ARM_GOOD, MAX, {BROADCAST_PERF_VIOLATION}},
              // A failed transaction is not judged on time: MAX stays open.
              {300, ARM_FAILED, 0, {}},
              {300, ARM_GOOD, 0, {BROADCAST_PERF_RECOVERY}}});
}

TEST_F(ThresholdTest, TypeZeroChecksNothing)
{
    // With no bit set neither limit nor status counts: 50 ms is under the minimum, and 900 ms is
    // over the maximum and failed as well, yet both give 0.
    auto t = Sub(0, 100, 500);
    RunSteps(*t, notifier, corr, {{50, ARM_GOOD, 0, {}}, {900, ARM_FAILED, 0, {}}});
}

TEST_F(ThresholdTest, NullTransactionOrMissingCorrelatorIsRefused)
{
    auto t = Sub(MAX, 0, 10);
    EXPECT_EQ(0, t->HasViolatedThreshhold(nullptr));
    // A default-constructed transaction has no correlator. The answer 0 is the same as for a good
    // transaction, so a caller can't tell a refusal from the verdict.
    CCompletedTransaction bare;
    EXPECT_EQ(0, t->HasViolatedThreshhold(&bare));
    EXPECT_TRUE(notifier.Events().empty());
}

TEST_F(ThresholdTest, WindowReportsOnlyWhenTheFailureRateIsExceeded)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> ms;
        std::vector<uint8_t> verdicts;
        // At the window's end: the event type and the response time it carries.
        std::vector<std::pair<TBroadcastEventType, uint64_t>> atEnd;
        // The mask still open after the window has ended.
        uint8_t remembered;
    };
    // The limit is 50 %. In the first case the slow one makes 1 of 3, so even its own verdict is
    // 0. In the second, 700 ms is 1 of 1 and 900 ms makes 2 of 3, both above 50; the good one
    // between them gets 0.
    const std::vector<Case> cases = {
        // 1 of 3 is 33 %: nothing; the remembered MAX clears with the first good one.
        {"good good slow", {10, 20, 900}, {0, 0, 0}, {{BROADCAST_PERF_RECOVERY, 10}}, 0},
        // 100 % then 67 %: both pass; one violation with the slower at the end.
        {"slow good slow", {700, 20, 900}, {MAX, 0, MAX}, {{BROADCAST_PERF_VIOLATION, 900}}, MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left the clock five minutes on, so it is put back before the next
        // threshold is made.
        clock.Set(kMinute);
        auto t = Sub(MAX | WIN, 0, 500, 5, 50);
        // A MAX is planted as already open; without it the first case would have nothing to
        // recover from.
        t->setViolationState(-1, corr.host, MAX);
        int h = 0;
        for (size_t i = 0; i < c.ms.size(); ++i)
            EXPECT_EQ(c.verdicts[i], t->HasViolatedThreshhold(Completed(c.ms[i], ARM_GOOD, corr, ++h).get()));
        EXPECT_TRUE(notifier.Take().empty()) << "nothing is sent inside the window";
        // Minute 4 after the start is still inside; minute 5 is past it.
        clock.Set(kMinute + 4);
        t->adjustForNewWindow(corr.host, corr.policyID);
        EXPECT_TRUE(notifier.Take().empty());
        clock.Set(kMinute + 5);
        t->adjustForNewWindow(corr.host, corr.policyID);
        // The time shows which transaction was kept for the event: 10 ms is the first good one of
        // its window, 900 ms the slowest.
        std::vector<std::pair<TBroadcastEventType, uint64_t>> got;
        for (const Ev& e : notifier.Take())
            got.emplace_back(e.type, e.milliseconds);
        EXPECT_EQ(c.atEnd, got);
        EXPECT_EQ(c.remembered, t->getPrevViolations());
        // The new window begins at the clock's present minute with both counts at zero.
        EXPECT_EQ(kMinute + 5, t->getWindowStartMinute());
        EXPECT_EQ(0u, t->getWindowViolations() + t->getWindowSuccesses());
    }
}

TEST_F(ThresholdTest, WindowKeepsTheWorstMinAndMax)
{
    // With 0 % any violation is enough. The extremes stand neither first nor last, 900 ms being
    // third and 20 ms fifth, so keeping simply the first or the latest violation would fail.
    auto t = Sub(MAX | MIN | WIN, 100, 500, 5, 0);
    for (uint64_t ms : {600, 50, 900, 70, 20, 800})
        t->HasViolatedThreshhold(Completed(ms, ARM_GOOD, corr).get());
    clock.Set(kMinute + 6);
    t->adjustForNewWindow(corr.host, corr.policyID);
    const auto events = notifier.Take();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(20u, events[0].milliseconds) << "MIN first, the shortest";
    EXPECT_EQ(900u, events[1].milliseconds) << "then MAX, the longest";
    EXPECT_EQ(MAX | MIN, t->getPrevViolations());
}

TEST_F(ThresholdTest, ReturnCodeViolationsInWindowModeAreImmediateAndNotCounted)
{
    auto t = Sub(MAX | RC | WIN, 0, 500, 5, 50);
    // The time of 10 ms is within range, so RC is the only violation. It is sent at once and
    // enters neither count, which keeps it out of the failure rate.
    EXPECT_EQ(RC, t->HasViolatedThreshhold(Completed(10, ARM_FAILED, corr).get()));
    EXPECT_EQ(std::vector<TBroadcastEventType>{BROADCAST_RC_VIOLATION}, Types());
    EXPECT_EQ(RC, t->getPrevViolations());
    EXPECT_EQ(0u, t->getWindowViolations() + t->getWindowSuccesses());
    // Cleared at the end of a window that held a good transaction.
    EXPECT_EQ(0, t->HasViolatedThreshhold(Completed(10, ARM_GOOD, corr, 2).get()));
    EXPECT_TRUE(notifier.Take().empty());
    clock.Set(kMinute + 5);
    t->adjustForNewWindow(corr.host, corr.policyID);
    const auto events = notifier.Take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(BROADCAST_RC_RECOVERY, events[0].type);
    // The recovery carries the good transaction, handle 2, and not the failed one that opened the
    // violation.
    EXPECT_EQ(2, events[0].startHandle);
}

TEST_F(ThresholdTest, WithoutTheRcFlagAFailedTransactionIsAGoodOneOfTheWindow)
{
    auto t = Sub(MAX | WIN, 0, 500, 5, 50);
    t->setViolationState(-1, corr.host, MAX);
    // Since RC isn't checked, the failed transaction counts as a success, and at the window's end
    // it is even the one that the recovery carries, as handle 7 shows.
    EXPECT_EQ(0, t->HasViolatedThreshhold(Completed(10, ARM_FAILED, corr, 7).get()));
    EXPECT_EQ(1u, t->getWindowSuccesses());
    clock.Set(kMinute + 5);
    t->adjustForNewWindow(corr.host, corr.policyID);
    const auto events = notifier.Take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(BROADCAST_PERF_RECOVERY, events[0].type);
    EXPECT_EQ(7, events[0].startHandle);
}

TEST_F(ThresholdTest, AGoodWindowWithoutTransactionsClearsNothing)
{
    auto t = Sub(MAX | WIN, 0, 500, 5, 50);
    t->setViolationState(-1, corr.host, MAX);
    clock.Set(kMinute + 5);
    // The window has no violation but no good transaction either, so nothing proves a recovery and
    // MAX stays remembered.
    t->adjustForNewWindow(corr.host, corr.policyID);
    EXPECT_TRUE(notifier.Take().empty());
    EXPECT_EQ(MAX, t->getPrevViolations());
}

TEST_F(ThresholdTest, AWindowOfZeroMinutesEndsAtEveryAdjustment)
{
    // Zero minutes put the stop one minute before the start, so the current minute is already past
    // the window whenever it is looked at.
    auto t = Sub(MAX | WIN, 0, 500, 0, 0);
    EXPECT_EQ(MAX, t->HasViolatedThreshhold(Completed(900, ARM_GOOD, corr, 1).get()));
    EXPECT_TRUE(notifier.Take().empty());
    // Same minute: the next evaluation first ends the window with the slow one.
    EXPECT_EQ(0, t->HasViolatedThreshhold(Completed(10, ARM_GOOD, corr, 2).get()));
    auto events = notifier.Take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(BROADCAST_PERF_VIOLATION, events[0].type);
    EXPECT_EQ(1, events[0].startHandle);
    // This ends the second window, which held just the good transaction. Its recovery is possible
    // because the first window's end had remembered MAX.
    t->adjustForNewWindow(corr.host, corr.policyID);
    events = notifier.Take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(BROADCAST_PERF_RECOVERY, events[0].type);
    EXPECT_EQ(2, events[0].startHandle);
}

TEST_F(ThresholdTest, WindowStopSaturates)
{
    struct Case {
        // The stop is the last minute inside the window, start + minutes - 1: 100 and 5 give 104.
        // It is held at 0 below, as for 0 and 0, and at UINT32_MAX above instead of wrapping
        // round.
        uint32_t start, minutes, stop;
    };
    for (const Case& c : std::vector<Case>{{100, 5, 104},
                                           {100, 1, 100},
                                           {100, 0, 99},
                                           {0, 0, 0},
                                           {UINT32_MAX - 1, 5, UINT32_MAX},
                                           {5, UINT32_MAX, UINT32_MAX}})
        EXPECT_EQ(c.stop, CThreshhold::WindowStop(c.start, c.minutes)) << c.start << " + " << c.minutes;

    // A huge window stays open however far the clock moves.
    auto t = Sub(MAX | WIN, 0, 500, UINT32_MAX, 0);
    EXPECT_EQ(UINT32_MAX, t->getWindowStopMinute());
    t->HasViolatedThreshhold(Completed(900, ARM_GOOD, corr).get());
    clock.Set(kMinute + 1000000);
    t->adjustForNewWindow(corr.host, corr.policyID);
    EXPECT_TRUE(notifier.Take().empty());
    EXPECT_EQ(1u, t->getWindowViolations());
}

TEST_F(ThresholdTest, AClockThatWentBackEndsTheWindow)
{
    auto t = Sub(MAX | WIN, 0, 500, 5, 0);
    t->HasViolatedThreshhold(Completed(900, ARM_GOOD, corr).get());
    // One minute before the window's start. Ending the window here keeps it from staying open
    // until the clock has caught up again; the new window starts at the earlier minute.
    clock.Set(kMinute - 1);
    t->adjustForNewWindow(corr.host, corr.policyID);
    EXPECT_EQ(std::vector<TBroadcastEventType>{BROADCAST_PERF_VIOLATION}, Types());
    EXPECT_EQ(kMinute - 1, t->getWindowStartMinute());
}

TEST_F(ThresholdTest, FailurePercentageIsLimitedAndZeroMeansAnyViolation)
{
    const CPattern p = Pattern(-1, 5, 4);
    // A percentage of 150 is cut to 100. The rate must be above the limit and not just reach it,
    // so even 3 bad of 3 gives no verdict.
    CThreshhold over(MAX | WIN, 0, 500, 5, 150, &p);
    EXPECT_EQ(100, over.getWindowFailPct());
    // 100 % is never exceeded.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, over.HasViolatedThreshhold(Completed(900, ARM_GOOD, corr).get()));
    // Three good ones are 0 %, which is not above 0; the slow fourth makes 1 of 4, or 25 %, and is
    // reported.
    CThreshhold zero(MAX | WIN, 0, 500, 5, 0, &p);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, zero.HasViolatedThreshhold(Completed(10, ARM_GOOD, corr).get()));
    EXPECT_EQ(MAX, zero.HasViolatedThreshhold(Completed(900, ARM_GOOD, corr).get()));
}

TEST_F(ThresholdTest, UpdateWithANullPatternLeavesTheThresholdAsItWas)
{
    auto t = Sub(MAX, 0, 500);
    t->setViolationState(-1, corr.host, MAX);
    // The other arguments differ from the present definition, so an update that stored some of
    // them before refusing the null pattern would show below.
    EXPECT_EQ(-2, t->Update(MIN, 7, 8, 1, 1, nullptr));
    ASSERT_TRUE(t->getPattern());
    EXPECT_EQ(5, t->getPattern()->get_lPatternID());
    EXPECT_EQ(MAX, t->getType());
    EXPECT_EQ(500, t->getMax());
    EXPECT_EQ(MAX, t->getPrevViolations());
}

TEST_F(ThresholdTest, UpdateReplacesTheDefinitionAndForgetsViolationsButKeepsTheWindow)
{
    auto t = Sub(MAX | WIN, 0, 500, 5, 50);
    t->HasViolatedThreshhold(Completed(900, ARM_GOOD, corr).get());
    t->HasViolatedThreshhold(Completed(10, ARM_GOOD, corr).get());
    t->setViolationState(-1, corr.host, MAX);
    // Someone still holds the old pattern while the update replaces it.
    std::shared_ptr<const CPattern> held = t->getPattern();
    const CPattern next = Pattern(-1, 5, 9);
    EXPECT_EQ(0, t->Update(MIN | WIN, 100, 200, 10, 20, &next));
    // The holder still reads root 4 while the threshold already answers 9: an update puts a new
    // pattern in place and leaves the old object untouched for those who share it.
    EXPECT_EQ(4, held->get_lRootPatternID());
    EXPECT_EQ(9, t->getPattern()->get_lRootPatternID());
    EXPECT_EQ(0, t->getPrevViolations());
    // One slow and one good transaction were counted under the old limits; they are carried over
    // and not judged again by the new ones.
    EXPECT_EQ(1u, t->getWindowViolations());
    EXPECT_EQ(1u, t->getWindowSuccesses());
    EXPECT_EQ(10u, t->getWindowMinutes());
    EXPECT_EQ(MIN | WIN, t->getType());
}

TEST_F(ThresholdTest, CopyKeepsDefinitionAndWindowButNotRememberedViolations)
{
    auto t = Sub(MAX | WIN, 0, 500, 5, 50);
    t->HasViolatedThreshhold(Completed(900, ARM_GOOD, corr).get());
    t->setViolationState(-1, corr.host, MAX);
    CThreshhold copy(*t);
    // The copy starts with nothing open although the original remembers MAX, while the count of 1
    // violation goes with it.
    EXPECT_EQ(0, copy.getPrevViolations());
    EXPECT_EQ(1u, copy.getWindowViolations());
    EXPECT_EQ(t->getWindowStartMinute(), copy.getWindowStartMinute());
    // The kept worst transaction came along.
    clock.Set(kMinute + 5);
    copy.adjustForNewWindow(corr.host, corr.policyID);
    EXPECT_EQ(std::vector<TBroadcastEventType>{BROADCAST_PERF_VIOLATION}, Types());
}

TEST_F(ThresholdTest, RefusedNotificationsAreReportedInTheResultMask)
{
    auto ct = Completed(10, ARM_GOOD, corr);
    EXPECT_EQ(0, CThreshhold::SendMonitoringEngineEvent(MAX | MIN, ct.get()));
    notifier.SetAnswer(false);
    // The kinds that the notifier refuses come back as bits, so 0 means that nothing was refused.
    // The recovery flag below changes the event but isn't part of the result.
    EXPECT_EQ(MAX | RC, CThreshhold::SendMonitoringEngineEvent(MAX | RC, ct.get()));
    EXPECT_EQ(MIN, CThreshhold::SendMonitoringEngineEvent(MIN | CThreshhold::kRecovery, ct.get()));
    EXPECT_EQ(0, CThreshhold::SendMonitoringEngineEvent(MAX, nullptr));
    // Refused events are recorded as well: two from the accepted MAX | MIN, two from MAX | RC and
    // the recovery. The null transaction adds none.
    std::vector<TBroadcastEventType> expected = {BROADCAST_PERF_VIOLATION, BROADCAST_PERF_VIOLATION,
                                                 BROADCAST_PERF_VIOLATION, BROADCAST_RC_VIOLATION,
                                                 BROADCAST_PERF_RECOVERY};
    EXPECT_EQ(expected, Types());
}

TEST_F(ThresholdTest, KeyComparisons)
{
    const TArmTransUUID parent = ParentUUID(3, 12);
    const CPattern p = Pattern(-1, 5, 4, "t", ".*", parent);
    CThreshhold t(MAX, 0, 1, &p);
    // The sign tells where the argument lies against the threshold's own pattern id 5: 4 is below
    // and gives -1, 6 is above and gives 1.
    EXPECT_EQ(0, t.Compare(5L));
    EXPECT_EQ(-1, t.Compare(4L));
    EXPECT_EQ(1, t.Compare(6L));
    // Here the keys are root 4, the parent and pattern 5; in each call below one of them differs
    // and decides the sign.
    EXPECT_EQ(0, t.Compare(4, parent, 5));
    EXPECT_EQ(-1, t.Compare(3, parent, 5));
    EXPECT_EQ(1, t.Compare(4, ParentUUID(4, 12), 5));
    EXPECT_EQ(-1, t.Compare(4, ParentUUID(2, 12), 5));
    EXPECT_EQ(1, t.Compare(4, parent, 6));
    // The cast selects the overload that takes another threshold; its null answer of -2 stays
    // apart from the ordering results -1, 0 and 1.
    EXPECT_EQ(-2, t.Compare(static_cast<const CThreshhold*>(nullptr)));
    const CPattern q = Pattern(-1, 99, 4, "u", ".*", parent);
    CThreshhold other(MIN, 0, 1, &q);
    EXPECT_EQ(0, t.Compare(&other)) << "the pattern id is not part of this comparison";
    // A threshold is an edge one when its pattern is its own root: 5 under 4 is not, 4 under 4 is.
    EXPECT_FALSE(t.isEdgeThreshold());
    const CPattern edge = Pattern(-1, 4, 4);
    EXPECT_TRUE(CThreshhold(MAX, 0, 1, &edge).isEdgeThreshold());
}
