// A stop's record that takes over what its started transaction owns holds
// exactly what a copy of it holds: the journal's bytes, the instance
// record's bytes and the names.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "engine/model/CCompletedTransaction.h"
#include "engine/model/CRawTransaction.h"
#include "engine/model/CStartedTransaction.h"
#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/model/TArmMessage.h"

namespace {

const CUUID kHost("11111111111111111111111111111111");
const CUUID kClass("44444444444444444444444444444444");

// The origin class is cls + 1, so it never equals the class itself: Correlator(5, 9) names class 9
// and origin class 10. A record that mixed up the two fields would then show different bytes.
CArmCorrelator Correlator(int32_t policy, int32_t cls) {
    CArmCorrelator c;
    c.set_VPolicyID(policy);
    c.set_VHostUUID(kHost);
    c.set_VTransactionClassID(cls);
    c.set_VOriginHostUUID(kHost);
    c.set_VOriginTransactionClassID(cls + 1);
    c.set_VInstanceSequenceValue(arm_unsigned64{7, 9});
    return c;
}

struct Case {
    const char* what;
    bool arm4;
    bool parent;
    bool metrics;
    int contextValues;
    const char* extended;  // null: none
};

// An ARM 4.0 start with what the case gives, or an ARM 2.0 one of class 7.
CStartedTransaction Started(const Case& c) {
    // The stop names handle 21, the one the start record carries. With a start at 10.9 s and a
    // stop at 12.1 s, the nanoseconds of the stop are the smaller ones, so the subtraction has to
    // borrow a second.
    if (!c.arm4) {
        arm_user_data1_t ud{};
        CRawTransaction raw(3, 7, arm_user_data101_t{}, 21, ud, 0, CzelTimestamp(10, 900000000), nullptr, nullptr);
        CStartedTransaction t(raw);
        t.Stop(CRawTransaction(5, 21, 0, ud, 0, CzelTimestamp(12, 100000000), 0));
        const CArmCorrelator own = Correlator(3, 7);
        t.set_VCorrelator(&own);
        if (c.extended != nullptr) t.set_VExtendedMetrics(c.extended, static_cast<int32_t>(std::strlen(c.extended)));
        return t;
    }
    // The empty value sits between two filled ones, so a case with two values ends in an empty one
    // and a case with three has it in the middle. With a count of zero a null pointer is passed
    // instead of the array.
    TArmName values[3] = {"red", "", "large"};
    CStartedTransaction t(1, 77, kHost, kClass, "ann", "", c.contextValues, c.contextValues > 0 ? values : nullptr,
                          CzelTimestamp(), CzelTimestamp(1000, 500));
    const CArmCorrelator own = Correlator(5, 9), parent = Correlator(6, 2);
    t.set_VCorrelator(&own);
    if (c.parent) t.set_VParentCorrelator(&parent);
    TArm4SubbufferMetricValues metrics{};
    if (c.metrics) {
        // The entry for slot 6 carries only the format and the valid flag; its text lies in
        // string32 of the same block. Slot 1 holds its number in the entry itself.
        metrics.count = 2;
        metrics.entries[0].slot = 1;
        metrics.entries[0].format = ARM_NumericID32;
        metrics.entries[0].valid = 1;
        const uint32_t id = 0xABCD;
        std::memcpy(metrics.entries[0].value, &id, sizeof id);
        metrics.entries[1].slot = 6;
        metrics.entries[1].format = ARM_String32;
        metrics.entries[1].valid = 1;
        // The block starts zeroed and at most size - 1 characters are copied, so the last byte
        // stays zero and the text is terminated.
        std::strncpy(metrics.string32, "hello", sizeof metrics.string32 - 1);
        t.Update(&metrics);
    }
    if (c.extended != nullptr) t.set_VExtendedMetrics(c.extended, static_cast<int32_t>(std::strlen(c.extended)));
    // The same block goes to Stop as to Update before it. Without metrics it is still all zero, so
    // its count is 0 and the stop brings no values.
    t.Stop(ARM_FAILED, CzelTimestamp(1002, 700), metrics);
    return t;
}

// The record is taken by value because DataToFile marks it as written and a marked record writes
// nothing more. The caller's const object keeps its state.
std::string InstanceBytes(CCompletedTransaction record) {
    std::ostringstream out;
    record.DataToFile(out, true);
    return out.str();
}

}  // namespace

TEST(CompletedTakenOver, HoldsWhatACopyHolds) {
    // Class 7 is what the ARM 2.0 case looks up while its record is being built, so it has to be
    // registered before the loop.
    FakeRegistry registry;
    registry.classes[7] = FakeRegistry::Class{CUUID(), "shop", "amy", "sell", "counter"};
    const Case cases[] = {
        {"an edge without metrics", true, false, false, 0, nullptr},
        {"a child with metrics and context values", true, true, true, 3, "diag"},
        {"context values without metrics", true, false, false, 2, nullptr},
        {"an ARM 2.0 stop with its names from the registry", false, false, false, 0, "ext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStartedTransaction started = Started(c);
        // The copy has to be made first: after the move the started transaction no longer owns
        // what the comparison needs.
        const CCompletedTransaction copied(started);
        const CCompletedTransaction taken(std::move(started));
        EXPECT_EQ(taken.ToJournal(), copied.ToJournal());
        EXPECT_EQ(InstanceBytes(taken), InstanceBytes(copied));
        EXPECT_EQ(taken.get_VResponseTime().GetSeconds(), copied.get_VResponseTime().GetSeconds());
        EXPECT_EQ(taken.get_VResponseTime().GetNanoseconds(), copied.get_VResponseTime().GetNanoseconds());
        EXPECT_EQ(taken.get_VStartTime().GetSeconds(), copied.get_VStartTime().GetSeconds());
        EXPECT_STREQ(taken.get_VApplicationName().get_name(), copied.get_VApplicationName().get_name());
        EXPECT_STREQ(taken.get_VTransactionName().get_name(), copied.get_VTransactionName().get_name());
        // Presence is compared before content, and a mismatch ends the test here, so the text
        // comparison below runs only when both records have a detail.
        ASSERT_EQ(taken.get_VTransactionDetail() == nullptr, copied.get_VTransactionDetail() == nullptr);
        if (taken.get_VTransactionDetail() != nullptr) {
            EXPECT_STREQ(taken.get_VTransactionDetail(), copied.get_VTransactionDetail());
        }
        EXPECT_EQ(taken.get_VParentCorrelator() != nullptr, c.parent);
        ASSERT_NE(taken.get_VCorrelator(), nullptr);
        // The started transaction keeps its key: its tree still finds it to remove it.
        EXPECT_EQ(c.arm4 ? started.get_Arm4StartHandle() : started.get_VStartHandle(), c.arm4 ? 77 : 21);
    }
    // Equal names could also be equally empty. This builds a record from a temporary of the ARM
    // 2.0 case, index 3, and pins the application name to the registry's text.
    EXPECT_STREQ(CCompletedTransaction(Started(cases[3])).get_VApplicationName().get_name(), "shop");
}
