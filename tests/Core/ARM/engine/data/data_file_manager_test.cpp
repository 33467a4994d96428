/*
 * Drives CDataFileManager against a real directory tree below root.Dat() and checks the result on
 * disk. Record files are opened under Current, in folders by UTC hour, kind and policy; an upload
 * moves such folders to Upload, under the request's id, and then tells the listeners. The cases
 * check both halves of each outcome: the returned code, and which files moved, stayed or kept
 * their old content. The manager is one object for the whole process, so its counters carry over
 * from case to case while the tree comes from the fixture. Several cases also set the process's
 * time zone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/CDataFileManager.h"
#include "tests/support/DataTreeTestSupport.h"
#include "engine/model/TArmTransUUID.h"

using datatree::ClockAt;
using datatree::TestRoot;
using datatree::UploadRecorder;
using datatree::Utc;

namespace {

// Only the first and last host bytes are set, so tag 1 reads B0, fourteen zero bytes, 01 once
// written as hex. The policy and class differ from the host on purpose: file name prefixes are
// expected to show hosts alone.
TArmTransUUID Uuid(unsigned char hostTag, long policy, long cls) {
    unsigned char host[16] = {};
    host[0] = 0xB0;
    host[15] = hostTag;
    TArmTransUUID u;
    u.set_hostid(reinterpret_cast<const char*>(host));
    u.set_policyid(policy);
    u.set_transid(cls);
    return u;
}

// Runs one path builder and folds its outcome into a single string: the path on 0, otherwise the
// code followed by whatever the buffer holds. The prefilled text exposes a builder that writes
// before it fails. The size is only what the builder is told, so it must not exceed the real 1024
// bytes.
std::string Path(long (*build)(long, char*), long size = 1024) {
    char b[1024] = "untouched";
    long rc = build(size, b);
    return rc == 0 ? std::string(b) : "rc=" + std::to_string(rc) + " " + b;
}

// gtest constructs a new fixture for each case, so each has its own root member, but GetInstance
// hands all of them the same manager.
class DataFileManagerTest : public ::testing::Test {
protected:
    TestRoot root;
    CDataFileManager* files = CDataFileManager::GetInstance();
};

}  // namespace

TEST_F(DataFileManagerTest, RecordFileOfAnHourLandsUnderItsHourKindAndPolicy) {
    // The minutes must drop out of the path: 14:05 belongs in folder 2005030214.
    const long when = Utc(2005, 3, 2, 14, 5);
    TArmTransUUID origin = Uuid(1, 7, 5), none, own = Uuid(1, 7, 5);
    // A parent assigned -1 is expected to appear in the name as 32 zeros, not as FF bytes.
    none = -1L;
    std::ofstream* out = files->open(CDataFileManager::KIND_AGGREGATE, 7, origin, none, own, when,
                                     std::ios::out | std::ios::binary);
    ASSERT_NE(out, nullptr);
    *out << "x";
    // The byte can sit in the stream's buffer until the close, so the file is read only
    // afterwards.
    EXPECT_EQ(files->close(out), 0);
    // The three host UUIDs: origin and own B0..01, the none parent zero.
    const std::string prefix = std::string("B0000000000000000000000000000001") + "00000000000000000000000000000000" +
                               "B0000000000000000000000000000001";
    // Three UUIDs of 16 bytes, two hex digits a byte: 3 * 32 = 96.
    ASSERT_EQ(prefix.size(), 96u);
    // The prefix is the start of the file's name, not a directory: no slash stands between it and
    // the kind.
    const std::string file = root.Dat() + "Current/2005030214/Aggregate/00000007/" + prefix + "Aggregate.agg";
    EXPECT_EQ(TestRoot::Read(file), "x");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask 0007 picks the three permission bits for others; owner and group bits are not
    // checked.
    EXPECT_EQ(st.st_mode & 0007, 0u) << "no access for others";
}

TEST_F(DataFileManagerTest, DirectoryNamesOfPoliciesAndRequests) {
    char b[1024];
    // Policy -1 is written as its 32-bit pattern, eight F digits, and false selects the Instance
    // branch instead of Aggregate.
    ASSERT_EQ(CDataFileManager::GetCurrTimeAggInstPolicyLogDir(sizeof b, b, Utc(2005, 3, 2, 14), false, -1), 0);
    EXPECT_EQ(std::string(b), root.Dat() + "Current/2005030214/Instance/FFFFFFFF");
    ASSERT_EQ(CDataFileManager::GetUploadRequestLogDir(sizeof b, b, 255), 0);
    EXPECT_EQ(std::string(b), root.Dat() + "Upload/000000FF");
    ASSERT_EQ(CDataFileManager::GetUploadLogDir(sizeof b, b), 0);
    EXPECT_EQ(std::string(b), root.Dat() + "Upload");
}

TEST_F(DataFileManagerTest, BufferTooSmallAnswersMinus402AndLeavesTheBufferAlone) {
    const std::string full = Path(CDataFileManager::GetCurrLogDir);
    // The size has to count the terminating zero: a path of n characters fits in n + 1 bytes and
    // is refused at n.
    EXPECT_EQ(Path(CDataFileManager::GetCurrLogDir, static_cast<long>(full.size()) + 1), full);
    EXPECT_EQ(Path(CDataFileManager::GetCurrLogDir, static_cast<long>(full.size())), "rc=-402 untouched");
    char b[200] = "untouched";
    TArmTransUUID u = Uuid(1, 7, 5);
    // The transaction prefix needs 103 bytes beyond its parent.
    EXPECT_EQ(CDataFileManager::GetCurrTimeAggInstPolRPCLogDir(static_cast<long>(root.Dat().size()) + 40, b, 0, true,
                                                               7, u, u, u),
              -402);
    EXPECT_STREQ(b, "untouched");
}

TEST_F(DataFileManagerTest, CloseOfAStreamItDidNotOpenChangesNothing) {
    std::ofstream other;
    const size_t before = files->OpenCount();
    EXPECT_EQ(files->close(&other), 0);
    EXPECT_EQ(files->OpenCount(), before);
}

TEST_F(DataFileManagerTest, ScheduledUploadMovesTheCurrentTreeAndTellsTheListeners) {
    UploadRecorder recorder;
    // With no Current folder there is nothing to move, which has its own answer and must not reach
    // the listeners.
    EXPECT_EQ(files->ProcessScheduledUpload(1111), CDataFileManager::kNothingToUpload);
    EXPECT_TRUE(recorder.uploads.empty());

    TestRoot::Mkdirs(root.Dat() + "Current/2005030214/Aggregate/00000007");
    TestRoot::Write(root.Dat() + "Current/2005030214/Aggregate/00000007/a", "data");
    EXPECT_EQ(files->ProcessScheduledUpload(1111), 0);
    EXPECT_FALSE(TestRoot::Exists(root.Dat() + "Current"));
    // The tree moves as it is, hours and policies included, into a folder named by the number
    // passed in.
    EXPECT_EQ(TestRoot::Read(root.Dat() + "Upload/FFFFFFFF/1111/2005030214/Aggregate/00000007/a"), "data");
    ASSERT_EQ(recorder.uploads.size(), 1u);
    // A scheduled upload answers no request, so its id is -1: decimal in the notification,
    // FFFFFFFF in the path. The directory told is the id's folder, not the 1111 folder inside it.
    EXPECT_EQ(recorder.uploads[0].requestID, "-1");
    EXPECT_EQ(recorder.uploads[0].dir, root.Dat() + "Upload/FFFFFFFF");
}

TEST_F(DataFileManagerTest, RefusedNotificationAnswersMinus404AndKeepsTheData) {
    UploadRecorder recorder;
    recorder.answer = false;
    TestRoot::Mkdirs(root.Dat() + "Current/2005030214");
    EXPECT_EQ(files->ProcessScheduledUpload(2222), CDataFileManager::kTellFailed);
    // The move comes before the notification and is not undone when a listener refuses, so the
    // data is found under Upload.
    EXPECT_TRUE(TestRoot::Exists(root.Dat() + "Upload/FFFFFFFF/2222/2005030214"));
}

TEST_F(DataFileManagerTest, MoveOntoANonEmptyTargetIsRefusedAndKeepsTheSource) {
    TestRoot::Mkdirs(root.Dat() + "src/x");
    // The entry y is what makes the target non-empty; the check that dst/x is absent then rules
    // out a merge of the two trees.
    TestRoot::Mkdirs(root.Dat() + "dst/y");
    EXPECT_EQ(files->UploadADirectory((root.Dat() + "src").c_str(), (root.Dat() + "dst").c_str(), true),
              CDataFileManager::kMoveFailed);
    EXPECT_TRUE(TestRoot::Exists(root.Dat() + "src/x"));
    EXPECT_FALSE(TestRoot::Exists(root.Dat() + "dst/x"));
}

TEST_F(DataFileManagerTest, DataUploadRequestMovesThePolicysHoursAndTellsTheRequest) {
    // Request folders are stamped in local time, so the zone is fixed to UTC to make the stamps
    // agree with the Utc() values.
    setenv("TZ", "UTC", 1);
    tzset();
    UploadRecorder recorder;
    ClockAt clock(Utc(2005, 3, 2, 14, 30));
    const long start = Utc(2005, 3, 2, 13, 10);
    TArmTransUUID none;
    // Both times passed are 13:10, yet the later call with the same arguments also takes hour 14,
    // the current one by the set clock.
    EXPECT_EQ(files->RequestDataUpload(255, 7, none, none, none, start, start, 0, 0),
              CDataFileManager::kNothingToUpload);
    EXPECT_TRUE(recorder.uploads.empty());

    // Data in the hour before and in the current hour; another policy's stays.
    TestRoot::Mkdirs(root.Dat() + "Current/2005030213/Aggregate/00000007");
    TestRoot::Write(root.Dat() + "Current/2005030213/Aggregate/00000007/f13", "13");
    TestRoot::Mkdirs(root.Dat() + "Current/2005030214/Aggregate/00000007");
    TestRoot::Write(root.Dat() + "Current/2005030214/Aggregate/00000007/f14", "14");
    // Policy 8 shares the hour with policy 7, so moving the hour's folder whole would wrongly take
    // it along.
    TestRoot::Mkdirs(root.Dat() + "Current/2005030214/Aggregate/00000008");
    EXPECT_EQ(files->RequestDataUpload(255, 7, none, none, none, start, start, 0, 0), 0);
    // The first hour with data goes in the folder of the window's start; the
    // later one in the folder of its own hour, so both leave the tree.
    EXPECT_EQ(TestRoot::Read(root.Dat() + "Upload/000000FF/200503021310/Aggregate/00000007/f13"), "13");
    EXPECT_EQ(TestRoot::Read(root.Dat() + "Upload/000000FF/200503021400/Aggregate/00000007/f14"), "14");
    EXPECT_FALSE(TestRoot::Exists(root.Dat() + "Current/2005030213/Aggregate/00000007"));
    EXPECT_FALSE(TestRoot::Exists(root.Dat() + "Current/2005030214/Aggregate/00000007"));
    EXPECT_TRUE(TestRoot::Exists(root.Dat() + "Current/2005030214/Aggregate/00000008"));
    // Two hours moved but one notification is due, naming the folder that holds both; the id is
    // decimal 255 there and 000000FF in the path.
    ASSERT_EQ(recorder.uploads.size(), 1u);
    EXPECT_EQ(recorder.uploads[0].requestID, "255");
    EXPECT_EQ(recorder.uploads[0].dir, root.Dat() + "Upload/000000FF");
}

// Each hour of the window leaves the tree whole, its aggregates and instances
// in one folder, whatever folders earlier uploads of the request id left.
TEST_F(DataFileManagerTest, EveryHourOfAnUploadMovesIntoAFolderNoOtherDataHolds) {
    setenv("TZ", "UTC", 1);
    tzset();
    UploadRecorder recorder;
    ClockAt clock(Utc(2005, 3, 2, 14, 30));
    const std::string up = root.Dat() + "Upload/00000009/";
    struct Case {
        const char* name;
        long start;
        std::vector<const char*> taken;  // folders an earlier upload left
        std::vector<std::pair<const char*, const char*>> moved;  // hour -> folder
    };
    // A folder already taken pushes the data on by a minute. In the second case hour 13 gets the
    // start's folder, 1400, so hour 14, whose own folder would be 1400 as well, goes to 1401. In
    // the third, 1310 and 1400 exist beforehand, giving 1311 and 1401.
    const Case cases[] = {
        {"window start before both hours", Utc(2005, 3, 2, 12, 45), {},
         {{"2005030213", "200503021245"}, {"2005030214", "200503021400"}}},
        {"window start at the later hour", Utc(2005, 3, 2, 14, 0), {},
         {{"2005030213", "200503021400"}, {"2005030214", "200503021401"}}},
        {"folders of an earlier request", Utc(2005, 3, 2, 13, 10), {"200503021310", "200503021400"},
         {{"2005030213", "200503021311"}, {"2005030214", "200503021401"}}},
    };
    for (const Case& c : cases) {
        // The cases share one root and one request id, so folders left by the previous case would
        // count as taken in the next.
        std::string cmd = "rm -rf '" + root.Dat() + "Upload' '" + root.Dat() + "Current'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        for (const char* t : c.taken) {
            TestRoot::Mkdirs(up + t + "/Aggregate/00000007");
            TestRoot::Write(up + t + "/Aggregate/00000007/old", "old");
        }
        for (const auto& m : c.moved) {
            const std::string hour = root.Dat() + "Current/" + m.first;
            TestRoot::Mkdirs(hour + "/Aggregate/00000007");
            // Each file holds the name of its own hour, so data that landed in the other hour's
            // folder is noticed.
            TestRoot::Write(hour + "/Aggregate/00000007/a", m.first);
            TestRoot::Mkdirs(hour + "/Instance/00000007");
            TestRoot::Write(hour + "/Instance/00000007/i", m.first);
        }
        TArmTransUUID none;
        EXPECT_EQ(files->RequestDataUpload(9, 7, none, none, none, c.start, c.start, 0, 1), 0) << c.name;
        for (const auto& m : c.moved) {
            EXPECT_FALSE(TestRoot::Exists(root.Dat() + "Current/" + m.first + "/Aggregate/00000007")) << c.name;
            EXPECT_FALSE(TestRoot::Exists(root.Dat() + "Current/" + m.first + "/Instance/00000007")) << c.name;
            EXPECT_EQ(TestRoot::Read(up + m.second + "/Aggregate/00000007/a"), m.first) << c.name;
            EXPECT_EQ(TestRoot::Read(up + m.second + "/Instance/00000007/i"), m.first) << c.name;
        }
        // The earlier upload's files must still be where they were, neither replaced nor moved.
        for (const char* t : c.taken) EXPECT_EQ(TestRoot::Read(up + t + "/Aggregate/00000007/old"), "old") << c.name;
    }
}

TEST_F(DataFileManagerTest, AScheduledUploadOntoATakenFolderAnswersTheFailureAndKeepsTheTree) {
    UploadRecorder recorder;
    TestRoot::Mkdirs(root.Dat() + "Current/2005030214/Aggregate/00000007");
    // The hour differs from the one in Current, so no names collide inside: the folder 3333 being
    // non-empty is enough for the refusal. Unlike a requested upload, this one tries no other
    // folder name.
    TestRoot::Mkdirs(root.Dat() + "Upload/FFFFFFFF/3333/2005030213");
    EXPECT_EQ(files->ProcessScheduledUpload(3333), CDataFileManager::kMoveFailed);
    EXPECT_TRUE(TestRoot::Exists(root.Dat() + "Current/2005030214/Aggregate/00000007"));
    EXPECT_TRUE(TestRoot::Exists(root.Dat() + "Upload/FFFFFFFF/3333/2005030213"));
    EXPECT_TRUE(recorder.uploads.empty());
}

TEST_F(DataFileManagerTest, WholeFileReplacementKeepsTheOldFileWhenTheNewCannotBeWritten) {
    TArmTransUUID u = Uuid(1, 7, 5);
    const long hour = Utc(2005, 3, 2, 14);
    ASSERT_EQ(files->replaceWhole(CDataFileManager::KIND_AGGREGATE, 7, u, u, u, hour, "old"), 0);
    char dir[1024];
    // The path built here already ends in the UUID prefix, so the file name is appended without a
    // slash.
    ASSERT_EQ(CDataFileManager::GetCurrTimeAggInstPolRPCLogDir(sizeof dir, dir, hour, true, 7, u, u, u), 0);
    const std::string file = std::string(dir) + "Aggregate.agg";
    EXPECT_EQ(TestRoot::Read(file), "old");
    // A directory where the temporary file would go: the write fails.
    ::mkdir((file + ".tmp").c_str(), 0750);
    EXPECT_EQ(files->replaceWhole(CDataFileManager::KIND_AGGREGATE, 7, u, u, u, hour, "new"),
              CDataFileManager::kRecordLost);
    EXPECT_EQ(TestRoot::Read(file), "old");
    ::rmdir((file + ".tmp").c_str());
    // With the obstacle gone the same call succeeds, so a failed replacement leaves nothing behind
    // that blocks the next.
    EXPECT_EQ(files->replaceWhole(CDataFileManager::KIND_AGGREGATE, 7, u, u, u, hour, "new"), 0);
    EXPECT_EQ(TestRoot::Read(file), "new");
}

TEST_F(DataFileManagerTest, HourDirectoriesAreUtcAndRequestStampsLocal) {
    const char* saved = getenv("TZ");
    // The text is copied because setenv may invalidate the pointer getenv returned; afterwards the
    // pointer only tells whether TZ was set at all.
    const std::string before = saved != nullptr ? saved : "";
    // POSIX zone strings count west as positive, so IST-5:30 is ahead of UTC: 20:45 becomes 02:15
    // the next day. The CET rows cover both halves of the year: 12:00 in July is 14:00, and 23:30
    // in January is 00:30 on the following day. The hour folder stays UTC throughout.
    const struct {
        const char* tz;
        long when;
        const char* hourDir;
        const char* requestStamp;
    } cases[] = {
        {"UTC0", Utc(2005, 3, 2, 14, 5), "2005030214", "200503021405"},
        {"IST-5:30", Utc(2005, 3, 2, 20, 45), "2005030220", "200503030215"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2005, 7, 1, 12, 0), "2005070112", "200507011400"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2005, 1, 10, 23, 30), "2005011023", "200501110030"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        char b[1024];
        ASSERT_EQ(CDataFileManager::GetCurrTimeLogDir(sizeof b, b, c.when), 0);
        EXPECT_EQ(std::string(b), root.Dat() + "Current/" + c.hourDir) << c.tz;
        ASSERT_EQ(CDataFileManager::GetUploadRequestTimeLogDir(sizeof b, b, 1, c.when), 0);
        EXPECT_EQ(std::string(b), root.Dat() + "Upload/00000001/" + c.requestStamp) << c.tz;
    }
    if (saved != nullptr) setenv("TZ", before.c_str(), 1);
    else unsetenv("TZ");
    // The C library keeps the zone it last read, so the restored value needs a tzset of its own.
    tzset();
}

TEST_F(DataFileManagerTest, RecordsLostBeforeAnUploadAreCountedInItsAnswerOnce) {
    setenv("TZ", "UTC", 1);
    tzset();
    UploadRecorder recorder;
    ClockAt clock(Utc(2005, 3, 2, 14, 30));
    const long start = Utc(2005, 3, 2, 14, 0);
    TArmTransUUID none;
    // The manager is the process's: what earlier cases counted is told too.
    const long before = files->RecordsLost();
    files->RecordLost();
    files->RecordLost();
    TestRoot::Mkdirs(root.Dat() + "Current/2005030214/Instance/00000007");
    TestRoot::Write(root.Dat() + "Current/2005030214/Instance/00000007/f", "i");
    long lost = 0;
    // The data moves and is told, and the answer is the loss, not success.
    EXPECT_EQ(files->RequestDataUpload(1, 7, none, none, none, start, start, 0, 1, &lost),
              CDataFileManager::kRecordLost);
    EXPECT_EQ(lost, before + 2);
    EXPECT_EQ(TestRoot::Read(root.Dat() + "Upload/00000001/200503021400/Instance/00000007/f"), "i");
    EXPECT_EQ(recorder.uploads.size(), 1u);
    // The first answer used the count up, so this one reports 0. The variable still held the old
    // number, which shows that it is written even when there is nothing to upload.
    EXPECT_EQ(files->RequestDataUpload(2, 7, none, none, none, start, start, 0, 1, &lost),
              CDataFileManager::kNothingToUpload);
    EXPECT_EQ(lost, 0);
}
