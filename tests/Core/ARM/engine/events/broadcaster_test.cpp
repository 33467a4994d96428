/*
 * Runs a real broadcaster against stub listeners on local ports and checks what arrives, what is
 * logged and what is freed. A notify call copies the record into an event and queues it; the
 * broadcaster's own thread then sends it to the listeners whose filter asks for it, so tests wait
 * for packets before they look at them. Freed copies are checked by comparing
 * CountedMetric::Live() with a number noted earlier, once the thread has ended. Send timeouts and
 * the monitoring port are process-wide settings, which have to be put back for the next test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/events/CEventBroadcaster.h"
#include "util/classlib/IPC/CzelSocket.h"
#include "engine/events/EventNotifierAccess.h"
#include "tests/Core/ARM/engine/events/EventTestRecords.h"
#include "tests/support/ListenerStub.h"

using listener_stub::ListenerStub;
using listener_stub::NewTrx;
using listener_stub::Packet;

namespace {

// Upper limit for each wait on a stub, long enough that a slow machine does not fail a test.
constexpr int kWaitMs = 60000;

class BroadcasterTest : public ::testing::Test {
protected:
    // Edge() makes records of class 7, so that class gets its names before a test queues one.
    void SetUp() override
    {
        CEUInfo::SetEndPoint("enginehost");
        registry.classes[7].name = "buy";
        registry.classes[7].application = "shop";
    }
    // The timeout is static and several tests change it. TearDown runs after the test body's
    // broadcaster is destroyed, so none of its sends sees the change back to 0.
    void TearDown() override { CzelSocket::SetSendTimeoutMs(0); }

    // A new edge of policy 3 holding one counted metric value.
    static TestRecord Edge(const std::string& app = "shop")
    {
        // Class 7, started at 1000 ms, response 10 ms, status 0. The counted value in slot 0 is
        // what makes each copy of this record visible in Live().
        TestRecord r(7, 1000, 10, 0);
        CorrelatorSpec spec;
        spec.policy = 3;
        r.SetCurrent(MakeCorrelator(spec));
        arm_user_metric1_u v{};
        r.SetMetric(0, ARM_Counter32, v);
        r.set_VApplicationName(app.c_str());
        return r;
    }

    // Registers the stub and sets its filter in one step. A refused listener fails the test but
    // does not end it, and the negative code is returned in place of a session id.
    static long Listen(CEventBroadcaster& b, const ListenerStub& stub, unsigned long engineFilter)
    {
        const long session = b.newListener(stub.port());
        EXPECT_GE(session, 0);
        b.setFilterValue(session, false, -1, engineFilter);
        return session;
    }

    size_t Count(const std::string& text) const
    {
        // Works on one copy of the log, since the broadcaster's thread may add lines during the
        // search. The search resumes one character after each match, so overlapping matches count
        // too.
        const std::string all = log.Text();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    // Fixture members outlive the test body, so the registry and the log are still there while a
    // broadcaster local to a test shuts down its thread.
    FakeRegistry registry;
    LogCapture log;
};

}  // namespace

TEST_F(BroadcasterTest, ThirtyTwoListenersAndOneMoreRefused)
{
    // Declared before the stubs and so destroyed after them: a send still waiting on a stub loses
    // its peer before the broadcaster goes away. The other tests keep the same order.
    CEventBroadcaster b;
    EXPECT_FALSE(b.haveListeners());
    std::vector<std::unique_ptr<ListenerStub>> stubs;
    for (long i = 0; i < CEventBroadcaster::kMaxListeners; ++i) {
        stubs.emplace_back(new ListenerStub());
        // Session ids start at 0 and follow the order of registration, here 0 to 31.
        EXPECT_EQ(i, Listen(b, *stubs.back(), FILTER_ENGINE_STARTUP));
    }
    ListenerStub extra;
    EXPECT_EQ(CEventBroadcaster::kNoRoom, b.newListener(extra.port()));
    EXPECT_TRUE(log.Has("CEventBroadcaster::newListener ERROR: No room for another listener"));

    EXPECT_EQ(0, b.removeListener(5));
    EXPECT_EQ(CEventBroadcaster::kNoSuchListener, b.removeListener(5));
    EXPECT_TRUE(log.Has("Failed to find a listener with session ID [5] in [31] registered listeners"));
    // The freed slot is taken again, with a session id never given before.
    EXPECT_EQ(32, Listen(b, extra, FILTER_ENGINE_STARTUP));
    EXPECT_TRUE(log.Has("CEventBroadcaster::newListener Created new CEventController at index[5]"));

    EXPECT_TRUE(b.notifyStartedUp());
    EXPECT_TRUE(extra.WaitForPackets(1, kWaitMs));
    for (size_t i = 0; i < stubs.size(); ++i) {
        // Stub 5 was removed before the event. Its slot now belongs to extra, which must get the
        // packet instead.
        if (i == 5) continue;
        EXPECT_TRUE(stubs[i]->WaitForPackets(1, kWaitMs)) << i;
    }
    EXPECT_EQ(0u, stubs[5]->PacketCount());
    EXPECT_TRUE(b.haveListeners());
}

TEST_F(BroadcasterTest, PortsOutsideOneTo65535AndUnreachableListenersAreRefused)
{
    CEventBroadcaster b;
    // The values just outside the range matter because a port cut to 16 bits would look valid:
    // 70000 - 65536 = 4464. They have to be refused while still a long.
    for (long port : {0L, 65536L, 70000L, -1L}) {
        EXPECT_EQ(CEventBroadcaster::kBadPort, b.newListener(port)) << port;
    }
    // A port nobody listens on gets no slot: it would fail every packet.
    ListenerStub absent(ListenerStub::Mode::NotListening);
    EXPECT_EQ(CEventBroadcaster::kUnreachable, b.newListener(absent.port(), false));
    EXPECT_TRUE(log.Has("cannot connect to a listener on port [" + std::to_string(absent.port()) + "]"));
    EXPECT_FALSE(b.haveListeners());
    // Session ids are only given to listeners that were taken.
    ListenerStub present;
    // Five refusals came before this one, and the first listener taken still gets session 0.
    EXPECT_EQ(0, b.newListener(present.port(), false));
}

TEST_F(BroadcasterTest, FilterFlagsForStartsAndCompletions)
{
    CEventBroadcaster b;
    // No listener has session 99: an error, and no flag is raised for it.
    EXPECT_EQ(CEventBroadcaster::kNoSuchListener, b.setFilterValue(99, true, 4, 0x600));
    EXPECT_FALSE(b.mayHaveTransStartListener());
    ListenerStub stub;
    const long session = b.newListener(stub.port());
    ASSERT_GE(session, 0);
    // An engine-level filter with bit 0x200 raises neither flag. The later call, with true and
    // 0x600 (0x200 and 0x400 together), raises both.
    EXPECT_EQ(0, b.setFilterValue(session, false, -1, 0x200));
    EXPECT_FALSE(b.mayHaveTransStartListener());
    EXPECT_FALSE(b.mayHaveTransCompleteListener());
    EXPECT_EQ(0, b.setFilterValue(session, true, 4, 0x600));
    EXPECT_TRUE(b.mayHaveTransStartListener());
    EXPECT_TRUE(b.mayHaveTransCompleteListener());
}

TEST_F(BroadcasterTest, DeliversEveryEventKindToTheListenersThatAskForIt)
{
    CEventBroadcaster b;
    ListenerStub all, engineOnly;
    // The two calls add up instead of replacing each other: 0x1F0 holds five bits and the next
    // call six more, so this listener gets all eleven kinds of event.
    const long s = Listen(b, all, 0x1F0);
    b.setFilterValue(s, true, -1, 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x400);
    Listen(b, engineOnly, FILTER_ENGINE_SHUTDOWN);
    TestRecord r = Edge();
    // Noted after Edge(), so the value held by r itself is part of the number.
    const int before = CountedMetric::Live().load();
    EXPECT_TRUE(b.notifyPerformanceViolation(&r));
    EXPECT_TRUE(b.notifyResultCodeViolation(&r));
    EXPECT_TRUE(b.notifyPerformanceViolationRecovery(&r));
    EXPECT_TRUE(b.notifyResultCodeViolationRecovery(&r));
    EXPECT_TRUE(b.notifyDataRollupFileNotFound(12));
    // Texts are cut to 99 and 1,023 characters.
    EXPECT_TRUE(b.notifyDataUpload(std::string(150, 'r').c_str(), std::string(2000, 'd').c_str()));
    EXPECT_TRUE(b.notifyNewEdge(&r));
    EXPECT_TRUE(b.notifyStartedUp());
    EXPECT_TRUE(b.notifyTransactionStarted(&r));
    EXPECT_TRUE(b.notifyTransactionCompleted(&r));
    EXPECT_TRUE(b.notifyShutdown(-3));

    ASSERT_TRUE(all.WaitForPackets(11, kWaitMs));
    ASSERT_TRUE(engineOnly.WaitForPackets(1, kWaitMs));
    std::vector<int> types;
    for (const Packet& p : all.Packets()) types.push_back(p.type);
    // Packets come in the order of the notify calls. Type 6 appears three times because the
    // missing rollup file, the startup and the shutdown share one engine event packet.
    EXPECT_EQ((std::vector<int>{16, 17, 18, 19, 6, 5, 20, 6, 21, 22, 6}), types);
    listener_stub::Upload up;
    ASSERT_TRUE(Decode(all.Packets()[5], up));
    EXPECT_EQ(std::string(99, 'r'), up.requestId);
    EXPECT_EQ(std::string(1023, 'd'), up.dataDir);
    listener_stub::EngineEvent shutdown;
    ASSERT_TRUE(Decode(engineOnly.Packets()[0], shutdown));
    // The shutdown code travels as text in the message; the packet's code field stays 0.
    EXPECT_EQ(0u, shutdown.code);
    EXPECT_EQ("-3", shutdown.message);

    // A received packet does not prove that its event was freed yet. The count is only compared
    // once the thread has ended.
    b.stop();
    EXPECT_TRUE(b.waitForThreadCompletion(CEventBroadcaster::kShutdownBudgetMs));
    // Every record copy of the seven record events was released.
    EXPECT_EQ(before, CountedMetric::Live().load());
}

TEST_F(BroadcasterTest, AfterTheThreadEndedNothingIsQueuedAndNothingWaits)
{
    CEventBroadcaster b;
    b.stop();
    EXPECT_TRUE(b.waitForThreadCompletion(CEventBroadcaster::kShutdownBudgetMs));
    // With the thread already over, even a wait of 0 ms succeeds.
    EXPECT_TRUE(b.waitForThreadCompletion(0));
    EXPECT_FALSE(b.isRunning());
    TestRecord r = Edge();
    const int before = CountedMetric::Live().load();
    // Returns true although nothing is queued, so a producer does not take a stopped broadcaster
    // for an error. No thread is left to free a copy later, so the count must already be back when
    // the calls return.
    EXPECT_TRUE(b.notifyNewEdge(&r));
    EXPECT_TRUE(b.notifyShutdown(1));
    EXPECT_TRUE(b.notifyDataUpload("1", "/d"));
    b.stop();
    EXPECT_EQ(before, CountedMetric::Live().load());
    EXPECT_TRUE(log.Has("CEventBroadcaster::Run EXIT"));
}

TEST_F(BroadcasterTest, DispatchWithoutListenersOrOfAnUnknownTypeFreesTheCopy)
{
    CEventBroadcaster b;
    TestRecord r = Edge();
    const int before = CountedMetric::Live().load();
    // The event copies the record as it is built, which the count shows at once. processMsg is
    // called directly on the test's thread, so no waiting is needed.
    CBroadcastEvent none(BROADCAST_NEW_EDGE, &r);
    EXPECT_EQ(before + 1, CountedMetric::Live().load());
    EXPECT_TRUE(b.processMsg(none));
    // The event object is still in scope here, so it was processMsg that freed the copy and not
    // the event's destructor.
    EXPECT_EQ(before, CountedMetric::Live().load());

    ListenerStub stub;
    // A listener with all eleven filter bits makes sure that the type 77, and not a lack of
    // listeners, is what makes processMsg return false.
    Listen(b, stub, 0x7FF);
    CBroadcastEvent odd(77, &r);
    EXPECT_FALSE(b.processMsg(odd));
    EXPECT_EQ(before, CountedMetric::Live().load());
    EXPECT_TRUE(log.Has("Got a broadcast event msg we don't understand[77]"));
    EXPECT_STREQ("UNDEFINED", CBroadcastEvent::getTypeName(77));
    EXPECT_STREQ("InternalShutdown", CBroadcastEvent::getTypeName(BROADCAST_INTERNAL_SHUTDOWN));
}

TEST_F(BroadcasterTest, StalledClosingAndAbsentListenersDoNotStopTheOthers)
{
    // The stalled listener costs this once; a reading stub starved of the
    // CPU on a loaded machine must not miss it and fail as well.
    CzelSocket::SetSendTimeoutMs(5000);
    CEventBroadcaster b;
    ListenerStub reading;
    ListenerStub stalled(ListenerStub::Mode::Stalled);
    ListenerStub closing(ListenerStub::Mode::CloseAfterFirst);
    ListenerStub absent(ListenerStub::Mode::NotListening);
    const unsigned long filter = FILTER_NEW_EDGE | FILTER_ENGINE_STARTUP;
    // The reading stub is registered first, the two that fail after it, and it must still get
    // every event.
    const long sessions[] = {Listen(b, reading, filter), Listen(b, stalled, filter), Listen(b, closing, filter)};
    // One nobody listens for is not taken at all.
    EXPECT_EQ(CEventBroadcaster::kUnreachable, b.newListener(absent.port()));
    ASSERT_TRUE(stalled.WaitForAccept(kWaitMs));

    // Far more than the stalled listener's buffers hold.
    TestRecord big = Edge(std::string(6 * 1024 * 1024, 'x'));
    EXPECT_TRUE(b.notifyNewEdge(&big));
    TestRecord r = Edge();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(b.notifyNewEdge(&r));
    EXPECT_TRUE(b.notifyStartedUp());

    // 1 large edge + 20 small ones + 1 startup = 22 packets, the startup at index 21.
    ASSERT_TRUE(reading.WaitForPackets(22, kWaitMs));
    const std::vector<Packet> packets = reading.Packets();
    for (size_t i = 0; i < 21; ++i) {
        NewTrx t;
        ASSERT_TRUE(Decode(packets[i], t)) << i;
        // Only the first edge has the 6 MiB name; the others carry "shop", 4 characters.
        EXPECT_EQ(i == 0 ? 6u * 1024 * 1024 : 4u, t.app.size()) << i;
    }
    EXPECT_EQ(6, packets[21].type);
    EXPECT_FALSE(reading.StreamError());
    EXPECT_TRUE(closing.WaitForClose(kWaitMs));
    EXPECT_EQ(1u, closing.PacketCount());
    EXPECT_TRUE(log.Has("ERROR: Processing of event queue entry type[6-NewEdge] failed."));
    // Once per failing listener (the stalled one, and the closing one when
    // its reset came in time), not once per event.
    EXPECT_GE(Count("ERROR: Processing of event queue entry type["), 1u);
    EXPECT_LE(Count("ERROR: Processing of event queue entry type["), 2u);
    // Failed listeners stay registered until removed.
    for (long s : sessions) EXPECT_EQ(0, b.removeListener(s));
}

// While the thread is stuck in a send to a listener that never reads, the
// request path's producers do not wait for it: a full queue drops their
// events (counted, reported once) and the listener registry and the
// singleton stay at hand. The send is still in progress throughout: the
// listener behind the stalled one has not got the first event yet.
TEST_F(BroadcasterTest, AStalledSendNeverHoldsUpProducersOrTheRegistry)
{
    // Twice kWaitMs, so the blocked send cannot time out while the checks below run.
    CzelSocket::SetSendTimeoutMs(120000);
    CEventBroadcaster b;
    // Held by pointer so that the test can destroy the stub halfway and so end the blocked send.
    auto stalled = std::make_unique<ListenerStub>(ListenerStub::Mode::Stalled);
    ListenerStub reading, late;
    const long stalledSession = Listen(b, *stalled, FILTER_NEW_EDGE);
    Listen(b, reading, FILTER_NEW_EDGE);
    ASSERT_TRUE(stalled->WaitForAccept(kWaitMs));

    TestRecord big = Edge(std::string(6 * 1024 * 1024, 'x'));
    EXPECT_TRUE(b.notifyNewEdge(&big));
    // The queue is counted from the moment its first event is out of it, in its send.
    ASSERT_TRUE(stalled->WaitForUnreadBytes(kWaitMs));
    TestRecord r = Edge();
    // Counts the accepted events. The loop's limit ends it even if the queue never fills: queued
    // would then reach kEventsCount + 2 and fail the upper check below.
    size_t queued = 0;
    while (queued <= CEventBroadcaster::kEventsCount + 1 && b.notifyNewEdge(&r)) ++queued;
    EXPECT_GE(queued, CEventBroadcaster::kEventsCount);
    EXPECT_LE(queued, CEventBroadcaster::kEventsCount + 1);
    // The call that ended the loop is the first event dropped.
    EXPECT_EQ(1u, b.droppedEvents());
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(b.notifyTransactionCompleted(&r));
        EXPECT_FALSE(b.notifyPerformanceViolation(&r));
    }
    // 1 from the loop + 100 rounds of 2 = 201.
    EXPECT_EQ(201u, b.droppedEvents());

    EXPECT_NE(nullptr, CEventBroadcaster::getInstance());
    const long lateSession = Listen(b, late, FILTER_NEW_EDGE);
    EXPECT_GE(lateSession, 0);
    // Removing a listener succeeds even while a send to it is in progress.
    EXPECT_EQ(0, b.removeListener(stalledSession));
    EXPECT_EQ(0u, reading.PacketCount()) << "the first event's dispatch is still in its send";
    // 201 events were dropped but only the first one was reported, which is why the report says 1
    // in all.
    EXPECT_EQ(1u, Count("to add completed trx to the eventQueue"));
    EXPECT_TRUE(log.Has("dropped [1] events since the last report, [1] in all"));

    // The listener goes away: the send fails and the queued events flow.
    stalled.reset();
    // The reading stub gets the large edge and all queued ones, hence queued + 1. The late one
    // joined while the large edge was being sent and is only expected to get the queued ones.
    EXPECT_TRUE(reading.WaitForPackets(queued + 1, kWaitMs));
    EXPECT_TRUE(late.WaitForPackets(queued, kWaitMs));
    EXPECT_FALSE(reading.StreamError());
    EXPECT_TRUE(b.notifyNewEdge(&r)) << "room again: events are queued again";
}

TEST_F(BroadcasterTest, ShutdownWithAFullQueueEndsWithinItsBudgetAndFreesEveryEvent)
{
    // The stalled send gives up after 2 seconds, which lets the thread work through the queue
    // before the shutdown budget runs out.
    CzelSocket::SetSendTimeoutMs(2000);
    // Noted before any record exists, unlike in the other tests, so the two records made below
    // show up as + 2 until their scope ends.
    const int before = CountedMetric::Live().load();
    {
        CEventBroadcaster b;
        ListenerStub reading;
        ListenerStub stalled(ListenerStub::Mode::Stalled);
        Listen(b, reading, FILTER_NEW_EDGE | FILTER_ENGINE_SHUTDOWN);
        Listen(b, stalled, FILTER_NEW_EDGE | FILTER_ENGINE_SHUTDOWN);
        ASSERT_TRUE(stalled.WaitForAccept(kWaitMs));

        // The thread blocks on the stalled listener while the queue fills.
        TestRecord big = Edge(std::string(6 * 1024 * 1024, 'x'));
        EXPECT_TRUE(b.notifyNewEdge(&big));
        TestRecord r = Edge();
        for (int i = 0; i < 400; ++i) EXPECT_TRUE(b.notifyNewEdge(&r));
        EXPECT_TRUE(b.notifyShutdown(7));
        b.stop();
        // Queued behind the internal shutdown: never delivered, but freed.
        for (int i = 0; i < 98; ++i) EXPECT_TRUE(b.notifyNewEdge(&r));
        EXPECT_TRUE(b.waitForThreadCompletion(CEventBroadcaster::kShutdownBudgetMs));
        EXPECT_EQ(before + 2, CountedMetric::Live().load());  // the two records of this test

        // 1 large edge + 400 small ones + the shutdown = 402 packets, so the shutdown has index
        // 401.
        ASSERT_TRUE(reading.WaitForPackets(402, kWaitMs));
        listener_stub::EngineEvent shutdown;
        ASSERT_TRUE(Decode(reading.Packets()[401], shutdown));
        EXPECT_EQ("7", shutdown.message);
        // Session 0 is the reading stub, the first one registered. Once its connection is closed
        // no packet can follow, which makes the exact count below final.
        b.removeListener(0);
        ASSERT_TRUE(reading.WaitForClose(kWaitMs));
        EXPECT_EQ(402u, reading.PacketCount());
    }
    EXPECT_EQ(before, CountedMetric::Live().load());
}

TEST_F(BroadcasterTest, MonitoringEngineListenerOfTheCommandLine)
{
    CEventBroadcaster b;
    // Port 0 stands for no port given: nothing is registered and the result is 0. A first listener
    // also gets session 0, so only haveListeners() tells the two cases apart.
    CEUInfo::SetMonitoringEnginePort(0);
    EXPECT_EQ(0, prepMonitoringEngineListener(&b));
    EXPECT_FALSE(b.haveListeners());
    EXPECT_TRUE(log.Has("No PN= parameter sent on command line, not being started by old MonitoringEngine"));

    ListenerStub old;
    CEUInfo::SetMonitoringEnginePort(old.port());
    const long session = prepMonitoringEngineListener(&b);
    // Put back before the checks, as the port is a process-wide setting.
    CEUInfo::SetMonitoringEnginePort(0);
    EXPECT_EQ(0, session);
    EXPECT_TRUE(log.Has("Added a new Event Listener for the MonitoringEngine on port[" + std::to_string(old.port()) +
                        "] with sessionID[0]"));
    TestRecord r = Edge();
    EXPECT_TRUE(b.notifyStartedUp());
    EXPECT_TRUE(b.notifyResultCodeViolation(&r));
    EXPECT_TRUE(b.notifyTransactionStarted(&r));  // not asked for
    EXPECT_TRUE(b.notifyNewEdge(&r));
    EXPECT_TRUE(b.notifyShutdown(0));
    ASSERT_TRUE(old.WaitForPackets(4, kWaitMs));
    std::vector<int> types;
    for (const Packet& p : old.Packets()) types.push_back(p.type);
    // This listener gets types 1 and 4 for the result code violation and the new edge, where the
    // listener in the delivery test got 17 and 20. The started transaction was accepted but sent
    // nothing.
    EXPECT_EQ((std::vector<int>{6, 1, 4, 6}), types);
}

TEST_F(BroadcasterTest, ProducersReachATestNotifierInPlaceOfTheBroadcaster)
{
    // Overrides the whole notifier interface, but only the performance violation is counted;
    // ++calls > 0 counts and returns true in one step.
    struct Recorder : CEventNotifier {
        int calls = 0;
        bool notifyPerformanceViolation(CCompletedTransaction*) override { return ++calls > 0; }
        bool notifyResultCodeViolation(CCompletedTransaction*) override { return true; }
        bool notifyPerformanceViolationRecovery(CCompletedTransaction*) override { return true; }
        bool notifyResultCodeViolationRecovery(CCompletedTransaction*) override { return true; }
        bool notifyDataRollupFileNotFound(uint32_t) override { return true; }
        bool notifyDataUpload(const char*, const char*) override { return true; }
        bool notifyNewEdge(CCompletedTransaction*) override { return true; }
        bool notifyShutdown(int) override { return true; }
        bool notifyStartedUp() override { return true; }
        bool notifyTransactionStarted(CCompletedTransaction*) override { return true; }
        bool notifyTransactionCompleted(CCompletedTransaction*) override { return true; }
    } recorder;
    SetEventNotifier(&recorder);
    TestRecord r = Edge();
    EXPECT_TRUE(GetEventNotifier()->notifyPerformanceViolation(&r));
    EXPECT_EQ(1, recorder.calls);
    // The recorder is local to this test and must be taken out before it goes. With null set,
    // producers get the singleton broadcaster again.
    SetEventNotifier(nullptr);
    EXPECT_EQ(static_cast<CEventNotifier*>(CEventBroadcaster::getInstance()), GetEventNotifier());
    // The engine's shutdown of the singleton ends its thread within the budget.
    EXPECT_TRUE(shutdownEventBroadcaster(0));
    // getInstance() still gives the singleton after the shutdown; only its thread has ended.
    EXPECT_FALSE(CEventBroadcaster::getInstance()->isRunning());
}
