// Parties stopped inside the queue lock past the creator's takeover and then
// resumed, a waiter stopped while its reply lies unread past the bound, and
// lock words rewritten with live thread ids in turn: no record is delivered
// twice or to another receiver, and the creator's lock always returns.
#include <sys/syscall.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "CIPCQueue.h"
#include "CIPCSharedLock.h"
#include "CIPCSimpleQueue.h"
#include "IPCErrors.h"
#include "IPCPausePoint.h"
#include "IPCSysV.h"
#include "IPCTestEnv.h"

namespace {

using Requests = CIPCSimpleQueue<TTestRequest>;
using Replies = CIPCQueue<TTestReply>;

constexpr long kWaitMs = 10000;  // generous: a wait that never ends fails the case
constexpr long kBound = CIPCQueueBase::kCreatorLockBoundMs;

const char* gStopAt = nullptr;

// The party stops itself (as job control or a debugger would stop it).
void StopHere(const char* place)
{
    if (gStopAt != nullptr && std::strcmp(place, gStopAt) == 0) {
        gStopAt = nullptr;
        ::raise(SIGSTOP);
    }
}

// Forks body, which stops itself at place; returns once it is stopped there.
pid_t StartStoppedAt(const char* place, const std::function<int()>& body)
{
    pid_t pid = RunChild([&] {
        gStopAt = place;
        ipcpause::SetHook(StopHere);
        return body();
    });
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
        return -1;
    }
    return pid;
}

int ResumeAndWait(pid_t pid)
{
    ::kill(pid, SIGCONT);
    return WaitChild(pid);
}

class QueueStop : public IPCTestEnv {
protected:
    std::string RequestName() const { return Name("controls_ae.vakt"); }
    std::string ReplyName() const { return Name("controls_ea.vakt"); }
};

const _TIPCIdentifier kB = {static_cast<uint32_t>(::getpid()), 0};
const _TIPCIdentifier kC = {static_cast<uint32_t>(::getppid()), 0};

// Gets one record for id (as its receiver would) and tells its tag, 0 when none.
uint32_t TakeFor(Replies& q, const _TIPCIdentifier& id, long ms)
{
    TTestReply r;
    return q.PrivateGet(id, ms, r) == 0 ? r.tag : 0;
}

}  // namespace

// A writer of the request queue stopped inside the lock, its put decided:
// the creator takes the lock over, reads and writes through it, and the
// writer, resumed, finds its put refused and stores nothing; its retry then
// arrives once.
TEST_F(QueueStop, ARequestWriterResumedAfterTheTakeoverStoresNothing)
{
    Requests engine(RequestName().c_str(), 8);
    ASSERT_TRUE(engine.IsInitialized());
    for (uint32_t s : {101u, 102u, 103u}) {
        ASSERT_EQ(engine.Put(MakeRequest(1, s)), 0);
    }
    const std::string name = RequestName();
    const pid_t party = StartStoppedAt(ipcpause::kSimplePutLocked, [&] {
        Requests client(name.c_str());
        if (client.Put(MakeRequest(2, 200)) != IPCQUEUE_LOCK_LOST) {
            return 1;
        }
        return client.Put(MakeRequest(2, 201)) == 0 ? 0 : 2;
    });
    ASSERT_GT(party, 0);
    std::vector<uint32_t> got;
    for (int i = 0; i < 3; ++i) {
        TTestRequest r;
        ASSERT_EQ(engine.Get(r, 0), 0);
        got.push_back(r.sequence);
    }
    ASSERT_EQ(engine.Put(MakeRequest(1, 104)), 0);
    TTestRequest r;
    ASSERT_EQ(engine.Get(r, 0), 0);
    got.push_back(r.sequence);
    EXPECT_EQ(ResumeAndWait(party), 0);
    ASSERT_EQ(engine.Queued(), 1u);
    ASSERT_EQ(engine.Get(r, 0), 0);
    got.push_back(r.sequence);
    EXPECT_EQ(got, (std::vector<uint32_t>{101, 102, 103, 104, 201}));
    EXPECT_EQ(engine.Queued(), 0u);
    EXPECT_EQ(engine.ReadMark(), 5u);
}

