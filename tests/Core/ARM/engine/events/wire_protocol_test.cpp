/*
 * Checks, field by field, the packets that CMonitorEngineComm writes to its listener. A test
 * connects to a ListenerStub, calls the notify methods and decodes what arrived; packets are found
 * by the order of the calls that wrote them, so calls and the indexes given to One must be kept in
 * step. The fixture's registry supplies class names and metric descriptions, the record supplies
 * times, correlators and values, and both feed the old transaction packets (types 0 to 4) and the
 * new ones (16 to 22). The last two tests cover a listener that is absent or goes away.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/events/CMonitorEngineComm.h"
#include "tests/Core/ARM/engine/events/EventTestRecords.h"
#include "tests/support/ListenerStub.h"

using listener_stub::EngineEvent;
using listener_stub::ListenerStub;
using listener_stub::MetricEntry;
using listener_stub::NewTrx;
using listener_stub::OldEdge;
using listener_stub::OldTrx;
using listener_stub::Packet;
using listener_stub::Upload;

namespace {

constexpr int kWaitMs = 10000;
// Wider than 32 bits so that both halves are tested: the packets carry 0x123 as the high word and
// 0x45678ABC as the low word.
constexpr uint64_t kStartMs = 0x12345678ABCull;

class WireProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CEUInfo::SetEndPoint("enginehost");
        FakeRegistry::Class& c = registry.classes[7];
        c.application = "shop";
        c.user = "ann";
        c.name = "buy";
        c.detail = "basket";
        // Slots 0, 1, 2, 5 and 6 selected; slot 3 has a value but is not selected.
        c.meta.flags[1] = 0x80 | 0x40 | 0x20 | 0x04 | 0x02;
        // Slot n is selected by bit 0x80 >> n of the flag byte: 0x04 stands for slot 5 and 0x02
        // for slot 6. Slot 3 would need 0x10.
        c.meta.meta[0] = {ARM_Counter32, "hits"};
        c.meta.meta[1] = {ARM_Counter64, "bytes"};
        c.meta.meta[2] = {ARM_CntrDivr32, "ratio"};
        c.meta.meta[3] = {ARM_Gauge32, "hidden"};
        c.meta.meta[5] = {ARM_GaugeDivr32, "load"};
        c.meta.meta[6] = {ARM_String32, "label"};
        registry.classes[8].name = "plain";  // no metric meta data selected
    }

    // Record of class 7 with both correlators, five metrics and extended data.
    static TestRecord FullRecord()
    {
        TestRecord r(7, kStartMs, 1234, 3);
        // The values run policy, pattern, class, UUID byte, root UUID byte, thread id, iteration,
        // sequence, flags, suffix. The ids differ between parent and current, so a field taken
        // from the wrong correlator shows up in the packet.
        r.SetParent(MakeCorrelator({11, 12, 13, 0xA1, 0xA2, 501, 4, {0, 0}, 0, "par"}));
        r.SetCurrent(MakeCorrelator({21, 22, 23, 0xB1, 0xB2, 601, 5, {0x01020304, 0x05060708}, 0, "cur-sfx"}));
        arm_user_metric1_u v{};
        v.counter32 = 77;
        r.SetMetric(0, ARM_Counter32, v);
        v.counter64 = {0x11, 0x22};
        r.SetMetric(1, ARM_Counter64, v);
        v.cntrdivr32 = {9, 3};
        r.SetMetric(2, ARM_CntrDivr32, v);
        // The class doesn't select slot 3, so FullMetrics has no entry for this value.
        v.gauge32 = 5;
        r.SetMetric(3, ARM_Gauge32, v);
        v.gaugedivr32 = {-6, 2};
        r.SetMetric(5, ARM_GaugeDivr32, v);
        r.SetString32("label-text");
        r.set_VExtendedMetrics("\x01\x02\x03", 3);
        return r;
    }

    // The metric entries of FullRecord, built by hand.
    static std::vector<MetricEntry> FullMetrics(bool arm4)
    {
        auto words = [](std::initializer_list<uint32_t> w) {
            HostBytes b;
            for (uint32_t x : w) b.u32(x);
            return b.v;
        };
        std::vector<unsigned char> label(32, 0);
        // An ARM 4.0 record sends its user name in the String32 slot instead of the record's
        // string; either text is padded with zeros to 32 bytes.
        const char* text = arm4 ? "ann" : "label-text";
        std::memcpy(label.data(), text, std::strlen(text));
        // Entries come in slot order, and the extended data follows last as type 127 without a
        // name.
        return {
            {ARM_Counter32, "hits", words({77})},
            {ARM_Counter64, "bytes", words({0x11, 0x22})},
            {ARM_CntrDivr32, "ratio", words({9, 3})},
            {ARM_GaugeDivr32, "load", words({static_cast<uint32_t>(-6), 2})},
            {ARM_String32, "label", label},
            {127, "", {1, 2, 3}},
        };
    }

    // Waits for the packet at index and checks what the packets share: version 1 and a header size
    // equal to the payload's. A missing packet gives an empty Packet rather than a read past the
    // end; this function returns a value, so gtest's ASSERT macros can't be used in it.
    Packet One(ListenerStub& stub, size_t index = 0)
    {
        EXPECT_TRUE(stub.WaitForPackets(index + 1, kWaitMs));
        const std::vector<Packet> packets = stub.Packets();
        if (packets.size() <= index) return Packet();
        EXPECT_EQ(1, packets[index].version);
        EXPECT_EQ(packets[index].size, packets[index].payload.size());
        return packets[index];
    }

    static void ExpectMetrics(const std::vector<MetricEntry>& expected, const std::vector<MetricEntry>& got)
    {
        // Stops before the loop, which could otherwise index past the shorter list. It only leaves
        // this helper; the calling test goes on.
        ASSERT_EQ(expected.size(), got.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].type, got[i].type) << i;
            EXPECT_EQ(expected[i].name, got[i].name) << i;
            EXPECT_EQ(expected[i].value, got[i].value) << i;
        }
    }

    // The value for a missing correlator: zero host and policy, but class 0xFFFFFFFF rather than
    // 0.
    static void ExpectNone(const listener_stub::TransUuid& u)
    {
        for (unsigned char b : u.host) EXPECT_EQ(0, b);
        EXPECT_EQ(0u, u.policy);
        EXPECT_EQ(0xFFFFFFFFu, u.cls);
    }

    // The host part is expected to be one repeated byte, so a single value checks all of it.
    static void ExpectUuid(const listener_stub::TransUuid& u, unsigned char host, uint32_t policy, uint32_t cls)
    {
        for (unsigned char b : u.host) EXPECT_EQ(host, b);
        EXPECT_EQ(policy, u.policy);
        EXPECT_EQ(cls, u.cls);
    }

    FakeRegistry registry;
    LogCapture log;
};

}  // namespace

TEST_F(WireProtocolTest, OldTransactionPackets)
{
    using Writer = bool (CMonitorEngineComm::*)(CCompletedTransaction*);
    const std::pair<Writer, uint8_t> writers[] = {
        {&CMonitorEngineComm::NotifyPerformanceViolation, 0},
        {&CMonitorEngineComm::NotifyResultCodeViolation, 1},
        {&CMonitorEngineComm::NotifyPerformanceViolationRecovery, 2},
        {&CMonitorEngineComm::NotifyResultCodeViolationRecovery, 3},
    };
    ListenerStub stub;
    CMonitorEngineComm comm(stub.port());
    ASSERT_TRUE(comm.IsConnected());
    TestRecord record = FullRecord();
    for (const auto& w : writers) EXPECT_TRUE((comm.*w.first)(&record));

    for (size_t i = 0; i < 4; ++i) {
        const Packet p = One(stub, i);
        EXPECT_EQ(writers[i].second, p.type);
        OldTrx t;
        ASSERT_TRUE(Decode(p, t)) << "packet " << i;
        // The old format carries each correlator as a whole container, where the new one takes it
        // apart into ids, UUIDs, thread ids and suffixes.
        EXPECT_EQ(Container(*record.get_VParentCorrelator()), t.parentCorrelator);
        EXPECT_EQ(Container(*record.get_VCorrelator()), t.currentCorrelator);
        EXPECT_EQ("shop", t.app);
        EXPECT_EQ("buy", t.trans);
        EXPECT_EQ("ann", t.user);
        EXPECT_EQ("enginehost", t.host);
        EXPECT_EQ(3u, t.status);
        EXPECT_EQ(static_cast<uint32_t>(kStartMs >> 32), t.startHi);
        EXPECT_EQ(static_cast<uint32_t>(kStartMs), t.startLo);
        EXPECT_EQ(1234u, t.duration);
        ExpectMetrics(FullMetrics(false), t.metrics);
    }
}

TEST_F(WireProtocolTest, OldNewEdgePacket)
{
    ListenerStub stub;
    CMonitorEngineComm comm(stub.port());
    TestRecord record(7, kStartMs, 40, 0);
    record.SetCurrent(MakeCorrelator({3, 4, 5, 0xC1, 0xC1, 9, 1, {0, 1}, 0, ""}));
    ASSERT_TRUE(comm.NotifyNewEdge(&record));
    TestRecord noDetail(8, kStartMs, 40, 0);
    ASSERT_TRUE(comm.NotifyNewEdge(&noDetail));

    const Packet p = One(stub);
    EXPECT_EQ(4, p.type);
    // The texts add shop 4, buy 3, basket 6, ann 3 and enginehost 10 bytes: 368 + 26 = 394. The
    // two correlators take 336 of the fixed 368 bytes.
    EXPECT_EQ(368u + 4 + 3 + 6 + 3 + 10, p.size);
    OldEdge e;
    ASSERT_TRUE(Decode(p, e));
    // A missing correlator is sent as 168 zero bytes, not left out, which keeps the fixed part the
    // same size.
    EXPECT_EQ(std::vector<unsigned char>(168, 0), e.parentCorrelator);
    EXPECT_EQ(Container(*record.get_VCorrelator()), e.currentCorrelator);
    EXPECT_EQ("shop", e.app);
    EXPECT_EQ("buy", e.trans);
    EXPECT_EQ("basket", e.detail);
    EXPECT_EQ("ann", e.user);
    EXPECT_EQ("enginehost", e.host);
    EXPECT_EQ(static_cast<uint32_t>(kStartMs), e.startLo);
    EXPECT_EQ(40u, e.duration);

    OldEdge plain;
    ASSERT_TRUE(Decode(One(stub, 1), plain));
    EXPECT_EQ("", plain.detail);
    EXPECT_EQ(std::vector<unsigned char>(168, 0), plain.currentCorrelator);
}

TEST_F(WireProtocolTest, NewTransactionPackets)
{
    using Writer = bool (CMonitorEngineComm::*)(CCompletedTransaction*);
    const std::pair<Writer, uint8_t> writers[] = {
        {&CMonitorEngineComm::NotifyPerformanceViolation2, 16},
        {&CMonitorEngineComm::NotifyResultCodeViolation2, 17},
        {&CMonitorEngineComm::NotifyPerformanceViolationRecovery2, 18},
        {&CMonitorEngineComm::NotifyResultCodeViolationRecovery2, 19},
        {&CMonitorEngineComm::NotifyNewEdge2, 20},
        {&CMonitorEngineComm::NotifyTransStart, 21},
        {&CMonitorEngineComm::NotifyTransComplete, 22},
    };
    ListenerStub stub;
    CMonitorEngineComm comm(stub.port());
    TestRecord record = FullRecord();
    record.set_VTransType(2);
    for (const auto& w : writers) EXPECT_TRUE((comm.*w.first)(&record));

    uint32_t longSize = 0, shortSize = 0;
    for (size_t i = 0; i < 7; ++i) {
        const Packet p = One(stub, i);
        EXPECT_EQ(writers[i].second, p.type);
        NewTrx t;
        ASSERT_TRUE(Decode(p, t)) << "packet " << i;
        (p.type == 21 ? shortSize : longSize) = p.size;
        EXPECT_EQ(22u, t.patternId);
        EXPECT_EQ(21u, t.policyId);
        // The root UUID combines the current correlator's root byte 0xB2 with that correlator's
        // own policy 21 and class 23; the parent plays no part in it.
        ExpectUuid(t.root, 0xB2, 21, 23);
        ExpectUuid(t.parent, 0xA1, 11, 13);
        ExpectUuid(t.current, 0xB1, 21, 23);
        EXPECT_EQ("shop", t.app);
        EXPECT_EQ("buy", t.trans);
        EXPECT_EQ("ann", t.user);
        EXPECT_EQ("enginehost", t.host);
        EXPECT_EQ("basket", t.detail);
        EXPECT_EQ(static_cast<uint32_t>(kStartMs >> 32), t.startHi);
        EXPECT_EQ(static_cast<uint32_t>(kStartMs), t.startLo);
        // A start packet has none of these four fields. In the others the record's 1234 ms is
        // split into 1 s and 234 ms, which is 234000000 ns.
        if (p.type != 21) {
            EXPECT_EQ(3u, t.status);
            EXPECT_EQ(1u, t.durationSecs);
            EXPECT_EQ(234000000u, t.durationNanos);
            EXPECT_EQ(2, t.transType);
        }
        EXPECT_EQ(501u, t.parentTid);
        EXPECT_EQ(601u, t.currentTid);
        EXPECT_EQ(std::vector<unsigned char>({'p', 'a', 'r'}), t.parentSuffix);
        EXPECT_EQ(std::vector<unsigned char>({'c', 'u', 'r', '-', 's', 'f', 'x'}), t.currentSuffix);
        EXPECT_EQ(0x01020304u, t.sequenceHi);
        EXPECT_EQ(0x05060708u, t.sequenceLo);
        EXPECT_EQ(4, t.parentIteration);
        EXPECT_EQ(5, t.currentIteration);
        ExpectMetrics(FullMetrics(false), t.metrics);
    }
    // The start packet lacks status, seconds and nanoseconds with 4 bytes each and the 1-byte
    // transaction type: 3 * 4 + 1 = 13.
    EXPECT_EQ(longSize, shortSize + 13);
    // Each entry is its name, 12 more bytes and its value: 20 + 25 + 25 + 24 + 49 + 15 = 158. Slot
    // 3 adds nothing.
    const uint32_t metricsSize = (4 + 12 + 4) + (5 + 12 + 8) + (5 + 12 + 8) + (4 + 12 + 8) + (5 + 12 + 32) + (3 + 12);
    // 142 fixed bytes plus shop, buy, ann, enginehost, basket and the suffixes par and cur-sfx
    // make 178; with the metrics 336.
    EXPECT_EQ(142u + 4 + 3 + 3 + 10 + 6 + 3 + 7 + metricsSize, longSize);
}

TEST_F(WireProtocolTest, NewPacketWithoutParentAndWithAgentTrace)
{
    ListenerStub stub;
    CMonitorEngineComm comm(stub.port());
    TestRecord record(7, kStartMs, 5, 0);
    record.SetCurrent(MakeCorrelator({1, 2, 3, 0xD1, 0xD2, 7, 0, {0, 9}, CArmCorrelator::kFlagAgentTrace, ""}));
    record.SetArmVersion(4);
    ASSERT_TRUE(comm.NotifyTransComplete(&record));
    // No current correlator at all: ids, UUIDs and thread ids of the none value.
    TestRecord bare(8, kStartMs, 5, 0);
    ASSERT_TRUE(comm.NotifyTransComplete(&bare));

    NewTrx t;
    ASSERT_TRUE(Decode(One(stub), t));
    ExpectNone(t.parent);
    EXPECT_EQ(0u, t.parentTid);
    EXPECT_TRUE(t.parentSuffix.empty());
    EXPECT_EQ(0, t.parentIteration);
    // The record was given no type; the 8 goes with the agent trace flag of its correlator.
    EXPECT_EQ(8, t.transType);
    // ARM 4.0: no detail even when the class has one.
    EXPECT_EQ("", t.detail);
    // Class 7 selects five slots, but a slot without a value in the record adds no entry.
    EXPECT_TRUE(t.metrics.empty());

    NewTrx b;
    ASSERT_TRUE(Decode(One(stub, 1), b));
    EXPECT_EQ(0u, b.patternId);
    EXPECT_EQ(0u, b.policyId);
    ExpectNone(b.root);
    ExpectNone(b.current);
    EXPECT_EQ(0u, b.currentTid);
    EXPECT_EQ(0u, b.sequenceHi);
    EXPECT_EQ(0u, b.sequenceLo);
    EXPECT_TRUE(b.metrics.empty());
}

TEST_F(WireProtocolTest, MetricBlockEdgeCases)
{
    ListenerStub stub;
    CMonitorEngineComm comm(stub.port());

    // ARM 4.0, class without meta data, 10 bytes of extended data: the new
    // format sends only the extended entry, the old format nothing.
    TestRecord arm4(99, kStartMs, 5, 0);
    arm4.SetArmVersion(4);
    arm4.set_VExtendedMetrics("0123456789", 10);
    ASSERT_TRUE(comm.NotifyTransComplete(&arm4));
    ASSERT_TRUE(comm.NotifyPerformanceViolation(&arm4));

    // ARM 4.0 String32: the user name; an unknown type: name and size 0;
    // a 44-byte name without a NUL stays 44 bytes.
    FakeRegistry::Class& c = registry.classes[9];
    c.meta.flags[1] = 0x80 | 0x02;
    // The type sent is the class's 42, not the Counter32 that the record holds for this slot.
    c.meta.meta[0].type = 42;
    // Fills the whole name array, so there is no terminator to stop at; the writer has to go by
    // the array's size.
    std::memset(c.meta.meta[0].name, 'n', sizeof(c.meta.meta[0].name));
    c.meta.meta[6] = {ARM_String32, "who"};
    TestRecord odd(9, kStartMs, 5, 0);
    odd.SetArmVersion(4);
    // 40 bytes long: the 32-byte value keeps the text up to "than-" and has no room for a closing
    // NUL.
    odd.set_VUserName("a-user-name-that-is-longer-than-32-bytes");
    arm_user_metric1_u v{};
    odd.SetMetric(0, ARM_Counter32, v);
    odd.SetString32("ignored");
    ASSERT_TRUE(comm.NotifyTransComplete(&odd));

    NewTrx t;
    ASSERT_TRUE(Decode(One(stub, 0), t));
    ExpectMetrics({{127, "", std::vector<unsigned char>({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})}},
                  t.metrics);
    OldTrx o;
    ASSERT_TRUE(Decode(One(stub, 1), o));
    EXPECT_TRUE(o.metrics.empty());

    NewTrx u;
    ASSERT_TRUE(Decode(One(stub, 2), u));
    std::vector<unsigned char> who(32);
    std::memcpy(who.data(), "a-user-name-that-is-longer-than-32-bytes", 32);
    ExpectMetrics({{42, std::string(44, 'n'), {}}, {ARM_String32, "who", who}}, u.metrics);
    EXPECT_TRUE(log.Has("got a metric type we don't understand[42]"));
    EXPECT_TRUE(log.Has("Got a metric type we don't understand[42]"));

    // ARM 2.0 without meta data: count 0 and the failure logged.
    TestRecord arm2(99, kStartMs, 5, 0);
    // Unlike for the ARM 4.0 record above, the extended data is dropped too when the class has no
    // meta data.
    arm2.set_VExtendedMetrics("xy", 2);
    ASSERT_TRUE(comm.NotifyTransComplete(&arm2));
    NewTrx w;
    ASSERT_TRUE(Decode(One(stub, 3), w));
    EXPECT_TRUE(w.metrics.empty());
    EXPECT_TRUE(log.Has("to get the TransactioClass metadata"));
}

// What a listener reads for each metric type after the instance's values
// came in through the ARM 4.0 path: counters their increase, gauges their
// last value, the divided types their computed value over the last
// divisor; the old and the new packet family alike.
TEST_F(WireProtocolTest, MetricValuesAreTheTypesOwnValue)
{
    using Raw = std::array<unsigned char, 8>;
    // Copies a value's bytes in host order into a zeroed 8-byte buffer, the form AddMetric and
    // Update are given; a 32-bit value uses the first four.
    auto raw = [](const void* p, size_t n) {
        Raw r{};
        std::memcpy(r.data(), p, n);
        return r;
    };
    auto w32 = [&](int64_t x) {
        const uint32_t v = static_cast<uint32_t>(x);
        return raw(&v, 4);
    };
    auto w64 = [&](uint64_t x) { return raw(&x, 8); };
    auto pair = [&](int64_t value, uint32_t divisor) {
        const uint32_t v[2] = {static_cast<uint32_t>(value), divisor};
        return raw(v, 8);
    };
    auto words = [](std::initializer_list<int64_t> w) {
        HostBytes b;
        for (int64_t x : w) b.u32(static_cast<uint32_t>(x));
        return b.v;
    };
    struct Case {
        unsigned char type;
        std::vector<Raw> values;  // start, then updates
        std::vector<unsigned char> wire;
    };
    // Counter32: 100 to 170 gives 70, and the 150 in between adds nothing extra. Counter64:
    // 0x100000010 - 0xFFFFFFF0 = 0x20, across the 32-bit limit, sent as high word 0 and low word
    // 0x20. CntrDivr32: 300 - 100 = 200 over 10. GaugeDivr32: 50 and 30 over 100 give 40, their
    // mean, not the last value.
    const Case cases[] = {
        {ARM_Counter32, {w32(100), w32(150), w32(170)}, words({70})},
        {ARM_Counter64, {w64(0xFFFFFFF0ull), w64(0x100000010ull)}, words({0, 0x20})},
        {ARM_CntrDivr32, {pair(100, 10), pair(300, 10)}, words({200, 10})},
        {ARM_Gauge32, {w32(10), w32(20), w32(30)}, words({30})},
        {ARM_Gauge32, {w32(-5)}, words({-5})},
        {ARM_Gauge64, {w64(10), w64(0x200000007ull)}, words({2, 7})},
        {ARM_GaugeDivr32, {pair(50, 100), pair(30, 100)}, words({40, 100})},
        {ARM_GaugeDivr32, {pair(-6, 2)}, words({-6, 2})},
        {ARM_GaugeDivr32, {pair(7, 0)}, words({7, 0})},  // a zero divisor goes as it came
        {ARM_NumericID32, {w32(42), w32(43)}, words({43})},
        {ARM_NumericID64, {w64(0x100000002ull)}, words({1, 2})},
    };
    ListenerStub stub;
    CMonitorEngineComm comm(stub.port());
    FakeRegistry::Class& c = registry.classes[9];
    c.name = "metered";
    c.meta.flags[1] = 0x80;
    size_t packets = 0;
    for (const Case& k : cases) {
        const std::string label = "type " + std::to_string(k.type) + " with " + std::to_string(k.values.size());
        // Slot 0 is described anew for each case, and before the packets are written, because the
        // writer takes type and name from the class.
        c.meta.meta[0] = {k.type, "m"};
        TestRecord r(9, kStartMs, 10, 0);
        // The first value starts the metric; later ones go through Update, which is what builds up
        // an increase or a mean.
        r.AddMetric(k.type, 0, k.values[0].data());
        for (size_t i = 1; i < k.values.size(); ++i) r.get_VMetric(0)->Update(k.values[i].data());
        r.MarkMetric(0);
        ASSERT_TRUE(comm.NotifyPerformanceViolation(&r)) << label;
        // Sent from the same record as the old packet, so the first write must not alter the
        // metric.
        ASSERT_TRUE(comm.NotifyTransComplete(&r)) << label;
        OldTrx old;
        ASSERT_TRUE(Decode(One(stub, packets++), old)) << label;
        NewTrx now;
        ASSERT_TRUE(Decode(One(stub, packets++), now)) << label;
        for (const std::vector<MetricEntry>* got : {&old.metrics, &now.metrics}) {
            ASSERT_EQ(1u, got->size()) << label;
            EXPECT_EQ(k.type, (*got)[0].type) << label;
            EXPECT_EQ(k.wire, (*got)[0].value) << label;
        }
    }
}

TEST_F(WireProtocolTest, EngineEventAndUploadPackets)
{
    ListenerStub stub;
    CMonitorEngineComm comm(stub.port());
    EXPECT_TRUE(comm.NotifyStartedUp());
    EXPECT_TRUE(comm.NotifyShutdown(-1));
    EXPECT_TRUE(comm.NotifyDataRollupFileNotFound(0));
    // Above the signed 32-bit maximum of 2147483647, so the id has to be printed as unsigned.
    EXPECT_TRUE(comm.NotifyDataRollupFileNotFound(4000000000u));
    EXPECT_TRUE(comm.NotifyDataUpload("", "/data/up"));
    EXPECT_TRUE(comm.NotifyDataUpload("17", "/d"));
    // Only a null text is refused, and nothing is written for it.
    EXPECT_FALSE(comm.NotifyDataUpload(nullptr, "/d"));
    EXPECT_FALSE(comm.NotifyDataUpload("1", nullptr));
    // Writes a packet of its own. Found at index 6, right behind the six good calls, it shows that
    // the refused uploads sent nothing.
    EXPECT_TRUE(comm.IsAlive());

    struct Event {
        uint32_t size, code;
        const char* message;
    };
    // Size is 8 bytes plus the message: request_id=0 has 12 characters, giving 20, and
    // request_id=4000000000 has 21, giving 29. The codes are 2 for start-up, 0 for shutdown and 1
    // for a missing roll-up file.
    const Event events[] = {{8, 2, ""}, {10, 0, "-1"}, {20, 1, "request_id=0"}, {29, 1, "request_id=4000000000"}};
    for (size_t i = 0; i < 4; ++i) {
        const Packet p = One(stub, i);
        EXPECT_EQ(6, p.type);
        EXPECT_EQ(events[i].size, p.size);
        EngineEvent e;
        ASSERT_TRUE(Decode(p, e));
        EXPECT_EQ(events[i].code, e.code);
        EXPECT_EQ(events[i].message, e.message);
    }
    Upload up;
    const Packet p4 = One(stub, 4);
    EXPECT_EQ(5, p4.type);
    EXPECT_EQ(8u + 8, p4.size);
    ASSERT_TRUE(Decode(p4, up));
    EXPECT_EQ("", up.requestId);
    EXPECT_EQ("/data/up", up.dataDir);
    ASSERT_TRUE(Decode(One(stub, 5), up));
    EXPECT_EQ("17", up.requestId);
    const Packet alive = One(stub, 6);
    EXPECT_EQ(7, alive.type);
    EXPECT_EQ(0u, alive.size);
    EXPECT_TRUE(log.Has("ERROR: Caller passed NULL pszRequestId."));
    EXPECT_TRUE(log.Has("ERROR: Caller passed NULL pszDataDir."));
}

TEST_F(WireProtocolTest, ListenerThatIsNotThereFailsEveryPacketAtOnce)
{
    ListenerStub absent(ListenerStub::Mode::NotListening);
    CMonitorEngineComm comm(absent.port());
    // A failed connect doesn't throw; the object can still be called, and the notifications return
    // false.
    EXPECT_FALSE(comm.IsConnected());
    TestRecord record = FullRecord();
    EXPECT_FALSE(comm.NotifyStartedUp());
    EXPECT_FALSE(comm.NotifyTransComplete(&record));
    EXPECT_FALSE(comm.NotifyPerformanceViolation(&record));
    EXPECT_TRUE(log.Has("CMonitorEngineComm::CMonitorEngineComm() connect to port [" + std::to_string(absent.port()) +
                        "] failed."));
    EXPECT_TRUE(log.Has("CMonitorEngineComm::WriteTransStart() Failed to write the payload version."));
    EXPECT_TRUE(log.Has("CMonitorEngineComm::WriteTransStart() Failed to write the packet header."));
}

TEST_F(WireProtocolTest, BrokenConnectionIsClosedAndNeverResumesMidPacket)
{
    ListenerStub stub(ListenerStub::Mode::CloseAfterFirst);
    CMonitorEngineComm comm(stub.port());
    ASSERT_TRUE(comm.NotifyStartedUp());
    // Without this wait the writes below could run before the stub has closed its end and say
    // nothing about a broken connection.
    ASSERT_TRUE(stub.WaitForClose(kWaitMs));
    // The reset reaches the writer within a few writes; from then on every
    // packet fails and the connection stays closed.
    bool failed = false;
    // Bounded, since a write can still succeed after the peer has closed: success means only that
    // the system took the bytes.
    for (int i = 0; i < 200 && !failed; ++i) failed = !comm.NotifyShutdown(i);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(comm.IsConnected());
    // Still false, because a later notification doesn't open a new connection.
    EXPECT_FALSE(comm.NotifyStartedUp());
    EXPECT_EQ(1u, stub.PacketCount());
    EXPECT_FALSE(stub.StreamError());
}
