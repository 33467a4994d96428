/*
 * Checks how CThreshholdManager keeps, finds, changes and removes thresholds, and how a byte
 * record becomes a violation state. A threshold's key is its root pattern, parent and pattern ID
 * together; lookups by less than that key take the latest added match. The tests share one manager
 * instance, so the fixture empties it before and after each test. Sub-transactions find their
 * threshold by matching names against its pattern, with the names passed in directly or taken from
 * the description registered for a start handle.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/model/CStartedTransaction.h"
#include "engine/policies/CThreshhold.h"
#include "engine/policies/CThreshholdManager.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"
#include "tests/Core/ARM/engine/policies/RecordingNotifier.h"
#include "engine/policies/ThresholdRecords.h"

using namespace policytest;

namespace {

constexpr uint8_t MAX = CThreshhold::kMax;

// TearDown empties the manager while the fakes and the notifier still exist, as members are
// destroyed after it.
class ThresholdManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineIdentity();
        ResetManagers();
        manager = CThreshholdManager::GetInstance();
    }
    void TearDown() override { ResetManagers(); }

    // Takes the pattern ID before the root, the reverse of the manager's own calls: Add(5, 4) is
    // found with FindThreshhold(4, TArmTransUUID(), 5). The manager's result code is passed
    // through, so refusals can be tested.
    int8_t Add(long patternID, long root, const TArmTransUUID& parent = TArmTransUUID(), const char* trans = ".*",
               uint8_t type = MAX)
    {
        const CPattern p = Pattern(-1, patternID, root, trans, ".*", parent);
        CThreshhold t(type, 0, 500, &p);
        return manager->AddThreshhold(&t);
    }

    // A starting ARM 4.0 sub-transaction: its own correlator carries the
    // origin pattern id, its parent's the origin host and class.
    static std::unique_ptr<CStartedTransaction> SubStart(int32_t handle, int32_t originPattern,
                                                         const TArmTransUUID& parentKey)
    {
        auto t = std::make_unique<CStartedTransaction>(4);
        t->set_VStartHandle(handle);
        CArmCorrelator own;
        own.set_VOriginPatternID(originPattern);
        t->set_VCorrelator(&own);
        CArmCorrelator parent;
        // The parent key is split in two here, its leading bytes becoming the origin host and its
        // transaction ID the class. A lookup has to bring both together again to compare them with
        // a threshold's parent.
        parent.set_VOriginHostUUID(CUUID(parentKey.bytes()));
        parent.set_VTransactionClassID(static_cast<int32_t>(parentKey.get_transid()));
        t->set_VParentCorrelator(&parent);
        return t;
    }

    FakeRegistry registry;
    FakeServices services;
    RecordingNotifier notifier;
    CThreshholdManager* manager = nullptr;
};

} // namespace

TEST(ThresholdRecordsTest, PayloadsDecodeAtTheirOffsets)
{
    // The values are placed by hand at offsets 0, 4, 8 and 12, so a changed field order or packing
    // shows up. Bytes 12 and 27 are the two ends of the 16-byte UUID.
    unsigned char bytes[sizeof(TThresholdViolationState)] = {};
    const int32_t pattern = 77;
    const int32_t policy = -5;
    std::memcpy(bytes, &pattern, 4);
    bytes[4] = 0x05;
    std::memcpy(bytes + 8, &policy, 4);
    bytes[12] = 0xAB;
    bytes[27] = 0xCD;
    TThresholdViolationState state{};
    EXPECT_EQ(0, DecodeThresholdRecord(bytes, sizeof bytes, state));
    EXPECT_EQ(77, state.patternID);
    EXPECT_EQ(0x05, state.violations);
    EXPECT_EQ(-5, state.policyID);
    EXPECT_EQ(0xAB, state.transUUID[0]);
    EXPECT_EQ(0xCD, state.transUUID[15]);
    // One byte too few is refused, and so is a null pointer, whatever length comes with it.
    EXPECT_EQ(POLICY_RECORD_TOO_SHORT, DecodeThresholdRecord(bytes, sizeof bytes - 1, state));
    EXPECT_EQ(POLICY_RECORD_TOO_SHORT, DecodeThresholdRecord(nullptr, 100, state));
}

TEST_F(ThresholdManagerTest, AddRefusesDuplicatesTypeZeroAndNull)
{
    EXPECT_EQ(0, Add(5, 4));
    EXPECT_EQ(-3, Add(5, 4));
    EXPECT_EQ(-1, Add(6, 4, TArmTransUUID(), ".*", 0));
    EXPECT_EQ(-2, manager->AddThreshhold(nullptr));
    // The three refusals, each with its own code, have left the count unchanged.
    EXPECT_EQ(1, manager->GetThreshholdCount());
    // Another root or parent is another key.
    EXPECT_EQ(0, Add(5, 3));
    EXPECT_EQ(0, Add(5, 4, ParentUUID(1, 2)));
    EXPECT_EQ(3, manager->GetThreshholdCount());
}

TEST_F(ThresholdManagerTest, LookupsMeetTheLatestAddedFirst)
{
    ASSERT_EQ(0, Add(5, 4));
    ASSERT_EQ(0, Add(5, 3));
    // Pattern 5 now exists under roots 4 and 3. The ID alone does not tell them apart, so the
    // later one, root 3, is returned; the full key still reaches the older one.
    std::shared_ptr<CThreshhold> t = manager->FindThreshhold(5L);
    ASSERT_TRUE(t);
    EXPECT_EQ(3, t->getPattern()->get_lRootPatternID());
    EXPECT_FALSE(manager->FindThreshhold(6L));
    EXPECT_TRUE(manager->FindThreshhold(4, TArmTransUUID(), 5));
    EXPECT_FALSE(manager->FindThreshhold(4, TArmTransUUID(), 6));
}

TEST_F(ThresholdManagerTest, UpdateChangesTheKeyAndForgetsViolations)
{
    ASSERT_EQ(0, Add(5, 4));
    std::shared_ptr<CThreshhold> t = manager->FindThreshhold(5L);
    Corr corr;
    // 900 exceeds the limit of 500 and leaves a remembered violation, without which the check for
    // a cleared state after the update would prove nothing.
    t->HasViolatedThreshhold(Completed(900, ARM_GOOD, corr).get());
    ASSERT_EQ(MAX, t->getPrevViolations());

    const CPattern unknown = Pattern(-1, 9, 4);
    EXPECT_EQ(-1, manager->UpdateThreshhold(MAX, 0, 1, 5, 0, &unknown));
    EXPECT_EQ(-1, manager->UpdateThreshhold(MAX, 0, 1, 5, 0, nullptr));

    const CPattern moved = Pattern(-1, 5, 8, ".*", ".*", ParentUUID(2, 3));
    // The threshold is found by pattern ID 5 although root and parent differ from the stored ones;
    // that is how an update can move it to a new key. Pattern 9 above had no such match.
    EXPECT_EQ(0, manager->UpdateThreshhold(MAX | CThreshhold::kMin, 100, 200, 5, 0, &moved));
    EXPECT_EQ(t, manager->FindThreshhold(8, ParentUUID(2, 3), 5)) << "updated in place";
    EXPECT_FALSE(manager->FindThreshhold(4, TArmTransUUID(), 5));
    EXPECT_EQ(0, t->getPrevViolations());
    EXPECT_EQ(200, t->getMax());
}

TEST_F(ThresholdManagerTest, RemoveNeedsTheExactKeyAndSparesThresholdsInUse)
{
    const TArmTransUUID parent = ParentUUID(1, 2);
    ASSERT_EQ(0, Add(5, 4, parent));
    TArmTransUUID almost = parent;
    unsigned char bytes[TArmTransUUID::kSize];
    std::memcpy(bytes, parent.bytes(), sizeof bytes);
    // One flipped bit in the key's last byte must be enough to miss, which shows that the
    // comparison covers the class part as well as the host.
    bytes[23] ^= 1;
    almost = TArmTransUUID(reinterpret_cast<const char*>(bytes));
    EXPECT_EQ(-1, manager->RemoveThreshhold(4, almost, 5));
    EXPECT_EQ(-1, manager->RemoveThreshhold(4, parent, 6));

    // The reader still holds it while the command removes it.
    std::shared_ptr<CThreshhold> inUse = manager->FindThreshhold(5L);
    EXPECT_EQ(0, manager->RemoveThreshhold(4, parent, 5));
    EXPECT_EQ(0, manager->GetThreshholdCount());
    EXPECT_FALSE(manager->FindThreshhold(5L));
    // Removal takes the threshold out of the manager, but this shared pointer keeps it alive and
    // still able to judge: 900 against 500 gives MAX.
    EXPECT_EQ(MAX, inUse->HasViolatedThreshhold(Completed(900, ARM_GOOD, Corr()).get()));
    EXPECT_EQ(-1, manager->RemoveThreshhold(4, parent, 5));
}

TEST_F(ThresholdManagerTest, ArmTwoSubTransactionsFindTheLatestMatchingThreshold)
{
    const TArmTransUUID parent = ParentUUID(1, 12);
    ASSERT_EQ(0, Add(20, 4, parent, "b.*"));
    ASSERT_EQ(0, Add(21, 4, parent, "buy.*"));
    ASSERT_EQ(0, Add(4, 4, parent, ".*"));  // the edge threshold of root 4
    EXPECT_EQ(21, manager->FindThreshholdPatternID(4, parent, "app", "user", "buyNow")) << "both match: the latest";
    EXPECT_EQ(21, manager->FindThreshholdPatternID(4, parent, "app", "user", "BUYNOW"));
    // "bank" fits "b.*" but not "buy.*", so the search goes past the later threshold 21 to the
    // older 20.
    EXPECT_EQ(20, manager->FindThreshholdPatternID(4, parent, "app", "user", "bank"));
    EXPECT_EQ(-1, manager->FindThreshholdPatternID(4, parent, "app", "user", "sell")) << "never the edge threshold";
    EXPECT_EQ(-1, manager->FindThreshholdPatternID(5, parent, "app", "user", "buyNow")) << "other root";
    EXPECT_EQ(-1, manager->FindThreshholdPatternID(4, ParentUUID(1, 13), "app", "user", "buyNow"));

    // A parent class of -1 stands for any parent; an exact name needs no match.
    ASSERT_EQ(0, Add(30, 6, ParentUUID(0, -1), "exact(name"));
    // The stored name has an unclosed parenthesis and is no valid regular expression, so it can be
    // found by plain equality alone. The parent differs in host and class, yet the class of -1
    // lets it pass.
    EXPECT_EQ(30, manager->FindThreshholdPatternID(6, ParentUUID(7, 99), "app", "user", "exact(name"));
}

TEST_F(ThresholdManagerTest, ArmFourSubTransactionsMatchTheirDescription)
{
    const TArmTransUUID parent = ParentUUID(1, 12);
    ASSERT_EQ(0, Add(20, 4, parent, "pay.*"));
    ASSERT_EQ(0, Add(4, 4, parent, ".*"));
    TInstanceDescription d;
    d.appName = "shop";
    d.userName = "u";
    d.transName = "payNow";
    services.descriptions[1] = d;
    d.transName = "browse";
    services.descriptions[2] = d;

    // Handle 1 leads to the description "payNow", which fits "pay.*". Handle 2 leads to "browse",
    // which fits nothing but the edge threshold's ".*".
    std::shared_ptr<CThreshhold> found = manager->FindThreshhold(SubStart(1, 4, parent).get());
    ASSERT_TRUE(found);
    EXPECT_EQ(20, found->getPattern()->get_lPatternID());
    EXPECT_FALSE(manager->FindThreshhold(SubStart(2, 4, parent).get())) << "the edge threshold is never used";
    EXPECT_FALSE(manager->FindThreshhold(SubStart(1, 5, parent).get())) << "other origin pattern";
    EXPECT_FALSE(manager->FindThreshhold(SubStart(1, 4, ParentUUID(2, 12)).get()));
    EXPECT_FALSE(manager->FindThreshhold(static_cast<const CArmTransactionInstance*>(nullptr)));
}

TEST_F(ThresholdManagerTest, DumpsAtTheHighestLogLevel)
{
    // The capture must exist before the first add, since the messages checked below come from the
    // adds as well as from the dumps.
    LogCapture log;
    const CPattern p = Pattern(-1, 5, 4);
    CThreshhold t(MAX | CThreshhold::kRC | CThreshhold::kWindow, 10, 20, 3, 40, &p);
    ASSERT_EQ(0, manager->AddThreshhold(&t));
    // Adding the same key again is what produces the "already exists" message expected at the end.
    // Its 48 zeros are the empty parent key, two hex digits for each of 24 bytes.
    EXPECT_EQ(-3, manager->AddThreshhold(&t));
    manager->dump(2, true);
    manager->toString();
    EXPECT_TRUE(log.Has("***** BEGIN CThreshhold Dump *****"));
    EXPECT_TRUE(log.Has("m_type          =0x0D (MAX RC WIN)"));
    EXPECT_TRUE(log.Has("windowFailPct   =40"));
    EXPECT_TRUE(log.Has("***** BEGIN CThreshhold Manager Dump *****"));
    EXPECT_TRUE(log.Has("  CThreshholdManager::dump() ENTER"));
    EXPECT_TRUE(log.Has("threshold for RootPatternID[4] ParentTransUUID[" + std::string(48, '0') +
                        "] PatternID[5] already exists, won't be added"));
}
