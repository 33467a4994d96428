/*
 * Checks the lines that CzelLog writes through the engine log: a time stamp, the thread's name in
 * brackets padded to 14 characters, and the formatted message. The fixture opens a fresh log per
 * test with the highest level and the mask 127, and Bodies reads it back with the stamps removed.
 * Names belong to threads, so many cases run on a thread of their own that is joined before the
 * log is read. Other tests make sure that logging leaves a thread's error record unchanged and
 * that concurrent lines stay whole.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "tests/Core/ARM/util/log/LogTestDir.h"

namespace {

class CzelLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The thread that initialises the thread library is "Main Thread".
        CzelThreadLibrary::EnsureInitialized();
        VPath = VDir.file("vakt_engine.log");
        ASSERT_EQ(0, VAKTLogInit(VPath.c_str(), 5000000, VAKT_LOG_MAX, VAKT_COMP_ENGINEMAIN));
    }
    void TearDown() override { VAKTLogDeinit(); }

    // Lines without their time stamps.
    std::vector<std::string> Bodies() const
    {
        std::vector<std::string> out;
        for (const std::string& line : ReadLines(VPath)) {
            out.push_back(Body(line));
        }
        return out;
    }

    // Runs the call on a thread that carries the given name.
    template <typename F>
    static void OnThreadNamed(const char* name, F call)
    {
        // The thread is joined before the helper returns, so the lines stand in the log in the
        // order of the calls.
        std::thread t([&] {
            CzelThreadLibrary::SetThreadName(name);
            call();
        });
        t.join();
    }

    LogTestDir VDir;
    std::string VPath;
};

TEST_F(CzelLogTest, HeaderCarriesTheThreadNamePaddedToFourteen)
{
    // "Main" gets 10 blanks, a name of exactly 14 gets none, and a longer one is kept whole.
    // Percent signs in a name are plain text: "100%s %d" has 8 characters and gets 6 blanks.
    struct Case {
        const char* name;
        const char* body;
    } cases[] = {
        {"Main", " - [Main          ] - value 5"},
        {"CTQueue Reader", " - [CTQueue Reader] - value 5"},
        {"AVeryLongThreadNameIndeed", " - [AVeryLongThreadNameIndeed] - value 5"},
        {"100%s %d", " - [100%s %d      ] - value 5"},
        {"", " - [              ] - value 5"},
    };
    for (const Case& c : cases) {
        OnThreadNamed(c.name, [] { CzelLog::LogMsg(1, 1, "value %d", 5); });
    }
    std::vector<std::string> bodies = Bodies();
    ASSERT_EQ(std::size(cases), bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(cases[i].body, bodies[i]);
    }
}

TEST_F(CzelLogTest, MainThreadIsNamed)
{
    CzelLog::LogMsg(127, 3, "%s", "from main");
    std::vector<std::string> bodies = Bodies();
    ASSERT_EQ(1u, bodies.size());
    EXPECT_EQ(" - [Main Thread   ] - from main", bodies[0]);
}

TEST_F(CzelLogTest, AttachHeaderAllocatesThePrefixedFormat)
{
    EXPECT_EQ(nullptr, CzelLog::attachHeader(1, nullptr));
    OnThreadNamed("T%1", [] {
        // The result is again a format string, so the percent sign of the name is doubled while
        // that of the message stays. Padding counts the name as printed: 3 characters and 11
        // blanks. The caller frees the text.
        char* text = CzelLog::attachHeader(1, "fmt %d");
        EXPECT_STREQ(" - [T%%1           ] - fmt %d", text);
        free(text);
    });
}

TEST_F(CzelLogTest, FilteredMessagesAreNeitherWrittenNorFormatted)
{
    // A bad pointer for %s: formatting it would crash.
    const char* never = reinterpret_cast<const char*>(static_cast<uintptr_t>(1));
    VAKTLogInit(VPath.c_str(), 5000000, VAKT_LOG_MED, VAKT_COMP_ENGINEMAIN);
    // Three ways to be filtered follow: level 3 above the threshold 2, component 256 outside the
    // mask 127, and DebugMsg, which writes nothing here. The last message passes because the
    // COLLECTION bits, 40, lie within 127.
    CzelLog::LogMsg(1, 3, "%s", never);
    CzelLog::LogMsg(256, 1, "%s", never);
    CzelLog::DebugMsg(1, "%s", never);
    CzelLog::LogMsg(VAKT_COMP_COLLECTION, 2, "kept");
    std::vector<std::string> bodies = Bodies();
    ASSERT_EQ(1u, bodies.size());
    EXPECT_NE(std::string::npos, bodies[0].find("] - kept"));
}

TEST_F(CzelLogTest, StackDumpHoldsCodeAndLabelsOldestFirst)
{
    std::thread t([] {
        CzelErrorManager::RegisterThread();
        CzelThreadLibrary::SetThreadName("Dumper");
        CzelErrorManager::SetError(-122, "CzelMutex::Lock()");
        CzelErrorManager::AddFunction("CIDServerManager::Run()");
        CzelLog::WriteStackDump(2);
        // Logging leaves the thread's error record as it was.
        long code = 0;
        CzelErrorManager::GetError(&code);
        EXPECT_EQ(-122, code);
        CzelErrorManager::UnregisterThread();
    });
    t.join();
    std::string content = ReadWhole(VPath);
    EXPECT_NE(std::string::npos,
              content.find(" - [Dumper        ] - Error Stack Trace \nError Code: -122\n"
                           "CzelMutex::Lock()\nCIDServerManager::Run()\n"))
        << content;
}

TEST_F(CzelLogTest, UnnamedThreadKeepsItsErrorRecord)
{
    std::thread t([] {
        CzelErrorManager::RegisterThread();
        CzelErrorManager::SetError(-3, "CSomething::Do()");
        // The thread was given no name, so building the header has to cope with that without
        // replacing the recorded -3.
        CzelLog::LogMsg(1, 1, "failed");
        long code = 0;
        CzelErrorManager::GetError(&code);
        EXPECT_EQ(-3, code);
        char dump[256];
        CzelErrorManager::GetStackDump(dump, sizeof dump);
        EXPECT_STREQ("CSomething::Do()\n", dump);
        CzelErrorManager::UnregisterThread();
    });
    t.join();
}

TEST_F(CzelLogTest, ThreadsLoggingAtOnceKeepEveryLineWhole)
{
    const int threads = 8;
    const int lines = 200;
    std::vector<std::thread> pool;
    // Static storage lets the lambda use the table without capturing it; i is copied because the
    // loop variable changes while the threads run.
    static const char* names[] = {"T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7"};
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([i] {
            CzelThreadLibrary::SetThreadName(names[i]);
            for (int n = 0; n < lines; ++n) {
                CzelLog::LogMsg(1, 1, "thread %d line %d %s", i, n, "payload-payload-payload");
            }
        });
    }
    for (std::thread& t : pool) t.join();
    std::vector<std::string> bodies = Bodies();
    ASSERT_EQ(static_cast<size_t>(threads * lines), bodies.size());
    for (const std::string& b : bodies) {
        int named = -1, thread = -1, n = -1, end = 0;
        // Blanks in a sscanf format match any run of white space, so this pattern checks the text
        // and not the padding. The position from %n then shows that nothing follows the payload.
        ASSERT_EQ(3, sscanf(b.c_str(), " - [T%d            ] - thread %d line %d "
                            "payload-payload-payload%n", &named, &thread, &n, &end)) << b;
        EXPECT_EQ(b.size(), static_cast<size_t>(end)) << b;
        // A header built with another thread's name would give two different numbers here.
        EXPECT_EQ(named, thread);
    }
}

// In a process of its own: the first message starts the thread library,
// names the thread and leaves its error record untouched.
TEST(CzelLogFirstUse, FirstMessageOfTheProcess)
{
    // The threadsafe style runs the test program anew for the child, so a thread library already
    // started by earlier tests cannot hide a fault in the first message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LogTestDir dir;
            std::string path = dir.file("first.log");
            VAKTLogInit(path.c_str(), 100000, 3, 127);
            CzelLog::LogMsg(1, 1, "first");
            long code = 1;
            CzelErrorManager::GetError(&code);
            std::vector<std::string> lines = ReadLines(path);
            bool named = lines.size() == 1 && Body(lines[0]) == " - [Main Thread   ] - first";
            fprintf(stderr, "code %ld named %d\n", code, named ? 1 : 0);
            exit(code == 0 && named ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "code 0 named 1");
}

}  // namespace
