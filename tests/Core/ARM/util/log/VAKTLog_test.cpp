/*
 * Tests the engine log's C interface: initialisation, filtering, line layout, roll-over, and the
 * text, path and mutex helpers around it. Settings live in one process-wide record reached through
 * LogInfo, so VAKTLogInit must come before VAKTLog, and the fixture calls VAKTLogDeinit before and
 * after each of its tests. A message has to pass a level check and a component check; it is then
 * stamped and appended to the file, whose directories are made when needed. One test forks writers
 * that share a file, to check that lines stay whole while other processes write and roll it over.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/Core/ARM/util/log/LogTestDir.h"
#include "util/log/VAKTLog.h"

namespace {

class VAKTLogTest : public ::testing::Test {
protected:
    void SetUp() override { VAKTLogDeinit(); }
    void TearDown() override
    {
        VAKTLogDeinit();
        LogInfo()->routed = 0;
    }

    // Stores the settings but does not create the log file; that waits for a message that passes
    // the filters, as other tests check with access.
    std::string Init(long size = 1000000, int level = VAKT_LOG_MAX, int mask = VAKT_COMP_ALL)
    {
        std::string path = VDir.file("engine.log");
        EXPECT_EQ(0, VAKTLogInit(path.c_str(), size, level, mask));
        return path;
    }

    LogTestDir VDir;
};

TEST_F(VAKTLogTest, InitValidatesAndClampsArguments)
{
    // Sizes from 1 up are forced into the range 100 to 100000000, so 50 becomes 100 and 200000000
    // becomes 100000000, while 0 is an error. A negative mask, a null path and an unknown level
    // are errors too.
    struct Case {
        const char* path;
        long size;
        int level;
        int mask;
        int rc;
        int32_t storedSize;
    } cases[] = {
        {"a.log", 50, 3, 127, 0, 100},
        {"a.log", 1, 3, 127, 0, 100},
        {"a.log", 200000000, 3, 127, 0, 100000000},
        {"a.log", 5000000, 3, 127, 0, 5000000},
        {"a.log", 5000000, VAKT_LOG_LOGQUEUE, 0, 0, 5000000},
        {"a.log", 0, 3, 127, -1, 0},
        {"a.log", 1000, 3, -1, -1, 0},
        {nullptr, 1000, 3, 127, -1, 0},
        {"a.log", 1000, 4, 127, -1, 0},
        {"a.log", 1000, -1, 127, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " level " + std::to_string(c.level));
        // A valid set-up comes first, so that a refused call is seen to leave the log
        // uninitialised instead of keeping the earlier settings.
        ASSERT_EQ(0, VAKTLogInit("before.log", 1000, 3, 127));
        EXPECT_EQ(c.rc, VAKTLogInit(c.path, c.size, c.level, c.mask));
        EXPECT_EQ(c.rc == 0 ? 1 : 0, LogInfo()->initialised);
        if (c.rc == 0) {
            EXPECT_EQ(c.storedSize, LogInfo()->maxSize);
            EXPECT_EQ(c.level, LogInfo()->level);
            EXPECT_EQ(c.mask, LogInfo()->componentMask);
        }
    }
}

TEST_F(VAKTLogTest, InitTurnsBackslashesIntoSlashes)
{
    ASSERT_EQ(0, VAKTLogInit("C:\\logs\\engine.log", 1000, 3, 127));
    EXPECT_STREQ("C:/logs/engine.log", LogInfo()->logPath);
}

TEST_F(VAKTLogTest, LevelAndComponentMasksDecideWhatIsWritten)
{
    // A message passes if its level is not above the threshold: with 2, levels 1 and 2 are written
    // and 3 is not. VAKT_LOG_LOGQUEUE (-100) passes with each threshold tried here; as a threshold
    // it stops even level 0.
    struct Case {
        int configuredLevel;
        int configuredMask;
        int level;
        int mask;
        bool written;
    } cases[] = {
        {2, 127, 1, 127, true},
        {2, 127, 2, 127, true},
        {2, 127, 3, 127, false},
        {2, 127, VAKT_LOG_LOGQUEUE, 127, true},
        {0, 127, 0, 127, true},
        {0, 127, 1, 127, false},
        {0, 127, VAKT_LOG_LOGQUEUE, 127, true},
        {VAKT_LOG_LOGQUEUE, 127, 0, 127, false},
        {VAKT_LOG_LOGQUEUE, 127, VAKT_LOG_LOGQUEUE, 127, true},
        {3, 127, 3, VAKT_COMP_COLLECTION, true},
        {3, 127, 3, VAKT_COMP_ZMR_UP, false},
        {3, 127, 3, 0, true},
        {3, 0, 3, 0, true},
        {3, 0, 3, 1, false},
        {3, 2, 3, 3, false},     // all bits must be configured, not just one
        {3, 3, 3, 2, true},
        {3, VAKT_COMP_ALL, 3, VAKT_COMP_CCAPTURE, true},
        {3, VAKT_COMP_ALL, 3, -1, false},
        {3, 8, 3, VAKT_COMP_COLLECTION, false},
    };
    for (const Case& c : cases) {
        std::string path = Init(1000000, c.configuredLevel, c.configuredMask);
        // Rows share one path, so the previous row's file is removed. ReadLines then gives an
        // empty list if nothing is written.
        unlink(path.c_str());
        SCOPED_TRACE("configured " + std::to_string(c.configuredLevel) + "/" +
                     std::to_string(c.configuredMask) + " message " + std::to_string(c.level) +
                     "/" + std::to_string(c.mask));
        VAKTLog(c.mask, c.level, "message %d", 7);
        std::vector<std::string> lines = ReadLines(path);
        if (c.written) {
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ("message 7", Body(lines[0]));
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // Enabled means that the configured mask contains every bit asked for: 3 against 2 leaves
        // 2, which differs from 3, so the answer is 0. Mask 0 asks for no bit and passes; a
        // negative mask does not.
        EXPECT_EQ(c.mask >= 0 && (c.mask & c.configuredMask) == c.mask ? 1 : 0,
                  IsComponentEnabled(c.mask));
    }
}

TEST_F(VAKTLogTest, NothingIsWrittenWhenNotInitialised)
{
    std::string path = Init();
    VAKTLogDeinit();
    VAKTLog(0, 1, "dropped");
    EXPECT_NE(0, access(path.c_str(), F_OK));
    // Mask 0 is enabled under the configurations tried above, so the 0 here comes from the log not
    // being initialised.
    EXPECT_EQ(0, IsComponentEnabled(0));
}

TEST_F(VAKTLogTest, LineIsTimeStampBlanksAndText)
{
    std::string path = Init();
    VAKTLog(1, 1, "%s=%d", "answer", 42);
    std::string content = ReadWhole(path);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ('\n', content.back());
    std::string line = content.substr(0, content.size() - 1);
    EXPECT_EQ(std::string::npos, line.find('\n'));
    EXPECT_TRUE(HasTimeStamp(line)) << line;
    EXPECT_EQ("answer=42", Body(line));
    int day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    ASSERT_EQ(5, sscanf(line.c_str() + 4, "%2d %2d:%2d:%2d:%3d", &day, &hour, &minute, &second,
                        &milli));
    EXPECT_TRUE(day >= 1 && day <= 31 && hour < 24 && minute < 60 && second <= 60 && milli < 1000);
}

TEST_F(VAKTLogTest, LongTextsAreWrittenWhole)
{
    std::string path = Init();
    std::string big(5000, 'x');
    VAKTLog(1, 1, "%s|end", big.c_str());
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(big + "|end", Body(lines[0]));
}

TEST_F(VAKTLogTest, PercentInArgumentsIsPrintedAsIs)
{
    std::string path = Init();
    // If the finished text were used as a format again, %s and %n would reach for arguments that
    // do not exist.
    VAKTLog(1, 1, "%s", "100%s %n %d");
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("100%s %n %d", Body(lines[0]));
}

TEST_F(VAKTLogTest, MissingDirectoriesAreCreatedWithPrivateModes)
{
    // With the umask at 0 the modes found below are those the logger asked for; a usual umask
    // could hide bits that are too open. It is put back right after the write.
    mode_t old = umask(0);
    std::string path = VDir.file("a/b/c/engine.log");
    ASSERT_EQ(0, VAKTLogInit(path.c_str(), 100000, 3, 127));
    VAKTLog(1, 1, "made");
    umask(old);
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("made", Body(lines[0]));
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(VDir.file("a/b").c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 07777);
}

TEST_F(VAKTLogTest, RelativePathStaysUnderTheWorkingDirectory)
{
    // The working directory belongs to the process, so it is remembered and restored. getcwd with
    // a null buffer allocates the text, which is freed below.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(VDir.path().c_str()));
    ASSERT_EQ(0, VAKTLogInit("rel-vaktlog-dir/sub/engine.log", 100000, 3, 127));
    VAKTLog(1, 1, "relative");
    EXPECT_EQ(0, access((VDir.path() + "/rel-vaktlog-dir/sub/engine.log").c_str(), F_OK));
    // A relative path must not gain a leading slash while its directories are created.
    EXPECT_NE(0, access("/rel-vaktlog-dir", F_OK));
    ASSERT_EQ(0, chdir(cwd));
    free(cwd);
}

TEST_F(VAKTLogTest, RollOverKeepsTheLastWholeLinesOfTheFinalEighth)
{
    const long maxSize = 2000;
    std::string path = Init(maxSize);
    int next = 0;
    // Write until the file has been rolled over at least once.
    long previous = 0;
    bool rolled = false;
    while (!rolled && next < 10000) {
        VAKTLog(1, 1, "line number %05d with some padding", next++);
        long size = VAKTLogFileSize(path.c_str());
        ASSERT_LE(size, maxSize);
        // Appending makes the file grow, so a smaller size marks the roll-over. The loop then ends
        // at once, which leaves message next - 1 as the last line.
        rolled = size < previous;
        previous = size;
    }
    ASSERT_TRUE(rolled);
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("Previous Log Messages were removed because log_size of 2000 was exceeded.",
              lines[0]);
    EXPECT_EQ("", lines[1]);
    long keptBytes = 0;
    for (size_t i = 2; i < lines.size(); ++i) {
        keptBytes += static_cast<long>(lines[i].size()) + 1;
        char expected[64];
        snprintf(expected, sizeof expected, "line number %05d with some padding",
                 next - static_cast<int>(lines.size() - i));
        EXPECT_EQ(expected, Body(lines[i]));
    }
    // 2000 / 8 is 250 bytes. A line takes 22 for the stamp, 35 for the text and 1 for the newline,
    // 58 together, so at most 4 lines (232 bytes) can be kept.
    EXPECT_LE(keptBytes, maxSize / 8);
}

TEST_F(VAKTLogTest, DumpWritesTitleOffsetsHexAndCharacters)
{
    std::string path = Init();
    unsigned char data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>('A' + i);
    data[1] = 0x80;
    data[2] = 0x0a;
    // The title is copied as it stands and not used as a format. The 20 bytes make a row of 16 and
    // one of 4, whose hex part is filled with blanks to keep the characters aligned; 0x80 and 0x0a
    // show as dots.
    VAKTDump(1, 1, "title with %s and %d", data, sizeof data);
    std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ("title with %s and %d", Body(lines[0]));
    EXPECT_EQ("-START DATA-: 20  (0x14) bytes-", Body(lines[1]));
    EXPECT_EQ("00000000: 41 80 0a 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 A..DEFGHIJKLMNOP",
              Body(lines[2]));
    EXPECT_EQ("00000010: 51 52 53 54                                     QRST", Body(lines[3]));
    EXPECT_EQ("-END DATA-", Body(lines[4]));
}

TEST_F(VAKTLogTest, DebugWritesNothing)
{
    std::string path = Init();
    VAKTDebug(1, 1, "never");
    EXPECT_NE(0, access(path.c_str(), F_OK));
}

// Several processes append to one file while it rolls over: every line
// stays whole and none is lost between rolls.
TEST_F(VAKTLogTest, ProcessesWritingOneFileNeverTearLines)
{
    // A line is 246 bytes. Four writers with 500 lines give 492000, far under the first limit, so
    // the full count can be checked; with 400 lines they give 393600, which forces a file of 20000
    // to roll over. That round is repeated because the timing of the processes varies.
    struct Case {
        long maxSize;
        int lines;
    } cases[] = {{100000000, 500}, {20000, 400}, {20000, 400}, {20000, 400}, {20000, 400}};
    int round = 0;
    for (const Case& c : cases) {
        std::string path = VDir.file("shared-" + std::to_string(round++) + ".log");
        const int writers = 4;
        std::vector<pid_t> pids;
        for (int w = 0; w < writers; ++w) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                VAKTLogInit(path.c_str(), c.maxSize, 3, 127);
                std::string pad(200, static_cast<char>('a' + w));
                for (int i = 0; i < c.lines; ++i) {
                    VAKTLog(1, 1, "writer %d line %04d %s end", w, i, pad.c_str());
                }
                // _exit skips the exit handlers and stdio buffers copied from the parent, so the
                // child does not repeat the test program's pending output.
                _exit(0);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(pid, waitpid(pid, &status, 0));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::map<int, int> lastOf;
        int notices = 0;
        size_t count = 0;
        for (const std::string& line : ReadLines(path)) {
            if (line.rfind("Previous Log Messages were removed", 0) == 0) {
                ++notices;
                // A roll-over removes older lines, so the numbering of each writer is followed
                // afresh from whichever of its lines comes next.
                lastOf.clear();
                continue;
            }
            if (line.empty()) continue;
            std::string body = Body(line);
            int w = -1, n = -1, end = 0;
            char pad[256] = "";
            ASSERT_EQ(3, sscanf(body.c_str(), "writer %d line %4d %255s end%n", &w, &n, pad, &end))
                << line;
            ASSERT_EQ(body.size(), static_cast<size_t>(end)) << line;
            ASSERT_TRUE(w >= 0 && w < writers) << line;
            EXPECT_EQ(std::string(200, static_cast<char>('a' + w)), pad) << line;
            // Each writer's lines appear in order, without gaps.
            if (lastOf.count(w) != 0) {
                EXPECT_EQ(lastOf[w] + 1, n) << line;
            }
            lastOf[w] = n;
            ++count;
        }
        if (c.maxSize == 100000000) {
            EXPECT_EQ(static_cast<size_t>(writers * c.lines), count);
            EXPECT_EQ(0, notices);
        } else {
            EXPECT_GT(notices, 0);
        }
    }
}

TEST(VAKTLogNames, ThresholdsFromText)
{
    // Names must match in full and in case, so "min" and "MAXIMUM" give -1, as a null text does.
    std::map<std::string, int> cases = {
        {"MIN", 1}, {"MED", 2}, {"MAX", 3}, {"LOGQUEUE", -100},
        {"min", -1}, {"MAXIMUM", -1}, {"", -1},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(value, ThresholdFromStringToValue(text.c_str())) << text;
    }
    EXPECT_EQ(-1, ThresholdFromStringToValue(nullptr));
    for (int level : {0, 1, 2, 3, -100}) EXPECT_EQ(0, ValidateLogThreshold(level));
    for (int level : {4, -1, -99, 100}) EXPECT_EQ(-1, ValidateLogThreshold(level));
}

TEST(VAKTLogNames, ComponentsBetweenTextAndMask)
{
    // Not every pair goes both ways. COLLECTION covers the bits 8 and 32, so the name gives 40,
    // but the way back and ValidateCompID take either bit alone and not the sum. UPLOAD_ALL is 128
    // + 256 + 512 + 1024 + 2048 + 4096 = 8064: valid, yet without a name on the way back.
    struct Case {
        const char* name;
        int mask;
        const char* back;  // ComponentFromMaskToString(mask)
        int valid;         // ValidateCompID(mask)
    } cases[] = {
        {"NONE", 0, nullptr, 0},
        {"COMMAND", 1, "COMMAND", 0},
        {"ARMSERVER", 2, "ARMSERVER", 0},
        {"CORRELATOR", 4, "CORRELATOR", 0},
        {"COLLECTION", 40, nullptr, -1},
        {"ZMRGETDATA", 16, "ZMRGETDATA", 0},
        {"AGGREGATOR", 64, "AGGREGATOR", 0},
        {"ENGINEMAIN", 127, "ENGINEMAIN", 0},
        {"ZMR_UP", 256, "ZMR_UP", 0},
        {"ZMR_DATA", 512, "ZMR_DATA", 0},
        {"MLM", 1024, "MLM", 0},
        {"CONTROLLER", 2048, "CONTROLLER", 0},
        {"RIM", 4096, "RIM", 0},
        {"UPLOAD_ALL", 8064, nullptr, 0},
        {"BACKEND", 8192, "BACKEND", 0},
        {"FRONTEND", 16384, "FRONTEND", 0},
        {"REPOSITORY", 32768, "REPOSITORY", 0},
        {"CCAPTURE", 65536, "CCAPTURE", 0},
        {"ALL", 2147483647, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mask, ComponentFromStringToMask(c.name));
        char* back = ComponentFromMaskToString(c.mask);
        if (c.back == nullptr) {
            EXPECT_EQ(nullptr, back);
        } else {
            EXPECT_STREQ(c.back, back);
        }
        free(back);
        EXPECT_EQ(c.valid, ValidateCompID(c.mask));
    }
    for (int mask : {8, 32}) {
        char* name = ComponentFromMaskToString(mask);
        EXPECT_STREQ("COLLECTION", name);
        free(name);
        EXPECT_EQ(0, ValidateCompID(mask));
    }
    EXPECT_EQ(-1, ComponentFromStringToMask("collection"));
    EXPECT_EQ(-1, ComponentFromStringToMask(nullptr));
    EXPECT_EQ(nullptr, ComponentFromMaskToString(3));
    EXPECT_EQ(-1, ValidateCompID(3));
}

TEST(VAKTLogText, Justify)
{
    // Mode 0 adds the blanks on the right, 1 on the left, and 2 on both sides with the odd one on
    // the right: "ab" in 5 gets 1 before and 2 after. Mode 7 shows that an unknown mode copies the
    // text unpadded. A text that already fills the width leaves the output untouched.
    struct Case {
        const char* text;
        int mode;
        int width;
        const char* out;
    } cases[] = {
        {"ab", 0, 6, "ab    "}, {"ab", 1, 6, "    ab"}, {"ab", 2, 6, "  ab  "},
        {"ab", 2, 5, " ab  "},  {"ab", 7, 6, "ab"},     {"abcdef", 0, 6, "unchanged"},
        {"ab", 0, 0, "unchanged"},
    };
    for (const Case& c : cases) {
        char out[32] = "unchanged";
        VAKTLog_JustifyString(c.text, c.mode, out, c.width);
        EXPECT_STREQ(c.out, out) << c.text << " mode " << c.mode << " width " << c.width;
    }
    char out[8] = "same";
    VAKTLog_JustifyString(nullptr, 0, out, 6);
    EXPECT_STREQ("same", out);
}

TEST(VAKTLogText, PathHelpers)
{
    struct Case {
        const char* path;
        const char* dir;
    } cases[] = {
        {"/a/b/c.log", "/a/b"}, {"a/b.log", "a"}, {"/c.log", ""}, {"c.log", ""}, {"", ""},
    };
    for (const Case& c : cases) {
        // A path without a directory part gives an empty string and not null, as does a null path;
        // the caller frees it in both cases.
        char* dir = cut_dir(c.path);
        EXPECT_STREQ(c.dir, dir) << c.path;
        free(dir);
    }
    char* none = cut_dir(nullptr);
    EXPECT_STREQ("", none);
    free(none);
    char path[] = "C:\\x\\y/z";
    VAKTConvertDirToUnixFormat(path);
    EXPECT_STREQ("C:/x/y/z", path);
    VAKTConvertDirToUnixFormat(nullptr);
    for (auto [in, out] : std::vector<std::pair<long, long>>{
             {50, 100}, {100, 100}, {5000, 5000}, {100000000, 100000000}, {200000000, 100000000}}) {
        EXPECT_EQ(out, VAKTLogCheckFileSize(in));
    }
    EXPECT_EQ(-1, VAKTLogFileSize("/nonexistent/vaktlog/file"));
}

TEST(VAKTLogText, BuildLogMessage)
{
    // With 1 as the first argument, %s takes 16-bit units ending in 0 and writes UTF-8: 0xE9
    // becomes the bytes C3 A9.
    const uint16_t wide[] = {'h', 0xE9, 'l', 0};
    // Plain %d, %i, %f and %s are filled in; at the other uses of the percent sign tried here,
    // such as %5d and %%, the message ends. The strings are built inside the table and freed in
    // the loop.
    struct Case {
        const char* expected;
        char* got;
    } cases[] = {
        {"n=5 i=-2", BuildLogMessage(0, "n=%d i=%i", 5, -2)},
        {"f=1.500000", BuildLogMessage(0, "f=%f", 1.5)},
        {"s=text.", BuildLogMessage(0, "s=%s.", "text")},
        {"s=.", BuildLogMessage(0, "s=%s.", static_cast<const char*>(nullptr))},
        {"w=h\xC3\xA9l", BuildLogMessage(1, "w=%s", wide)},
        {"stop ", BuildLogMessage(0, "stop %5d here", 3)},
        {"pct ", BuildLogMessage(0, "pct %% here")},
        {"end", BuildLogMessage(0, "end%")},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.expected, c.got);
        free(c.got);
    }
    std::string big(2000, 'y');
    char* cut = BuildLogMessage(0, "ab%s", big.c_str());
    ASSERT_NE(nullptr, cut);
    // Output stops at 1024 characters: 2 from "ab" and 1022 of the 2000 that follow.
    EXPECT_EQ(1024u, strlen(cut));
    EXPECT_EQ(0, strncmp(cut, "abyyy", 5));
    free(cut);
}

TEST(VAKTLogText, FileReadUnderASharedLock)
{
    LogTestDir dir;
    std::string path = dir.file("read.txt");
    WriteWhole(path, "0123456789");
    char* all = VAKT_FileRead(path.c_str(), 100);
    EXPECT_STREQ("0123456789", all);
    free(all);
    // The second argument is an upper bound: 4 gives the first four bytes and a NUL, while 100
    // gives the whole file of 10.
    char* part = VAKT_FileRead(path.c_str(), 4);
    EXPECT_STREQ("0123", part);
    free(part);
    EXPECT_EQ(nullptr, VAKT_FileRead(dir.file("missing").c_str(), 4));
}

TEST(VAKTLogMutex, TryLockReportsBusy)
{
    VAKTMutex m;
    ASSERT_EQ(0, VAKTMutexInit(&m));
    ASSERT_EQ(0, VAKTMutexLock(&m));
    int busy = 0;
    // The attempt runs on a second thread to show what a thread sees while another holds the lock;
    // after join, busy can be read without a race.
    std::thread t([&] { busy = VAKTMutexTryLock(&m); });
    t.join();
    EXPECT_EQ(VAKT_MUTEX_BUSY, busy);
    EXPECT_EQ(0, VAKTMutexUnlock(&m));
    EXPECT_EQ(0, VAKTMutexTryLock(&m));
    EXPECT_EQ(0, VAKTMutexUnlock(&m));
    EXPECT_EQ(0, VAKTMutexDestroy(&m));
    EXPECT_EQ(VAKT_MUTEX_LOCK_FAILED, VAKTMutexLock(nullptr));
}

}  // namespace
