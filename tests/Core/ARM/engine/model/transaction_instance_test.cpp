/*
 * Tests CArmTransactionInstance in both its forms: the ARM 2.0 one, identified by a start handle
 * and a class ID, and the ARM 4.0 one, built with its own handle and UUIDs. The tests cover
 * defaults, equality, extended metrics, deep copies and the two AddMetric overloads, which pick a
 * value class from a format or type number. The Instance subclass opens protected state that the
 * tests need to fill directly. Copies must own their metrics, correlators and extended data, since
 * the source may be destroyed first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <typeinfo>

#include "engine/model/CArmMetricValues.h"
#include "engine/model/CArmTransactionInstance.h"
#include "engine/model/CRawTransaction.h"
#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "util/debug/VaktErrors.h"

namespace {

// Gives the tests the protected fields of the instance.
class Instance : public CArmTransactionInstance {
public:
    using CArmTransactionInstance::CArmTransactionInstance;
    // Copies at most 32 characters and no terminator, so a full string has to be compared by
    // length.
    void SetString(const char* s) { std::memcpy(VString32, s, std::min<size_t>(std::strlen(s), 32)); }
    // The instance gets its own copies, so the caller's correlators may go out of scope.
    void SetCorrelators(const CArmCorrelator& own, const CArmCorrelator& parent) {
        VCorrelator = std::make_unique<CArmCorrelator>(own);
        VParentCorrelator = std::make_unique<CArmCorrelator>(parent);
    }
    void SetClassID(int32_t id) { VTransClassID = id; }
};

const CUUID kTxn("0102030405060708090A0B0C0D0E0F10");
const CUUID kClass("A1A2A3A4A5A6A7A8A9AAABACADAEAFB0");

}  // namespace

TEST(TransactionInstanceTest, DefaultInstance) {
    Instance t;
    EXPECT_EQ(2, t.get_VArmVersion());
    EXPECT_EQ(-2733, t.get_VStartHandle());
    EXPECT_EQ(-2733, t.get_VTransClassID());
    EXPECT_EQ(0, t.get_VStatus());
    EXPECT_FALSE(t.HasParentTransaction());
    EXPECT_EQ(nullptr, t.get_VCorrelator());
    EXPECT_EQ(0, t.get_VMetricMask());
    // Types and names exist for seven slots, but value objects for only six, hence the shorter
    // loop below.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(11, t.get_VMetricType(i));
        EXPECT_EQ(0, t.get_VMetricName(i).get_length());
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(nullptr, t.get_VMetric(i));
    EXPECT_EQ(0, t.get_Arm4StartHandle());
    EXPECT_EQ(CUUID(), t.getTransactionClassUUID());
    EXPECT_EQ(0, t.getIdentityPropertyCount());
}

TEST(TransactionInstanceTest, Arm4ConstructorAndContextProperties) {
    TArmName values[2] = {"red", "blue"};
    Instance with(11, 22, kTxn, kClass, "joe", "unused", 2, values);
    EXPECT_EQ(4, with.get_VArmVersion());
    EXPECT_EQ(11, with.get_Arm4AppInstanceHandle());
    EXPECT_EQ(22, with.get_Arm4StartHandle());
    EXPECT_EQ(kTxn, with.getTransactionUUID());
    EXPECT_EQ(kClass, with.getTransactionClassUUID());
    EXPECT_STREQ("joe", with.get_VUserName().get_name());
    TArmName out[2];
    EXPECT_EQ(2, with.getContextProperties(out));
    EXPECT_STREQ("blue", out[1].get_name());

    Instance without(11, 22, kTxn, kClass, "joe", "", 0, values);
    // With no context properties the output array must stay as it was, and a null pointer is
    // accepted because nothing is written.
    TArmName untouched[1] = {"keep"};
    EXPECT_EQ(0, without.getContextProperties(untouched));
    EXPECT_STREQ("keep", untouched[0].get_name());
    EXPECT_EQ(0, without.getContextProperties(nullptr));
}

TEST(TransactionInstanceTest, EqualityFollowsThisInstancesVersion) {
    Instance a4(1, 500, kTxn, kClass, "", "", 0, nullptr);
    // Only the start handle 500 agrees with a4; application handle, UUIDs and user name differ and
    // must not matter.
    Instance b4(2, 500, kClass, kTxn, "x", "", 0, nullptr);
    Instance c4(1, 501, kTxn, kClass, "", "", 0, nullptr);
    EXPECT_TRUE(a4 == b4);
    EXPECT_TRUE(a4 != c4);  // both hold -2733 as ARM 2.0 start handle
    Instance a2, b2;
    a2.set_VStartHandle(9);
    b2.set_VStartHandle(9);
    // An ARM 4.0 handle on a version 2 instance is ignored, so the two still compare equal by
    // their ARM 2.0 handle 9.
    b2.set_Arm4StartHandle(77);
    EXPECT_TRUE(a2 == b2);
    b2.set_VStartHandle(10);
    EXPECT_FALSE(a2 == b2);
}

TEST(TransactionInstanceTest, ExtendedMetricsSetAndAppend) {
    Instance t;
    // A zero or negative length stores nothing, even with data supplied.
    for (int32_t length : {0, -5}) {
        t.set_VExtendedMetrics("abc", length);
        EXPECT_EQ(nullptr, t.get_VExtendedMetrics());
        EXPECT_EQ(0, t.get_VExtendedMetricsLength());
    }
    // Appending to an empty buffer works like setting it; the second append then grows it from 3
    // to 5 bytes.
    t.append_VExtendedMetrics("xyz", 3);
    ASSERT_EQ(3, t.get_VExtendedMetricsLength());
    EXPECT_EQ(0, std::memcmp("xyz", t.get_VExtendedMetrics(), 3));
    t.append_VExtendedMetrics("12", 2);
    ASSERT_EQ(5, t.get_VExtendedMetricsLength());
    EXPECT_EQ(0, std::memcmp("xyz12", t.get_VExtendedMetrics(), 5));
    // Set replaces the old content instead of adding to it, so the length drops from 5 to 1.
    t.set_VExtendedMetrics("q", 1);
    EXPECT_EQ(1, t.get_VExtendedMetricsLength());
    // A null pointer clears the data whatever length comes with it.
    t.set_VExtendedMetrics(nullptr, 8);
    EXPECT_EQ(0, t.get_VExtendedMetricsLength());
}

TEST(TransactionInstanceTest, CopiesAreDeepAndIndependent) {
    TArmName values[1] = {"ctx"};
    auto source = std::make_unique<Instance>(1, 2, kTxn, kClass, "u", "", 1, values);
    const uint32_t value[2] = {7, 0};
    source->AddMetric(ARM_Gauge32, 3, value);
    // A full field leaves no room for a terminator, which would expose a copy made with string
    // functions.
    source->SetString("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");  // exactly 32 characters
    CArmCorrelator own, parent;
    own.set_VPolicyID(3);
    parent.set_VPolicyID(4);
    source->SetCorrelators(own, parent);
    source->set_VExtendedMetrics("ext", 3);

    Instance copy(*source);
    Instance assigned;
    // The target already has a metric in slot 0 where the source has none; assignment must remove
    // it, not merge the two sets.
    assigned.AddMetric(ARM_Counter32, 0, value);
    assigned = *source;
    for (Instance* c : {&copy, &assigned}) {
        ASSERT_NE(nullptr, c->get_VMetric(3));
        EXPECT_NE(source->get_VMetric(3), c->get_VMetric(3));
        EXPECT_EQ(nullptr, c->get_VMetric(0));
        EXPECT_NE(source->get_VCorrelator(), c->get_VCorrelator());
        EXPECT_NE(source->get_VExtendedMetrics(), c->get_VExtendedMetrics());
    }
    // From here on a copy that still shared memory with the source would read freed storage.
    source.reset();
    for (Instance* c : {&copy, &assigned}) {
        // Dereferencing gives the dynamic type, which shows that the metric was cloned as a
        // CArmGauge and not cut down to its base.
        EXPECT_EQ(typeid(CArmGauge), typeid(*c->get_VMetric(3)));
        EXPECT_DOUBLE_EQ(7.0, static_cast<CArmGauge*>(c->get_VMetric(3))->GetAggregate());
        EXPECT_EQ(0, std::memcmp("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", c->get_VString32(), 32));
        EXPECT_EQ(3, c->get_VCorrelator()->get_VPolicyID());
        EXPECT_EQ(4, c->get_VParentCorrelator()->get_VPolicyID());
        EXPECT_TRUE(c->HasParentTransaction());
        EXPECT_EQ(0, std::memcmp("ext", c->get_VExtendedMetrics(), 3));
        TArmName out[1];
        EXPECT_EQ(1, c->getContextProperties(out));
        EXPECT_STREQ("ctx", out[0].get_name());
    }
    Instance& alias = copy;
    // Self-assignment must not release the metrics before they are copied.
    copy = alias;
    EXPECT_NE(nullptr, copy.get_VMetric(3));
}

// Formats 1 to 8 create a value object, and any other format leaves the slot empty. The two
// expected words are compared only for formats 3, 7 and 8; the zeros in the other rows are
// placeholders.
TEST(TransactionInstanceTest, Arm4AddMetricByFormat) {
    struct Case {
        unsigned char format;
        const std::type_info* type;  // null: no value object
        uint32_t firstWord, secondWord;
    };
    // The halves differ so that word order shows: format 8 must yield 5, the high half, as the
    // first word and 9 as the second.
    const uint64_t wide = 0x0000000500000009ull;
    const uint32_t pair[2] = {30, 3};
    const Case cases[] = {
        {1, &typeid(CArmCounter), 0, 0},        {2, &typeid(CArmCounter), 0, 0},
        {3, &typeid(CArmCntrDivr32), 30, 3},    {4, &typeid(CArmGauge), 0, 0},
        {5, &typeid(CArmGauge), 0, 0},          {6, &typeid(CArmGaugeDivr32), 0, 0},
        {7, &typeid(CArmNumericID), 30, 0},     {8, &typeid(CArmNumericID), 5, 9},
        {9, nullptr, 0, 0},                     {10, nullptr, 0, 0},
        {0, nullptr, 0, 0},                     {200, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        Instance t;
        // With the slot already filled, an unsupported format has to clear it and not merely skip
        // it.
        t.AddMetric(ARM_Counter32, 2, pair);  // replaced by the call below
        // Formats 2, 5 and 8 take a 64-bit value, so they are given the 64-bit variable; the
        // others read 32-bit words from the pair.
        const void* value = (c.format == 2 || c.format == 5 || c.format == 8) ? static_cast<const void*>(&wide)
                                                                              : static_cast<const void*>(pair);
        t.AddMetric(c.format, 2, value);
        if (!c.type) {
            EXPECT_EQ(nullptr, t.get_VMetric(2)) << int(c.format);
            continue;
        }
        ASSERT_NE(nullptr, t.get_VMetric(2)) << int(c.format);
        EXPECT_EQ(*c.type, typeid(*t.get_VMetric(2))) << int(c.format);
        EXPECT_EQ(c.format, t.get_VMetric(2)->GetType());
        if (c.format == 3 || c.format == 7 || c.format == 8) {
            EXPECT_EQ(c.firstWord, t.get_VMetric(2)->GetValue().words[0]) << int(c.format);
            EXPECT_EQ(c.secondWord, t.get_VMetric(2)->GetValue().words[1]) << int(c.format);
        }
    }
    // Slots without value objects are left alone.
    Instance t;
    // Index 6 is the seventh slot, which has a type and name but no value object, and -1 lies
    // below the range; both calls must change nothing.
    t.AddMetric(1, 6, pair);
    t.AddMetric(1, -1, pair);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(nullptr, t.get_VMetric(i));
}

TEST(TransactionInstanceTest, Arm2AddMetricByTypeFromTheUserData) {
    arm_user_data1_t ud{};
    ud.format = 1;
    // Only slot 4 is filled, so the string check at the end also shows that the value comes from
    // the slot asked for.
    ud.metric[4].numericid32 = 0xCAFE;
    std::memcpy(ud.metric[4].string8, "abcdefgh", 8);
    const CRawTransaction raw(3, 1, arm_user_data101_t{}, 1, ud, 256, CzelTimestamp(), nullptr, nullptr);
    struct Case {
        int type;
        const std::type_info* cls;
    };
    // Unlike the format overload, type 9 gives an object here, a CArmString. The value 0x10000001
    // has a low byte of 1 and would pass for a counter if the type were cut to one byte.
    const Case cases[] = {{1, &typeid(CArmCounter)},    {2, &typeid(CArmCounter)},   {3, &typeid(CArmCntrDivr32)},
                          {4, &typeid(CArmGauge)},      {5, &typeid(CArmGauge)},     {6, &typeid(CArmGaugeDivr32)},
                          {7, &typeid(CArmNumericID)},  {8, &typeid(CArmNumericID)}, {9, &typeid(CArmString)},
                          {10, nullptr},                {11, nullptr},               {0, nullptr},
                          {0x7A, nullptr},              {-1, nullptr},               {0x10000001, nullptr}};
    for (const Case& c : cases) {
        Instance t;
        const long rc = t.AddMetric(raw, c.type, 4);
        if (!c.cls) {
            // An unsupported type is reported through the return code as well as by the empty
            // slot.
            EXPECT_EQ(VAKT_GENERIC_ERROR, rc) << c.type;
            EXPECT_EQ(nullptr, t.get_VMetric(4)) << c.type;
            continue;
        }
        EXPECT_EQ(0, rc) << c.type;
        ASSERT_NE(nullptr, t.get_VMetric(4)) << c.type;
        EXPECT_EQ(*c.cls, typeid(*t.get_VMetric(4))) << c.type;
    }
    Instance s;
    s.AddMetric(raw, ARM_String8, 4);
    EXPECT_EQ(0, std::memcmp("abcdefgh", s.get_VMetric(4)->GetValue().string8, 8));
}

// A version 2 instance holds no UUID of its own here: it is looked up by class ID at each call.
// Changing the ID from 40 to the unregistered 41 therefore turns the result into an empty UUID.
TEST(TransactionInstanceTest, Arm2TransactionUUIDComesFromTheClass) {
    FakeRegistry registry;
    registry.classes[40].uuid = kTxn;
    Instance t;
    t.SetClassID(40);
    EXPECT_EQ(kTxn, t.getTransactionUUID());
    t.SetClassID(41);
    EXPECT_EQ(CUUID(), t.getTransactionUUID());
}
