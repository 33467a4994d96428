// File handler: roll-over, backup names, directories, permissions and
// the handling of a removed active file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plxlog/src/util/CxFile.h"
#include "tests/plxlog/src/core/PlxTestEnv.h"

namespace {

// A toolkit whose internal messages go to errors.log, and one file
// handler "fh" behind logger "lg" whose records are just the text.
class FileHandlerTest : public testing::Test {
protected:
    // Writes the properties, opens the toolkit on them and looks up both objects, in that order,
    // since the names resolve only through the opened configuration. The "fh" section gives no
    // fileName, so a test must set one, usually through Configure, before it logs. Both lookups
    // return references that TearDown gives back.
    void SetUp() override {
        std::string props = "plxlog.errorLogger.listenerNames = errors\n"
                            "errors.className = plx_filehandler\n"
                            "errors.fileName = " + VDir.File("errors.log") + "\n"
                            "lg.className=plx_basiclogger\n"
                            "lg.listenerNames=fh\n"
                            "fh.className=plx_filehandler\n"
                            "fh.formatterName=bare\n"
                            "bare.className=plx_basicformatter\n"
                            "bare.dateTimeFormat=X\n";
        VToolkit = std::make_unique<PlxToolkitSession>(VDir.Write("fh.properties", props));
        ASSERT_TRUE(VToolkit->Opened());
        VLogger = PLxGetObject("lg", nullptr);
        VHandler = PLxGetObject("fh", "plx_filehandler");
        ASSERT_NE(VLogger, nullptr);
        ASSERT_NE(VHandler, nullptr);
    }
    // Returns the two references before the session ends, because they belong to the toolkit that
    // the reset closes. The temp directory outlives this step, so files the handlers still hold
    // are closed while their directory exists.
    void TearDown() override {
        PLxReleaseObject(VHandler);
        PLxReleaseObject(VLogger);
        VToolkit.reset();
    }

    // The name is set last, so the new file is opened under the new limits. Until that line the
    // handler still points at the previous file.
    void Configure(const std::string& fileName, int maxFiles, int maxBytes) {
        PLxSetObjPropInt(VHandler, "maxFiles", maxFiles);
        PLxSetObjPropInt(VHandler, "maxFileBytes", maxBytes);
        PLxSetObjProp(VHandler, "fileName", fileName.c_str());
    }

    // Each record is "X " + text + "\n".
    void Log(const std::string& text) { PLxLogText(VLogger, text.c_str(), 0); }

