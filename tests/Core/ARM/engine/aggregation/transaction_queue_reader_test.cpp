/*
 * Tests the transaction queue reader against a scratch data tree, a hand-set clock and stub
 * policies. The usual path feeds finished transactions straight into the reader, moves the clock
 * over an hour or minute mark and calls a timer callback by hand, then decodes the record files on
 * disk and looks at what the recorder was told. An ended hour's files stay in their hour directory
 * unless the upload schedule takes that hour, which moves them below Upload, so tests that read
 * the hour directory first set a schedule that leaves it alone. Settings, policy source and reader
 * instance are process-wide, so the fixture sets them before each test. Two tests run the reader's
 * own thread and feed it through the queue.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "engine/aggregation/CAggregatedTransaction.h"
#include "engine/aggregation/CCollectionManager.h"
#include "engine/server/CCompletedTransactionQueue.h"
#include "engine/data/CDataFileManager.h"
#include "engine/settings/CEUInfo.h"
#include "engine/aggregation/CReaderPolicies.h"
#include "engine/aggregation/CTransactionQueueReader.h"
#include "tests/support/DataTreeTestSupport.h"
#include "tests/support/HoldGate.h"

using datatree::ClockAt;
using datatree::Completed;
using datatree::TestRoot;
using datatree::Tx;
using datatree::UploadRecorder;
using datatree::Utc;

namespace {

// Stands in for the metadata lookup that the aggregate class calls through a settable function, so
// that records can be built and decoded without any real metadata.
long NoMetrics(long, arm_user_data101_t&) { return 0; }

// Edge policies by ID: known ones, some in discovery mode; one threshold.
class FakePolicies : public CReaderPolicies {
public:
    // An ID missing from the map gets the default verdict, which the reader treats as an unknown
    // policy. The transaction itself is not looked at, so a test steers the result by the policy
    // ID alone.
    TEdgeVerdict EvaluateEdge(CCompletedTransaction&, long policyID) override {
        TEdgeVerdict v;
        auto it = discovery.find(policyID);
        if (it == discovery.end()) return v;
        v.found = true;
        v.discovery = it->second;
        v.violation = edgeViolation;
        return v;
    }
    // One switch drives both the found flag and the violation, so with the switch off no threshold
    // exists for the reader at all.
    TThresholdVerdict EvaluateThreshold(CCompletedTransaction&, long) override {
        TThresholdVerdict v;
        v.found = thresholdViolation;
        v.patternID = 3;
        v.violation = thresholdViolation ? 1 : 0;
        return v;
    }
    // The value tells whether the policy is in discovery mode: 7 and 9 are plain edges, 8 is a
    // discovery edge. A test that needs one more policy adds it here before feeding, since unknown
    // IDs are not aggregated.
    std::map<long, bool> discovery{{7, false}, {8, true}, {9, false}};
    unsigned char edgeViolation = 0;
    bool thresholdViolation = false;
};

// Walks the tree depth first and returns paths relative to the given directory, in whatever order
// readdir gives them, so callers must not rely on the order. A directory that does not exist
// yields an empty list, the same as an empty one.
std::vector<std::string> FilesBelow(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // Without this skip the recursion would enter the directory itself again and never end.
        if (n == "." || n == "..") continue;
        if (e->d_type == DT_DIR) {
            for (const std::string& f : FilesBelow(dir + "/" + n)) out.push_back(n + "/" + f);
        } else {
            out.push_back(n);
        }
    }
    closedir(d);
    return out;
}

// The decoded aggregate records of a directory tree; damaged ones are left out
// unless every record must read.
std::vector<CAggregatedTransaction> Aggregates(const std::string& dir, bool allGood = true) {
    std::vector<CAggregatedTransaction> out;
    for (const std::string& f : FilesBelow(dir)) {
        // The suffix "Aggregate.agg" is 13 characters long. The size test comes first because
        // size() - 13 is unsigned and would wrap for a shorter name such as "notes.txt".
        if (f.size() < 13 || f.compare(f.size() - 13, 13, "Aggregate.agg") != 0) continue;
        std::ifstream in(dir + "/" + f, std::ios::binary);
        CAggregatedTransaction a;
        const long rc = a.FromFile(in);
        // A record that does not decode fails the test here but does not stop the loop, so the
        // other records are still returned.
        if (allGood) {
            EXPECT_EQ(rc, 0) << f;
        }
        if (rc == 0) out.push_back(a);
    }
    return out;
}

// Whole milliseconds, with the rest cut off: 0 s and 498,900,000 ns give 498.
uint32_t Ms(const CzelTimestamp& t) { return t.GetSeconds() * 1000 + t.GetNanoseconds() / 1000000; }

// Holds one reader with its surroundings for each test. The reader is declared last because it is
// built on the queue: members are destroyed in reverse order, so the queue outlives it.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Local time in this process becomes UTC, so that hours of the day worked out from local
        // time agree with the Utc() values in the tests whatever the machine's zone is.
        setenv("TZ", "UTC", 1);
        tzset();
        CAggregatedTransaction::SetMetaDataLookup(NoMetrics);
        CReaderPolicies::Set(&policies);
        CEUInfo::setPersistAgg(true);
        CEUInfo::setPersistInst(true);
        // Without a stagger the upload happens inside the timer call that closes the hour, so a
        // test can check it right after that call.
        CEUInfo::setUploadStaggerInterval(0);
        CEUInfo::SetAggregatorsSize(1000000);
        CEUInfo::SetAggregatorsRemoveCount(10);
        CEUInfo::SetEdgeListCacheSize(100000);
        CEUInfo::SetEdgeListCacheRemoveCount(1000);
        // The data format is current: the reader does not upload at start.
        TestRoot::Write(root.Root() + "/wvd/vakt_ep.cfg", "[ENGINE::INTERNALS]\nDataFileFormatVersion=3\n");
        // Comes after the configuration file is written, because the constructor itself reads the
        // format version and acts on it, as the last test shows.
        reader = std::make_unique<CTransactionQueueReader>(&queue);
        CTransactionQueueReader::SetInstance(reader.get());
    }
    // The instance pointer is cleared before the reader is destroyed, and the policy pointer
    // before the fixture's member goes away, so nothing process-wide points at dead objects when
    // the next test begins.
    void TearDown() override {
        CTransactionQueueReader::SetInstance(nullptr);
        reader.reset();
        CReaderPolicies::Set(nullptr);
        CAggregatedTransaction::SetMetaDataLookup(nullptr);
        CEUInfo::setPersistAgg(true);
        CEUInfo::setPersistInst(true);
    }
    // Goes past the queue and the thread and processes the record in the calling thread, so counts
    // and files can be checked as soon as it returns.
    void Feed(const Tx& t) {
        auto tx = Completed(t);
        reader->ProcessTransaction(*tx);
    }
    // Takes the start of an hour in epoch seconds and returns the directory that the product code
    // uses for it, so the tests do not repeat the path layout.
    std::string HourDir(long hour) {
        char b[1024];
        EXPECT_EQ(CDataFileManager::GetCurrTimeLogDir(sizeof b, b, hour), 0);
        return b;
    }

    // The clock stands at 13:20, so everything fed before a test moves it belongs to the hour that
    // began at 13:00.
    const long hour = Utc(2026, 5, 4, 13);
    TestRoot root;
    ClockAt clock{Utc(2026, 5, 4, 13, 20)};
    UploadRecorder recorder;
    FakePolicies policies;
    CCompletedTransactionQueue queue{20};
    std::unique_ptr<CTransactionQueueReader> reader;
};

}  // namespace

// Seven records make three aggregates: five of the default key (three good, one failed, one
// aborted), one of host 3, and one sub-transaction kept in the list of non-edges.
TEST_F(ReaderTest, HourBoundaryWritesCountsExtremesAndSumsPerKeyAndUploadsTheHour) {
    for (uint64_t ms : {120, 80, 300}) {
        Tx t;
        t.ms = ms;
        Feed(t);
    }
    Tx failed;
    failed.status = 2;
    Feed(failed);
    Tx aborted;
    aborted.status = 1;
    Feed(aborted);
    Tx other;  // another key of the same policy
    other.host = 3;
    other.ms = 40;
    Feed(other);
    Tx sub;  // a sub-transaction of the first edge
    sub.parent = true;
    sub.ms = 10;
    Feed(sub);
    EXPECT_EQ(reader->AggregateCount(true), 2);
    EXPECT_EQ(reader->AggregateCount(false), 1);

    // Twenty seconds into the next hour is enough to close the one before: the trigger writes both
    // lists, empties them and makes 14:00 the current hour.
    clock.Set(Utc(2026, 5, 4, 14, 0, 20));
    reader->TimerTRIGGERCallBack();
    EXPECT_EQ(reader->AggregateCount(true), 0);
    EXPECT_EQ(reader->get_VCurrentAggHour(), Utc(2026, 5, 4, 14));
    // Upload every hour from 00 without stagger: the ended hour moved away.
    EXPECT_FALSE(TestRoot::Exists(HourDir(hour)));
    const std::string uploaded = root.Dat() + "Upload/FFFFFFFF/" + std::to_string(hour);
    ASSERT_EQ(recorder.uploads.size(), 1u);
    EXPECT_EQ(recorder.uploads[0].requestID, "-1");

    std::vector<CAggregatedTransaction> records = Aggregates(uploaded);
    ASSERT_EQ(records.size(), 3u);
    int seen = 0;
    for (const CAggregatedTransaction& a : records) {
        const CTransactionData& d = a.GetData();
        // A parent UUID equal to -1 marks an edge; any other value means a sub-transaction. The
        // records come in directory order, so each one is told apart by its content and not by its
        // position.
        const bool subTx = !(a.GetInfo().VParentUUID == -1L);
        if (subTx) {
            EXPECT_EQ(d.VGood, 1u);
            EXPECT_EQ(Ms(d.VMinimum), 10u);
            ++seen;
        } else if (a.GetInfo().VOwnUUID.bytes()[15] == 1) {
            // Byte 15 of the own UUID carries the host number, and 1 is the default host. The good
            // times 120, 80 and 300 sum to 500, but the record keeps a whole-millisecond average:
            // 500 / 3 gives 166, and 166 * 3 gives the 498 below.
            EXPECT_EQ(d.VGood, 3u);
            EXPECT_EQ(d.VFailed, 1u);
            EXPECT_EQ(d.VAborted, 1u);
            EXPECT_EQ(Ms(d.VMinimum), 80u);
            EXPECT_EQ(Ms(d.VMaximum), 300u);
            EXPECT_EQ(Ms(d.VTotal), 498u) << "average 166 times 3";
            ++seen;
        } else {
            EXPECT_EQ(d.VGood, 1u);
            EXPECT_EQ(Ms(d.VMaximum), 40u);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 3);
}

// Three ways to stay out of the aggregates, which differ in their side effects. Status 3 is
// announced but not counted, an unknown policy is counted but not announced, and a record without
// a correlator is neither.
TEST_F(ReaderTest, RecordsThatAreNotAggregated) {
    Tx ignored;
    ignored.status = 3;
    Feed(ignored);
    Tx unknownPolicy;
    unknownPolicy.policyID = 99;
    Feed(unknownPolicy);
    CCompletedTransaction noCorrelator;
    reader->ProcessTransaction(noCorrelator);
    EXPECT_EQ(reader->AggregateCount(true) + reader->AggregateCount(false), 0);
    EXPECT_EQ(reader->GetTransactionsNumber(), 1u) << "only the unknown policy's record is counted";
    EXPECT_EQ(recorder.completedStatuses, std::vector<int32_t>{3}) << "the ignored record is still announced";
}

// Repeats of the default key give a single announcement, and a discovery policy gives none. For
// policy 9 the four records give two announcements; the check covers the IDs and their order, not
// which of the four records caused them.
TEST_F(ReaderTest, NewEdgesAreAnnouncedOncePerCacheEntry) {
    Feed(Tx{});
    Feed(Tx{});
    EXPECT_EQ(recorder.newEdges, std::vector<int32_t>{7});
    Tx discovery;
    discovery.policyID = 8;
    Feed(discovery);
    EXPECT_EQ(reader->AggregateCount(false), 1) << "discovery edges aggregate as non-edges";
    EXPECT_EQ(recorder.newEdges.size(), 1u);
    // Policy 9: a sub-transaction first, then the edge, then both again.
    Tx sub;
    sub.policyID = 9;
    sub.parent = true;
    Tx edge;
    edge.policyID = 9;
    Feed(sub);
    Feed(edge);
    Feed(sub);
    Feed(edge);
    EXPECT_EQ(recorder.newEdges, (std::vector<int32_t>{7, 9, 9}));
}

// The same edge again in a row is not announced, and an edge the full
// cache let go is announced once more, whatever came in between.
TEST_F(ReaderTest, AnEdgeTheFullCacheLetGoIsAnnouncedAgain) {
    CEUInfo::SetEdgeListCacheSize(2);
    CEUInfo::SetEdgeListCacheRemoveCount(1);
    // A fresh reader starts with an empty edge cache under the limits just set.
    reader = std::make_unique<CTransactionQueueReader>(&queue);
    CTransactionQueueReader::SetInstance(reader.get());
    policies.discovery[11] = false;
    // With room for two: 7 is announced and its repeat is not, 9 fills the cache, 11 pushes out 7,
    // so the next 7 is announced again and the last one is not. That leaves 7, 9, 11, 7.
    for (int32_t policy : {7, 7, 9, 11, 7, 7}) {
        Tx t;
        t.policyID = policy;
        Feed(t);
    }
    EXPECT_EQ(recorder.newEdges, (std::vector<int32_t>{7, 9, 11, 7}));
}

TEST_F(ReaderTest, FullListWritesTheLeastRecentlyUsedAsPartialAndRemovesIt) {
    CEUInfo::SetAggregatorsSize(2);
    CEUInfo::SetAggregatorsRemoveCount(1);
    // The second use of host 1 makes host 2 the oldest, so when host 3 finds the list full it is
    // host 2 that goes.
    for (unsigned char h : {1, 2, 1, 3}) {
        Tx t;
        t.host = h;
        Feed(t);
    }
    EXPECT_EQ(reader->AggregateCount(true), 2);
    // The evicted one written, and a checkpoint of the two kept (the next
    // start loads them all, and the journal gives none of them again).
    std::vector<CAggregatedTransaction> written = Aggregates(HourDir(hour));
    ASSERT_EQ(written.size(), 3u);
    // The partial flag is the byte after the timespan: find it from the end.
    for (const std::string& f : FilesBelow(HourDir(hour))) {
        if (f.find("Aggregate.agg") == std::string::npos) continue;
        const std::string bytes = TestRoot::Read(HourDir(hour) + "/" + f);
        // The flag is read 6 * 13 + 5 = 83 bytes from the end. A shorter file must stop the test
        // here, since the unsigned index in the next line would wrap.
        ASSERT_GT(bytes.size(), 6u * 13 + 5);
        EXPECT_EQ(bytes[bytes.size() - 6 * 13 - 5], 1) << "partial record";
    }

    // The key comes back and the full record at the boundary replaces the partial one.
    Tx again;
    again.host = 2;
    Feed(again);
    CEUInfo::setUploadStaggerInterval(0);
    // With the first upload at 23, the hour 13 is no upload hour and its directory stays in place,
    // where the checks below can read it. Without this the default schedule would move it away
    // when the hour closes.
    reader->setVUploadStartTime(23);
    clock.Set(Utc(2026, 5, 4, 14, 0, 5));
    reader->TimerTRIGGERCallBack();
    for (const CAggregatedTransaction& a : Aggregates(HourDir(hour))) {
        if (a.GetInfo().VOwnUUID.bytes()[15] == 2) {
            // The expected count is that of the returned record alone: host 2 was written with 1
            // when it was pushed out, and the new record also shows 1, not 2.
            EXPECT_EQ(a.GetData().VGood, 1u) << "host 2 was used least recently";
        }
    }
    // Still three, because a key has one file in the hour's directory and writing it again
    // replaces the old content.
    EXPECT_EQ(Aggregates(HourDir(hour)).size(), 3u);
}

// The two switches are independent: one decides about instance files, which are written as a
// traced record is processed, the other about aggregate files, which are written when the hour
// closes.
TEST_F(ReaderTest, PersistenceSwitches) {
    CEUInfo::setPersistInst(false);
    Tx traced;
    traced.flags = 0x80;
    Feed(traced);
    EXPECT_FALSE(TestRoot::Exists(HourDir(hour) + "/Instance")) << "NOINSTPERSIST";
    CEUInfo::setPersistInst(true);
    Feed(traced);
    // One file for two traced records: the one fed while the switch was off is not made up for
    // later.
    EXPECT_EQ(FilesBelow(HourDir(hour) + "/Instance").size(), 1u);

    CEUInfo::setPersistAgg(false);
    reader->setVUploadStartTime(23);
    clock.Set(Utc(2026, 5, 4, 14, 0, 5));
    reader->TimerTRIGGERCallBack();
    EXPECT_FALSE(TestRoot::Exists(HourDir(hour) + "/Aggregate")) << "NOAGGPERSIST";
}

TEST_F(ReaderTest, ReloadTakesBackTheSavedAggregatesOfTheHourAndDropsDamagedOnes) {
    Feed(Tx{});
    Tx sub;
    sub.parent = true;
    Feed(sub);
    // The first argument picks the list (true for edges, false for the others), the second the
    // policy, and the last says whether the written aggregates leave the list. Here they stay.
    ASSERT_EQ(reader->FlushAggregates(true, 7, false), 0);
    ASSERT_EQ(reader->FlushAggregates(false, 7, false), 0);
    std::vector<std::string> files = FilesBelow(HourDir(hour) + "/Aggregate");
    ASSERT_EQ(files.size(), 2u);
    // A damaged record, a file of another name and a version 2 file beside them.
    const std::string policyDir = HourDir(hour) + "/Aggregate/00000007/";
    // The length is passed explicitly because the content starts with a NUL byte, and a plain C
    // string would end up empty. Both damaged files keep the suffix of real records, so the loader
    // has to open them to find out.
    TestRoot::Write(policyDir + std::string(96, 'A') + "Aggregate.agg", std::string("\0\3\x18", 3));
    TestRoot::Write(policyDir + std::string(96, 'B') + "Aggregate.agg", std::string("\0\2", 2));
    TestRoot::Write(policyDir + "notes.txt", "x");

    // The new reader begins with empty lists, so whatever it counts after loading can only come
    // from disk. The instance pointer is cleared first because the assignment destroys the old
    // reader.
    CTransactionQueueReader::SetInstance(nullptr);
    reader = std::make_unique<CTransactionQueueReader>(&queue);
    CTransactionQueueReader::SetInstance(reader.get());
    // Files that cannot be read do not make the load fail: it still returns 0, with one edge and
    // one sub-transaction taken back.
    EXPECT_EQ(reader->loadExistingAggregates(), 0);
    EXPECT_EQ(reader->AggregateCount(true), 1);
    EXPECT_EQ(reader->AggregateCount(false), 1);

    // Aggregation goes on from the reloaded counts.
    Feed(Tx{});
    reader->setVUploadStartTime(23);
    clock.Set(Utc(2026, 5, 4, 14, 0, 5));
    reader->TimerTRIGGERCallBack();
    // Passing false lets files that do not decode be skipped, since this test put some there
    // itself.
    for (const CAggregatedTransaction& a : Aggregates(HourDir(hour) + "/Aggregate/00000007/", false)) {
        if (a.GetInfo().VParentUUID == -1L) {
            // One count reloaded from disk plus one fed afterwards.
            EXPECT_EQ(a.GetData().VGood, 2u);
        }
    }
}

// An hour is uploaded when it is not before the start hour and lies a whole number of intervals
// after it. With start 5 and interval 6 these are 5, 11, 17 and 23; hour 22 is 17 hours after the
// start, which 6 does not divide.
TEST_F(ReaderTest, UploadHoursFollowTheStartHourAndInterval) {
    ASSERT_TRUE(reader->setVUploadStartTime(5));
    ASSERT_TRUE(reader->setVUploadInterval(6));
    const struct {
        int hourOfDay;
        bool uploaded;
    } cases[] = {{0, false}, {4, false}, {5, true}, {6, false}, {11, true}, {17, true}, {22, false}, {23, true}};
    for (const auto& c : cases) {
        const long ended = Utc(2026, 5, 4, c.hourOfDay);
        // The ended hour needs a directory on disk, as nothing was fed that would have created
        // one.
        TestRoot::Mkdirs(HourDir(ended));
        recorder.uploads.clear();
        reader->writeAggregateRecords(ended, false, true);
        EXPECT_EQ(!recorder.uploads.empty(), c.uploaded) << "hour " << c.hourOfDay;
        // Clears both trees so that a directory left by an hour that was not uploaded, such as 0
        // or 4, cannot reach the next case.
        std::string cmd = "rm -rf '" + root.Dat() + "Current' '" + root.Dat() + "Upload'";
        (void)!std::system(cmd.c_str());
    }
}

TEST_F(ReaderTest, StaggeredUploadIsSentAtTheAgentsMinute) {
    CEUInfo::setUploadStaggerInterval(10);
    // Fixes the agent's minute at 7, within the stagger of 10, so the test knows when the upload
    // is due: queued at 14:00, still waiting at 14:05, sent at 14:07.
    reader->setRandInterval(7);
    Feed(Tx{});
    clock.Set(Utc(2026, 5, 4, 14, 0, 3));
    reader->TimerTRIGGERCallBack();
    EXPECT_TRUE(recorder.uploads.empty()) << "queued";
    clock.Set(Utc(2026, 5, 4, 14, 5, 3));
    reader->TimerTRIGGERCallBack();
    EXPECT_TRUE(recorder.uploads.empty());
    clock.Set(Utc(2026, 5, 4, 14, 7, 3));
    reader->TimerTRIGGERCallBack();
    ASSERT_EQ(recorder.uploads.size(), 1u);
    // The directory bears the hour the data belongs to, 13:00, and not the time of sending.
    EXPECT_EQ(Aggregates(root.Dat() + "Upload/FFFFFFFF/" + std::to_string(hour)).size(), 1u);
    clock.Set(Utc(2026, 5, 4, 14, 8, 3));
    reader->TimerTRIGGERCallBack();
    EXPECT_EQ(recorder.uploads.size(), 1u) << "sent once";
}

// Minutes that are multiples of the interval are realtime minutes: with 15, minute 30 sends and
// minute 25 does not. A value above 59 is cut to 59.
TEST_F(ReaderTest, RealtimeSendMovesThePolicysDataAtItsMinutes) {
    reader->setRealtimeSendInterval(120);
    EXPECT_EQ(reader->getRealtimeSendInterval(), 59u);
    reader->setRealtimeSendInterval(15);
    Tx t;
    t.realtime = true;
    Feed(t);
    Feed(t);
    clock.Set(Utc(2026, 5, 4, 13, 25, 1));
    reader->TimerTRIGGERCallBack();
    EXPECT_TRUE(recorder.uploads.empty()) << "minute 25 is no realtime minute";
    clock.Set(Utc(2026, 5, 4, 13, 30, 1));
    reader->TimerTRIGGERCallBack();
    ASSERT_EQ(recorder.uploads.size(), 1u);
    EXPECT_EQ(recorder.uploads[0].requestID, "-1");
    std::vector<CAggregatedTransaction> sent =
        Aggregates(root.Dat() + "Upload/FFFFFFFF/202605041330/Aggregate/00000007");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetData().VGood, 2u) << "the running hour's aggregate, forced to disk";
    EXPECT_EQ(reader->AggregateCount(true), 1) << "a forced write keeps the aggregate";
    // A second call within the same minute finds no policy left to send, so the data is not moved
    // twice.
    reader->TimerTRIGGERCallBack();
    EXPECT_EQ(recorder.uploads.size(), 1u) << "the policy list was taken";
}

TEST_F(ReaderTest, MidnightOnClosesTheHourAndASecondCallInTheMinuteDoesNothing) {
    clock.Set(Utc(2026, 5, 4, 23, 59, 10));
    // The reader took 13:00 as its hour when the fixture built it. This makes it take the hour
    // from the moved clock, 23:00.
    reader->set_VCurrentAggHour();
    Feed(Tx{});
    // Start 5 and interval 24 leave hour 5 as the only upload hour, so the files of hour 23 stay
    // where the check looks for them.
    reader->setVUploadInterval(24);
    reader->setVUploadStartTime(5);
    clock.Set(Utc(2026, 5, 5, 0, 0, 1));
    reader->TimerONCallBack();
    EXPECT_EQ(reader->get_VCurrentAggHour(), Utc(2026, 5, 5, 0));
    EXPECT_EQ(Aggregates(HourDir(Utc(2026, 5, 4, 23))).size(), 1u);
    // The hour has already been closed by the other callback, so this call must not close it again
    // or move the hour on.
    reader->TimerTRIGGERCallBack();
    EXPECT_EQ(reader->get_VCurrentAggHour(), Utc(2026, 5, 5, 0));
}

// No timer call comes at 14:00 here. The hour is closed by the first call that finds the clock
// past it, so a missed minute loses no data.
TEST_F(ReaderTest, LateTriggerStillClosesTheHour) {
    Feed(Tx{});
    reader->setVUploadStartTime(23);
    clock.Set(Utc(2026, 5, 4, 14, 3, 0));
    reader->TimerTRIGGERCallBack();
    EXPECT_EQ(Aggregates(HourDir(hour)).size(), 1u);
    EXPECT_EQ(reader->get_VCurrentAggHour(), Utc(2026, 5, 4, 14));
}

// A refused value leaves the setting as it was: the interval stays at 1 after 3 is refused, and
// the start hour stays at 0 after 24, one past the last hour of a day.
TEST_F(ReaderTest, ScheduleSettersRefuseInvalidValues) {
    EXPECT_FALSE(reader->setVUploadInterval(3));
    EXPECT_EQ(reader->getVUploadInterval(), 1);
    EXPECT_TRUE(reader->setVUploadInterval(24));
    EXPECT_FALSE(reader->setVUploadStartTime(24));
    EXPECT_EQ(reader->getVUploadStartTime(), 0);
}

TEST_F(ReaderTest, FlushWithRemovalTakesOnlyThePolicysItems) {
    // An empty list is no error.
    EXPECT_EQ(reader->FlushAggregates(true, 7, true), 0) << "nothing to flush";
    Feed(Tx{});
    Tx other;
    other.policyID = 9;
    Feed(other);
    EXPECT_EQ(reader->FlushAggregates(true, 7, true), 0);
    EXPECT_EQ(reader->AggregateCount(true), 1);
    EXPECT_EQ(Aggregates(HourDir(hour) + "/Aggregate/00000007").size(), 1u);

    // The policy back (an update): its aggregate goes on from what it had,
    // and the hour's record holds both.
    Feed(Tx{});
    EXPECT_EQ(reader->AggregateCount(true), 2);
    CEUInfo::setUploadStaggerInterval(0);
    reader->setVUploadStartTime(23);
    clock.Set(Utc(2026, 5, 4, 14, 0, 5));
    reader->TimerTRIGGERCallBack();
    const std::vector<CAggregatedTransaction> hourly = Aggregates(HourDir(hour) + "/Aggregate/00000007");
    ASSERT_EQ(hourly.size(), 1u);
    EXPECT_EQ(hourly[0].GetData().VGood, 2u);
}

// Records of one key in a row go on in its aggregate without a lookup, but
// only while it is still in the list they go to: not after a policy change
// set it aside, nor after the hour ended.
TEST_F(ReaderTest, ARunOfOneKeyFollowsItsAggregateWhereverItWent) {
    CEUInfo::setUploadStaggerInterval(0);
    reader->setVUploadStartTime(23);
    const std::string policy7 = "/Aggregate/00000007";
    Feed(Tx{});
    Feed(Tx{});
    ASSERT_EQ(reader->FlushAggregates(true, 7, true), 0);
    EXPECT_EQ(reader->AggregateCount(true), 0);
    Feed(Tx{});
    EXPECT_EQ(reader->AggregateCount(true), 1) << "taken back from where the change set it";

    clock.Set(Utc(2026, 5, 4, 14, 0, 5));
    reader->TimerTRIGGERCallBack();
    EXPECT_EQ(reader->AggregateCount(true), 0);
    Feed(Tx{});
    EXPECT_EQ(reader->AggregateCount(true), 1) << "the new hour's";
    clock.Set(Utc(2026, 5, 4, 15, 0, 5));
    reader->TimerTRIGGERCallBack();
    // Hour 13 holds two records from before the policy change and one from after it, and hour 14
    // the single later one. An aggregate still used after it left the list would show up here as a
    // wrong count.
    for (const auto& h : {std::make_pair(hour, 3u), std::make_pair(hour + 3600, 1u)}) {
        const std::vector<CAggregatedTransaction> records = Aggregates(HourDir(h.first) + policy7);
        ASSERT_EQ(records.size(), 1u) << h.first;
        EXPECT_EQ(records[0].GetData().VGood, h.second) << h.first;
    }
}

// A run of one key is one use: the least recently used key is the one whose
// last record is the oldest.
TEST_F(ReaderTest, AFullListLetsGoTheKeyWhoseLastRecordIsTheOldest) {
    CEUInfo::SetAggregatorsSize(2);
    CEUInfo::SetAggregatorsRemoveCount(1);
    // When host 3 arrives the last record of host 2 is the fourth and that of host 1 the sixth, so
    // host 2 goes although host 1 came into the list first.
    for (unsigned char h : {1, 1, 2, 2, 1, 1, 3}) {
        Tx t;
        t.host = h;
        Feed(t);
    }
    EXPECT_EQ(reader->AggregateCount(true), 2);
    std::map<int, uint32_t> written;
    for (const CAggregatedTransaction& a : Aggregates(HourDir(hour)))
        written[a.GetInfo().VOwnUUID.bytes()[15]] = a.GetData().VGood;
    EXPECT_EQ(written, (std::map<int, uint32_t>{{1, 4}, {2, 2}, {3, 1}})) << "2 evicted, then 1 and 3 checkpointed";
    Tx two;
    two.host = 2;
    Feed(two);
    written.clear();
    for (const CAggregatedTransaction& a : Aggregates(HourDir(hour)))
        written[a.GetInfo().VOwnUUID.bytes()[15]] = a.GetData().VGood;
    EXPECT_EQ(written[1], 4u) << "1 was evicted, not 3";
}

TEST_F(ReaderTest, ThreadTakesQueuedRecordsUntilShutdown) {
    ASSERT_EQ(reader->Start(), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(queue.AddCompletedTransaction(*Completed(Tx{})), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The counter is polled because the reader's thread takes the records in its own time; the
    // deadline turns a stuck thread into a failed check instead of a hang.
    while (reader->GetTransactionsNumber() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(reader->GetTransactionsNumber(), 5u);
    EXPECT_EQ(reader->Shutdown(), 0);
    // Shutdown asks the thread to stop and Join waits for its end. After that the lists can be
    // read here without racing the thread.
    reader->Join();
    EXPECT_EQ(reader->AggregateCount(true), 1);
    // Records that arrive after the stop stay on the queue.
    ASSERT_EQ(queue.AddCompletedTransaction(*Completed(Tx{})), 0);
    EXPECT_FALSE(queue.IsEmpty());
}

// A notifier whose completion announcement waits until the test lets it go.
class SlowNotifier : public UploadRecorder {
public:
    // Runs in the reader's thread, so while the gate is closed the reader is stuck in the middle
    // of a record.
    bool notifyTransactionCompleted(CCompletedTransaction*) override {
        gate.Pass();
        return true;
    }
    HoldGate gate;
};

// The managers the reader uses are deleted right after the collection
// manager's shutdown: it returns only once the reader's thread has ended,
// also while the reader is busy announcing a record.
TEST_F(ReaderTest, ManagerShutdownReturnsOnlyAfterTheReaderEnded) {
    // Declared before the manager, so it is destroyed after it.
    SlowNotifier slow;
    CCollectionManager manager;
    manager.SetReader(reader.get());
    ASSERT_EQ(manager.Initialize(), 0);
    ASSERT_EQ(queue.AddCompletedTransaction(*Completed(Tx{})), 0);
    // The shutdown may begin only once the reader is inside the notifier. An idle reader could end
    // at once, and the test would show nothing.
    ASSERT_TRUE(slow.gate.WaitEntered());

    std::atomic<bool> returned{false};
    std::atomic<int> stateOnReturn{-1};
    std::thread stopper([&] {
        manager.Shutdown();
        // The state is read right after Shutdown returns and stored before the flag is set. Read
        // later by the main thread, it could say ended even if Shutdown had returned too early.
        stateOnReturn = reader->GetState();
        returned = true;
    });
    // The wake record the shutdown posts stays queued: the reader is busy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queue.IsEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // EXPECT and not ASSERT from here to the join: leaving the test with the stopper thread still
    // joinable would end the whole process.
    EXPECT_FALSE(queue.IsEmpty());
    EXPECT_FALSE(returned.load()) << "returned while the reader was still in its notifier";
    // Must come before the join, since the stopper waits for the reader and the reader waits for
    // the gate.
    slow.gate.Release();
    stopper.join();
    EXPECT_EQ(stateOnReturn.load(), THREAD_ENDED);
    // The wake record that the shutdown posted is not counted as a transaction.
    EXPECT_EQ(reader->GetTransactionsNumber(), 1u);
}

TEST_F(ReaderTest, OldDataFormatUploadsTheCurrentTreeAtStart) {
    TestRoot::Mkdirs(HourDir(hour) + "/Aggregate");
    TestRoot::Write(root.Root() + "/wvd/vakt_ep.cfg", "[ENGINE::INTERNALS]\nDataFileFormatVersion=0\n");
    // Construction alone does the work: it finds version 0, moves the current tree below Upload
    // and writes version 3 back to the configuration, so a later start leaves the data alone.
    CTransactionQueueReader fresh(&queue);
    EXPECT_FALSE(TestRoot::Exists(root.Dat() + "Current"));
    EXPECT_TRUE(TestRoot::Exists(root.Dat() + "Upload/FFFFFFFF/0"));
    EXPECT_NE(TestRoot::Read(root.Root() + "/wvd/vakt_ep.cfg").find("DataFileFormatVersion=3"), std::string::npos);
}