// A party of the keyed queue stopped inside the lock at each pause point,
// the creator putting and getting records for other receivers through the
// takeover: resumed, the party's step is refused and stores nothing, and its
// retry works. Every record reaches its own receiver once, the counts agree,
// and a later get finds nothing.
TEST_F(QueueStop, AKeyedPartyResumedAfterTheTakeoverStoresNothing)
{
    const struct {
        const char* place;
        bool writer;
    } cases[] = {
        {ipcpause::kKeyedPutSlotTaken, true},
        {ipcpause::kKeyedPutLinked, true},
        {ipcpause::kKeyedGetUnlinked, false},
    };
    const _TIPCIdentifier x = {static_cast<uint32_t>(::getpid()), 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        Replies engine(ReplyName().c_str(), 6, true);
        ASSERT_TRUE(engine.IsInitialized());
        // The heads exist before the party stops: claiming one is a store.
        ASSERT_EQ(engine.Put(kB, MakeReply(299)), 0);
        ASSERT_EQ(engine.Put(x, MakeReply(400)), 0);
        const std::string name = ReplyName();
        const pid_t party = StartStoppedAt(c.place, [&] {
            Replies client(name.c_str(), false);
            TTestReply r;
            if (c.writer) {
                if (client.Put(kB, MakeReply(300)) != IPCQUEUE_LOCK_LOST) {
                    return 1;
                }
                return client.Put(kB, MakeReply(301)) == 0 ? 0 : 2;
            }
            if (client.PrivateGet(x, kWaitMs, r) != IPCQUEUE_LOCK_LOST) {
                return 3;
            }
            // It took nothing: its record is still there, then the next one.
            if (client.PrivateGet(x, kWaitMs, r) != 0 || r.tag != 400) {
                return 4;
            }
            return client.PrivateGet(x, kWaitMs, r) == 0 && r.tag == 401 ? 0 : 5;
        });
        ASSERT_GT(party, 0);
        // Through the takeover.
        ASSERT_EQ(engine.Put(kC, MakeReply(500)), 0);
        EXPECT_EQ(TakeFor(engine, kC, kWaitMs), 500u);
        EXPECT_EQ(TakeFor(engine, kB, kWaitMs), 299u);
        ASSERT_EQ(engine.Put(x, MakeReply(401)), 0);
        EXPECT_EQ(ResumeAndWait(party), 0);
        if (c.writer) {
            EXPECT_EQ(TakeFor(engine, kB, kWaitMs), 301u);
            EXPECT_EQ(TakeFor(engine, x, kWaitMs), 400u);
            EXPECT_EQ(TakeFor(engine, x, kWaitMs), 401u);
        }
        int n = -1;
        ASSERT_EQ(engine.Elements(n), 0);
        EXPECT_EQ(n, 0);
        for (const _TIPCIdentifier& id : {kB, kC, x}) {
            TTestReply r;
            EXPECT_EQ(engine.PrivateGet(id, 50, r), IPCQUEUE_WAIT_FAILED);
        }
    }
}

