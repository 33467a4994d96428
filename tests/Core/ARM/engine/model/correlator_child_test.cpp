/*
 * Checks what a child correlator takes from its parent and what it makes afresh, for the ARM 2
 * path, which starts from a CRawTransaction, and the ARM 4 path, which starts from a
 * CStartedTransaction. The fixture builds one parent with distinct values in its fields; the tests
 * derive a child from it and pass it to ExpectChildOf for the shared rules. After that they check
 * the points where the two paths part: the host UUID and the instance sequence. The correlator
 * suffix is static configuration in CEUInfo, so the order of setting it and constructing a
 * correlator matters throughout.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/model/CArmCorrelator.h"
#include "engine/settings/CEUInfo.h"
#include "engine/model/CRawTransaction.h"
#include "engine/model/CStartedTransaction.h"
#include "tests/Core/ARM/engine/model/ModelTestSupport.h"

namespace {

const CUUID kClassUUID("C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF");
const CUUID kInstanceUUID("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
const CUUID kOrigin("E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEF");

class ChildCorrelatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        CEUInfo::SetManagementServerUUID("00112233445566778899AABBCCDDEEFF");
        // Set before the parent is built, because a correlator picks up the configured suffix when
        // it is constructed.
        CEUInfo::setCorrelatorSuffix("other-engine", 12);
        parent = CArmCorrelator();
        parent.set_VPolicyID(31);
        parent.set_VOriginHostUUID(kOrigin);
        parent.set_VOriginTransactionClassID(8);
        parent.set_VOriginPatternID(3);
        parent.set_VHostUUID(CUUID("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
        parent.set_VTransactionClassID(12);
        parent.set_VPatternID(7);
        parent.set_VCurrentAppID(5);
        parent.set_VOriginAppID(6);
        // These are two separate fields with similar setters: this one (0x2A) survives only in an
        // ARM 4 child, while the 64-bit one below reaches both kinds.
        parent.SetInstanceSequenceValue(0x2A);
        parent.set_VInstanceSequenceValue(arm_unsigned64{1, 2});
        parent.set_V2JavaFlags(0x1234);
        parent.set_VJavaFlags(0x4321);
        parent.set_VFlags(0xA0);
        parent.set_VThreadID(0x99ul);
        // Switched only after the parent holds "other-engine", so a child that copied its parent's
        // suffix would show 12 bytes instead of 4.
        CEUInfo::setCorrelatorSuffix("mine", 4);
        registry.classes[40].uuid = kClassUUID;
    }
    // The suffix outlives the fixture, so it is cleared here to keep it out of later tests.
    void TearDown() override { CEUInfo::setCorrelatorSuffix(nullptr, 0); }

    // What every child keeps of its parent, whichever ARM version made it.
    void ExpectChildOf(const CArmCorrelator& child) const {
        // The parent has 12, 7 and 5 in these three fields, so 0, -1 and 0 show that they are
        // reset and not inherited.
        EXPECT_EQ(0, child.get_VTransactionClassID());
        EXPECT_EQ(-1, child.get_VPatternID());
        EXPECT_EQ(0, child.get_VCurrentAppID());
        EXPECT_EQ(31, child.get_VPolicyID());
        EXPECT_EQ(kOrigin, child.get_VOriginHostUUID());
        EXPECT_EQ(8, child.get_VOriginTransClassID());
        EXPECT_EQ(3, child.get_VOriginPatternID());
        EXPECT_EQ(6, child.get_VOriginAppID());
        EXPECT_EQ(parent.get_VManagementServerUUID(), child.get_VManagementServerUUID());
        EXPECT_EQ(2u, child.get_VInstanceSequenceValue().lower);
        EXPECT_EQ(0x1234, child.get_V2JavaFlags());
        EXPECT_EQ(0x4321, child.get_VJavaFlags());
        EXPECT_EQ(0xA0, child.get_VFlags());
        EXPECT_EQ(0x99u, child.get_VThreadID());
        // This engine's suffix, not the parent's.
        ASSERT_EQ(4, child.getCorrelatorSuffixLen());
        EXPECT_EQ(0, std::memcmp("mine", child.getCorrelatorSuffix(), 4));
        // 114 fixed bytes plus the 4 of "mine".
        EXPECT_EQ(118, child.get_VLenght());
        char wire[168];
        child.GetTArmCorrelator(wire, sizeof wire);
        EXPECT_EQ(118, CArmCorrelator::getLength(wire));
        EXPECT_TRUE(CArmCorrelator::IsCorrelatorValid(wire));
    }

    // Only the class ID varies: 40 is registered in SetUp, and 41 is not.
    CRawTransaction StartOf(int32_t classID) {
        arm_user_data1_t ud{};
        return CRawTransaction(3, classID, arm_user_data101_t{}, 1, ud, 0, CzelTimestamp(), nullptr, nullptr);
    }

    FakeRegistry registry;
    CArmCorrelator parent;
};

}  // namespace

TEST_F(ChildCorrelatorTest, Arm2ChildNamesTheClassOfItsOwnInstance) {
    ASSERT_EQ(12, parent.getCorrelatorSuffixLen());
    CRawTransaction start = StartOf(40);
    CArmCorrelator child;
    child.CreateChildCorrelator(start, &parent);
    ExpectChildOf(child);
    EXPECT_EQ(kClassUUID, child.get_VHostUUID());
    // The parent's 0x2A is not passed on here, unlike in the ARM 4 case below.
    EXPECT_EQ(0, child.GetInstanceSequenceValue());
}

TEST_F(ChildCorrelatorTest, Arm2ChildOfAnUnregisteredClassHasAZeroHost) {
    CRawTransaction start = StartOf(41);
    CArmCorrelator child;
    child.CreateChildCorrelator(start, &parent);
    ExpectChildOf(child);
    EXPECT_EQ(CUUID(), child.get_VHostUUID());
}

TEST_F(ChildCorrelatorTest, Arm4ChildKeepsTheParentsInstanceSequence) {
    CStartedTransaction instance(1, 2, kInstanceUUID, kClassUUID, "", "", 0, nullptr, CzelTimestamp(),
                                 CzelTimestamp());
    CArmCorrelator child;
    child.CreateChildCorrelator(instance, parent);
    ExpectChildOf(child);
    // The host is the instance's own UUID, not its class UUID as for ARM 2.
    EXPECT_EQ(kInstanceUUID, child.get_VHostUUID());
    EXPECT_EQ(0x2A, child.GetInstanceSequenceValue());
}

TEST_F(ChildCorrelatorTest, ChildWithoutConfiguredSuffixIs114Bytes) {
    // The parent still carries its 12 suffix bytes, so a length of 114 also shows that none of
    // them leak into the child.
    CEUInfo::setCorrelatorSuffix(nullptr, 0);
    CStartedTransaction instance(1, 2, kInstanceUUID, kClassUUID, "", "", 0, nullptr, CzelTimestamp(),
                                 CzelTimestamp());
    CArmCorrelator child;
    child.CreateChildCorrelator(instance, parent);
    EXPECT_EQ(114, child.get_VLenght());
    EXPECT_EQ(0, child.getCorrelatorSuffixLen());
    EXPECT_EQ(nullptr, child.getCorrelatorSuffix());
}
