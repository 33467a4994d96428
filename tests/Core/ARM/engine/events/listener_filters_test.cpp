/*
 * Drives a CEventController through its filters and checks which packets reach the listener on its
 * port. A test sets policy and engine filters, raises notifications with records of a chosen
 * policy, then reads the packet types back from a ListenerStub. Since a packet that was never sent
 * can't be waited for, the start-up event goes out last as a marker that ends the list. The
 * matching rule is also checked alone, and one test has no listener to send to.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/events/CEventController.h"
#include "tests/Core/ARM/engine/events/EventTestRecords.h"
#include "tests/support/ListenerStub.h"

using listener_stub::ListenerStub;
using listener_stub::Packet;

namespace {

constexpr int kWaitMs = 10000;

class ListenerFiltersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CEUInfo::SetEndPoint("enginehost");
        registry.classes[7].name = "buy";
    }

    // The policy sits in the record's current correlator, and the policy filters are matched
    // against it there.
    static TestRecord OfPolicy(int32_t policy)
    {
        TestRecord r(7, 1000, 10, 0);
        CorrelatorSpec spec;
        spec.policy = policy;
        r.SetCurrent(MakeCorrelator(spec));
        return r;
    }

    // The types of the packets that arrived before the start-up marker.
    static std::vector<int> TypesUntilMarker(CEventController& listener, ListenerStub& stub)
    {
        // Replaces the one engine entry, so a test's own engine filter is gone from here on; call
        // this after the last notification. Policy entries stay.
        listener.setFilterValue(false, -1, FILTER_ENGINE_STARTUP);
        EXPECT_TRUE(listener.notifyStartedUp());
        std::vector<int> types;
        // Waiting for n packets before reading packet n - 1 takes them in arrival order. If the
        // marker never comes, the failed wait ends the loop and the types so far are returned.
        for (size_t n = 1; stub.WaitForPackets(n, kWaitMs); ++n) {
            const Packet p = stub.Packets()[n - 1];
            listener_stub::EngineEvent e;
            // Other engine events have type 6 too, so the marker is told by its code: a roll-up
            // event has code 1 and stays in the list.
            if (Decode(p, e) && e.code == 2) break;
            types.push_back(p.type);
        }
        return types;
    }

    FakeRegistry registry;
    LogCapture log;
};

}  // namespace

TEST_F(ListenerFiltersTest, PolicyMatchRules)
{
    struct Case {
        bool a1;
        long id1;
        bool a2;
        long id2;
        bool exact, result;
    };
    // A policy entry and an engine entry don't match even with equal ids, and between two engine
    // entries the ids don't count (3 and 9 match). Between two policy entries -1 on either side
    // fits another id, unless exact is set: then -1 matches only -1.
    const Case cases[] = {
        {true, 7, false, 7, false, false}, {false, 3, false, 9, true, true},  {true, 7, true, 7, true, true},
        {true, 7, true, 8, false, false},  {true, -1, true, 8, false, true},  {true, 8, true, -1, false, true},
        {true, -1, true, 8, true, false},  {true, -1, true, -1, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, policyMatch(c.a1, c.id1, c.a2, c.id2, c.exact))
            << c.a1 << " " << c.id1 << " " << c.a2 << " " << c.id2 << " " << c.exact;
    }
}

TEST_F(ListenerFiltersTest, SettingFiltersReplacesAddsAndRemovesEntries)
{
    ListenerStub stub;
    CEventController listener(stub.port(), false);
    EXPECT_EQ(0, listener.setFilterValue(true, 7, 0));
    EXPECT_EQ(0u, listener.getFilterValue(true, 7));

    // One engine entry at most: the second call replaces the first's filter.
    listener.setFilterValue(false, 3, 0x20);
    listener.setFilterValue(false, 9, 0x80);
    EXPECT_EQ(0x80u, listener.getFilterValue(false, 3));

    // Replaced, not combined; exact keys; 0 removes.
    listener.setFilterValue(true, 5, 0x3);
    listener.setFilterValue(true, 5, 0x200);
    EXPECT_EQ(0x200u, listener.getFilterValue(true, 5));
    listener.setFilterValue(true, -1, 0x1);
    EXPECT_EQ(0x1u, listener.getFilterValue(true, -1));
    EXPECT_EQ(0x200u, listener.getFilterValue(true, 5));
    // The -1 entry holds 0x1 by now, but a lookup doesn't use it as a wildcard, so policy 6 has no
    // filter.
    EXPECT_EQ(0u, listener.getFilterValue(true, 6));
    listener.setFilterValue(true, 5, 0);
    EXPECT_EQ(0u, listener.getFilterValue(true, 5));
    EXPECT_EQ(0x1u, listener.getFilterValue(true, -1));
    EXPECT_EQ(stub.port(), listener.getPort());
    EXPECT_TRUE(log.Has("CEventController::setFilterValue, ENTER policyApplies[1] policyID[5], eventFilter[0x200]"));
}

TEST_F(ListenerFiltersTest, EveryMatchingEntrySendsOnePacket)
{
    struct Step {
        int kind;  // 0 perf violation, 1 perf recovery, 2 rc recovery, 3 new edge
        int32_t policy;
    };
    struct Case {
        std::vector<std::pair<long, unsigned long>> policyEntries;
        unsigned long engineFilter;
        std::vector<Step> steps;
        std::vector<int> types;
    };
    const Case cases[] = {
        // A wildcard and an exact entry: two packets for policy 7, one for 8.
        {{{-1, 0x1}, {7, 0x1}}, 0, {{0, 7}, {0, 8}}, {16, 16, 16}},
        // A record of policy -1 is selected by every policy entry with the bit.
        {{{3, 0x1}, {4, 0x1}}, 0, {{0, -1}}, {16, 16}},
        // New edges only through the engine entry, whatever the policy.
        {{{-1, 0x40}}, 0, {{3, 5}}, {}},
        {{}, 0x40, {{3, 5}, {3, 6}}, {20, 20}},
        // Recoveries by their own bits, one packet each.
        {{{5, 0x4 | 0x8}}, 0, {{1, 5}, {2, 5}, {1, 6}}, {18, 19}},
        // A second filter for the same policy replaces the first.
        {{{5, 0x4}, {5, 0x8}}, 0, {{1, 5}, {2, 5}}, {19}},
    };
    for (const Case& c : cases) {
        // A new stub and controller for each case, so no packet or filter carries over.
        ListenerStub stub;
        CEventController listener(stub.port(), false);
        for (const auto& e : c.policyEntries) listener.setFilterValue(true, e.first, e.second);
        if (c.engineFilter) listener.setFilterValue(false, 12, c.engineFilter);
        for (const Step& s : c.steps) {
            // The result is true even for a step that no entry selects, such as the new edge of
            // policy 5 with only a policy entry set.
            TestRecord r = OfPolicy(s.policy);
            switch (s.kind) {
            case 0: EXPECT_TRUE(listener.notifyPerformanceViolation(&r)); break;
            case 1: EXPECT_TRUE(listener.notifyPerformanceViolationRecovery(&r)); break;
            case 2: EXPECT_TRUE(listener.notifyResultCodeViolationRecovery(&r)); break;
            default: EXPECT_TRUE(listener.notifyNewEdge(&r)); break;
            }
        }
        EXPECT_EQ(c.types, TypesUntilMarker(listener, stub));
    }
}

TEST_F(ListenerFiltersTest, OldFormatListenerGetsOldPacketsAndTheNewStartAndComplete)
{
    ListenerStub stub;
    CEventController listener(stub.port(), true);
    listener.setFilterValue(true, -1, 0x1 | 0x2 | 0x200 | 0x400);
    listener.setFilterValue(false, -1, 0x40 | 0x20 | 0x10 | 0x80);
    TestRecord r = OfPolicy(2);
    EXPECT_TRUE(listener.notifyPerformanceViolation(&r));
    EXPECT_TRUE(listener.notifyResultCodeViolation(&r));
    EXPECT_TRUE(listener.notifyTransactionStarted(&r));
    EXPECT_TRUE(listener.notifyTransactionCompleted(&r));
    EXPECT_TRUE(listener.notifyNewEdge(&r));
    EXPECT_TRUE(listener.notifyDataUpload("1", "/d"));
    EXPECT_TRUE(listener.notifyDataRollupFileNotFound(4));
    // Not selected: true, nothing sent.
    EXPECT_TRUE(listener.notifyPerformanceViolationRecovery(&r));
    // The last 6 is the roll-up event; the marker itself is left out. Start and complete have
    // types 21 and 22 here, while a violation goes as 0 instead of the 16 that a new-format
    // listener gets.
    EXPECT_EQ((std::vector<int>{0, 1, 21, 22, 4, 5, 6}), TypesUntilMarker(listener, stub));
}

TEST_F(ListenerFiltersTest, FailedPacketMakesTheNotificationFalse)
{
    ListenerStub absent(ListenerStub::Mode::NotListening);
    CEventController listener(absent.port(), false);
    EXPECT_FALSE(listener.isConnected());
    TestRecord r = OfPolicy(1);
    EXPECT_TRUE(listener.notifyPerformanceViolation(&r));  // nothing selects it
    // Policy 1 now matches both the -1 entry and its own, so the violation calls for two packets,
    // and neither can be sent.
    listener.setFilterValue(true, -1, 0x1);
    listener.setFilterValue(true, 1, 0x1);
    EXPECT_FALSE(listener.notifyPerformanceViolation(&r));
    listener.setFilterValue(false, -1, 0x80);
    EXPECT_FALSE(listener.notifyShutdown(0));
    // The listener keeps its filters.
    EXPECT_EQ(0x1u, listener.getFilterValue(true, 1));
}