// A waiter stopped while its reply lies unread past the bound keeps its
// head when heads run short: resumed, it takes its own reply, never the
// record of the receiver that needed a head.
TEST_F(QueueStop, AStoppedWaiterKeepsItsHeadAndGetsItsOwnReply)
{
    Replies engine(ReplyName().c_str(), 2, true);
    ASSERT_TRUE(engine.IsInitialized());
    engine.SetUnreadBound(1);
    const std::string name = ReplyName();
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t waiter = StartStoppedAt(ipcpause::kKeyedGetSleeping, [&] {
        ::close(told[0]);
        const _TIPCIdentifier self = ipcsysv::SelfIdentifier();
        if (::write(told[1], &self, sizeof self) != static_cast<ssize_t>(sizeof self)) {
            return 9;
        }
        Replies client(name.c_str(), false);
        TTestReply r;
        const long rc = client.PrivateGet(self, kWaitMs, r);
        return rc == 0 && r.tag == 1 ? 0 : 1;
    });
    ::close(told[1]);
    _TIPCIdentifier w{};
    ASSERT_EQ(::read(told[0], &w, sizeof w), static_cast<ssize_t>(sizeof w));
    ::close(told[0]);
    ASSERT_GT(waiter, 0);
    ASSERT_EQ(engine.Put(w, MakeReply(1)), 0);
    ASSERT_EQ(engine.Put(kB, MakeReply(2)), 0);
    const auto put = std::chrono::steady_clock::now();
    while (ElapsedMs(put) < 5) {
        std::this_thread::yield();
    }
    // Full, and both records unread past the bound: only the head nobody
    // waits on is given up.
    ASSERT_EQ(engine.Put(kC, MakeReply(3)), 0);
    EXPECT_EQ(ResumeAndWait(waiter), 0);
    EXPECT_EQ(TakeFor(engine, kC, kWaitMs), 3u);
    TTestReply r;
    EXPECT_EQ(engine.PrivateGet(kB, 50, r), IPCQUEUE_WAIT_FAILED);
}

// Any local user may rewrite a lock word with live thread ids in turn, more
// often than the takeover bound: the creator's lock still returns within
// about two bounds (a word marked as storing within a few), and its call
// goes through.
TEST_F(QueueStop, ALockWordRotatedBetweenLiveThreadsIsTakenOverInTime)
{
    const struct {
        const char* name;
        bool simple;
        uint32_t bits;
        long withinMs;
    } cases[] = {
        {"request queue", true, 0, 2 * kBound},
        {"reply queue", false, 0, 2 * kBound},
        {"request queue, marked as storing", true, CIPCSharedLock::kStoring,
         (CIPCSharedLock::kStoringBounds + 1) * kBound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Requests> requests;
        std::unique_ptr<Replies> replies;
        std::string blockName;
        if (c.simple) {
            requests = std::make_unique<Requests>(RequestName().c_str(), 8);
            ASSERT_TRUE(requests->IsInitialized());
            blockName = RequestName() + "_mem";
        } else {
            replies = std::make_unique<Replies>(ReplyName().c_str(), 4, true);
            ASSERT_TRUE(replies->IsInitialized());
            blockName = ReplyName();
        }
        CzelSharedMemory block(blockName.c_str(), false);
        ASSERT_TRUE(block.IsInitialized());
        uint32_t* word = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(block.GetAddress()) +
                                                     block.GetSize() - IPC_QUEUE_LOCK_AREA);
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::atomic<uint32_t> idle{0};
        std::thread other([&] {
            idle = static_cast<uint32_t>(::syscall(SYS_gettid));
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return done; });
        });
        std::thread forger([&] {
            const uint32_t mine = static_cast<uint32_t>(::syscall(SYS_gettid));
            std::unique_lock<std::mutex> lock(m);
            for (int turn = 0; !done; ++turn) {
                const uint32_t id = turn % 2 == 0 || idle.load() == 0 ? mine : idle.load();
                __atomic_store_n(word, id | c.bits, __ATOMIC_RELEASE);
                cv.wait_for(lock, std::chrono::milliseconds(900), [&] { return done; });
            }
        });
        while (CIPCSharedLock::Holder(word) == 0) {
            std::this_thread::yield();
        }
        const auto start = std::chrono::steady_clock::now();
        const long rc = c.simple ? requests->Put(MakeRequest(1, 1)) : replies->Put(kB, MakeReply(1));
        const long long took = ElapsedMs(start);
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        forger.join();
        other.join();
        __atomic_store_n(word, 0u, __ATOMIC_RELEASE);
        EXPECT_EQ(rc, 0);
        EXPECT_LT(took, c.withinMs + 1000);
        std::printf("%s: the creator's lock returned after %lld ms\n", c.name, took);
    }
}
