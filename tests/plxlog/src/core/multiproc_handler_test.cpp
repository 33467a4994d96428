// Multi-process file handler: copy-and-truncate roll-over, a failed copy
// that keeps the active file, and two processes sharing one file across
// roll-overs without losing or doubling a line.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/plxlog/src/core/PlxTestEnv.h"

namespace {

// A semaphore key of this test process; the set is removed afterwards,
// since the toolkit never removes it.
class SemKey {
public:
    // The low 16 bits of the process id fill bits 8 to 23 and n the lowest 8, so n must lie
    // between 0 and 255. Process id 0x1234 with n 4 gives 0x3A123404. Each test uses another n and
    // so gets another semaphore set.
    explicit SemKey(int n) : VKey(0x3A000000 | ((getpid() & 0xFFFF) << 8) | n) {}
    // Without IPC_CREAT semget just looks the set up. If no toolkit ever made it, the id is
    // negative and there is nothing to remove.
    ~SemKey() {
        int id = semget(VKey, 1, 0);
        if (id >= 0) semctl(id, 0, IPC_RMID);
    }
    // The destructor of a copy would remove the set while the original's key is still in use.
    SemKey(const SemKey&) = delete;
    SemKey& operator=(const SemKey&) = delete;
    int Key() const { return VKey; }

private:
    int VKey;
};

// Logger "lg" -> handler "mp" whose records are "X " + text + "\n";
// internal messages go to errors.log.
std::string Props(const PlxTempDir& dir, const std::string& file, int key, int maxFiles, int maxBytes) {
    return "plxlog.errorLogger.listenerNames = errors\n"
           "errors.className = plx_filehandler\n"
           "errors.fileName = " + dir.File("errors.log") + "\n"
           "lg.className=plx_basiclogger\n"
           "lg.listenerNames=mp\n"
           "mp.className=plx_multiproc_filehandler\n"
           "mp.MPFileSemKey=" + std::to_string(key) + "\n"
           "mp.maxFiles=" + std::to_string(maxFiles) + "\n"
           "mp.maxFileBytes=" + std::to_string(maxBytes) + "\n"
           "mp.fileName=" + dir.File(file) + "\n"
           "mp.formatterName=bare\n"
           "bare.className=plx_basicformatter\n"
           "bare.dateTimeFormat=X\n";
}

// Returns 0 for a file that cannot be examined, so a caller must rule out 0 before it compares two
// results.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(MultiProcFileHandler, CopiesAndTruncatesInPlace) {
    PlxTempDir dir;
    // Declared outside the block of the session, so the semaphore set is removed after the toolkit
    // has closed.
    SemKey key(1);
    ino_t first = 0;
    {
        PlxToolkitSession tk(dir.Write("mp.properties", Props(dir, "trace.log", key.Key(), 3, 10)));
        ASSERT_TRUE(tk.Opened());
        PlxRef lg(PLxGetObject("lg", nullptr));
        ASSERT_TRUE(lg);
        for (int i = 1; i <= 5; ++i) {
            PLxLogText(lg.get(), ("r" + std::to_string(i)).c_str(), 0);
            // The inode is taken after the first record, before the roll-overs that r3 and r5
            // cause.
            if (i == 1) first = Inode(dir.File("trace.log"));
        }
    }
    // A record is written once the size has reached the maximum.
    EXPECT_EQ(PlxReadFile(dir.File("trace.log")), "X r5\n");
    EXPECT_EQ(PlxReadFile(dir.File("trace1.log")), "X r3\nX r4\n");
    EXPECT_EQ(PlxReadFile(dir.File("trace2.log")), "X r1\nX r2\n");
    EXPECT_FALSE(PlxFileExists(dir.File("trace3.log")));
    // The active file is emptied, never replaced: other processes' descriptors stay valid.
    EXPECT_NE(first, 0u);
    EXPECT_EQ(Inode(dir.File("trace.log")), first);
    // No header, no trailer, no report.
    EXPECT_EQ(PlxReadFile(dir.File("errors.log")), "");
}

// With maxFiles 1 there is no backup to copy to, so the limit of 10 bytes is passed over and the
// file grows to 20.
TEST(MultiProcFileHandler, OneFileGrowsWithoutLimit) {
    PlxTempDir dir;
    SemKey key(2);
    {
        PlxToolkitSession tk(dir.Write("mp.properties", Props(dir, "one.log", key.Key(), 1, 10)));
        PlxRef lg(PLxGetObject("lg", nullptr));
        for (int i = 1; i <= 4; ++i) PLxLogText(lg.get(), ("r" + std::to_string(i)).c_str(), 0);
    }
    EXPECT_EQ(PlxReadFile(dir.File("one.log")), "X r1\nX r2\nX r3\nX r4\n");
    EXPECT_FALSE(PlxFileExists(dir.File("one1.log")));
}

