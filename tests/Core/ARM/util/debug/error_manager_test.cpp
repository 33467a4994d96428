/*
 * Checks that error records belong to single threads: a code set by SetError, followed by the
 * labels that AddFunction appends as the error passes up through callers. The thread that
 * initialises the library gets a record by itself, while a plain std::thread started afterwards
 * must register before it can store anything. Which thread touches the library first therefore
 * matters, and several tests force that choice before they start others.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "util/debug/CzelErrorManager.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"

namespace {

// Returns the calling thread's labels, one per line, starting with the one given to SetError. The
// check is an EXPECT because ASSERT can't be used in a function that returns a value.
std::string ThreadDump() {
    char buffer[8192];
    EXPECT_EQ(CzelErrorManager::GetStackDump(buffer, sizeof buffer), 0);
    return buffer;
}

TEST(ErrorManager, InitialisingThreadHasARecord) {
    EXPECT_EQ(CzelErrorManager::SetError(-122, "CzelMutex::Lock()"), 0);
    // Adds a second label under the same error; the code stays -122.
    EXPECT_EQ(CzelErrorManager::AddFunction("CCaller::Op()"), 0);
    long code = 0;
    EXPECT_EQ(CzelErrorManager::GetError(&code), 0);
    EXPECT_EQ(code, -122);
    EXPECT_EQ(ThreadDump(), "CzelMutex::Lock()\nCCaller::Op()\n");

    CzelErrorStack copy;
    EXPECT_EQ(CzelErrorManager::GetStack(copy), 0);
    EXPECT_EQ(copy.GetErrorCode(), -122);
    EXPECT_EQ(copy.GetStackSize(), 2);
    EXPECT_EQ(CzelErrorManager::Initialize(), 0);  // already done: harmless
    // Repeating the initialisation is reported differently by the two classes: the error manager
    // returns 0, the library a code of its own.
    EXPECT_EQ(CzelThreadLibrary::Initialize(), ZEL_THREAD_ALREADY_INITIALIZED);
}

// The first thread that uses the library is the one that gets a record.
TEST(ErrorManager, FirstUserThreadIsRegisteredByInitialisation) {
    if (CzelThreadLibrary::IsInitialized()) GTEST_SKIP() << "needs a fresh process";
    std::thread([] {
        // This first call initialises the library and gives this thread its record, so the
        // explicit registration below finds one already there. The thread is also named "Main
        // Thread", although it isn't the one that runs the tests.
        EXPECT_EQ(CzelErrorManager::SetError(-7, "CFirst::Use()"), 0);
        EXPECT_EQ(CzelErrorManager::RegisterThread(), ZEL_ERR_THREAD_HAS_STACK);
        char name[CzelThreadLibrary::kNameSize] = {};
        EXPECT_EQ(CzelThreadLibrary::GetCurrentThreadName(name), 0);
        EXPECT_STREQ(name, "Main Thread");
        EXPECT_EQ(CzelErrorManager::UnregisterThread(), 0);
    }).join();
    // The thread running the tests did not initialise the library, so it has no record.
    EXPECT_EQ(CzelErrorManager::SetError(-7, "CFirst::Use()"), ZEL_ERR_NO_STACK);
}

TEST(ErrorManager, UnregisteredThreadRecordsNothing) {
    CzelThreadLibrary::EnsureInitialized();
    std::thread([] {
        EXPECT_EQ(CzelErrorManager::SetError(-1, "CFoo::Bar()"), ZEL_ERR_NO_STACK);
        EXPECT_EQ(CzelErrorManager::AddFunction("CFoo::Bar()"), ZEL_ERR_NO_STACK);
        // A failed GetError must leave the output alone, so the 7 has to survive.
        long code = 7;
        EXPECT_EQ(CzelErrorManager::GetError(&code), ZEL_ERR_NO_STACK);
        EXPECT_EQ(code, 7);
        CzelErrorStack* stack = nullptr;
        EXPECT_EQ(CzelErrorManager::GetStack(&stack), ZEL_ERR_NO_STACK);
        EXPECT_EQ(CzelErrorManager::UnregisterThread(), ZEL_ERR_NO_STACK);
    }).join();
}

TEST(ErrorManager, RegisterAndUnregisterEachOnlyOnce) {
    CzelThreadLibrary::EnsureInitialized();
    std::thread([] {
        EXPECT_EQ(CzelErrorManager::RegisterThread(), 0);
        EXPECT_EQ(CzelErrorManager::RegisterThread(), ZEL_ERR_THREAD_HAS_STACK);
        // Starts at 1 to show that a fresh record really reports 0.
        long code = 1;
        EXPECT_EQ(CzelErrorManager::GetError(&code), 0);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(CzelErrorManager::UnregisterThread(), 0);
        EXPECT_EQ(CzelErrorManager::UnregisterThread(), ZEL_ERR_NO_STACK);
    }).join();
}

// Every thread overflows its own ring at the same time as the others; no
// thread may see another's code or labels.
TEST(ErrorManager, RecordsArePerThreadUnderConcurrency) {
    constexpr int kThreads = 8;
    constexpr int kAdds = 120;  // more than the ring holds
    static const char* const kSetLabels[kThreads] = {"T0::Fail()", "T1::Fail()", "T2::Fail()",
                                                     "T3::Fail()", "T4::Fail()", "T5::Fail()",
                                                     "T6::Fail()", "T7::Fail()"};
    static const char* const kAddLabels[kThreads] = {"T0::Up()", "T1::Up()", "T2::Up()", "T3::Up()",
                                                     "T4::Up()", "T5::Up()", "T6::Up()", "T7::Up()"};
    // Initialising here gives the main thread its record before any worker exists; the workers
    // then register themselves.
    CzelThreadLibrary::EnsureInitialized();
    CzelErrorManager::SetError(-999, "Main::Own()");

    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // Each worker writes only its own element and the main thread reads after the joins, so no
    // lock is needed.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CzelErrorManager::RegisterThread();
            // A start barrier: no worker begins its rounds until all eight have registered, which
            // makes their writes overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < 20; ++round) {
                CzelErrorManager::SetError(-(1000 + t), kSetLabels[t]);
                int wrapped = 0;
                for (int i = 0; i < kAdds; ++i)
                    if (CzelErrorManager::AddFunction(kAddLabels[t]) == ZEL_ERR_STACK_WRAPPED) ++wrapped;
                long code = 0;
                CzelErrorManager::GetError(&code);
                CzelErrorStack* stack = nullptr;
                CzelErrorManager::GetStack(&stack);
                // The ring holds 50 labels. SetError takes one slot and 49 adds fill the rest, so
                // the other 71 of the 120 adds wrap. By then the SetError label has been
                // overwritten, and only the thread's add label may remain.
                bool own = stack != nullptr && stack->GetStackSize() == 50;
                // The comparison is between pointers, not text: the record hands back the very
                // pointer it was given, so a label must outlive the record.
                for (const char* l = stack->GetFirstFunction(); l != nullptr; l = stack->GetNextFunction())
                    own = own && l == kAddLabels[t];
                if (code != -(1000 + t) || wrapped != kAdds - 49 || !own) ++failures[t];
            }
            CzelErrorManager::UnregisterThread();
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

    long code = 0;
    CzelErrorManager::GetError(&code);
    EXPECT_EQ(code, -999);
    EXPECT_EQ(ThreadDump(), "Main::Own()\n");
}

}  // namespace

// When a plain std::thread is the first user of the library it receives a
// record it never unregisters; the record goes with the thread (the leak
// checker of the sanitizer build fails the child otherwise).
TEST(ErrorManagerFirstUse, RecordOfAPlainThreadIsFreedAtExit) {
    // The thread is joined before the child exits, so its cleanup has already run when leaks are
    // looked for at process exit.
    EXPECT_EXIT(
        {
            std::thread t([] { CzelErrorManager::SetError(-7, "Plain::Thread()"); });
            t.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