    PlxTempDir VDir;
    std::unique_ptr<PlxToolkitSession> VToolkit;
    PLxObject* VLogger = nullptr;
    PLxObject* VHandler = nullptr;
};

// One naming scheme and what it must leave behind after five records. Each case uses a directory
// of its own, so backups of one case cannot be mistaken for those of another. Files not listed in
// expected are not looked at by the loop.
struct RolloverCase {
    const char* name;     // relative to the temp dir
    int maxFiles;
    std::vector<std::pair<const char*, const char*>> expected;  // file -> content
};

TEST_F(FileHandlerTest, RollsOverAtTheSizeLimitWithNumberedBackups) {
    // Records of 5 bytes against a limit of 10: every second record rolls.
    const RolloverCase cases[] = {
        {"plain/trace.log", 3,
         {{"plain/trace.log", "X r5\n"},
          {"plain/trace1.log", "X r3\nX r4\n"},
          {"plain/trace2.log", "X r1\nX r2\n"}}},
        // The active file keeps its number and is rolled like any other.
        {"num/trace5.log", 3,
         {{"num/trace5.log", "X r5\n"},
          {"num/trace1.log", "X r3\nX r4\n"},
          {"num/trace2.log", "X r1\nX r2\n"}}},
        // Backup numbers skip the active file's own number.
        {"skip/trace2.log", 4,
         {{"skip/trace2.log", "X r5\n"},
          {"skip/trace1.log", "X r3\nX r4\n"},
          {"skip/trace3.log", "X r1\nX r2\n"}}},
        // Dots in directories stay in the directory.
        {"my.app/v1.2/trace", 3,
         {{"my.app/v1.2/trace", "X r5\n"},
          {"my.app/v1.2/trace1", "X r3\nX r4\n"},
          {"my.app/v1.2/trace2", "X r1\nX r2\n"}}},
        {"one/trace.log", 1, {{"one/trace.log", "X r1\nX r2\nX r3\nX r4\nX r5\n"}}},
    };
    for (const RolloverCase& c : cases) {
        // maxFiles counts the active file too: 3 means the active file and two backups. With a
        // limit of 10, r1 and r2 fill the file, r3 moves them to backup 1, and r5 moves them on to
        // backup 2 while r3 and r4 take backup 1. With maxFiles 1 there is no backup slot, so the
        // file just grows to 25 bytes.
        Configure(VDir.File(c.name), c.maxFiles, 10);
        for (int i = 1; i <= 5; ++i) Log("r" + std::to_string(i));
        PLxSetObjProp(VHandler, "fileName", VDir.File("idle.log").c_str());  // closes
        for (const auto& file : c.expected)
            EXPECT_EQ(PlxReadFile(VDir.File(file.first)), file.second) << c.name << " " << file.first;
    }
    // Three files allow backups 1 and 2, so number 3 must not appear.
    EXPECT_FALSE(PlxFileExists(VDir.File("plain/trace3.log")));
    EXPECT_FALSE(PlxFileExists(VDir.File("my.app/v1.2/trace3")));
    // Would exist if the 2 in the directory name v1.2 had been counted up as a backup number.
    EXPECT_FALSE(PlxFileExists(VDir.File("my.app/v1.3")));
    // An empty error log shows that none of the roll-overs above made the toolkit report a
    // problem.
    EXPECT_EQ(PlxReadFile(VDir.File("errors.log")), "");
}

// The active file trace7.log has the stem "trace" and the number 7. The file trace.log shares that
// stem without a number, and trace7.log.bak has text after the extension, so neither is a backup
// and both must keep their contents.
TEST_F(FileHandlerTest, RolloverLeavesUnrelatedFilesAlone) {
    VDir.Write("trace.log", "unrelated\n");
    VDir.Write("trace7.log.bak", "keep\n");
    Configure(VDir.File("trace7.log"), 3, 10);
    // The records r3 and r5 each find 10 bytes in the file and roll it. The last one, r6, finds 5
    // bytes and still fits, so the active file ends with two records.
    for (int i = 1; i <= 6; ++i) Log("r" + std::to_string(i));
    PLxSetObjProp(VHandler, "fileName", VDir.File("idle.log").c_str());
    EXPECT_EQ(PlxReadFile(VDir.File("trace.log")), "unrelated\n");
    EXPECT_EQ(PlxReadFile(VDir.File("trace7.log.bak")), "keep\n");
    EXPECT_EQ(PlxReadFile(VDir.File("trace7.log")), "X r5\nX r6\n");
    EXPECT_EQ(PlxReadFile(VDir.File("trace1.log")), "X r3\nX r4\n");
    EXPECT_EQ(PlxReadFile(VDir.File("trace2.log")), "X r1\nX r2\n");
}

// With many slots, a rollover moves only the backups that are there: the
// same names and contents as shifting every slot, one name change each.
TEST_F(FileHandlerTest, RolloverShiftsOnlyTheBackupsThatExist) {
    // The starting backups, where each must be after one roll-over, and how many name changes that
    // may cost. A number in gone was vacated or dropped and had no lower neighbour to refill it:
    // in the first case 5 moves to 6, and there is no 4 to take its place.
    struct Case {
        const char* dir;
        const char* active;
        std::vector<int> before;                 // backup numbers, each holding "old<n>"
        std::vector<std::pair<int, int>> after;  // backup number -> old number (0: the active records)
        std::vector<int> gone;
        uint64_t changes;
    } cases[] = {
        {"plain", "trace.log", {1, 2, 5, 1998, 1999}, {{1, 0}, {2, 1}, {3, 2}, {6, 5}, {1999, 1998}}, {5, 1998},
         6},
        // The active file's own number is no backup slot.
        {"num", "trace7.log", {6, 8, 2000}, {{1, 0}, {8, 6}, {9, 8}}, {6, 2000}, 4},
    };
    for (const Case& c : cases) {
        std::string dir = VDir.File(c.dir);
        // The directory is made here, not by the handler, because the old backups have to be in it
        // before the handler is pointed at it.
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        auto backup = [&](int n) { return dir + "/trace" + std::to_string(n) + ".log"; };
        // The stream is a temporary, so it is flushed and closed at the end of the statement and
        // the handler finds complete files.
        for (int n : c.before) std::ofstream(backup(n)) << "old" << n;
        // Near misses of the backup pattern: a leading zero, text after the extension, a letter in
        // place of the number, and no extension. A roll-over must neither move nor count them.
        for (const char* other : {"trace01.log", "trace3.log.bak", "tracex.log", "trace"})
            std::ofstream(dir + "/" + other) << other;
        Configure(dir + "/" + c.active, 2000, 10);
        Log("r1");
        Log("r2");
        // Taken once the two records have filled the file to 10 bytes, so the difference covers
        // just the roll-over that r3 causes. In the first case that is 6: backup 1999 is dropped,
        // then 1998, 5, 2 and 1 move up by one and the active file becomes backup 1. In the second
        // it is 4: 2000 is dropped, 8 becomes 9, 6 skips 7 and becomes 8, and the active file
        // becomes 1.
        uint64_t before = CxFileNameChangeCount();
        Log("r3");  // rolls over
        EXPECT_EQ(CxFileNameChangeCount() - before, c.changes) << c.dir;
        PLxSetObjProp(VHandler, "fileName", VDir.File("idle.log").c_str());
        EXPECT_EQ(PlxReadFile(dir + "/" + c.active), "X r3\n") << c.dir;
        for (const auto& moved : c.after) {
            std::string want = moved.second ? "old" + std::to_string(moved.second) : "X r1\nX r2\n";
            EXPECT_EQ(PlxReadFile(backup(moved.first)), want) << c.dir << " " << moved.first;
        }
        for (int n : c.gone) EXPECT_FALSE(PlxFileExists(backup(n))) << c.dir << " " << n;
        for (const char* other : {"trace01.log", "trace3.log.bak", "tracex.log", "trace"})
            EXPECT_EQ(PlxReadFile(dir + "/" + other), other) << c.dir;
    }
    EXPECT_EQ(PlxReadFile(VDir.File("errors.log")), "");
}

TEST_F(FileHandlerTest, SizeLimitEdgeValues) {
    // 0 rolls before every record (and once more after reopening), a
    // negative limit never rolls.
    Configure(VDir.File("zero.log"), 3, 0);
    Log("a");
    // The empty zero1.log comes from the double roll. The file holding "a" first becomes backup 1;
    // the reopened empty file is then rolled as well, which pushes "a" to backup 2 and leaves the
    // empty file as backup 1 before "b" is written.
    Log("b");
    Configure(VDir.File("neg.log"), 3, -1);
    for (int i = 0; i < 4; ++i) Log("n");
    PLxSetObjProp(VHandler, "fileName", VDir.File("idle.log").c_str());
    EXPECT_EQ(PlxReadFile(VDir.File("zero.log")), "X b\n");
    EXPECT_EQ(PlxReadFile(VDir.File("zero1.log")), "");
    EXPECT_EQ(PlxReadFile(VDir.File("zero2.log")), "X a\n");
    EXPECT_EQ(PlxReadFile(VDir.File("neg.log")), "X n\nX n\nX n\nX n\n");
    EXPECT_FALSE(PlxFileExists(VDir.File("neg1.log")));

    // A non-number falls back to 1024 bytes.
    PLxSetObjProp(VHandler, "maxFileSize", "lots");
    PLxSetObjProp(VHandler, "fileName", VDir.File("fallback.log").c_str());
    // With the prefix and newline this record takes 1103 bytes, more than the 1024 of the
    // fallback, so "next" rolls it away. Had the limit of -1 from above stayed in force, both
    // records would be in fallback.log.
    std::string big(1100, 'x');
    Log(big);
    Log("next");
    PLxSetObjProp(VHandler, "fileName", VDir.File("idle.log").c_str());
    EXPECT_EQ(PlxReadFile(VDir.File("fallback.log")), "X next\n");
}

// The limit of 100000 keeps roll-over out of the test, and the handler has to create sub/dir
// itself.
TEST_F(FileHandlerTest, RemovedActiveFileIsCreatedAgain) {
    Configure(VDir.File("sub/dir/active.log"), 3, 100000);
    Log("one");
    ASSERT_EQ(PlxReadFile(VDir.File("sub/dir/active.log")), "X one\n");
    // Unlinking removes just the name. A descriptor that was still open would go on accepting
    // writes into a file nobody can reach, so the handler has to notice the missing name before it
    // writes "two".
    ASSERT_EQ(unlink(VDir.File("sub/dir/active.log").c_str()), 0);
    Log("two");
    EXPECT_EQ(PlxReadFile(VDir.File("sub/dir/active.log")), "X two\n");
}

// Both permissions are set before the name, so they already hold when the first record makes the
// directory "made" and later perm.log.
TEST_F(FileHandlerTest, FilePermissionAndBadMask) {
    PLxSetObjProp(VHandler, "filePermission", "0640");
    PLxSetObjProp(VHandler, "dirPermission", "0750");
    Configure(VDir.File("made/perm.log"), 3, 100000);
    Log("p");
    struct stat st {};
    ASSERT_EQ(stat(VDir.File("made").c_str(), &st), 0);
    // The mask strips the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    Configure(VDir.File("perm.log"), 3, 100000);
    Log("p");
    ASSERT_EQ(stat(VDir.File("perm.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Not an octal mask: it is reported with PLXMP0074W, and the file keeps 0640 even though
    // another record is written afterwards.
    PLxSetObjProp(VHandler, "filePermission", "rwx");
    Log("q");
    ASSERT_EQ(stat(VDir.File("perm.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::string errors = PlxReadFile(VDir.File("errors.log"));
    EXPECT_NE(errors.find("PLXMP0074W The value rwx"), std::string::npos) << errors;
}

// Looks at the names the handler derives and logs no record, so the cases in the root and the
// working directory write none there.
TEST_F(FileHandlerTest, NamesAreSplitIntoParts) {
    struct NameCase {
        std::string given;
        std::string active;
        std::string backup1;
    };
    // Relative names are completed with the working directory. A path that does not fit the buffer
    // makes getcwd return null, which ends the test at the check.
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A backup number takes the place of a number at the end of the stem, so run0.log gives
    // run1.log. A stem made of digits alone stays whole, so 007.log gives 0071.log. Backslashes
    // become slashes, and the dot in a.b is not taken for an extension.
    const NameCase cases[] = {
        {VDir.File("a.b/c.d.log"), VDir.File("a.b/c.d.log"), VDir.File("a.b/c.d1.log")},
        {VDir.File("logs\\bs.log"), VDir.File("logs/bs.log"), VDir.File("logs/bs1.log")},
        {VDir.File("007.log"), VDir.File("007.log"), VDir.File("0071.log")},
        {VDir.File("run0.log"), VDir.File("run0.log"), VDir.File("run1.log")},
        {"rel.log", std::string(cwd) + "/rel.log", std::string(cwd) + "/rel1.log"},
        {"/top.log", "/top.log", "/top1.log"},
    };
    for (const NameCase& c : cases) {
        PLxSetObjProp(VHandler, "fileName", c.given.c_str());
        // The cast is valid because SetUp asked for the object by the class plx_filehandler. The
        // pointer is read again for each name instead of being kept across the property change.
        auto* vars = static_cast<PLxFileHandlerVars*>(VHandler->vars);
        ASSERT_NE(vars, nullptr);
        EXPECT_EQ(vars->fullFileName ? vars->fullFileName : "", c.active) << c.given;
        EXPECT_EQ(PlxTake(plxFileHandlerBackupName(vars, 1)), c.backup1) << c.given;
    }
    // Longer than 255 characters: refused, no file name.
    PLxSetObjProp(VHandler, "fileName", std::string(256, 'n').c_str());
    // The 256 characters are one over the limit. The refused name does not leave the earlier one
    // in force: the handler ends up with no file name at all.
    auto* vars = static_cast<PLxFileHandlerVars*>(VHandler->vars);
    EXPECT_EQ(vars->fullFileName, nullptr);
    std::string errors = PlxReadFile(VDir.File("errors.log"));
    EXPECT_NE(errors.find("PLXBC0031E Property 'fileName' must be 255 characters or less."),
              std::string::npos)
        << errors;
}

// A disabled handler does not even create its file, and the record it skipped is not written later
// when logging is turned on again.
TEST_F(FileHandlerTest, DisabledHandlerWritesNothing) {
    Configure(VDir.File("off.log"), 3, 1000);
    PLxSetObjProp(VHandler, "logging", "off");
    Log("hidden");
    EXPECT_FALSE(PlxFileExists(VDir.File("off.log")));
    PLxSetObjProp(VHandler, "logging", "TRUE");
    Log("shown");
    EXPECT_EQ(PlxReadFile(VDir.File("off.log")), "X shown\n");
}

}  // namespace
