/*
 * Checks the life of a thread object from creation through Start and Run to Join, together with
 * the thread library's names, ids and per-thread keys. A test passes a lambda to FnThread, whose
 * Run calls it on the new thread; results come back through captured variables that are read after
 * Join or after an atomic flag. Failures are checked twice, by return code and by the error record
 * of the calling thread, which LastError and LastLabel read. Events hold a body inside Run while
 * the test examines the running state.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "util/debug/CzelErrorManager.h"
#include "util/synchro/CzelEvent.h"
#include "util/classlib/zelThreads/CzelThread.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"

namespace {

// A thread whose Run is a function given by the test.
class FnThread : public CzelThread {
public:
    FnThread(const char* name, std::function<void(FnThread&)> body)
        : CzelThread(name), VBody(std::move(body)) {}
    // Run uses VBody, so a started thread ends before the members go.
    ~FnThread() override {
        // A thread that was never started is not joined. Tests that have already joined pass
        // through here as well, which works because a repeated Join returns 0.
        if (GetState() != THREAD_CREATED) Join();
    }
    void Run() override {
        VRuns.fetch_add(1);
        VBody(*this);
    }
    std::atomic<int> VRuns{0};

private:
    std::function<void(FnThread&)> VBody;
};

// Reads the record of the thread that calls it, so it has to run on the same thread as the
// operation that failed.
long LastError() {
    long code = 0;
    CzelErrorManager::GetError(&code);
    return code;
}

// Gives the first label on the record, which in these tests is the function that reported the
// error.
std::string LastLabel() {
    CzelErrorStack copy;
    CzelErrorManager::GetStack(copy);
    return copy.GetFirstFunction();
}

// Polls once per millisecond for at most 20000 rounds, about 20 seconds, and then returns without
// reporting a timeout. The caller has to check the state itself.
void WaitForState(CzelThread& t, TThreadState state) {
    for (int i = 0; i < 20000 && t.GetState() != state; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Thread, NamesAreKeptCutAndPublishedToTheThread) {
    struct Case {
        const char* given;
        std::string expected;
    };
    // The table below holds a pointer into this string, so it must live as long as the cases do.
    // Its 40 characters are cut to 33.
    const std::string longName(40, 'n');
    const Case cases[] = {{"Scheduler", "Scheduler"},
                          {longName.c_str(), std::string(33, 'n')},
                          {nullptr, "Unnamed"}};
    for (const Case& c : cases) {
        std::string seen;
        long rc = -1;
        FnThread t(c.given, [&](FnThread&) {
            char name[CzelThreadLibrary::kNameSize];
            rc = CzelThreadLibrary::GetCurrentThreadName(name);
            seen = name;
        });
        EXPECT_EQ(t.GetName(), c.expected);
        ASSERT_EQ(t.Start(), 0);
        ASSERT_EQ(t.Join(), 0);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(Thread, MainThreadIsNamedAndForeignThreadsAreNot) {
    CzelThreadLibrary::EnsureInitialized();
    char name[CzelThreadLibrary::kNameSize] = {};
    ASSERT_EQ(CzelThreadLibrary::GetCurrentThreadName(name), 0);
    EXPECT_STREQ(name, "Main Thread");
    std::thread([] {
        char n[CzelThreadLibrary::kNameSize] = {};
        // A plain std::thread gets no name from the library: one call reports that as a code, the
        // other as a null pointer.
        EXPECT_EQ(CzelThreadLibrary::GetCurrentThreadName(n), ZEL_THREAD_NO_NAME);
        EXPECT_EQ(CzelThreadLibrary::GetThreadName(), nullptr);
    }).join();
}

TEST(Thread, RunsOnlyAfterStartAndOnlyOnce) {
    FnThread t("Gate", [](FnThread&) {});
    EXPECT_EQ(t.GetState(), THREAD_CREATED);
    // Gives a thread that wrongly ran before Start time to show itself in the run counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(t.VRuns.load(), 0);
    EXPECT_EQ(t.Start(), 0);
    // The short body may already have returned by now, but a second Start is refused from the
    // started state and the ended state alike.
    EXPECT_EQ(t.Start(), ZEL_THREAD_BAD_STATE);
    EXPECT_EQ(LastError(), ZEL_THREAD_BAD_STATE);
    EXPECT_EQ(LastLabel(), "CzelThread::Start()");
    EXPECT_EQ(t.Join(), 0);
    EXPECT_EQ(t.GetState(), THREAD_ENDED);
    EXPECT_EQ(t.VRuns.load(), 1);
    EXPECT_EQ(t.Join(), 0);  // joining again is harmless
}

TEST(Thread, NeverStartedThreadIsReleasedWithoutRunning) {
    // Lives outside the block so that it can still be read after the thread object, with its own
    // counter, is gone.
    std::atomic<int> runs{0};
    {
        FnThread t("Idle", [&](FnThread&) { runs.fetch_add(1); });
        EXPECT_EQ(t.GetState(), THREAD_CREATED);
    }  // must neither hang nor run the body
    EXPECT_EQ(runs.load(), 0);
}

TEST(Thread, ThreadHasItsOwnErrorRecordAndId) {
    unsigned inside = 0;
    unsigned libId = 1;
    long setRc = -1;
    long code = 0;
    FnThread t("Worker", [&](FnThread&) {
        CzelThreadLibrary::GetCurrentThreadID(&libId);
        inside = static_cast<unsigned>(gettid());
        setRc = CzelErrorManager::SetError(-4242, "CWorker::Run()");
        CzelErrorManager::GetError(&code);
    });
    unsigned id = 0;
    // The id is asked for before Start and later equals gettid() inside Run, so the kernel thread
    // already exists while it waits to be started.
    EXPECT_EQ(t.GetID(&id), 0);
    EXPECT_NE(id, static_cast<unsigned>(gettid()));
    // Marks the main thread's record with -1. The worker stores -4242 in its own, without
    // registering first, and the last check finds -1 still here.
    CzelErrorManager::SetError(-1, "Main::Mark()");
    t.Start();
    t.Join();
    EXPECT_EQ(inside, id);
    EXPECT_TRUE(CzelThreadLibrary::SameThreadIDs(libId, id));
    EXPECT_EQ(setRc, 0);
    EXPECT_EQ(code, -4242);
    EXPECT_EQ(LastError(), -1);  // untouched by the worker
}

TEST(Thread, JoinFromItselfReportsDeadlock) {
    long rc = 0;
    // The refused self-join doesn't use up the thread: the Join from outside still succeeds, and
    // rc is read only after it.
    FnThread t("SelfJoin", [&](FnThread& self) { rc = self.Join(); });
    t.Start();
    EXPECT_EQ(t.Join(), 0);
    EXPECT_EQ(rc, ZEL_THREAD_JOIN_DEADLOCK);
}

TEST(Thread, JoinAllStopsAtTheFirstFailure) {
    // Declared before the threads so that it is destroyed after them; the third one waits on it.
    CzelEvent release(EVENT_MANUAL, false);
    FnThread first("First", [](FnThread&) {});
    FnThread third("Third", [&](FnThread&) { release.Wait(); });
    long rc = 0;
    std::atomic<bool> done{false};
    FnThread second("Second", [&](FnThread& self) {
        CzelThread* all[] = {&first, &self, &third};
        rc = CzelThreadLibrary::JoinAll(all, 3);  // joining itself fails
        // Set after rc, so once the main thread sees the flag it can read rc although this thread
        // has not been joined.
        done = true;
    });
    first.Start();
    third.Start();
    second.Start();
    // Had JoinAll gone on to "Third" it would wait for the release.
    for (int i = 0; i < 20000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // EXPECT lets the test carry on to release.Signal(). Leaving early would strand the third
    // thread in its wait, and its destructor would then join it without end.
    EXPECT_TRUE(done.load());
    EXPECT_EQ(rc, ZEL_THREAD_JOIN_DEADLOCK);
    EXPECT_EQ(third.GetState(), THREAD_STARTED);
    release.Signal();
    // The first thread was already joined inside JoinAll, and joining it again counts as success.
    CzelThread* rest[] = {&first, &second, &third};
    EXPECT_EQ(CzelThreadLibrary::JoinAll(rest, 3), 0);
}

TEST(Thread, OperationsCheckTheState) {
    CzelEvent release(EVENT_MANUAL, false);
    long ownGiveWay = -1;
    FnThread t("States", [&](FnThread& self) {
        // GiveWay works only from the thread itself while it runs. The same call gives a bad state
        // before Start and "not own thread" when made from the main thread.
        ownGiveWay = self.GiveWay();
        release.Wait();
    });
    TThreadPriority p = 0;
    EXPECT_EQ(t.GiveWay(), ZEL_THREAD_BAD_STATE);  // not started
    EXPECT_EQ(t.SetPriority(p), ZEL_THREAD_PRIORITY_NOT_SET);
    t.Start();
    // The body is held by the event, so the state is surely still started for the checks up to the
    // signal.
    EXPECT_EQ(t.SetPriority(p), ZEL_THREAD_PRIORITY_NOT_SET);
    EXPECT_EQ(LastLabel(), "CzelThread::SetPriority()");
    EXPECT_EQ(t.GetPriority(&p), VAKT_NOT_SUPPORTED);
    EXPECT_EQ(t.GiveWay(), ZEL_THREAD_NOT_OWN_THREAD);
    EXPECT_EQ(LastError(), ZEL_THREAD_NOT_OWN_THREAD);
    release.Signal();
    EXPECT_EQ(t.Join(), 0);
    EXPECT_EQ(ownGiveWay, 0);
    // After the end the state check wins: SetPriority and GetPriority now report a bad state
    // instead of the codes they gave while the thread ran.
    EXPECT_EQ(t.SetPriority(p), ZEL_THREAD_BAD_STATE);
    EXPECT_EQ(t.GetPriority(&p), ZEL_THREAD_BAD_STATE);
    EXPECT_EQ(t.Terminate(), ZEL_THREAD_BAD_STATE);
}

TEST(Thread, TerminateMarksEndedButJoinStillWaitsForRun) {
    CzelEvent release(EVENT_MANUAL, false);
    std::atomic<bool> finished{false};
    FnThread t("Stubborn", [&](FnThread&) {
        release.Wait();
        finished = true;
    });
    t.Start();
    EXPECT_EQ(t.Terminate(), VAKT_NOT_SUPPORTED);
    EXPECT_EQ(LastLabel(), "CzelThread::Terminate()");
    // The state says ended while Run is still blocked on the event, so THREAD_ENDED is no proof
    // that the body has finished. Only Join gives that.
    EXPECT_EQ(t.GetState(), THREAD_ENDED);
    // The signal comes from another thread about 50 ms later, because the main thread is meant to
    // be waiting in Join by then. A Join that trusted the state would return with finished still
    // false.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.Signal();
    });
    EXPECT_EQ(t.Join(), 0);
    EXPECT_TRUE(finished.load());
    releaser.join();
}

TEST(Thread, StateReachesEndedWhenRunReturns) {
    FnThread t("Short", [](FnThread&) {});
    t.Start();
    // Waits without joining, so the ended state has to come from Run returning and not from Join.
    WaitForState(t, THREAD_ENDED);
    EXPECT_EQ(t.GetState(), THREAD_ENDED);
    EXPECT_EQ(t.Join(), 0);
}

TEST(ThreadLibrary, KeysHoldOneValuePerThread) {
    unsigned key = 0;
    ASSERT_EQ(CzelThreadLibrary::CreateNewKey(&key), 0);
    int mine = 1;
    int theirs = 2;
    ASSERT_EQ(CzelThreadLibrary::SetKeyValue(key, &mine), 0);
    // Starts out non-null so that the null found later proves that GetKeyValue wrote it.
    void* seen = &theirs;
    std::thread([&] {
        CzelThreadLibrary::GetKeyValue(key, &seen);  // never set here: null
        CzelThreadLibrary::SetKeyValue(key, &theirs);
    }).join();
    EXPECT_EQ(seen, nullptr);
    void* value = nullptr;
    ASSERT_EQ(CzelThreadLibrary::GetKeyValue(key, &value), 0);
    EXPECT_EQ(value, &mine);

    // This key was not obtained from CreateNewKey. Both calls must refuse it, each leaving its own
    // label on the error record.
    const unsigned bogus = 100000;
    EXPECT_EQ(CzelThreadLibrary::SetKeyValue(bogus, &mine), ZEL_THREAD_KEY_INVALID);
    EXPECT_EQ(LastLabel(), "CzelThreadLibrary::SetKeyValue()");
    EXPECT_EQ(CzelThreadLibrary::GetKeyValue(bogus, &value), ZEL_THREAD_KEY_INVALID);
    EXPECT_EQ(LastLabel(), "CzelThreadLibrary::GetKeyValue()");
    EXPECT_EQ(CzelThreadLibrary::GiveWay(), 0);
}

}  // namespace

// The first call in a process may be a name call: it must start the library
// instead of reading a key that does not exist yet.
TEST(ThreadLibraryFirstUse, NameCallsStartTheLibrary) {
    // The statement runs in a child process whose exit status is the verdict: 0 only if the name
    // comes back unchanged and no error was recorded on the way.
    EXPECT_EXIT(
        {
            static char name[] = "first";
            CzelThreadLibrary::SetThreadName(name);
            const char* got = CzelThreadLibrary::GetThreadName();
            long code = 0;
            CzelErrorManager::GetError(&code);
            std::exit(got && std::strcmp(got, "first") == 0 && code == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
