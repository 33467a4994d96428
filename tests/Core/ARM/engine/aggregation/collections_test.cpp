/*
 * Follows collections from their start through saving, reloading and stopping, and compares the
 * files they leave with bytes built by hand. A manager keeps its list in collections.dat, and a
 * fresh manager loads it in Initialize. Stops can also come from a schedule's end: the timer call
 * passes a command to the runner, which works on its own thread, so those tests poll the file. The
 * last tests drive the tracer and the aggregator directly and check the chains in their daily
 * files, where the clock set by SetDay picks the file.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "tests/Core/ARM/engine/data/DailyTestSupport.h"
#include "engine/aggregation/CCollection.h"
#include "engine/aggregation/CCollectionManager.h"
#include "engine/aggregation/CCommandRunner.h"
#include "util/vakttime/scheduler/CTimeScheduler.h"
#include "engine/aggregation/CTransactionTracer.h"
#include "engine/data/CollectionCodes.h"
#include "util/vakttime/VaktTime.h"

namespace {

// The rule and the 60 reappear as bytes in Record, so a change here has to be made there too.
CTimeScheduleInfo Schedule(int32_t start, int32_t end) {
    CTimeScheduleInfo s;
    s.AddRule("default=EVERYDAY");
    s.VStartDate = start;
    s.VEndDate = end;
    s.VTriggerInterval = 60;
    return s;
}

// The bytes a collection started by Start has in the file. The first line holds the collection
// with its two leading limits, the second the default storage settings, the third the schedule
// with its rule count, rule, trigger interval, start and end.
std::string Record(const char* name, int32_t end) {
    Bytes b;
    b.i32(0).text(name).text("*").i32(0).i32(2).i32(100).i32(500);
    b.u8(1).i32(3).i32(60).u16(0).u16(0).u16(1).u16(0).u16(0).u16(1);
    b.u32(1).text("default=EVERYDAY").i32(60).i32(0).i32(end);
    return b.str();
}

class Collections : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, CTimeScheduler::Setup()); }
    void TearDown() override { CTimeScheduler::Shutdown(); }
    std::string File() const { return dir.Dat("collections.dat"); }
    long Start(CCollectionManager& m, const char* name, int32_t end = 2147310847, int32_t trigger = 60) {
        // The 2000 stands behind a zero on purpose: it is accepted at the start but lost in the
        // file, so Record lists two limits.
        const long limits[6] = {100, 500, 0, 2000, 0, 0};
        CCollectionInfo info(0, TArmName(name), limits, TArmName("*"));
        CCollectionDataStorageInfo storage;
        CTimeScheduleInfo schedule = Schedule(0, end);
        schedule.VTriggerInterval = trigger;
        return m.StartCollection(info, storage, schedule);
    }
    DailyTestRoot dir;
};

}  // namespace

TEST_F(Collections, SavedRestoredAndRescheduledByAFreshManager) {
    {
        CCollectionManager m;
        ASSERT_EQ(0, m.Initialize());  // no file yet
        EXPECT_EQ(0, Start(m, "shop"));
        EXPECT_EQ(0, Start(m, "bank"));
        m.Shutdown();
    }
    // Newest first; limits after a zero are not stored.
    EXPECT_EQ(Bytes().u32(2).raw(Record("bank", 2147310847)).raw(Record("shop", 2147310847)).str(),
              DailyTestRoot::Read(File()));
    CCollectionManager fresh;
    ASSERT_EQ(0, fresh.Initialize());
    EXPECT_EQ(2u, fresh.NumOfCollections());
    CCollection* shop = fresh.FindCollection(TArmName("shop"));
    ASSERT_NE(nullptr, shop);
    EXPECT_EQ(0, shop->GetInfo().GetLimit(2));
    // The value is 0 after loading, although Start passed 2000 for this limit.
    EXPECT_EQ(2000 * 0, shop->GetInfo().GetLimit(3));
    EXPECT_NE(CCollection::STATE_CREATED, shop->GetState());  // scheduled again
    EXPECT_EQ(COLL_NO_COLLECTION, fresh.StopCollection(TArmName("none")));
    EXPECT_EQ(0, fresh.StopCollection(TArmName("shop")));
    // The stop has rewritten the file by the time it returns, without waiting for Shutdown.
    EXPECT_EQ(Bytes().u32(1).raw(Record("bank", 2147310847)).str(), DailyTestRoot::Read(File()));
    fresh.Shutdown();
}

TEST_F(Collections, DamagedFilesLoadWhatCanBeRead) {
    const std::string good = Record("good", 2147310847);
    std::string longName = Record("x", 2147310847);
    // The name begins after the 4-byte type, and "x" takes 3 bytes: a 2-byte length and one
    // character. They make room for a name of 128 characters, one more than fits.
    longName.replace(4, 3, Bytes().text(std::string(128, 'n')).str());
    std::string manyLimits = good;
    // The limit count lies behind the type (4), "good" with its length (6), "*" with its length
    // (3) and the timestamp (4), so at offset 17.
    manyLimits.replace(4 + 6 + 3 + 4, 4, Bytes().i32(7).str());
    struct Case {
        const char* what;
        std::string bytes;
        size_t loaded;
    };
    // A record that cannot be read does not cost the ones loaded before it. The one with the bad
    // dates is readable, so it is passed over and the record behind it still loads.
    const Case cases[] = {
        {"empty file", "", 0},
        {"count 0", Bytes().u32(0).str(), 0},
        {"count larger than the records", Bytes().u32(1000).raw(good).str(), 1},
        {"record cut short", Bytes().u32(2).raw(good).raw(good.substr(0, 20)).str(), 1},
        {"name over 127 bytes", Bytes().u32(2).raw(good).raw(longName).str(), 1},
        {"more than six limits", Bytes().u32(1).raw(manyLimits).str(), 0},
        {"stop date before start", Bytes().u32(2).raw(Record("bad", -5)).raw(good).str(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DailyTestRoot::Write(File(), c.bytes);
        CCollectionManager m;
        // Damage in the file does not make Initialize fail; the number of collections tells how
        // much was loaded.
        EXPECT_EQ(0, m.Initialize());
        EXPECT_EQ(c.loaded, m.NumOfCollections());
        m.Shutdown();
    }
}

TEST_F(Collections, ACrashDuringTheSaveLeavesAReadableFile) {
    CCollectionManager saver;
    ASSERT_EQ(0, saver.Initialize());
    ASSERT_EQ(0, Start(saver, "shop"));
    ASSERT_EQ(0, Start(saver, "bank"));
    // The child only saves: it takes no lock another thread of the parent
    // could have held at the fork.
    // The child tells through a pipe when its first save is whole: an inode
    // comparison misses it where the file system hands the freed number on.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // One whole save comes before the byte is sent, so the parent does not start its delay
        // before the child has got that far.
        saver.SaveCollections();
        const char one = 1;
        // Leaves with _exit, so the child does not run the exit handlers it inherited from the
        // test program.
        if (::write(ready[1], &one, 1) != 1) _exit(1);
        for (;;) saver.SaveCollections();
    }
    ::close(ready[1]);
    // Let it go on saving a while, then kill it at whatever instruction.
    struct pollfd pfd {ready[0], POLLIN, 0};
    char byte = 0;
    // The poll gives up after 10 s instead of hanging. If the child ends without writing, the read
    // returns 0 bytes, because the parent has closed its own writing end, and saved is false.
    const bool saved = ::poll(&pfd, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Asserted only after the kill and the wait, so a failure here leaves no child running.
    ASSERT_TRUE(saved);
    saver.Shutdown();
    // Whole: every record the count announces is there and loads.
    const std::string after = DailyTestRoot::Read(File());
    // The count takes 4 bytes, so a shorter file has to stop the test before they are read.
    ASSERT_GE(after.size(), 4u);
    const uint32_t count = be::Get32(reinterpret_cast<const unsigned char*>(after.data()));
    CCollectionManager m;
    ASSERT_EQ(0, m.Initialize());
    EXPECT_EQ(2u, count);
    EXPECT_EQ(count, m.NumOfCollections());
    m.Shutdown();
}

TEST_F(Collections, TheRunnerStopsACollectionWhoseScheduleEnded) {
    CCollectionManager m;
    ASSERT_EQ(0, m.Initialize());
    ASSERT_EQ(0, Start(m, "brief"));
    ASSERT_EQ(0, Start(m, "long"));
    // The END call hands the stop to the runner; a second stop of the same
    // application finds no collection and is dropped, an unknown command
    // and a null name change nothing.
    CCommandRunner* runner = m.GetCommandRunner();
    ASSERT_NE(nullptr, runner);
    CCollection* brief = m.FindCollection(TArmName("brief"));
    ASSERT_NE(nullptr, brief);
    // Calls the timer function directly: the schedule itself ends far in the future and would not
    // end the collection during the test.
    brief->TimerENDCallBack();
    EXPECT_EQ(0, runner->ScheduleCommand(CMD_STOP_COLLECTION, "brief"));
    // Names "long", so that a command wrongly taken for a stop would remove a collection that is
    // checked below.
    EXPECT_EQ(0, runner->ScheduleCommand(static_cast<TCommand>(2), "long"));
    EXPECT_EQ(0, runner->ScheduleCommand(CMD_STOP_COLLECTION, nullptr));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string saved = Bytes().u32(1).raw(Record("long", 2147310847)).str();
    // The commands run on another thread, so the test waits for the file to reach its expected
    // content, for at most 20 s.
    while (DailyTestRoot::Read(File()) != saved && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Read once more, so that a timeout reports the bytes that differ.
    EXPECT_EQ(saved, DailyTestRoot::Read(File()));
    EXPECT_EQ(nullptr, m.FindCollection(TArmName("brief")));
    EXPECT_NE(nullptr, m.FindCollection(TArmName("long")));
    m.Shutdown();
}

TEST_F(Collections, AScheduleThatEndsIsStoppedThroughTheScheduler) {
    // Three seconds before the end of the schedule's last day (TZ=UTC).
    const long noon = DailyTestRoot::SetDay(2026, 6, 1);
    // Twelve hours after noon less 3 s makes 23:59:57. The offset is added to the present one
    // because SetDay has already moved the clock.
    CzelTimeUtil::SetClockOffset(CzelTimeUtil::GetClockOffset() + 43200 - 3);
    CCollectionManager m;
    ASSERT_EQ(0, m.Initialize());
    // Noon less 43200 s is the midnight at which this day begins, so the day is the schedule's
    // last. The trigger interval is 1 here instead of 60.
    ASSERT_EQ(0, Start(m, "ending", static_cast<int32_t>(noon - 43200), 1));
    ASSERT_EQ(0, Start(m, "staying"));
    // The runner removes the collection, then saves the list.
    const std::string saved = Bytes().u32(1).raw(Record("staying", 2147310847)).str();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (DailyTestRoot::Read(File()) != saved && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(saved, DailyTestRoot::Read(File()));
    EXPECT_EQ(nullptr, m.FindCollection(TArmName("ending")));
    EXPECT_NE(nullptr, m.FindCollection(TArmName("staying")));
    m.Shutdown();
}

TEST_F(Collections, TracerStartsNewChainsAfterMidnight) {
    // Gives the records bodies; without these encoders the files would hold just headers and chain
    // words.
    UseTestEncoders();
    DailyTestRoot::SetDay(2026, 3, 12);
    CTransactionTracer tracer;
    TestTransaction a(5, "shop");
    EXPECT_EQ(0, tracer.ConsumeTransaction(a, 0, false));
    EXPECT_EQ(0, tracer.ConsumeTransaction(a, 0, false));
    // Each record is a 4-byte chain word and a 4-byte body. The first word holds 8, the place
    // where the second record starts, and the second holds -1 because nothing follows.
    const std::string day1Data = Bytes().i32(4 + 4).u32(5).i32(-1).u32(5).str();
    EXPECT_EQ(day1Data, DailyTestRoot::Read(dir.Dat("zmrrawdata20260312.dat")));
    // Two transactions of the same kind share this one information record.
    EXPECT_EQ(Bytes().u16(51).i32(-1).i32(0).u32(5).text("shop").str(),
              DailyTestRoot::Read(dir.Dat("zmrrawinfo20260312.dat")));
    DailyTestRoot::SetDay(2026, 3, 13);
    EXPECT_EQ(0, tracer.ConsumeTransaction(a, 0, false));
    CEUDataFilesManager::FlushRawData();
    // The new day's record does not link back to the old file: it has -1 and stands alone, and the
    // information record is written again for the new day.
    EXPECT_EQ(Bytes().i32(-1).u32(5).str(), DailyTestRoot::Read(dir.Dat("zmrrawdata20260313.dat")));
    EXPECT_EQ(Bytes().u16(51).i32(-1).i32(0).u32(5).text("shop").str(),
              DailyTestRoot::Read(dir.Dat("zmrrawinfo20260313.dat")));
    EXPECT_EQ(day1Data, DailyTestRoot::Read(dir.Dat("zmrrawdata20260312.dat")));
    // A disabled tracer writes nothing.
    tracer.Shutdown(true);
    EXPECT_EQ(0, tracer.ConsumeTransaction(a, 0, false));
    // Flushed before the size is checked, so that a record accepted after the shutdown could not
    // stay unnoticed in a buffer. The 8 bytes are the one record from before.
    CEUDataFilesManager::FlushRawData();
    EXPECT_EQ(8u, DailyTestRoot::Read(dir.Dat("zmrrawdata20260313.dat")).size());
}

TEST_F(Collections, AggregatorFlushWritesOneInformationRecordPerDay) {
    UseTestEncoders();
    DailyTestRoot::SetDay(2026, 4, 20);
    const long limits[6] = {100, 500, 1000, 0, 0, 0};
    CCollectionInfo info(0, TArmName("shop"), limits, TArmName("*"));
    CCollectionDataStorageInfo storage;
    CTimeScheduleInfo schedule = Schedule(0, 900);
    CTransactionAggregator aggregator;
    TestTransaction a(5, "shop");
    // A flush without any consumed transaction succeeds and writes no information record.
    EXPECT_EQ(0, aggregator.FlushData(info, storage, schedule));  // nothing new: no records
    EXPECT_EQ(0u, DailyTestRoot::Read(dir.Dat("zmrinfo20260420.dat")).size());
    EXPECT_EQ(0, aggregator.ConsumeTransaction(a, limits));
    EXPECT_EQ(0, aggregator.FlushData(info, storage, schedule));
    EXPECT_EQ(0, aggregator.ConsumeTransaction(a, limits));
    EXPECT_EQ(0, aggregator.FlushData(info, storage, schedule));
    const std::string info1 = DailyTestRoot::Read(dir.Dat("zmrinfo20260420.dat"));
    ASSERT_GT(info1.size(), 32u);
    // Seven words of 4 bytes make the 28 compared here. The 900 is the end given to Schedule, and
    // the 3 matches the limits 100, 500 and 1000 before the first zero.
    EXPECT_EQ(Bytes().u32(0).i32(-1).u32(0).i32(0).u32(900).u32(3).u32(5).str(), info1.substr(0, 28));
    // Each record takes 12 bytes: a word, the chain word and the body. So the first points to 12,
    // where the second begins, and the second ends the chain with -1.
    EXPECT_EQ(Bytes().u32(0).i32(12).u32(0xDA7ADA7Au).u32(0).i32(-1).u32(0xDA7ADA7Au).str(),
              DailyTestRoot::Read(dir.Dat("zmrdata20260420.dat")));
    DailyTestRoot::SetDay(2026, 4, 21);
    EXPECT_EQ(0, aggregator.ConsumeTransaction(a, limits));
    EXPECT_EQ(0, aggregator.FlushData(info, storage, schedule));
    // The new day gets its own information record, as long as the first day's, although the
    // aggregator already wrote one for this transaction.
    EXPECT_EQ(info1.size(), DailyTestRoot::Read(dir.Dat("zmrinfo20260421.dat")).size());
    EXPECT_EQ(Bytes().u32(0).i32(-1).u32(0xDA7ADA7Au).str(), DailyTestRoot::Read(dir.Dat("zmrdata20260421.dat")));
    aggregator.Shutdown(true);
    // Unlike the tracer, which returns 0 once it is shut down, the aggregator reports that it no
    // longer accepts transactions.
    EXPECT_EQ(COLL_NOT_ACCEPTING, aggregator.ConsumeTransaction(a, limits));
}

// With the records' own encoders, which define no bodies, the files get
// headers and chain words only.
TEST_F(Collections, WithoutBodyEncodersOnlyHeadersAreWritten) {
    DailyTestRoot::SetDay(2026, 7, 1);
    CTransactionTracer tracer;
    TestTransaction a(5, "shop"), b(6, "shop");
    EXPECT_EQ(0, tracer.ConsumeTransaction(a, 0, false));
    EXPECT_EQ(0, tracer.ConsumeTransaction(a, 0, false));
    CEUDataFilesManager::FlushRawData();
    // Both chain words are -1: the second transaction is not linked to the first, and the tracer
    // keeps no item for either, as the count below shows.
    EXPECT_EQ(Bytes().i32(-1).i32(-1).str(), DailyTestRoot::Read(dir.Dat("zmrrawdata20260701.dat")));
    EXPECT_EQ(Bytes().u16(51).str(), DailyTestRoot::Read(dir.Dat("zmrrawinfo20260701.dat")));
    EXPECT_EQ(0u, tracer.NumOfItems());

    const long limits[6] = {100, 0, 0, 0, 0, 0};
    CCollectionInfo info(0, TArmName("shop"), limits, TArmName("*"));
    CCollectionDataStorageInfo storage;
    CTimeScheduleInfo schedule;
    CTransactionAggregator aggregator;
    EXPECT_EQ(0, aggregator.ConsumeTransaction(a, limits));
    EXPECT_EQ(0, aggregator.ConsumeTransaction(b, limits));
    // The missing body makes the flush fail. Two transactions were consumed, but the data file
    // holds one 8-byte header and the information file stays empty.
    EXPECT_EQ(-249, aggregator.FlushData(info, storage, schedule));
    EXPECT_EQ(Bytes().u32(0).i32(-1).str(), DailyTestRoot::Read(dir.Dat("zmrdata20260701.dat")));
    EXPECT_EQ(0u, DailyTestRoot::Read(dir.Dat("zmrinfo20260701.dat")).size());
}
