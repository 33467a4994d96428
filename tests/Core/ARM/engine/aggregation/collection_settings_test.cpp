/*
 * Checks how collection settings are read, written and acted on. The record tests work on byte
 * streams alone, while the fixture's tests run a collection or its manager and need the time
 * scheduler set up first. There, settings go in through StartCollection or a directly built
 * CCollection, and the tests look at return codes, lookups and counters. The scheduler switches
 * collections from its own thread, so a test that switches by hand first waits for the scheduler's
 * call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/Core/ARM/engine/data/DailyTestSupport.h"
#include "engine/aggregation/CCollection.h"
#include "engine/aggregation/CCollectionManager.h"
#include "util/vakttime/scheduler/CTimeScheduler.h"
#include "engine/data/CollectionCodes.h"

namespace {

// Builds a storage record of 21 bytes: one byte, two 32-bit values and six 16-bit values. The
// parameters are the fields whose reading the cases vary; the others are fixed.
std::string Storage(uint8_t sumToDb, int32_t detail, uint16_t instMetricToDb, uint16_t correlation) {
    return Bytes().u8(sumToDb).i32(detail).i32(60).u16(2).u16(instMetricToDb).u16(1).u16(1).u16(0).u16(correlation).str();
}

// The defaults form a schedule the manager accepts, so a caller can spoil one value and know which
// one caused the refusal.
CTimeScheduleInfo Everyday(int32_t start = 0, int32_t end = 2147310847, int32_t trigger = 60,
                           const char* rule = "default=EVERYDAY") {
    CTimeScheduleInfo s;
    s.AddRule(rule);
    s.VStartDate = start;
    s.VEndDate = end;
    s.VTriggerInterval = trigger;
    return s;
}

class CollectionSettings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, CTimeScheduler::Setup()); }
    void TearDown() override { CTimeScheduler::Shutdown(); }
    // As a member, the root is created before SetUp and destroyed after TearDown, so it exists for
    // as long as the scheduler runs.
    DailyTestRoot dir;
};

}  // namespace

TEST(CollectionRecords, StoredStorageFlagsAreReadAsTheFileHasThem) {
    struct Case {
        std::string bytes;
        bool sumToDb;
        int32_t detail;
        bool instMetricToDb;
        bool correlation;
    };
    const Case cases[] = {
        {Storage(1, 3, 1, 1), true, 3, true, true},
        {Storage(0, 3, 0, 0), false, 0, false, false},         // no summaries: no detail level
        {Storage(0xFF, 3, 0xFFFF, 0xFFFF), false, 0, false, true},  // negative flags are false, correlation non-zero
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        CCollectionDataStorageInfo s;
        ASSERT_EQ(0, s.ReadExternal(in));
        EXPECT_EQ(c.sumToDb, s.VSumDataToDb);
        EXPECT_EQ(c.detail, s.VSumDataDetailLevel);
        EXPECT_EQ(c.instMetricToDb, s.VInstMetricToDb);
        EXPECT_EQ(c.correlation, s.VCorrelationOn);
        // Comes from the fixed 16-bit 2 that follows the two 32-bit values, and shows that the
        // reader is still in step at that point.
        EXPECT_EQ(2, s.VInstDataToDb);
    }
    // Nine bytes precede the first 16-bit value, so a cut after 10 leaves half of it and the read
    // has to fail.
    std::istringstream cut(Storage(1, 3, 1, 1).substr(0, 10));
    CCollectionDataStorageInfo s;
    EXPECT_EQ(COLL_STREAM_FAILED, s.ReadExternal(cut));
}

TEST(CollectionRecords, OnlyLeadingLimitsAreStored) {
    // The zero in third place ends the list: 100 and 500 are counted and stored, the 2000 behind
    // it is not and reads back as 0.
    const long limits[6] = {100, 500, 0, 2000, 0, 0};
    CCollectionInfo info(1, TArmName("shop"), limits, TArmName("b*"));
    // Four different bytes, so a wrong byte order would show in the output.
    info.VLimitsTimestamp.SetSeconds(0x01020304);
    EXPECT_EQ(2, info.CountLimits());
    std::ostringstream out;
    ASSERT_EQ(0, info.WriteExternal(out));
    EXPECT_EQ(Bytes().i32(1).text("shop").text("b*").u32(0x01020304).i32(2).i32(100).i32(500).str(), out.str());
    std::istringstream in(out.str());
    CCollectionInfo back;
    ASSERT_EQ(0, back.ReadExternal(in));
    const long expected[6] = {100, 500, 0, 0, 0, 0};
    EXPECT_TRUE(back.LimitsAreEqual(expected));
    // Index 6 is one past the last limit and yields 0.
    EXPECT_EQ(0, back.GetLimit(6));
}

TEST(CollectionRecords, ClientFormSkipsWhatItDoesNotUse) {
    std::string bytes;
    // Copies raw memory, so numbers in the client form have the byte order of this machine. Texts
    // are a 16-bit length followed by the characters, without a closing zero.
    auto host = [&bytes](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
    auto text = [&](const char* t) {
        const uint16_t n = static_cast<uint16_t>(std::strlen(t));
        host(&n, 2);
        host(t, n);
    };
    const uint32_t tag1 = 503, listCount = 2, limitCount = 3, tag2 = 509;
    const int32_t limits[3] = {10, 20, 30};
    const uint8_t flag = 1;
    text("shop");
    host(&tag1, 4);
    host(&flag, 1);
    text("*");
    host(&listCount, 4);
    text("one");
    text("two");
    host(&limitCount, 4);
    host(limits, sizeof limits);
    host(&tag2, 4);
    text("file");
    std::istringstream in(bytes);
    CCollectionInfo info;
    // Set to a value other than the expected 0, to show that reading the client form resets the
    // type.
    info.VCollectionType = 4;
    ASSERT_EQ(0, info.ReadBufferFromCli(in));
    EXPECT_STREQ("shop", info.VName.get_name());
    EXPECT_STREQ("*", info.VTransactionFilter.get_name());
    EXPECT_EQ(0, info.VCollectionType);
    // The limits come after the flag and a list of two names, so the right count and values also
    // prove that those were skipped at their full length.
    EXPECT_EQ(3, info.CountLimits());
    EXPECT_EQ(30, info.GetLimit(2));
}

TEST_F(CollectionSettings, FilterAndLoggingDecideWhatIsRecorded) {
    CCollectionManager m;
    ASSERT_EQ(0, m.Initialize());
    const long limits[6] = {100, 0, 0, 0, 0, 0};
    CCollectionInfo info(0, TArmName("shop"), limits, TArmName("BUY*"));
    CCollectionDataStorageInfo storage;
    CCollection c(info, Everyday(), storage, &m);
    ASSERT_EQ(0, c.Initialize());
    // The schedule's ON comes from the scheduler's thread: let it arrive
    // before switching by hand.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!c.IsEnabled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(c.IsEnabled());
    TestTransaction buy(5, "shop", "buy"), upper(6, "shop", "BUYNOW");
    c.Disable();
    // This transaction would pass the filter, so the refusal comes from the switched-off state
    // alone. It leaves no aggregate behind, as the count of 0 below shows.
    EXPECT_EQ(COLL_NOT_ENABLED, c.ReceiveTransaction(upper));
    c.Enable();
    // A filtered transaction still returns 0, so the return code does not tell whether it was
    // recorded; the number of aggregates does.
    EXPECT_EQ(0, c.ReceiveTransaction(buy));    // filtered out: case-sensitive
    EXPECT_EQ(0, c.GetAggregator().NumOfAggregates());
    EXPECT_EQ(0, c.ReceiveTransaction(upper));
    EXPECT_EQ(1u, c.GetAggregator().NumOfAggregates());
    c.Stop();
    EXPECT_EQ(CCollection::STATE_STOPPED, c.GetState());
    EXPECT_EQ(COLL_NOT_ENABLED, c.ReceiveTransaction(upper));
    // A timer call that comes during or after the stop leaves it stopped.
    c.TimerONCallBack();
    c.TimerOFFCallBack();
    EXPECT_EQ(CCollection::STATE_STOPPED, c.GetState());
    EXPECT_EQ(COLL_NOT_ENABLED, c.ReceiveTransaction(upper));
    m.Shutdown();
}

TEST_F(CollectionSettings, ValidationRefusesBadSchedules) {
    CCollectionManager m;
    const long limits[6] = {};
    CCollectionInfo info(0, TArmName("shop"), limits, TArmName("*"));
    CCollectionDataStorageInfo storage;
    CTimeScheduleInfo good = Everyday();
    // Settings that are fine in themselves are refused until Initialize has run.
    EXPECT_EQ(COLL_NOT_INITIALIZED, m.StartCollection(info, storage, good));
    ASSERT_EQ(0, m.Initialize());
    struct Case {
        CTimeScheduleInfo schedule;
        long rc;
    };
    const Case cases[] = {
        {Everyday(-1), COLL_BAD_DATE},
        {Everyday(100, 50), COLL_BAD_DATE},
        {Everyday(0, 2147310847, -1), COLL_BAD_TRIGGER},
    };
    for (const Case& c : cases) {
        // The cases are const, so the manager is given a copy it may change.
        CTimeScheduleInfo s = c.schedule;
        EXPECT_EQ(c.rc, m.StartCollection(info, storage, s));
    }
    CTimeScheduleInfo badRule = Everyday(0, 2147310847, 60, "nonsense");
    EXPECT_NE(0, m.StartCollection(info, storage, badRule));
    // Not one of the refused starts may leave a collection registered.
    EXPECT_EQ(0u, m.NumOfCollections());
    m.Shutdown();
}

TEST_F(CollectionSettings, StartingAgainRestartsOrReplaces) {
    CCollectionManager m;
    ASSERT_EQ(0, m.Initialize());
    const long limits[6] = {100, 500, 0, 0, 0, 0};
    CCollectionInfo info(0, TArmName("shop"), limits, TArmName("*"));
    CCollectionDataStorageInfo storage;
    CTimeScheduleInfo schedule = Everyday();
    ASSERT_EQ(0, m.StartCollection(info, storage, schedule));
    // Kept to tell a restart from a replacement: a restart keeps the object, so later lookups must
    // return this same pointer.
    CCollection* first = m.FindCollection(TArmName("shop"));
    ASSERT_EQ(0, m.StartCollection(info, storage, schedule));  // identical: nothing changes
    EXPECT_EQ(first, m.FindCollection(TArmName("shop")));
    // Still 0, since limits given at the first start are not stamped; a later change of them is.
    EXPECT_EQ(0u, first->GetInfo().VLimitsTimestamp.GetSeconds());

    // The limits become 100, 500 and 900, and the third can be read back because no zero stands
    // before it.
    info.SetLimit(2, 900);  // other limits: restarted, limits stamped now
    ASSERT_EQ(0, m.StartCollection(info, storage, schedule));
    EXPECT_EQ(first, m.FindCollection(TArmName("shop")));
    EXPECT_NE(0u, first->GetInfo().VLimitsTimestamp.GetSeconds());
    EXPECT_EQ(900, first->GetInfo().GetLimit(2));

    info.VCollectionType = 1;  // other type: replaced
    ASSERT_EQ(0, m.StartCollection(info, storage, schedule));
    EXPECT_EQ(1u, m.NumOfCollections());
    // Looked up afresh, because the collection that first pointed to has been replaced.
    EXPECT_EQ(1, m.FindCollection(TArmName("shop"))->CollectionType());

    CCollectionInfo bank(0, TArmName("bank"), limits, TArmName("*"));
    CCollectionDataStorageInfo noCorrelation;
    noCorrelation.VCorrelationOn = false;
    ASSERT_EQ(0, m.StartCollection(bank, noCorrelation, schedule));
    EXPECT_FALSE(m.IsCorrelationOn("bank"));
    // Correlation counts as on for an application without a collection, so only the explicit
    // setting of "bank" turns it off here.
    EXPECT_TRUE(m.IsCorrelationOn("nobody"));

    TzelSortedList<CCLICollectionInfo> all, simple;
    ASSERT_EQ(0, m.ListCollections("*", 2, all));
    ASSERT_EQ(2u, all.NumOfItem());
    CCLICollectionInfo item;
    ASSERT_EQ(0, all.First(item));
    EXPECT_STREQ("shop", item.VName.get_name());  // the reverse of the manager's newest-first order
    // The name pattern ignores case, unlike the transaction filter: "BA*" finds "bank".
    ASSERT_EQ(0, m.ListCollections("BA*", 0, simple));
    ASSERT_EQ(1u, simple.NumOfItem());
    ASSERT_EQ(0, simple.First(item));
    EXPECT_STREQ("bank", item.VName.get_name());
    EXPECT_FALSE(item.VStorageInfo.VCorrelationOn);

    // Without COLLECT EVERYTHING a transaction of an unknown application is counted and dropped.
    TestTransaction stranger(9, "stranger");
    // Dropping a transaction is not an error for the caller; it shows in the statistics only.
    EXPECT_EQ(0, m.ReceiveTransaction(stranger));
    TCollectionStats stats;
    ASSERT_EQ(0, m.GetStats(stats));
    EXPECT_EQ(2u, stats.collections);
    EXPECT_EQ(1u, stats.discardedTransactions);
    EXPECT_EQ(nullptr, m.FindCollection(TArmName("stranger")));
    m.Shutdown();
    EXPECT_EQ(COLL_NOT_INITIALIZED, m.GetStats(stats));
}
