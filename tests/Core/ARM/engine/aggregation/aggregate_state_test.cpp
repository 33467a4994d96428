// What an aggregate record has no room for, saved beside a checkpoint: an
// aggregate read back from its record and its state writes the record an
// uninterrupted one writes, now and after more transactions; a state of
// another hour, of other counts or damaged is not used.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "engine/aggregation/CAggregateState.h"
#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/model/CArmTransactionInstance.h"
#include "tests/support/DataTreeTestSupport.h"

using datatree::Completed;
using datatree::Tx;

namespace {

long NoMetrics(long, arm_user_data101_t&) { return 0; }

constexpr long kHour = 1109772000;

// An aggregate of three transactions of 7, 3 and 12.6 ms, with a gauge.
std::unique_ptr<CAggregatedTransaction> Measured()
{
    Tx t;
    t.ms = 7;
    auto a = std::make_unique<CAggregatedTransaction>(*Completed(t), nullptr, false, false);
    for (uint64_t ms : {3, 12}) {
        t.ms = ms;
        t.startHandle = static_cast<int32_t>(ms);
        a->AddTransaction(*Completed(t), nullptr, ms == 12);
    }
    // A fraction of a millisecond the record's field does not hold.
    a->GetData().VMaximum = CzelTimestamp(0, 12600000);
    a->GetData().VTotal = CzelTimestamp(0, 22600000);
    arm_user_metric1_u v{};
    v.words[0] = 5;
    a->GetData().VUserData[0] = CArmTransactionInstance::NewMetricOf(ARM_Gauge32, v);
    double d = 8;
    std::memcpy(v.bytes, &d, sizeof d);
    a->GetData().VUserData[0]->Average(v);
    a->GetInfo().VMetrics[0].type = ARM_Gauge32;
    std::strcpy(a->GetInfo().VMetrics[0].name, "items");
    return a;
}

// The aggregate as a start reads it: its record, then the state.
std::unique_ptr<CAggregatedTransaction> Loaded(CAggregatedTransaction& from, const std::string& state, long hour,
                                               bool* applied)
{
    std::istringstream record(from.RecordBytes(kHour, 1));
    auto a = std::make_unique<CAggregatedTransaction>();
    EXPECT_EQ(a->FromFile(record), 0);
    *applied = CAggregateState::Read(state, hour).Apply(*a);
    return a;
}

class AggregateState : public ::testing::Test {
protected:
    void SetUp() override { CAggregatedTransaction::SetMetaDataLookup(NoMetrics); }
    void TearDown() override { CAggregatedTransaction::SetMetaDataLookup(nullptr); }
};

}  // namespace

TEST_F(AggregateState, ALoadedAggregateGoesOnAsAnUninterruptedOne)
{
    auto run = Measured();
    bool applied = false;
    auto loaded = Loaded(*run, CAggregateState::Save(kHour, {run.get()}), kHour, &applied);
    ASSERT_TRUE(applied);
    EXPECT_EQ(loaded->RecordBytes(kHour, 0), run->RecordBytes(kHour, 0));
    ASSERT_NE(loaded->GetData().VFastest, nullptr);
    ASSERT_NE(loaded->GetData().VSlowest, nullptr);
    EXPECT_EQ(loaded->GetData().VFastest->get_VStartHandle(), 3);
    EXPECT_EQ(loaded->GetData().VSlowest->get_VStartHandle(), 12);
    EXPECT_FALSE(loaded->GetData().VSlowest->get_VWasWritten());

    // More transactions, one a new fastest: both write the same again.
    Tx t;
    for (uint64_t ms : {1, 9}) {
        t.ms = ms;
        t.startHandle = 100 + static_cast<int32_t>(ms);
        for (CAggregatedTransaction* a : {run.get(), loaded.get()}) a->AddTransaction(*Completed(t), nullptr, false);
    }
    arm_user_metric1_u v{};
    double d = 20;
    std::memcpy(v.bytes, &d, sizeof d);
    for (CAggregatedTransaction* a : {run.get(), loaded.get()}) a->GetData().VUserData[0]->Average(v);
    EXPECT_EQ(loaded->RecordBytes(kHour, 0), run->RecordBytes(kHour, 0));
    EXPECT_EQ(loaded->GetData().VFastest->get_VStartHandle(), 101);
    EXPECT_DOUBLE_EQ(loaded->GetData().VUserData[0]->GetAggregatedValue(),
                     run->GetData().VUserData[0]->GetAggregatedValue());
}

TEST_F(AggregateState, AStateThatDoesNotMatchItsRecordIsNotUsed)
{
    struct TCase {
        const char* name;
        long hour;     // the hour the start reads
        bool recount;  // the record counts one more than the state
        size_t flip;   // a byte of the state flipped (0: none)
    };
    for (const TCase& c : {TCase{"another hour", kHour + 3600, false, 0}, TCase{"other counts", kHour, true, 0},
                           TCase{"a damaged byte", kHour, false, 40}}) {
        SCOPED_TRACE(c.name);
        auto run = Measured();
        std::string state = CAggregateState::Save(kHour, {run.get()});
        if (c.flip != 0) state[c.flip] = static_cast<char>(state[c.flip] ^ 0x10);
        if (c.recount) {
            Tx t;
            run->AddTransaction(*Completed(t), nullptr, false);
        }
        bool applied = true;
        auto loaded = Loaded(*run, state, c.hour, &applied);
        EXPECT_FALSE(applied);
        EXPECT_EQ(loaded->GetData().VFastest, nullptr);
        EXPECT_EQ(loaded->GetData().VGood, run->GetData().VGood) << "read as its record alone";
    }
}

// A start replays the journal's records whose instance records are on disk
// marked written; one of them the fastest or slowest of its hour still owes
// its copy.
TEST_F(AggregateState, TheCopiesOfAWrittenInstanceAreStillOwed)
{
    Tx t;
    t.ms = 7;
    auto first = Completed(t);
    first->wasWritten();
    CAggregatedTransaction a(*first, nullptr, false, false);
    for (uint64_t ms : {3, 12}) {
        t.ms = ms;
        t.startHandle = static_cast<int32_t>(ms);
        auto record = Completed(t);
        record->wasWritten();
        a.AddTransaction(*record, nullptr, false);
    }
    ASSERT_NE(a.GetData().VFastest, nullptr);
    ASSERT_NE(a.GetData().VSlowest, nullptr);
    EXPECT_FALSE(a.GetData().VFastest->get_VWasWritten());
    EXPECT_FALSE(a.GetData().VSlowest->get_VWasWritten());
    EXPECT_EQ(a.UnwrittenCopies(), 2);
}
