/*
 * Checks the daily files of CEUDataFilesManager by writing records, flushing them and comparing
 * the files with bytes built by hand. CreateFiles opens the information and data files with its
 * first flag and the raw index and raw data files with its second. Records are chained by a link
 * in their header that holds the byte offset of the next record, or -1 at the end. Closing and
 * calling CreateFiles again plays a restart, after which the end of a chain has to be found from
 * the file itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/data/CCollectionDataStorageInfo.h"
#include "engine/data/CCollectionInfo.h"
#include "engine/data/CCompletedTxInfoItem.h"
#include "engine/data/CExtendedTransactionInfo.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "engine/data/CTransactionData.h"
#include "engine/data/CTransactionInfo.h"
#include "engine/data/DailyFileCodes.h"
#include "engine/settings/CEUPropertyManager.h"
#include "tests/Core/ARM/engine/data/DailyTestSupport.h"

namespace {

// Has to name the same day as the SetDay call in the fixture's SetUp, and is part of the file
// names the tests read.
const char* kDay = "20260312";

// One aggregated transaction's information record with its collection's
// settings: limits 100, 500; schedule end 900; detail level 3.
struct InfoRecord {
    // The values set here are the ones Body spells out, so a change on one side needs the same
    // change on the other. The key's second word is the same for all records; tests tell them
    // apart by the first.
    explicit InfoRecord(uint32_t key, const char* name = "buy") {
        info.VKey[0] = key;
        info.VKey[1] = 0xFFFFF553u;
        info.VTransactionName = TArmName(name);
        info.VUserID = TArmName("ann");
        info.SetDetail("basket");
        info.VMetrics[1].type = 3;
        std::strcpy(info.VMetrics[1].name, "items");
        collection.VName = TArmName("shop");
        collection.VLimitsTimestamp.SetSeconds(77);
        collection.SetLimit(0, 100);
        collection.SetLimit(1, 500);
        schedule.VEndDate = 900;
    }
    // Hands out the addresses of this record's members, so the record must outlive the result.
    // Values found by Read show up in the members, and members changed later are seen by Update.
    CExtendedTransactionInfo Extended() { return CExtendedTransactionInfo(&info, &collection, &storage, &schedule); }

    CTransactionInfo info;
    CCollectionInfo collection;
    CCollectionDataStorageInfo storage;
    CTimeScheduleInfo schedule;
};

// The expected information body, without its 8-byte chain header. With the default name it is 115
// bytes: 24 of fixed fields, 24 of texts, 4 for the timestamp, 28 for the limits with their count,
// and 35 for the metrics with theirs. A data position that was never set is written as -2.
std::string Body(uint32_t key, int32_t dataPos, const char* name = "buy") {
    Bytes b;
    b.u32(0).i32(dataPos).u32(900).u32(3).u32(key).u32(0xFFFFF553u);
    b.text("shop").text("ann").text(name).text("basket").u32(77);
    b.u32(6).u32(100).u32(500).u32(0).u32(0).u32(0).u32(0);
    // A metric of type 0 is only its four type bytes; the name follows only for the metric whose
    // type is set, here 3.
    b.u32(6).u32(0).u32(3).text("items").u32(0).u32(0).u32(0).u32(0);
    return b.str();
}

class DailyFiles : public ::testing::Test {
protected:
    void SetUp() override { DailyTestRoot::SetDay(2026, 3, 12); }
    std::string InfoFile() const { return dir.Dat(std::string("zmrinfo") + kDay + ".dat"); }
    std::string RawInfoFile() const { return dir.Dat(std::string("zmrrawinfo") + kDay + ".dat"); }
    std::string RawDataFile() const { return dir.Dat(std::string("zmrrawdata") + kDay + ".dat"); }
    // Built before SetUp runs and destroyed after the test body, so the time zone is already set
    // when the clock is moved.
    DailyTestRoot dir;
};

}  // namespace

TEST_F(DailyFiles, InformationChainIsLinkedAndFoundAgainAfterReopening) {
    ASSERT_EQ(0, CEUDataFilesManager::CreateFiles(kDay, true, false));
    EXPECT_TRUE(CEUDataFilesManager::CheckSumFilesOpenDate(kDay));
    InfoRecord a(7), b(8);
    // Only this record gets a data position; the other one shows what is written when none is
    // known.
    a.info.GetRecord().SetDataPosition(16);
    CExtendedTransactionInfo ea = a.Extended(), eb = b.Extended();
    ASSERT_EQ(0, CEUDataFilesManager::Write(ea));
    ASSERT_EQ(0, CEUDataFilesManager::Write(eb));
    // The test reads the file through a stream of its own, so buffered records must reach the file
    // first.
    CEUDataFilesManager::FlushInfo();

    const std::string bodyA = Body(7, 16), bodyB = Body(8, -2);
    // The second header starts behind the first header and body: 8 + 115 = 123. The first record's
    // link names that offset, while GetInfoPosition names the body behind the header, so 8 and
    // 131.
    const int32_t second = static_cast<int32_t>(8 + bodyA.size());
    const std::string expected = Bytes().u32(0).i32(second).raw(bodyA).u32(0).i32(-1).raw(bodyB).str();
    EXPECT_EQ(expected, DailyTestRoot::Read(InfoFile()));
    EXPECT_EQ(8, a.info.GetRecord().GetInfoPosition());
    EXPECT_EQ(second + 8, b.info.GetRecord().GetInfoPosition());

    // A restart on the same day: the files are reopened, not truncated.
    CEUDataFilesManager::Close();
    // Between Close and the next CreateFiles an append must be refused, not silently lost.
    InfoRecord afterClose(9);
    CExtendedTransactionInfo eClosed = afterClose.Extended();
    EXPECT_EQ(DAILY_NOT_OPEN, CEUDataFilesManager::Write(eClosed));
    ASSERT_EQ(0, CEUDataFilesManager::CreateFiles(kDay, true, false));

    InfoRecord found(8);
    // The transaction name and the collection are emptied so that the values compared after Read
    // must have come from the file. The key 8 stays, as it selects the record.
    found.info.VTransactionName = TArmName();
    found.collection = CCollectionInfo();
    CExtendedTransactionInfo ef = found.Extended();
    ASSERT_EQ(0, CEUDataFilesManager::Read(ef));  // the last body ends at the end of the file
    EXPECT_EQ(second + 8, found.info.GetRecord().GetInfoPosition());
    EXPECT_STREQ("buy", found.info.VTransactionName.get_name());
    EXPECT_STREQ("shop", found.collection.VName.get_name());
    EXPECT_EQ(500, found.collection.GetLimit(1));
    EXPECT_STREQ("items", found.info.VMetrics[1].name);

    InfoRecord missing(99);
    CExtendedTransactionInfo em = missing.Extended();
    EXPECT_EQ(DAILY_NOT_FOUND, CEUDataFilesManager::Read(em));
    // The failed lookup left no information position in the record, and Update needs one to know
    // where to write.
    EXPECT_EQ(DAILY_POSITION_UNKNOWN, CEUDataFilesManager::Update(em));

    // The first append after the reopen walks the chain to its last record.
    InfoRecord c(9);
    CExtendedTransactionInfo ec = c.Extended();
    ASSERT_EQ(0, CEUDataFilesManager::Write(ec));
    CEUDataFilesManager::FlushInfo();
    const std::string bytes = DailyTestRoot::Read(InfoFile());
    // The third header starts at 123 + 8 + 115 = 246. The second record's link, -1 until now, must
    // name it, which shows that the append found the old end and did not start a separate chain.
    const int32_t third = static_cast<int32_t>(second + 8 + bodyB.size());
    EXPECT_EQ(Bytes().u32(0).i32(third).str(), bytes.substr(second, 8));
    EXPECT_EQ(Bytes().u32(0).i32(-1).raw(Body(9, -2)).str(), bytes.substr(third));

    // An update rewrites schedule, detail level and limits in place.
    found.schedule.VEndDate = 1234;
    found.storage.VSumDataDetailLevel = 1;
    found.collection.SetLimit(2, 800);
    // The position comes from the Read above, so the record must have been found before it can be
    // updated.
    ASSERT_EQ(0, CEUDataFilesManager::Update(ef));
    CEUDataFilesManager::FlushInfo();
    std::string updated = Body(8, -2);
    // Offset 8 in the body holds the schedule end and offset 12 the detail level, which are
    // replaced together.
    updated.replace(8, 8, Bytes().u32(1234).u32(1).str());
    // The limits start behind the 24 fixed bytes, the four texts of 6, 5, 5 and 8 bytes, and 8
    // bytes of timestamp and count, at 56. Limit 2 lies two four-byte values further, at 64.
    const size_t limitsAt = 24 + 6 + 5 + 5 + 8 + 8;
    updated.replace(limitsAt + 8, 4, Bytes().u32(800).str());
    EXPECT_EQ(updated, DailyTestRoot::Read(InfoFile()).substr(second + 8, updated.size()));
}

TEST_F(DailyFiles, DataRecordsChainPerTransaction) {
    ASSERT_EQ(0, CEUDataFilesManager::CreateFiles(kDay, true, false));
    CTransactionData one, two;
    // The records' own encoder defines no body: the header is written and linked.
    EXPECT_EQ(-249, CEUDataFilesManager::Write(one, 0, kUnknownPosition));
    EXPECT_EQ(0, one.GetRecord().GetPosition());
    UseTestEncoders();
    EXPECT_EQ(0, CEUDataFilesManager::Write(two, 0, kUnknownPosition));   // at 8
    EXPECT_EQ(0, CEUDataFilesManager::Write(one, 0, kUnknownPosition));   // at 20, after 0
    CTransactionData fresh;                                               // knows only the chain's start
    // From the start 0 the walk follows the link to 20, finds -1 there and sets it to 32. The
    // record at 8 belongs to another transaction and keeps its -1.
    EXPECT_EQ(0, CEUDataFilesManager::Write(fresh, 0, 0));                // at 32, after 20
    CEUDataFilesManager::FlushData();
    const std::string expected = Bytes()
                                     .u32(0).i32(20)
                                     .u32(0).i32(-1).u32(0xDA7ADA7Au)
                                     .u32(0).i32(32).u32(0xDA7ADA7Au)
                                     .u32(0).i32(-1).u32(0xDA7ADA7Au)
                                     .str();
    EXPECT_EQ(expected, DailyTestRoot::Read(dir.Dat(std::string("zmrdata") + kDay + ".dat")));
    EXPECT_EQ(32, fresh.GetRecord().GetPosition());
}

TEST_F(DailyFiles, RawIndexAndChainsSurviveAReopen) {
    ASSERT_EQ(0, CEUDataFilesManager::CreateFiles(kDay, false, true));
    // The length is given because the first byte is zero and would end a plain C string. These two
    // bytes stand before the first entry, so index entries begin at 2.
    EXPECT_EQ(std::string("\x00\x33", 2), DailyTestRoot::Read(RawInfoFile()));
    TestTransaction shop5(5, "shop"), shop6(6, "shop");
    CCompletedTxInfoItem item5(5), item6(6);
    EXPECT_EQ(DAILY_NOT_FOUND, CEUDataFilesManager::FindTxInRawInfoFile(item5, shop5));

    UseTestEncoders();
    for (auto* p : {&item5, &item6}) {
        TestTransaction& tx = p == &item5 ? shop5 : shop6;
        // Data goes first because the index entry stores the position of the class's first data
        // record. WriteRawData reports where it wrote in VLastDataPosition, and the caller copies
        // that to VFirstDataPosition before writing the index.
        ASSERT_EQ(0, CEUDataFilesManager::WriteRawData(tx, *p, false, 0, kUnknownPosition));
        p->VFirstDataPosition = p->VLastDataPosition;
        ASSERT_EQ(0, CEUDataFilesManager::WriteRawInfo(tx, *p, false));
    }
    // No chain start is passed, yet the record at 16 is linked behind the one at 0, since the item
    // remembers its last data position.
    ASSERT_EQ(0, CEUDataFilesManager::WriteRawData(shop5, item5, false, 0, kUnknownPosition));
    CEUDataFilesManager::FlushRawInfo();
    CEUDataFilesManager::FlushRawData();
    EXPECT_EQ(2, item5.VIndexPosition);
    EXPECT_EQ(20, item6.VIndexPosition);
    // Each entry is the link to the next entry, the first data position, then the encoder's body.
    // The first entry takes 18 bytes from 2, so the second starts at 20.
    EXPECT_EQ(Bytes().u16(51).i32(20).i32(0).u32(5).text("shop").i32(-1).i32(8).u32(6).text("shop").str(),
              DailyTestRoot::Read(RawInfoFile()));
    EXPECT_EQ(Bytes().i32(16).u32(5).i32(-1).u32(6).i32(-1).u32(5).str(), DailyTestRoot::Read(RawDataFile()));

    // After a restart the lookup finds the class and the chain is continued.
    CEUDataFilesManager::CloseRawFiles();
    ASSERT_EQ(0, CEUDataFilesManager::CreateFiles(kDay, false, true));
    CCompletedTxInfoItem again(5);
    ASSERT_EQ(0, CEUDataFilesManager::FindTxInRawInfoFile(again, shop5));
    EXPECT_EQ(2, again.VIndexPosition);
    EXPECT_EQ(0, again.VFirstDataPosition);
    // The class identifier alone is not enough for a match: class 5 of another application must
    // not be taken for the stored entry.
    CCompletedTxInfoItem other(5);
    TestTransaction elsewhere(5, "bank");
    EXPECT_EQ(DAILY_NOT_FOUND, CEUDataFilesManager::FindTxInRawInfoFile(other, elsewhere));
    // The fresh item is given only the chain's start. The walk goes from 0 to 16, and the link
    // there, not the one at 0, is set to the new record at 24.
    ASSERT_EQ(0, CEUDataFilesManager::WriteRawData(shop5, again, false, 0, again.VFirstDataPosition));
    CEUDataFilesManager::FlushRawData();
    EXPECT_EQ(Bytes().i32(16).u32(5).i32(-1).u32(6).i32(24).u32(5).i32(-1).u32(5).str(),
              DailyTestRoot::Read(RawDataFile()));

    // A third class, a restart and a fourth: the walk to the index's end
    // follows the entries' links, not their data positions, so no class is
    // cut off the chain.
    TestTransaction shop7(7, "shop"), shop8(8, "shop");
    CCompletedTxInfoItem item7(7), item8(8);
    ASSERT_EQ(0, CEUDataFilesManager::WriteRawInfo(shop7, item7, false));
    CEUDataFilesManager::CloseRawFiles();
    ASSERT_EQ(0, CEUDataFilesManager::CreateFiles(kDay, false, true));
    ASSERT_EQ(0, CEUDataFilesManager::WriteRawInfo(shop8, item8, false));
    // Fresh items force the lookup to go through the file, so a link lost at either restart would
    // show up as a class that is not found.
    for (TestTransaction* tx : {&shop5, &shop6, &shop7, &shop8}) {
        CCompletedTxInfoItem found(tx->get_VTransClassID());
        EXPECT_EQ(0, CEUDataFilesManager::FindTxInRawInfoFile(found, *tx)) << tx->get_VTransClassID();
    }
}

// Damaged information files met by the first append after opening: the
// walk ends, no hang, and the append after the next one is linked again.
TEST_F(DailyFiles, DamagedInformationChainsOnLoad) {
    const std::string bodyA = Body(7, -2);
    const int32_t end = static_cast<int32_t>(8 + bodyA.size());
    // Each case holds the bytes of a damaged file and the result the first append to it must give.
    struct Case {
        const char* what;
        std::string bytes;
        long firstAppend;
    };
    // The intact first record ends at 123, the value of end. The second case's link leaves no room
    // for adding an 8-byte header within 32 bits. In the third only four header bytes exist at
    // 123. The last links from 123 back to 8, which is inside the first record's body and not at a
    // header.
    const Case cases[] = {
        {"next beyond the end", Bytes().u32(0).i32(100000).raw(bodyA).str(), DAILY_STREAM_WRITE},
        {"next at the largest position", Bytes().u32(0).i32(INT32_MAX - 2).raw(bodyA).str(), DAILY_STREAM_WRITE},
        {"cut inside a header", Bytes().u32(0).i32(end).raw(bodyA).u32(0).str(), DAILY_STREAM_WRITE},
        {"link back to itself", Bytes().u32(0).i32(0).raw(bodyA).str(), 0},
        {"link backwards", Bytes().u32(0).i32(end).raw(bodyA).u32(0).i32(8).raw(bodyA).str(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one file name, so the previous case's stream must be closed before the
        // file is overwritten. CreateFiles then keeps the damaged bytes, as it does not truncate
        // an existing file.
        CEUDataFilesManager::Close();
        DailyTestRoot::Write(InfoFile(), c.bytes);
        ASSERT_EQ(0, CEUDataFilesManager::CreateFiles(kDay, true, false));
        // A key that is in none of the files makes the lookup follow the damaged chain as far as
        // it can, so it would hang here on a loop.
        InfoRecord lookup(42);
        CExtendedTransactionInfo el = lookup.Extended();
        EXPECT_EQ(DAILY_NOT_FOUND, CEUDataFilesManager::Read(el));
        InfoRecord first(8), second(9);
        CExtendedTransactionInfo e1 = first.Extended(), e2 = second.Extended();
        EXPECT_EQ(c.firstAppend, CEUDataFilesManager::Write(e1));
        EXPECT_EQ(0, CEUDataFilesManager::Write(e2));
        CEUDataFilesManager::FlushInfo();
        const std::string bytes = DailyTestRoot::Read(InfoFile());
        // Information positions name the body, so 8 is taken off to get the header. The first
        // append must land exactly at the old end of the file, even where it returns an error, and
        // its header must link to the second.
        const int32_t at1 = first.info.GetRecord().GetInfoPosition() - 8;
        const int32_t at2 = second.info.GetRecord().GetInfoPosition() - 8;
        EXPECT_EQ(static_cast<int32_t>(c.bytes.size()), at1);
        EXPECT_EQ(Bytes().u32(0).i32(at2).str(), bytes.substr(at1, 8));
        InfoRecord back(9);
        CExtendedTransactionInfo eb = back.Extended();
        // Key 9 can be found from the start of the file only if the first append could be linked
        // to the old chain, so it is looked up only where that append returned 0.
        if (c.firstAppend == 0) {
            EXPECT_EQ(0, CEUDataFilesManager::Read(eb));  // reachable through the repaired chain
        }
    }
}

TEST_F(DailyFiles, DeletingAndExaminingDays) {
    ASSERT_EQ(0, CEUDataFilesManager::CreateFiles(kDay, true, false));
    EXPECT_EQ(DAILY_DAY_OPEN, CEUDataFilesManager::DeleteFiles(kDay));
    EXPECT_FALSE(CEUDataFilesManager::GoodFiles(kDay));  // both empty
    // One byte of arbitrary content is enough: a day counts as good when both files exist and are
    // not empty, and their records are not examined.
    DailyTestRoot::Write(dir.Dat("zmrinfo20260311.dat"), "x");
    EXPECT_FALSE(CEUDataFilesManager::GoodFiles("20260311"));  // data file missing
    DailyTestRoot::Write(dir.Dat("zmrdata20260311.dat"), "y");
    EXPECT_TRUE(CEUDataFilesManager::GoodFiles("20260311"));
    EXPECT_EQ(0, CEUDataFilesManager::DeleteFiles("20260311"));
    EXPECT_FALSE(CEUDataFilesManager::GoodFiles("20260311"));
    // Both files are already gone, and deleting a day without files is reported as a failure, not
    // as success.
    EXPECT_EQ(DAILY_REMOVE_FAILED, CEUDataFilesManager::DeleteFiles("20260311"));
}

TEST_F(DailyFiles, RawDataStopsAtTheSizeLimit) {
    ASSERT_EQ(0, CEUPropertyManager::SetValue("ENGINE::COLLECTION", "TransInstanceFilesMaxSize", "100"));
    // Initialize takes the changed property over into the manager, so it has to follow SetValue,
    // here and at the end of the test.
    CEUDataFilesManager::Initialize();
    ASSERT_EQ(100, CEUDataFilesManager::GetRawMaxSize());
    ASSERT_EQ(0, CEUDataFilesManager::CreateFiles(kDay, false, true));
    UseTestEncoders();
    TestTransaction tx(5, "shop");
    CCompletedTxInfoItem item(5);
    // Raw data size plus the two-byte index: 0 + 2 up to 96 + 2 are below the
    // smallest allowed limit of 100, 104 + 2 is not.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(0, CEUDataFilesManager::WriteRawData(tx, item, false, 0, kUnknownPosition)) << i;
    EXPECT_EQ(DAILY_SIZE_LIMIT, CEUDataFilesManager::WriteRawData(tx, item, false, 0, kUnknownPosition));
    CEUDataFilesManager::FlushRawData();
    // The limit is compared with the size before the write, so the thirteenth record is still
    // accepted at 98 and takes the file to 13 * 8 = 104 bytes, past the limit. The refused record
    // adds nothing.
    EXPECT_EQ(104u, DailyTestRoot::Read(RawDataFile()).size());
    // The index is never refused for size.
    EXPECT_EQ(0, CEUDataFilesManager::WriteRawInfo(tx, item, false));
    // The property is not among the things DailyTestRoot resets, so the test puts back a large
    // limit itself for the tests that follow in the same process.
    ASSERT_EQ(0, CEUPropertyManager::SetValue("ENGINE::COLLECTION", "TransInstanceFilesMaxSize", "5000000"));
    CEUDataFilesManager::Initialize();
}
