/*
 * Builds raw ARM records through several constructor forms, reads them back through their getters,
 * then copies, moves, assigns and compares them. The first tests pin which fields a form fills and
 * which keep the defaults -2733, 999 and 11. The later ones pin ownership: a record holds its own
 * correlators, extended metric bytes and 1024 bytes of user data, a copy duplicates them, and a
 * move takes the correlators and extended bytes away from the source. Each test builds its own
 * records, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "engine/settings/CEUInfo.h"
#include "engine/model/CRawTransaction.h"

namespace {

// The highest mask bit stands for slot 0 and each lower bit for the next slot, so 0xA0 (1010 0000)
// marks slots 0 and 2, the two that get a type here. Mask and types are separate fields and have
// to be changed together.
arm_user_data101_t MetaWithSlots0And2() {
    arm_user_data101_t meta{};
    meta.format = 101;
    meta.flags[1] = 0xA0;
    meta.meta[0].type = ARM_Counter32;
    meta.meta[2].type = ARM_Gauge32;
    return meta;
}

}  // namespace

TEST(RawTransactionTest, DefaultRecord) {
    CRawTransaction r;
    EXPECT_EQ(9, r.get_VType());
    EXPECT_EQ(-2733, r.get_VTransClassID());
    EXPECT_EQ(-2733, r.get_VStartHandle());
    EXPECT_EQ(999, r.get_VStatus());
    EXPECT_EQ(0, r.get_VUserDataSize());
    EXPECT_EQ(0, r.get_VMetricMask());
    // 11 is what a slot without a metric reports; the tests below expect it again for slots
    // outside the mask.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(11, r.get_VMetricType(i)) << i;
    EXPECT_EQ(nullptr, r.get_VCorrelator());
    EXPECT_EQ(nullptr, r.get_VParentCorrelator());
    EXPECT_EQ(nullptr, r.get_VExtendedMetrics());
    EXPECT_EQ(0, r.get_VExtendedMetricsLength());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0, r.get_VUserData()[i]) << i;
}

TEST(RawTransactionTest, StartAndReportTakeMetricDataFromTheClass) {
    arm_user_data1_t ud{};
    ud.format = 1;
    ud.metric[0].counter32 = 42;
    CArmCorrelator own;
    const CRawTransaction start(3, 17, MetaWithSlots0And2(), 5, ud, 256, CzelTimestamp(100, 1), &own, nullptr);
    // The response time (30 s) and the timestamp (100 s) have the same type, so swapping them
    // would still compile; the checks for 30 and 100 below would catch it.
    const CRawTransaction report(16, 17, MetaWithSlots0And2(), 6, CzelTimestamp(30, 0), 1, CzelTimestamp(100, 0),
                                 ud, 256, &own, &own);
    // Slots 0 and 2 take their types, 1 and 4, from the meta data; the other five lie outside the
    // mask and stay at 11.
    const int32_t expected[7] = {1, 11, 4, 11, 11, 11, 11};
    for (const CRawTransaction* r : {&start, &report}) {
        EXPECT_EQ(0xA0, r->get_VMetricMask());
        for (int i = 0; i < 7; ++i) EXPECT_EQ(expected[i], r->get_VMetricType(i)) << i;
        EXPECT_EQ(17, r->get_VTransClassID());
        EXPECT_EQ(42u, r->get_UserData1().metric[0].counter32);
        ASSERT_NE(nullptr, r->get_VCorrelator());
        // The record must hold a copy, not the caller's pointer, because the caller's correlator
        // may be gone before the record is read.
        EXPECT_NE(&own, r->get_VCorrelator());
    }
    EXPECT_EQ(nullptr, start.get_VParentCorrelator());
    // A start has no outcome to give, so the status keeps its default, while the report passes 1.
    EXPECT_EQ(999, start.get_VStatus());
    EXPECT_EQ(30u, report.get_VResponseTime().GetSeconds());
    EXPECT_EQ(100u, report.get_VTimestamp().GetSeconds());
    EXPECT_EQ(1, report.get_VStatus());
}

TEST(RawTransactionTest, OtherFormsKeepNoMetricData) {
    TArmUpdateBuffer buffer;
    // The cast wraps at 256, so byte 255 is 0xFF and byte 256 is 0 again.
    for (int i = 0; i < 1024; ++i) buffer.bytes[i] = static_cast<unsigned char>(i);
    arm_user_data1_t ud{};
    const CRawTransaction update(4, 8, 0, buffer, 1024, CzelTimestamp(3, 0));
    const CRawTransaction stop(5, 8, 0, ud, 0, CzelTimestamp(4, 0), 2);
    const CRawTransaction completion(18, 17, 8, CzelTimestamp(2, 0), 0, CzelTimestamp(4, 0));
    const CRawTransaction control(11);
    EXPECT_EQ(0, std::memcmp(update.get_VUserData(), buffer.bytes, 1024));
    // The 8 given to an update is a start handle, not a class, so the class ID stays at its
    // default.
    EXPECT_EQ(-2733, update.get_VTransClassID());
    EXPECT_EQ(2, stop.get_VStatus());
    EXPECT_EQ(17, completion.get_VTransClassID());
    EXPECT_EQ(2u, completion.get_VResponseTime().GetSeconds());
    EXPECT_EQ(11, control.get_VType());
    EXPECT_EQ(-2733, control.get_VStartHandle());
    for (const CRawTransaction* r : {&update, &stop, &completion, &control}) {
        EXPECT_EQ(0, r->get_VMetricMask());
        for (int i = 0; i < 7; ++i) EXPECT_EQ(11, r->get_VMetricType(i));
    }
}

// The raw queue moves records: what they own changes hands, and the record
// left behind owns nothing, nor claims bytes it no longer has.
TEST(RawTransactionTest, AMoveHandsOverWhatTheRecordOwns) {
    CArmCorrelator own, parent;
    own.set_VPolicyID(1);
    parent.set_VPolicyID(2);
    arm_user_data1_t ud{};
    CRawTransaction source(3, 1, arm_user_data101_t{}, 5, ud, 0, CzelTimestamp(), &own, &parent);
    source.set_VExtendedMetrics("abc", 3);
    // Taken before the move, since the source gives the buffer up. Finding the same address in the
    // new record shows that the bytes were handed over and not copied.
    const char* bytes = source.get_VExtendedMetrics();
    CRawTransaction moved(std::move(source));
    // The correlators live in the record: their values move over.
    ASSERT_NE(nullptr, moved.get_VCorrelator());
    EXPECT_EQ(own, *moved.get_VCorrelator());
    EXPECT_EQ(bytes, moved.get_VExtendedMetrics());
    ASSERT_NE(nullptr, moved.get_VParentCorrelator());
    EXPECT_EQ(2, moved.get_VParentCorrelator()->get_VPolicyID());
    EXPECT_EQ(5, moved.get_VStartHandle());
    EXPECT_EQ(3, moved.get_VExtendedMetricsLength());
    EXPECT_EQ(nullptr, source.get_VCorrelator());  // NOLINT(bugprone-use-after-move): what is left is the point
    EXPECT_EQ(nullptr, source.get_VParentCorrelator());
    EXPECT_EQ(0, source.get_VExtendedMetricsLength());
    CRawTransaction copy(source);  // a copy of what is left is as empty
    EXPECT_EQ(0, copy.get_VExtendedMetricsLength());
}

TEST(RawTransactionTest, AssignmentReplacesAndOwnsCorrelators) {
    CArmCorrelator own, parent;
    own.set_VPolicyID(1);
    parent.set_VPolicyID(2);
    arm_user_data1_t ud{};
    auto source = std::make_unique<CRawTransaction>(3, 1, arm_user_data101_t{}, 5, ud, 0, CzelTimestamp(), &own,
                                                    &parent);
    source->set_VExtendedMetrics("abc", 3);
    // The target starts with handle 6, a correlator and no parent, so the assignment has to
    // replace one correlator and create the other.
    CRawTransaction target(3, 1, arm_user_data101_t{}, 6, ud, 0, CzelTimestamp(), &own, nullptr);
    target = *source;
    ASSERT_NE(nullptr, target.get_VCorrelator());
    ASSERT_NE(nullptr, target.get_VParentCorrelator());
    EXPECT_NE(source->get_VCorrelator(), target.get_VCorrelator());
    EXPECT_NE(source->get_VExtendedMetrics(), target.get_VExtendedMetrics());
    // Destroying the source before the reads below makes a shared pointer show up as a use of
    // freed memory.
    source.reset();
    EXPECT_EQ(1, target.get_VCorrelator()->get_VPolicyID());
    EXPECT_EQ(2, target.get_VParentCorrelator()->get_VPolicyID());
    EXPECT_EQ(5, target.get_VStartHandle());
    ASSERT_EQ(3, target.get_VExtendedMetricsLength());
    EXPECT_EQ(0, std::memcmp("abc", target.get_VExtendedMetrics(), 3));

    // Assigning a record without correlators drops them; self-assignment keeps all.
    target = CRawTransaction();
    EXPECT_EQ(nullptr, target.get_VCorrelator());
    EXPECT_EQ(nullptr, target.get_VExtendedMetrics());
    CRawTransaction& alias = target;
    // The assignment above dropped the correlator, so one is set again. An assignment that
    // released its own parts before copying from the other side would lose it here.
    target.set_VCorrelator(&own);
    target = alias;
    EXPECT_NE(nullptr, target.get_VCorrelator());
}

TEST(RawTransactionTest, EqualityIsTypeAndStartHandle) {
    arm_user_data1_t ud{};
    struct Case {
        CRawTransaction a, b;
        bool equal;
    };
    // The first pair differs in timestamp, size (0 and 9) and status (0 and 2) and is still equal.
    // The second differs in the start handle, 7 against 8, and the third in the type, 4 against
    // 19.
    const Case cases[] = {
        {CRawTransaction(5, 7, 0, ud, 0, CzelTimestamp(1, 0), 0), CRawTransaction(5, 7, 0, ud, 9, CzelTimestamp(), 2),
         true},
        {CRawTransaction(5, 7, 0, ud, 0, CzelTimestamp(), 0), CRawTransaction(5, 8, 0, ud, 0, CzelTimestamp(), 0),
         false},
        {CRawTransaction(4, 7, "x", 1), CRawTransaction(19, 7, "x", 1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, c.a == c.b);
        EXPECT_NE(c.equal, c.a != c.b);
    }
}

TEST(RawTransactionTest, AssociationKeepsBytesOnlyWithAPointerAndALength) {
    struct Case {
        const char* bytes;
        long length;
        int32_t kept;
    };
    // When either the pointer or a positive length is missing, the kept length is 0, not the
    // length passed in: null with 10 gives 0, and so does a text with -4.
    const Case cases[] = {{nullptr, 10, 0}, {"0123456789", 0, 0}, {"0123456789", -4, 0}, {"0123456789", 10, 10}};
    for (const Case& c : cases) {
        CRawTransaction r(19, 3, c.bytes, c.length);
        EXPECT_EQ(c.kept, r.get_VExtendedMetricsLength()) << c.length;
        EXPECT_EQ(c.kept == 0, r.get_VExtendedMetrics() == nullptr);
        EXPECT_EQ(3, r.get_VStartHandle());
    }
}

// Copies and moves carry the user data given, whole, and leave none of a
// larger record's bytes behind where a shorter one is assigned over it.
TEST(RawTransactionTest, UserDataIsCarriedWholeAndOverwrittenWhole) {
    TArmUpdateBuffer full{};
    // The values run from 1 to 251 and then start over, so byte 250 holds 251 and byte 251 holds
    // 1. None is 0, so a byte left behind stands out where zeros are expected.
    for (size_t i = 0; i < sizeof full.bytes; ++i) full.bytes[i] = static_cast<unsigned char>(i % 251 + 1);
    arm_user_data1_t short1{};
    std::memset(&short1, 0x5C, sizeof short1);
    const CRawTransaction update(4, 9, 0, full, 1024, CzelTimestamp());
    // The size passed is 1, yet the last check expects the whole structure to be carried; the size
    // does not cut the copy short.
    const CRawTransaction stop(5, 9, 0, short1, 1, CzelTimestamp(), 0);
    const CRawTransaction bare(ARM_CLEANUPENGINE);
    const auto bytesOf = [](const CRawTransaction& r) {
        return std::string(reinterpret_cast<const char*>(r.get_VUserData()), 1024);
    };
    struct Case {
        const char* what;
        // The cases refer to the records above without copying them, so those records must outlive
        // the table.
        const CRawTransaction& over;
        const CRawTransaction& given;
    };
    const Case cases[] = {
        {"short over full", update, stop},
        {"none over full", update, bare},
        {"full over short", stop, update},
        {"full over none", bare, update},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy starts with the other record's bytes, so an assignment that wrote only the
        // given length would leave its tail visible.
        CRawTransaction copied(c.over);
        copied = c.given;
        EXPECT_EQ(bytesOf(c.given), bytesOf(copied));
        CRawTransaction moved(c.over);
        CRawTransaction source(c.given);
        moved = std::move(source);
        EXPECT_EQ(bytesOf(c.given), bytesOf(moved));
        CRawTransaction built(std::move(moved));
        EXPECT_EQ(bytesOf(c.given), bytesOf(built));
    }
    EXPECT_EQ(std::string(1024, '\0'), bytesOf(bare));
    // The structure's bytes come first and the rest of the 1024 is zero, not undefined.
    EXPECT_EQ(std::string(sizeof short1, '\x5C') + std::string(1024 - sizeof short1, '\0'), bytesOf(stop));
}
