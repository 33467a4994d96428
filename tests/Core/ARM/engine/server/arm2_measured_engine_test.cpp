// ARM 2.0 starts that an edge policy measures, through a real engine: the
// policy comes over the command queue, the calls over the request queue,
// and the started and completed records reach a listener, field by field.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ArmTestClient.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/events/CEventNotifier.h"
#include "tests/support/CommandTestClient.h"
#include "tests/support/EdgePolicyRecord.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/ListenerStub.h"

namespace {

using listener_stub::ListenerStub;
using listener_stub::NewTrx;
using listener_stub::Packet;

constexpr int32_t kPolicy = 5;
constexpr int32_t kPattern = 50;
constexpr int kWaitMs = 20000;
constexpr uint8_t kStarted = 21;
constexpr uint8_t kCompleted = 22;

// The high half is widened before the shift, as moving a 32-bit value by 32 is undefined.
// 1000000000250 ms, for example, arrives as 232 and 3567587578.
uint64_t Ms(uint32_t hi, uint32_t lo) { return (static_cast<uint64_t>(hi) << 32) | lo; }

// What a listener should read of one record.
struct Expected {
    const char* what;
    uint8_t type;
    // Status and duration are compared for completed records only; the zeros given for starts are
    // never checked.
    uint32_t status;
    uint64_t startMs;
    uint32_t durationSecs;
    uint32_t durationNanos;
};

// The order in SetUp matters: the listener is registered and its filter set before the policy is
// added and before a test makes its first call, so no started record can be missed.
class Arm2MeasuredEngine : public testing::Test {
protected:
    void SetUp() override {
        engine.UseInThisProcess();
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        ASSERT_TRUE(commands.Open(10000));
        ASSERT_TRUE(client.Open(10000));
        // The answer is a session number of 0 or more, which the filter request below needs to
        // name the listener.
        const int32_t session = commands.Result(ZMR_REGISTER_LISTENER, TCLIListenerPort{listener.port()});
        ASSERT_GE(session, 0);
        ASSERT_EQ(commands.Result(ZMR_SET_LISTENER_FILTER,
                                  TCLIListenerFilter{session, 1, kPolicy, FILTER_TRANS_START | FILTER_TRANS_COMPLETE}),
                  1);
        // The policy covers the application "shop" and transactions matching "buy.*", so "buy" is
        // measured and "sell" is not.
        ASSERT_EQ(commands.Result(ZMR_ADD_EDGE_POLICY, EdgePolicyRecord(kPolicy, kPattern, "shop", "buy.*")), 1);
    }
    void TearDown() override {
        client.Close();
        commands.Close();
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }
    TArmReplyMessage Call(const TArmMessage& msg) {
        TArmReplyMessage reply;
        // Zeroed first, so that fields the call doesn't fill read as 0 and not as leftovers from
        // the stack.
        std::memset(&reply, 0, sizeof reply);
        EXPECT_EQ(client.Call(msg, reply), 0);
        return reply;
    }
    int32_t Rc(const TArmMessage& msg) { return Call(msg).rc; }

    EngineProcess engine;
    CommandTestClient commands;
    ArmTestClient client;
    ListenerStub listener;
};

}  // namespace

