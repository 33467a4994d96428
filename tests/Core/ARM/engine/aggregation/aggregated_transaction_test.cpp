/*
 * Feeds completed transactions to CAggregatedTransaction and compares the files it writes for one
 * hour with records built by the test support. Further tests hand FromFile stored, damaged and
 * interrupted records and check what it accepts and what it leaves unchanged. The fixture holds
 * the test root and the hour, and its path helpers work from the aggregate's own UUIDs, so an
 * aggregate has to contain a transaction before its file can be located.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/data/CDataFileManager.h"
#include "tests/support/DataTreeTestSupport.h"

using datatree::Completed;
using datatree::Record;
using datatree::TestRoot;
using datatree::Tx;
using datatree::Utc;

namespace {

// Answers 0 and leaves the structure untouched, so the tests need no metric descriptions. The
// lookup is static state of the class, which is why TearDown sets it back to null for whatever
// runs next.
long NoMetrics(long, arm_user_data101_t&) { return 0; }

class AggregatedTransactionTest : public ::testing::Test {
protected:
    void SetUp() override { CAggregatedTransaction::SetMetaDataLookup(NoMetrics); }
    void TearDown() override { CAggregatedTransaction::SetMetaDataLookup(nullptr); }

    std::string AggregateFile(const CAggregatedTransaction& a, long hour) {
        char dir[1024];
        const CTransactionInfo& i = a.GetInfo();
        // EXPECT is used because a fatal gtest assertion cannot stand in a function that returns a
        // value. The 7 is the policy the reload test reads back as VPolicyID.
        EXPECT_EQ(CDataFileManager::GetCurrTimeAggInstPolRPCLogDir(sizeof dir, dir, hour, true, 7, i.VOriginUUID,
                                                                   i.VParentUUID, i.VOwnUUID),
                  0);
        return std::string(dir) + "Aggregate.agg";
    }
    std::string InstanceFile(const CAggregatedTransaction& a, long hour) {
        std::string f = AggregateFile(a, hour);
        // Searching with both slashes finds the directory and not the file name, which ends in
        // "Aggregate.agg". The 11 characters are replaced first, then the 13 of the file name are
        // cut off.
        const size_t at = f.find("/Aggregate/");
        f.replace(at, 11, "/Instance/");
        return f.substr(0, f.size() - std::strlen("Aggregate.agg")) + "Instance.raw";
    }

    TestRoot root;
    const long hour = Utc(2005, 3, 2, 14);
};

}  // namespace

TEST_F(AggregatedTransactionTest, OneGoodTransactionWritesTheRecordAndOneInstanceOfBothExtremes) {
    Tx t;
    t.ms = 250;
    auto tx = Completed(t);
    CAggregatedTransaction a(*tx, nullptr, false, false);
    ASSERT_EQ(a.ToFile(hour, 0), 0);
    Record r;
    r.app = tx->get_VApplicationName().get_name();
    r.trans = tx->get_VTransactionName().get_name();
    r.user = tx->get_VUserName().get_name();
    r.hour = static_cast<uint32_t>(hour);
    EXPECT_EQ(TestRoot::Read(AggregateFile(a, hour)), r.Build());

    const std::string instances = TestRoot::Read(InstanceFile(a, hour));
    EXPECT_FALSE(instances.empty());
    // Both low bits of the type must be set on the same transaction: with one transaction, the
    // slowest is the fastest too.
    EXPECT_EQ(a.GetData().VSlowest->get_VTransType() & 3, 3) << "the one instance is both fastest and slowest";
}

TEST_F(AggregatedTransactionTest, OnlyFailedTransactionsWriteNoExtremesAndNoInstances) {
    Tx t;
    t.status = 2;
    auto tx = Completed(t);
    CAggregatedTransaction a(*tx, nullptr, false, false);
    // The constructor has already counted this transaction once, so this call brings total and bad
    // to 2.
    a.AddTransaction(*tx, nullptr, false);
    ASSERT_EQ(a.ToFile(hour, 1), 0);
    Record r;
    // No good transaction has lowered the minimum, so all bits are still set in it, while maximum
    // and average stay 0.
    r.minimum = 0xFFFFFFFFu;
    r.maximum = 0;
    r.average = 0;
    r.total = 2;
    r.bad = 2;
    r.hour = static_cast<uint32_t>(hour);
    r.partial = 1;
    r.app = tx->get_VApplicationName().get_name();
    r.trans = tx->get_VTransactionName().get_name();
    r.user = tx->get_VUserName().get_name();
    EXPECT_EQ(TestRoot::Read(AggregateFile(a, hour)), r.Build());
    EXPECT_FALSE(TestRoot::Exists(InstanceFile(a, hour)));
}

TEST_F(AggregatedTransactionTest, ReloadContinuesFromTheStoredCountsAndTotal) {
    Tx t;
    auto tx = Completed(t);
    CAggregatedTransaction a(*tx, nullptr, false, false);
    t.ms = 101;
    a.AddTransaction(*Completed(t), nullptr, true);
    // Status 1 counts as aborted and stays out of the good ones. The average therefore covers the
    // first transaction, the one of 101 ms and the one of 100 ms.
    t.status = 1;
    a.AddTransaction(*Completed(t), nullptr, false);
    t.status = 0;
    t.ms = 100;
    a.AddTransaction(*Completed(t), nullptr, false);
    ASSERT_EQ(a.ToFile(hour, 0), 0);

    std::ifstream in(AggregateFile(a, hour), std::ios::binary);
    CAggregatedTransaction b;
    ASSERT_EQ(b.FromFile(in), 0);
    EXPECT_EQ(b.GetData().VGood, 3u);
    EXPECT_EQ(b.GetData().VAborted, 1u);
    EXPECT_EQ(b.GetData().VViolations, 1u);
    EXPECT_EQ(b.GetData().VTotal.GetSeconds(), 0u);
    EXPECT_EQ(b.GetData().VTotal.GetNanoseconds(), 300u * 1000000u) << "average 100 times 3; the remainder is lost";
    EXPECT_EQ(b.GetData().VMaximum.GetNanoseconds(), 101u * 1000000u);
    EXPECT_EQ(b.GetInfo().VParentUUID, TArmTransUUID(a.GetInfo().VParentUUID));
    EXPECT_EQ(b.GetInfo().VOwnUUID, a.GetInfo().VOwnUUID);
    EXPECT_EQ(b.GetInfo().VPolicyID, 7);
}

TEST_F(AggregatedTransactionTest, DamagedRecordsAreRefusedAndLeaveTheAggregateAlone) {
    Record good;
    good.app = "app";
    const std::string base = good.Build();
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each of these variants changes one field of the good record, so a refusal points to that
    // field.
    Record v2 = good;
    v2.version = 2;
    Record longDetail = good;
    longDetail.detail = std::string(129, 'd');
    Record longUser = good;
    longUser.user = std::string(33, 'u');
    Record manyMetrics = good;
    manyMetrics.metrics = 7;
    Record badCounts = good;
    badCounts.bad = 5;
    Record maxFields = good;
    // The longest fields still accepted, one byte below the refused 129 and 33.
    maxFields.detail = std::string(128, 'd');
    maxFields.user = std::string(32, 'u');
    const Case cases[] = {
        {"empty file", ""},
        {"version 2", v2.Build()},
        {"detail of 129 bytes", longDetail.Build()},
        {"user name of 33 bytes", longUser.Build()},
        {"seven metrics", manyMetrics.Build()},
        {"more bad than total", badCounts.Build()},
        {"cut inside the origin UUID", base.substr(0, 10)},
        {"cut inside the names", base.substr(0, 60)},
        {"cut inside the counts", base.substr(0, base.size() - 6 * 13 - 20)},
        {"cut inside the last metric", base.substr(0, base.size() - 3)},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        CAggregatedTransaction a;
        // A marker set before the load: if a refused record had been copied in part, the 42 would
        // be gone.
        a.GetInfo().VPolicyID = 42;
        EXPECT_EQ(a.FromFile(in), -249) << c.what;
        EXPECT_EQ(a.GetInfo().VPolicyID, 42) << c.what;
        EXPECT_EQ(a.GetData().VGood, 0u) << c.what;
    }
    std::istringstream in(maxFields.Build());
    CAggregatedTransaction a;
    EXPECT_EQ(a.FromFile(in), 0) << "fields at their limits are fine";
    // A detail of 128 bytes is accepted, but 127 characters come back.
    EXPECT_STREQ(a.GetInfo().GetDetail(), std::string(127, 'd').c_str());
}

TEST_F(AggregatedTransactionTest, AKilledWriterLeavesAReadableFile) {
    Tx t;
    auto tx = Completed(t);
    CAggregatedTransaction a(*tx, nullptr, false, false);
    // A whole file exists before the first fork, so a child killed early still leaves something to
    // read.
    ASSERT_EQ(a.ToFile(hour, 0), 0);
    const std::string file = AggregateFile(a, hour);
    for (int round = 0; round < 5; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Rewrites the record again and again until it is killed.
            for (uint32_t n = 0;; ++n) {
                // The detail runs through 0 to 119 characters, so successive records differ in
                // length and a mixture of two writes is easier to notice.
                a.GetInfo().SetDetail(std::string(n % 120, 'x').c_str());
                a.ToFile(hour, 1);
            }
        }
        // The rounds wait 20, 27, 34, 41 and 48 ms, so the kill falls at different points of the
        // rewriting.
        usleep(20000 + 7000 * round);
        kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped nothing writes to the file any more, and the read below sees
        // its final state.
        waitpid(child, &status, 0);
        std::ifstream in(file, std::ios::binary);
        CAggregatedTransaction b;
        EXPECT_EQ(b.FromFile(in), 0) << "round " << round;
        EXPECT_EQ(b.GetData().VGood, 1u);
    }
}
