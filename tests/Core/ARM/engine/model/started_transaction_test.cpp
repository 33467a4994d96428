/*
 * Drives started transactions from their start through updates to the stop and checks what each
 * step does to the metric slots. ARM 2 data arrives as raw records whose meta data fixes mask and
 * types, while ARM 4 data arrives as lists of entries that are checked against the slots bound
 * before. A gauge averages its values, and a counter is not created by an update. Further tests
 * cover ordering, copies, class bindings, log lines and the reuse of freed records. Helpers at the
 * top build the inputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "engine/model/CArm4MetricMeta.h"
#include "engine/model/CArm4TransactionClass.h"
#include "engine/model/CArmMetricValues.h"
#include "engine/model/CRawTransaction.h"
#include "engine/model/CStartedTransaction.h"
#include "tests/Core/ARM/engine/model/ModelTestSupport.h"

namespace {

// An ARM 4.0 transaction whose slots the test binds itself.
class Arm4Transaction : public CStartedTransaction {
public:
    // Arrival time is 5 s and start time 6 s; the copy test below reads both back. The class adds
    // no fields, which keeps it the size of its base, and the test on reusing a freed block
    // depends on that.
    explicit Arm4Transaction(int64_t handle)
        : CStartedTransaction(1, handle, CUUID(), CUUID(), "", "", 0, nullptr, CzelTimestamp(5, 0),
                              CzelTimestamp(6, 0)) {}
    // Sets mask bit and type together, as a slot needs both to accept a value. Slot 1 adds 0x40 to
    // the mask and slot 6 adds 0x02.
    void Bind(int slot, int format) {
        VMetricMask = static_cast<unsigned char>(VMetricMask | SlotBit(slot));
        VMetricTypes[slot] = format;
    }
};

arm_user_data101_t Meta(unsigned char mask, std::initializer_list<std::pair<int, int>> types) {
    arm_user_data101_t meta{};
    // The mask is not derived from the types, so the caller has to make them agree: 0x86 (1000
    // 0110) goes with slots 0, 5 and 6.
    meta.flags[1] = mask;
    for (auto [slot, type] : types) meta.meta[slot].type = type;
    return meta;
}

CRawTransaction Start(const arm_user_data101_t& meta, const arm_user_data1_t& ud, int32_t size) {
    // Handle 50 is the one the update and stop records in these tests carry.
    return CRawTransaction(3, 1, meta, 50, ud, size, CzelTimestamp(10, 900000000), nullptr, nullptr);
}

TArm4SubbufferMetricValues Values(std::initializer_list<TArm4MetricValue> entries) {
    TArm4SubbufferMetricValues v{};
    // There is no check against the size of the entries array, so a list must not be longer than
    // that.
    for (const TArm4MetricValue& e : entries) v.entries[v.count++] = e;
    return v;
}

TArm4MetricValue Entry(int slot, int format, uint32_t value, int valid = 1) {
    TArm4MetricValue e{};
    e.slot = static_cast<uint8_t>(slot);
    e.format = static_cast<uint8_t>(format);
    e.valid = valid;
    // Fills the first four bytes; the rest of the value stays zero from the initialization above.
    std::memcpy(e.value, &value, sizeof value);
    return e;
}

}  // namespace

TEST(StartedTransactionTest, Arm2StartUpdateAndStop) {
    arm_user_data1_t ud{};
    ud.format = 1;
    ud.flags[0] = 0x40;
    ud.metric[0].gauge32 = 3;
    ud.metric[5].numericid32 = 8;
    std::memset(ud.string32, 'S', 32);  // no terminator
    CArmCorrelator own;
    own.set_VPolicyID(12);
    CRawTransaction raw(3, 1, Meta(0x86, {{0, ARM_Gauge32}, {5, ARM_NumericID32}, {6, ARM_String32}}), 50, ud, 256,
                        CzelTimestamp(10, 0), &own, nullptr);
    CStartedTransaction t(raw);
    EXPECT_EQ(50, t.get_VStartHandle());
    EXPECT_EQ(1, t.get_VTransClassID());
    EXPECT_EQ(0x40, t.get_VUserDataFlags());
    EXPECT_EQ(10u, t.get_VLastUpdateTime().GetSeconds());
    EXPECT_EQ(nullptr, t.get_VArrivalTime());
    ASSERT_NE(nullptr, t.get_VCorrelator());
    EXPECT_EQ(12, t.get_VCorrelator()->get_VPolicyID());
    // Slot 6 is bound too, but as a string, so it is checked through get_VString32() and not as a
    // metric object.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(i == 0 || i == 5, t.get_VMetric(i) != nullptr) << i;
    EXPECT_EQ(0, std::memcmp(std::string(32, 'S').data(), t.get_VString32(), 32));

    // Format 2 update: only the time changes.
    TArmUpdateBuffer buffer{};
    int32_t two = 2;
    std::memcpy(buffer.bytes, &two, 4);
    // Skips the first eight bytes and fills the 48 that hold the six values. Were they applied,
    // the gauge would no longer read 3.
    std::memset(buffer.bytes + 8, 0x7F, 48);
    EXPECT_EQ(0, t.Update(CRawTransaction(4, 50, 0, buffer, 1024, CzelTimestamp(11, 0))));
    EXPECT_EQ(11u, t.get_VLastUpdateTime().GetSeconds());
    EXPECT_DOUBLE_EQ(3.0, static_cast<CArmGauge*>(t.get_VMetric(0))->GetAggregate());

    // A stop applies its values whatever the format word.
    arm_user_data1_t stopData{};
    stopData.format = 2;
    stopData.metric[0].gauge32 = 5;
    stopData.metric[5].numericid32 = 99;
    std::memcpy(stopData.string32, "done", 4);
    EXPECT_EQ(0, t.Stop(CRawTransaction(5, 50, 0, stopData, 256, CzelTimestamp(12, 0), 2)));
    EXPECT_EQ(2, t.get_VStatus());
    EXPECT_EQ(12u, t.get_VLastUpdateTime().GetSeconds());
    // The start gave 3 and the stop 5, so the average is (3 + 5) / 2 = 4. The numeric ID below is
    // not averaged: 99 replaces 8.
    EXPECT_DOUBLE_EQ(4.0, static_cast<CArmGauge*>(t.get_VMetric(0))->GetAggregate());
    EXPECT_EQ(99u, t.get_VMetric(5)->GetValue().words[0]);
    // The start filled all 32 bytes with 'S'. The stop's field is zero after "done", so the text
    // ends there and no 'S' follows.
    EXPECT_STREQ("done", t.get_VString32());
}

TEST(StartedTransactionTest, Arm2UpdateCreatesGaugesButNoCounters) {
    arm_user_data1_t ud{};
    const auto meta = Meta(0xC0, {{0, ARM_Counter32}, {1, ARM_Gauge32}});
    // With size 0 the start binds the slots, seen in the mask, but reads no values, so both slots
    // stay without an object until the update.
    CStartedTransaction t(Start(meta, ud, 0));
    EXPECT_EQ(0xC0, t.get_VMetricMask());
    EXPECT_EQ(nullptr, t.get_VMetric(0));
    EXPECT_EQ(nullptr, t.get_VMetric(1));
    TArmUpdateBuffer buffer{};
    int32_t one = 1;
    std::memcpy(buffer.bytes, &one, 4);
    t.Update(CRawTransaction(4, 50, 0, buffer, 256, CzelTimestamp(11, 0)));
    EXPECT_EQ(nullptr, t.get_VMetric(0));
    ASSERT_NE(nullptr, t.get_VMetric(1));
    EXPECT_EQ(typeid(CArmGauge), typeid(*t.get_VMetric(1)));
}

// Types come from client meta data unchecked by the start path: one no value
// object exists for leaves its slot empty through start, update and stop.
TEST(StartedTransactionTest, Arm2TypeOutsideTheTableLeavesTheSlotEmpty) {
    arm_user_data1_t ud{};
    ud.metric[0].gauge32 = 3;
    ud.metric[1].gauge32 = 4;
    // 0x7A is a type without a value object, and slot 1 is a normal gauge that shows the bad
    // neighbour does not stop the rest.
    const auto meta = Meta(0xC0, {{0, 0x7A}, {1, ARM_Gauge32}});
    CStartedTransaction t(Start(meta, ud, 256));
    // The unknown type stays recorded in the slot, so a slot can have a type and no object; code
    // that reads a metric has to test for null.
    EXPECT_EQ(0x7A, t.get_VMetricType(0));
    EXPECT_EQ(nullptr, t.get_VMetric(0));
    ASSERT_NE(nullptr, t.get_VMetric(1));
    TArmUpdateBuffer buffer{};
    int32_t one = 1;
    std::memcpy(buffer.bytes, &one, 4);
    t.Update(CRawTransaction(4, 50, 0, buffer, 256, CzelTimestamp(11, 0)));
    t.Stop(CRawTransaction(5, 50, 0, ud, 256, CzelTimestamp(12, 0), 0));
    EXPECT_EQ(nullptr, t.get_VMetric(0));
    EXPECT_NE(nullptr, t.get_VMetric(1));
}

TEST(StartedTransactionTest, Arm4ValuesAreCheckedAgainstTheBinding) {
    Arm4Transaction t(1);
    t.Bind(1, ARM_Gauge32);
    t.Bind(4, ARM_NumericID32);
    t.Bind(2, ARM_Counter32);
    t.Bind(6, ARM_String32);
    // Entries need not come in slot order. The first two fit; the others name an unbound slot, a
    // format that is not the bound one, a value marked not valid, and a counter. Each is skipped
    // without ending the loop.
    auto values = Values({Entry(4, ARM_NumericID32, 44), Entry(1, ARM_Gauge32, 11), Entry(3, ARM_Gauge32, 1),
                          Entry(1, ARM_Gauge64, 1), Entry(4, ARM_NumericID32, 55, 0), Entry(2, ARM_Counter32, 7)});
    t.Update(&values);
    // Still 44, as the later 55 for this slot was marked not valid.
    EXPECT_EQ(44u, t.get_VMetric(4)->GetValue().words[0]);
    EXPECT_DOUBLE_EQ(11.0, static_cast<CArmGauge*>(t.get_VMetric(1))->GetAggregate());
    EXPECT_EQ(nullptr, t.get_VMetric(3));  // slot not bound
    EXPECT_EQ(nullptr, t.get_VMetric(2));  // no counter created by an update

    auto later = Values({Entry(1, ARM_Gauge32, 21), Entry(2, ARM_Counter32, 7)});
    t.Update(&later, true);
    // The second argument marks the call as a stop. The gauge averages (11 + 21) / 2 = 16.
    EXPECT_DOUBLE_EQ(16.0, static_cast<CArmGauge*>(t.get_VMetric(1))->GetAggregate());
    ASSERT_NE(nullptr, t.get_VMetric(2));  // the stop may create it
    EXPECT_EQ(typeid(CArmCounter), typeid(*t.get_VMetric(2)));
}

TEST(StartedTransactionTest, Arm4RecordsFromAClientAreBounded) {
    Arm4Transaction t(1);
    t.Bind(6, ARM_String32);
    t.Bind(0, ARM_NumericID32);
    struct Case {
        int32_t count;
        bool applied;
    };
    // The count comes from the client. 100 is more than the entries filled here, and the ones
    // present are still applied; 0 and -3 apply nothing.
    for (Case c : {Case{100, true}, Case{-3, false}, Case{0, false}}) {
        auto values = Values({Entry(0, ARM_NumericID32, 5)});
        for (int i = 1; i < 7; ++i) values.entries[i] = Entry(0, ARM_NumericID32, 6);
        values.count = c.count;
        Arm4Transaction u(2);
        u.Bind(0, ARM_NumericID32);
        u.Update(&values, true);
        EXPECT_EQ(c.applied, u.get_VMetric(0) != nullptr) << c.count;
    }
    // An unterminated STRING32 text fills the 32 bytes and no more.
    auto text = Values({Entry(6, ARM_String32, 0)});
    std::memset(text.string32, 'x', sizeof text.string32);
    t.Update(&text);
    EXPECT_EQ(0, std::memcmp(std::string(32, 'x').data(), t.get_VString32(), 32));
    auto shorter = Values({Entry(6, ARM_String32, 0)});
    std::strcpy(shorter.string32, "short");
    t.Update(&shorter);
    EXPECT_STREQ("short", t.get_VString32());
    // The earlier text put an 'x' in the last byte. Zero here means that the shorter text cleared
    // the field to its end.
    EXPECT_EQ(0, t.get_VString32()[31]);
}

TEST(StartedTransactionTest, NumericValueForSlot6IsSkipped) {
    Arm4Transaction t(1);
    t.Bind(6, ARM_Gauge32);  // a class may bind a numeric metric there
    auto values = Values({Entry(6, ARM_Gauge32, 9)});
    t.Update(&values, true);
    // The value must not slip into another slot either, nor be written as text. The call is made
    // as a stop, which may create any kind of metric, so the skip is due to the slot.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(nullptr, t.get_VMetric(i));
    EXPECT_EQ(0, t.get_VString32()[0]);
}

TEST(StartedTransactionTest, OrderByStartHandleOfTheDecidingVersion) {
    // The handles are 2^32 and 2^32 - 1, whose lower halves are 0 and 0xFFFFFFFF. An unsigned
    // comparison of 32 bits would put them the wrong way round.
    Arm4Transaction big(4294967296ll), small(4294967295ll);
    EXPECT_TRUE(small < big);
    EXPECT_TRUE(big > small);
    EXPECT_TRUE(small <= big);
    EXPECT_FALSE(small >= big);
    EXPECT_TRUE(big.greater(small, 0));
    EXPECT_FALSE(big.equals(small, 0));

    // A bare key of version 4 needs nothing but the 64-bit handle to match a full record.
    CStartedTransaction key4(4);
    key4.set_Arm4StartHandle(4294967296ll);
    EXPECT_TRUE(key4.equals(big, 0));
    EXPECT_TRUE(key4 <= big);

    // A version-2 key compares the 32-bit handles, whatever the node's version.
    CStartedTransaction key2(2);
    // The ARM 4 record never had its 32-bit handle set, so that one is still -2733 and matches
    // this key.
    key2.set_VStartHandle(-2733);
    EXPECT_TRUE(key2 == big);
    // For version 3 neither handle decides: the record is not even equal to itself, and of the
    // operators checked here only < is true.
    CStartedTransaction other(3);
    EXPECT_FALSE(other == other);
    EXPECT_FALSE(other >= big);
    EXPECT_TRUE(other < big);
}

TEST(StartedTransactionTest, CopiesOwnTheirArrivalTime) {
    auto source = std::make_unique<Arm4Transaction>(9);
    source->setDeleteOnRemoval(false);
    CArmCorrelator parent;
    parent.set_VPolicyID(5);
    source->set_VParentCorrelator(&parent);
    CStartedTransaction copy(*source);
    CStartedTransaction assigned(2);
    // Gives the target an arrival time of its own, which the assignment has to replace with the
    // source's 5 s.
    assigned.setArrivalTime(CzelTimestamp(1, 1));
    assigned = *source;
    // The source goes before the reads, so an arrival time or correlator shared with it would be
    // found out.
    source.reset();
    for (CStartedTransaction* c : {&copy, &assigned}) {
        ASSERT_NE(nullptr, c->get_VArrivalTime());
        EXPECT_EQ(5u, c->get_VArrivalTime()->GetSeconds());
        EXPECT_EQ(6u, c->get_VStartTime().GetSeconds());
        EXPECT_FALSE(c->getDeleteOnRemoval());
        EXPECT_EQ(9, c->get_Arm4StartHandle());
        EXPECT_EQ(5, c->get_VParentCorrelator()->get_VPolicyID());
        EXPECT_EQ(nullptr, c->toString(0));
    }
    copy.set_VParentCorrelator(nullptr);
    EXPECT_FALSE(copy.HasParentTransaction());
}

TEST(StartedTransactionTest, Arm4BindingFollowsTheClassDefinitions) {
    CArm4TransactionClass cls("buy", CUUID("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"), 0, nullptr, nullptr, 0, nullptr, "");
    // The metric meta is local to this lambda, so the class has to take a copy; the names are read
    // after it is gone.
    auto define = [&cls](int slot, uint8_t format, const char* name) {
        TArm4RegisterMetric r;
        std::memset(&r, 0, sizeof r);
        std::strcpy(r.metric_name, name);
        r.format = format;
        CArm4MetricMeta meta(r);
        cls.addMetricMeta(static_cast<char>(slot), &meta);
    };
    define(1, ARM_Gauge32, "depth");
    define(6, ARM_String32, "label");
    Arm4Transaction t(3);
    t.Bind(3, ARM_Gauge32);  // replaced by the binding
    auto values = Values({Entry(1, ARM_Gauge32, 8), Entry(3, ARM_Gauge32, 1)});
    // The class is bound before the values are applied, so slot 1 accepts its value in the same
    // call, while slot 3 has already lost its binding.
    t.Update(&cls, &values);
    // 0x40 for slot 1 and 0x02 for slot 6. The 0x10 that Bind() set for slot 3 is gone.
    EXPECT_EQ(0x42, t.get_VMetricMask());
    EXPECT_EQ(ARM_Gauge32, t.get_VMetricType(1));
    EXPECT_EQ(ARM_String32, t.get_VMetricType(6));
    EXPECT_STREQ("depth", t.get_VMetricName(1).get_name());
    EXPECT_STREQ("label", t.get_VMetricName(6).get_name());
    ASSERT_NE(nullptr, t.get_VMetric(1));
    EXPECT_EQ(nullptr, t.get_VMetric(3));

    // Without a class the binding stays and the values still apply.
    auto more = Values({Entry(1, ARM_Gauge32, 10)});
    t.Update(nullptr, &more);
    EXPECT_EQ(0x42, t.get_VMetricMask());
    // The gauge goes on from the first call: (8 + 10) / 2 = 9.
    EXPECT_DOUBLE_EQ(9.0, static_cast<CArmGauge*>(t.get_VMetric(1))->GetAggregate());
}

TEST(StartedTransactionTest, SkippedValuesAndDumpAreLogged) {
    // Has to exist before the calls below, since it looks for the lines they write.
    LogCapture log;
    Arm4Transaction t(1);
    t.Bind(2, ARM_Counter32);
    // One entry for each of the first four lines: slot 3 is not bound, a counter is not created by
    // an update, a gauge does not fit the counter in slot 2, and the last is marked not valid.
    // That last line names the position in the list, 3, not the slot, 0.
    auto values = Values({Entry(3, ARM_Gauge32, 1), Entry(2, ARM_Counter32, 1), Entry(2, ARM_Gauge32, 1),
                          Entry(0, ARM_Gauge32, 1, 0)});
    t.Update(&values);
    // No value is passed, so an unknown format has to be turned away before the value is read.
    t.AddMetric(9, 0, nullptr);
    CStartedTransaction key(2);
    key.set_VStartHandle(5);
    key.dump(4, false);
    const char* const lines[] = {
        "Transaction does not support metric at slot[3], skip it",
        "ERROR: Can't create a Metric for format[1] during an update.",
        "Input ARM 4 metric format[4] does not match Metric type[1] for this slot[2], skip it",
        "Input metric at index[3] is marked not valid, skip it",
        "Invalid metric format[9] passed",
        "] -       TransClassID [-2733]",
        "] -       IsTransStopped? [0]",
        "] -       LastUpdateTime[1970/01/01 00:00:00:000000000]",
    };
    for (const char* line : lines) EXPECT_TRUE(log.Has(line)) << line;
    EXPECT_FALSE(log.Has("CStartedTransaction::dump() ENTER"));
}

// A record made where a stopped one was freed starts from nothing of it.
TEST(StartedTransactionTest, ARecordInAFreedOnesPlaceHoldsNothingOfIt) {
    const TArmName context[] = {TArmName("region=north"), TArmName(std::string(60, 'v').c_str())};
    auto old = std::make_unique<Arm4Transaction>(71);
    // Kept as an address to compare with later; it must not be dereferenced once the record is
    // freed.
    void* const place = old.get();
    old->Bind(1, ARM_Gauge32);
    auto values = Values({Entry(1, ARM_Gauge32, 11)});
    old->Update(&values);
    CArmCorrelator correlator;
    correlator.set_VPolicyID(5);
    old->set_VCorrelator(&correlator);
    old->set_VParentCorrelator(&correlator);
    old->set_VExtendedMetrics("detail", 6);
    old->set_VStartedAtNs(99);
    TArmHandleOwner owner;
    owner.known = true;
    owner.pid = 1234;
    owner.uid = 55;
    old->set_VOwner(owner);
    // Leaves a status and a stopped mark behind, which the new record must not show.
    old->Stop(ARM_FAILED, CzelTimestamp(7, 0), TArm4SubbufferMetricValues{});
    old.reset();

    auto fresh = std::make_unique<CStartedTransaction>(2, 72, CUUID(), CUUID(), TArmName("amy"), TArmName(""), 2,
                                                       context, CzelTimestamp(8, 0), CzelTimestamp(9, 0));
    // The checks below prove something only if the new record really lies in the freed block, so
    // the test ends here if it does not.
    ASSERT_EQ(place, fresh.get()) << "the freed block was not the one reused";
    EXPECT_EQ(72, fresh->get_Arm4StartHandle());
    EXPECT_EQ(nullptr, fresh->get_VCorrelator());
    EXPECT_EQ(nullptr, fresh->get_VParentCorrelator());
    EXPECT_EQ(nullptr, fresh->get_VExtendedMetrics());
    EXPECT_EQ(0, fresh->get_VExtendedMetricsLength());
    EXPECT_EQ(nullptr, fresh->get_VMetric(1));
    EXPECT_EQ(0, fresh->get_VMetricMask());
    EXPECT_EQ(0, fresh->get_VStatus());
    EXPECT_EQ(0, fresh->get_VStartedAtNs());
    EXPECT_FALSE(fresh->get_VIsTransStopped());
    EXPECT_FALSE(fresh->get_VOwner().known);
    EXPECT_EQ(0, fresh->get_VOwner().pid);
    EXPECT_EQ(0u, fresh->get_VOwner().uid);
    EXPECT_STREQ("amy", fresh->get_VUserName().get_name());
    ASSERT_EQ(2, fresh->getContextPropertyCount());
    EXPECT_EQ(context[1], fresh->contextProperties()[1]);
    EXPECT_EQ(9u, fresh->get_VStartTime().GetSeconds());
}

// Blocks freed by another thread serve that thread; none is lost or shared.
TEST(StartedTransactionTest, RecordsFreedOnAnotherThreadAreItsOwn) {
    std::vector<std::unique_ptr<CStartedTransaction>> made;
    for (int i = 0; i < 200; ++i) made.push_back(std::make_unique<Arm4Transaction>(i));
    // Joining before anything else is allocated means that the vector is never used by two threads
    // at once and that the frees are complete.
    std::thread([&] { made.clear(); }).join();
    std::vector<std::unique_ptr<CStartedTransaction>> again;
    for (int i = 0; i < 200; ++i) again.push_back(std::make_unique<Arm4Transaction>(1000 + i));
    // Checked after all 200 exist: if two records shared a block, the later one would have
    // overwritten the handle of the earlier.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(1000 + i, again[static_cast<size_t>(i)]->get_Arm4StartHandle());
}