TEST_F(Arm2MeasuredEngine, StartsUnderAnEdgePolicyReachTheListener) {
    const int32_t app = Rc(ArmTestClient::Init("shop", "bob"));
    ASSERT_GT(app, 0);
    // The detail "card" is given just here, at registration, and is expected in each record of
    // this class.
    const int32_t buy = Rc(ArmTestClient::GetId(app, "buy", "card"));
    const int32_t sell = Rc(ArmTestClient::GetId(app, "sell", ""));
    ASSERT_GT(buy, 0);
    ASSERT_GT(sell, 0);

    // Measured: a real handle and a correlator of the policy, not ignored.
    TArmMessage start = ArmTestClient::Request(ARM_START);
    start.messages.start.tran_id = buy;
    // Seconds and nanoseconds: 1000000000 s and 250000000 ns make the 1000000000250 ms expected in
    // the start record and again in the stop record.
    start.messages.start.start_time = {1000000000, 250000000};
    TArmReplyMessage reply = Call(start);
    const int32_t handle = reply.rc;
    ASSERT_GT(handle, 0);
    ASSERT_NE(handle, ARM_IGNORE_ID) << EngineProcess::ReadFile(engine.TraceFile());
    ASSERT_EQ(reply.correlator_flag, 1);
    const CArmCorrelator given(reply.data.correlator);
    EXPECT_EQ(given.get_VPolicyID(), kPolicy);
    EXPECT_EQ(given.get_VPatternID(), kPattern);
    EXPECT_FALSE(given.isIgnoreCorrelator());

    // No policy matches "sell": not measured, nothing reaches the listener.
    start.messages.start.tran_id = sell;
    reply = Call(start);
    EXPECT_EQ(reply.rc, ARM_IGNORE_ID);
    EXPECT_TRUE(CArmCorrelator(reply.data.correlator).isIgnoreCorrelator());

    // The update is accepted but brings no packet: the filter asks for starts and completions
    // only, and the table below has no entry for it.
    TArmMessage update = ArmTestClient::Request(ARM_UPDATE);
    update.messages.update.start_handle = handle;
    update.messages.update.time = {1000000001, 0};
    EXPECT_EQ(Rc(update), 0);
    TArmMessage stop = ArmTestClient::Request(ARM_STOP);
    stop.messages.stop.start_handle = handle;
    stop.messages.stop.status = ARM_FAILED;
    // 1000000002.75 s less the start at 1000000000.25 s is 2.5 s, read back as 2 seconds and
    // 500000000 nanoseconds.
    stop.messages.stop.stop_time = {1000000002, 750000000};
    EXPECT_EQ(Rc(stop), 0);

    // Started and completed in one call: the start lies at the time given.
    TArmMessage complete = ArmTestClient::Request(ARM_COMPLETETRANSACTION);
    complete.messages.complete.id = buy;
    // The 1500 ms become 1 second and 500000000 nanoseconds. They are not taken off the time given
    // below, which is the start itself.
    complete.messages.complete.response_ms = 1500;
    complete.messages.complete.status = ARM_ABORT;
    complete.messages.complete.time = {1000000100, 0};
    const int32_t completed = Rc(complete);
    // The call opens a measured transaction of its own, so its handle is higher than the one
    // before; the report further down is checked in the same way.
    EXPECT_GT(completed, handle);
    EXPECT_NE(completed, ARM_IGNORE_ID);

    // A report: the response first, the time of the report second.
    TArmMessage report = ArmTestClient::Request(ARM_TRANSACTIONREPORT);
    report.messages.report.id = buy;
    report.messages.report.first_time = {3, 0};
    // Here the time marks the end, so the start is worked out: 1000000200 s less the 3 s response
    // is 1000000197 s.
    report.messages.report.second_time = {1000000200, 0};
    report.messages.report.status = ARM_GOOD;
    reply = Call(report);
    EXPECT_GT(reply.rc, completed);
    EXPECT_NE(reply.rc, ARM_IGNORE_ID);
    EXPECT_EQ(reply.correlator_flag, 1);
    EXPECT_EQ(CArmCorrelator(reply.data.correlator).get_VPolicyID(), kPolicy);

    // Three measured transactions give two records each. Their start times differ, so type and
    // start time together pick out one record.
    const Expected expected[] = {
        {"start", kStarted, 0, 1000000000250ULL, 0, 0},
        {"stop", kCompleted, ARM_FAILED, 1000000000250ULL, 2, 500000000},
        {"complete's start", kStarted, 0, 1000000100000ULL, 0, 0},
        {"complete", kCompleted, ARM_ABORT, 1000000100000ULL, 1, 500000000},
        {"report's start", kStarted, 0, 1000000197000ULL, 0, 0},
        {"report", kCompleted, ARM_GOOD, 1000000197000ULL, 3, 0},
    };
    const size_t n = sizeof expected / sizeof expected[0];
    // Waits until six packets are in or the time is up. The exact count is checked after the ping
    // below, so that a surplus record, such as one for "sell", would show.
    EXPECT_TRUE(listener.WaitForPackets(n, kWaitMs)) << listener.PacketCount();
    ASSERT_TRUE(client.Ping());
    std::vector<Packet> packets = listener.Packets();
    EXPECT_EQ(packets.size(), n) << EngineProcess::ReadFile(engine.TraceFile());
    // The records must carry the thread that made the calls, which is this one, and not a thread
    // of the engine.
    const uint32_t thread = ArmTestClient::Self().threadId;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.what);
        // Started events come from the raw processor, completed ones from the
        // reader: each kind in its own order.
        bool found = false;
        for (size_t i = 0; i < packets.size() && !found; ++i) {
            NewTrx t;
            if (packets[i].type != e.type || !Decode(packets[i], t) || Ms(t.startHi, t.startLo) != e.startMs) continue;
            found = true;
            // A matched packet is removed so that it can't serve a second expectation. The loop
            // ends through found right afterwards, so the shifted positions do no harm, and t
            // already holds the decoded fields.
            packets.erase(packets.begin() + static_cast<long>(i));
            EXPECT_EQ(t.policyId, static_cast<uint32_t>(kPolicy));
            EXPECT_EQ(t.patternId, static_cast<uint32_t>(kPattern));
            EXPECT_EQ(t.app, "shop");
            EXPECT_EQ(t.trans, "buy");
            EXPECT_EQ(t.user, "bob");
            EXPECT_EQ(t.host, "testhost");
            EXPECT_EQ(t.detail, "card");
            EXPECT_EQ(t.currentTid, thread);
            EXPECT_EQ(t.parentTid, 0u);
            EXPECT_EQ(t.current.policy, static_cast<uint32_t>(kPolicy));
            if (e.type == kCompleted) {
                EXPECT_EQ(t.status, e.status);
                EXPECT_EQ(t.durationSecs, e.durationSecs);
                EXPECT_EQ(t.durationNanos, e.durationNanos);
            }
        }
        // Fails when no packet had both the type and the start time; the trace text then names the
        // record that is absent.
        EXPECT_TRUE(found);
    }
}