TEST(MultiProcFileHandler, FailedCopyKeepsTheActiveFile) {
    PlxTempDir dir;
    SemKey key(3);
    // Backup 1 cannot be written or removed: a directory that is not empty holds its name.
    ASSERT_EQ(mkdir(dir.File("keep1.log").c_str(), 0755), 0);
    // The file inside is what makes the obstacle last: an empty directory could be removed and its
    // name reused.
    dir.Write("keep1.log/inside", "x");
    {
        PlxToolkitSession tk(dir.Write("mp.properties", Props(dir, "keep.log", key.Key(), 2, 10)));
        PlxRef lg(PLxGetObject("lg", nullptr));
        // The limit is reached when r3 arrives, and the copy to backup 1 fails. Emptying the file
        // then would lose r1 and r2, so the handler must leave it alone and append, for r3 and
        // again for r4.
        for (int i = 1; i <= 4; ++i) PLxLogText(lg.get(), ("r" + std::to_string(i)).c_str(), 0);
    }
    EXPECT_EQ(PlxReadFile(dir.File("keep.log")), "X r1\nX r2\nX r3\nX r4\n");
    std::string errors = PlxReadFile(dir.File("errors.log"));
    EXPECT_NE(errors.find("PLXMP0073W Could not write to the backup log file " + dir.File("keep1.log")),
              std::string::npos)
        << errors;
}

TEST(MultiProcFileHandler, TwoProcessesShareOneFileAcrossRollovers) {
    PlxTempDir dir;
    SemKey key(4);
    // The lines take 19 to 21 bytes, so 800 of them make about 16,600 bytes. At 1500 bytes a file
    // that is roughly a dozen files: enough for several roll-overs and far from the 200 at which
    // backups would be dropped.
    const int kLines = 400;
    const int kMaxFiles = 200;
    std::string props = dir.Write("mp.properties", Props(dir, "shared.log", key.Key(), kMaxFiles, 1500));
    // Both children start writing when the gate closes, so their records meet.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A read on the pipe reports the end only when no process holds the writing side open.
            // A child that kept its own copy would wait for itself.
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
            // The toolkit is opened after the fork, once in each child, so the two share no
            // toolkit state or descriptors and meet only at the file and the semaphore.
            PLxBool ok = PLxOpenToolkit(props.c_str());
            PLxObject* lg = ok ? PLxGetObject("lg", nullptr) : nullptr;
            for (int i = 0; lg && i < kLines; ++i) {
                std::string text = "p" + std::to_string(p) + " n" + std::to_string(i) + " ..........";
                PLxLogText(lg, text.c_str(), 0);
            }
            PLxReleaseObject(lg);
            PLxCloseToolkit();
            // Leaves without returning into the test, so the child's copies of the directory and
            // key objects do not delete what the other processes are using. Status 3 means the
            // toolkit or the logger could not be had.
            _exit(lg ? 0 : 3);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    // Closes the last writing end, which lets both children go at once.
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::map<std::string, int> seen;
    int files = 0;
    for (int n = 0; n < kMaxFiles; ++n) {
        std::string name = dir.File(n == 0 ? "shared.log" : "shared" + std::to_string(n) + ".log");
        if (!PlxFileExists(name)) continue;
        ++files;
        std::string text = PlxReadFile(name);
        // A file may be empty right after a roll-over, but one that ends without a newline holds
        // part of a record.
        EXPECT_TRUE(text.empty() || text.back() == '\n') << name;
        for (const std::string& line : PlxLines(text)) ++seen[line];
    }
    EXPECT_GT(files, 5) << "the test needs several roll-overs";
    EXPECT_LT(files, kMaxFiles) << "no backup may have been dropped";
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kLines; ++i) {
            std::string line = "X p" + std::to_string(p) + " n" + std::to_string(i) + " ..........";
            auto it = seen.find(line);
            EXPECT_TRUE(it != seen.end() && it->second == 1) << line << " seen " << (it == seen.end() ? 0 : it->second);
            // Lines that were expected are taken out of the map, so whatever remains at the end is
            // a torn or mixed line.
            if (it != seen.end()) seen.erase(it);
        }
    }
    EXPECT_TRUE(seen.empty()) << "torn or foreign lines, first: " << (seen.empty() ? "" : seen.begin()->first);
}

}  // namespace
