// Every party of the queues stopped (or stalled) at each step of its put or
// get past every bound, and resumed: nobody else waits on it longer than a
// slot's bound, nothing it stores after the others went on lands (every
// record arrives once, to its own receiver, or its writer is told it did
// not), and every call ends by its deadline.
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "CIPCQueue.h"
#include "CIPCSlotRing.h"
#include "CIPCSimpleQueue.h"
#include "IPCErrors.h"
#include "IPCPausePoint.h"
#include "IPCSysV.h"
#include "IPCTestEnv.h"

namespace {

using Requests = CIPCSimpleQueue<TTestRequest>;
using Replies = CIPCQueue<TTestReply>;

constexpr long kWaitMs = 10000;  // generous: a wait that never ends fails the case
// Past every bound a party's stop can make the others meet.
constexpr long kStopMs = CIPCSlotRing::kAbandonMs + CIPCSlotRing::kAbandonMs / 2;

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

// Reads until the sentinel (client 0) and returns what came before it.
std::vector<uint32_t> ReadToSentinel(Requests& engine)
{
    std::vector<uint32_t> got;
    for (;;) {
        TTestRequest r;
        if (engine.Get(r, 0) != 0 || r.client == 0) {
            return got;
        }
        // A record is whole or not there: its payload names it.
        char expected[32];
        std::snprintf(expected, sizeof expected, "c%u-s%u", r.client, r.sequence);
        EXPECT_STREQ(r.payload, expected);
        got.push_back(r.sequence);
    }
}

// Lets at least ms pass since start: a party must stay stopped past a bound.
void StayStopped(const std::chrono::steady_clock::time_point& start, long ms)
{
    while (ElapsedMs(start) < ms) {
        SleepMs(10);
    }
}

}  // namespace

// A writer of the request queue stopped before its claim, inside its copy
// and before its publish, and one stalled (sleeping, as
// in a page fault) inside its copy: the others' records arrive meanwhile,
// within a slot's bound; resumed, it is told whether its record was queued,
// and it arrives exactly when it was.
TEST_F(QueueStop, ARequestWriterStoppedAtEachStepHoldsOnlyItsOwnSlot)
{
    const struct {
        const char* place;
        bool stall;     // sleeps in the thread instead of a stopped process
        long resumed;   // what its put returns
    } cases[] = {
        {ipcpause::kRingPutClaim, false, 0},
        {ipcpause::kRingPutCopy, false, IPCQUEUE_ABANDONED},
        {ipcpause::kRingPutPublish, false, IPCQUEUE_ABANDONED},
        {ipcpause::kRingPutCopy, true, IPCQUEUE_ABANDONED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.place) + (c.stall ? " (stalled)" : ""));
        Requests engine(RequestName().c_str(), 8);
        ASSERT_TRUE(engine.IsInitialized());
        const std::string name = RequestName();
        pid_t party = -1;
        std::thread staller;
        std::atomic<long> stalledRc{1};
        std::atomic<bool> inside{false};
        if (c.stall) {
            static std::atomic<bool>* sInside = nullptr;
            sInside = &inside;
            ipcpause::SetHook([](const char* place) {
                if (std::strcmp(place, ipcpause::kRingPutCopy) == 0 && !sInside->exchange(true)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kStopMs));
                }
            });
            staller = std::thread([&] {
                Requests client(name.c_str());
                stalledRc = client.Put(MakeRequest(2, 200));
            });
            while (!inside.load()) {
                std::this_thread::yield();
            }
        } else {
            party = StartStoppedAt(c.place, [&] {
                Requests client(name.c_str());
                return client.Put(MakeRequest(2, 200)) == c.resumed ? 0 : 1;
            });
            ASSERT_GT(party, 0);
        }
        const auto stopped = std::chrono::steady_clock::now();
        Requests other(name.c_str());
        for (uint32_t s : {101u, 102u, 103u}) {
            ASSERT_EQ(other.Put(MakeRequest(1, s)), 0);
        }
        std::vector<uint32_t> got;
        for (int i = 0; i < 3; ++i) {
            TTestRequest r;
            ASSERT_EQ(engine.Get(r, 0), 0);
            got.push_back(r.sequence);
        }
        EXPECT_EQ(got, (std::vector<uint32_t>{101, 102, 103}));
        // The others waited one slot's bound at most.
        EXPECT_LT(ElapsedMs(stopped), CIPCSlotRing::kAbandonMs + 1000);
        StayStopped(stopped, kStopMs);
        if (c.stall) {
            staller.join();
            ipcpause::SetHook(nullptr);
            EXPECT_EQ(stalledRc.load(), c.resumed);
        } else {
            EXPECT_EQ(ResumeAndWait(party), 0);
        }
        ASSERT_EQ(other.Put(MakeRequest(1, 104)), 0);
        ASSERT_EQ(other.Put(MakeRequest(0, 0)), 0);
        const std::vector<uint32_t> rest = ReadToSentinel(engine);
        got.insert(got.end(), rest.begin(), rest.end());
        std::sort(got.begin(), got.end());
        if (c.resumed == 0) {
            EXPECT_EQ(got, (std::vector<uint32_t>{101, 102, 103, 104, 200}));
        } else {
            EXPECT_EQ(got, (std::vector<uint32_t>{101, 102, 103, 104}));
        }
        EXPECT_EQ(engine.Queued(), 0u);
    }
}

// The request queue's reader stopped with a record copied out, its slot
// not yet freed: writers fill the rest and are refused at once when full,
// and resumed, the reader delivers every record once.
TEST_F(QueueStop, TheReaderStoppedInsideItsCopyDeliversEveryRecordOnce)
{
    const std::string name = RequestName();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t reader = StartStoppedAt(ipcpause::kRingGetCopy, [&] {
        Requests engine(name.c_str(), 4);
        ::close(ready[0]);
        if (!engine.IsInitialized() || engine.Put(MakeRequest(1, 1)) != 0 || ::write(ready[1], "r", 1) != 1) {
            return 9;
        }
        std::vector<uint32_t> got;
        for (int i = 0; i < 4; ++i) {
            TTestRequest r;
            if (engine.Get(r, 0) != 0) {
                return 8;
            }
            got.push_back(r.sequence);
        }
        return got == std::vector<uint32_t>{1, 2, 3, 4} && engine.Queued() == 0 ? 0 : 1;
    });
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_GT(reader, 0);
    Requests writer(name.c_str());
    ASSERT_TRUE(writer.IsInitialized());
    for (uint32_t s : {2u, 3u, 4u}) {
        ASSERT_EQ(writer.Put(MakeRequest(1, s)), 0) << s;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(writer.Put(MakeRequest(1, 5)), IPCQUEUE_FULL);
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(ResumeAndWait(reader), 0);
}

// The creator stopped inside a reply's copy: the receiver gives up at its
// deadline with nothing taken, a record already on another head is taken at
// once, and resumed, the creator's record arrives once.
TEST_F(QueueStop, TheCreatorStoppedInsideAReplyHoldsOnlyThatHead)
{
    const std::string name = ReplyName();
    const _TIPCIdentifier r1 = {static_cast<uint32_t>(::getpid()), 7};
    const _TIPCIdentifier r2 = {static_cast<uint32_t>(::getpid()), 8};
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t creator = StartStoppedAt(ipcpause::kReplyPutCopy, [&] {
        gStopAt = nullptr;
        Replies engine(name.c_str(), 4, true);
        ::close(ready[0]);
        ::close(done[1]);
        if (!engine.IsInitialized() || engine.Put(r2, MakeReply(20)) != 0 || engine.ClaimHead(r1) != 0 ||
            ::write(ready[1], "r", 1) != 1) {
            return 9;
        }
        gStopAt = ipcpause::kReplyPutCopy;
        const long rc = engine.Put(r1, MakeReply(10));
        char c = 0;
        return rc == 0 && ::read(done[0], &c, 1) == 1 ? 0 : 1;
    });
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_GT(creator, 0);
    Replies receiver(name.c_str(), false);
    ASSERT_TRUE(receiver.IsInitialized());
    EXPECT_EQ(TakeFor(receiver, r2, kWaitMs), 20u);
    const auto start = std::chrono::steady_clock::now();
    TTestReply r;
    EXPECT_EQ(receiver.PrivateGet(r1, 1000, r), IPCQUEUE_WAIT_FAILED);
    EXPECT_LT(ElapsedMs(start), 1000 + 500);
    ::kill(creator, SIGCONT);
    EXPECT_EQ(TakeFor(receiver, r1, kWaitMs), 10u);
    EXPECT_EQ(receiver.PrivateGet(r1, 100, r), IPCQUEUE_WAIT_FAILED);
    ASSERT_EQ(::write(done[1], "d", 1), 1);
    ::close(done[1]);
    EXPECT_EQ(WaitChild(creator), 0);
}

// A receiver stopped inside its copy: the creator's puts to other heads and
// one replacing its own unread record go through at once; resumed, it takes
// the newer record, once, never the half it copied.
TEST_F(QueueStop, AReceiverStoppedInsideItsCopyTakesOneWholeRecord)
{
    Replies engine(ReplyName().c_str(), 4, true);
    ASSERT_TRUE(engine.IsInitialized());
    const _TIPCIdentifier me = {static_cast<uint32_t>(::getpid()), 9};
    ASSERT_EQ(engine.Put(me, MakeReply(1)), 0);
    const std::string name = ReplyName();
    const pid_t receiver = StartStoppedAt(ipcpause::kReplyGetCopy, [&] {
        Replies client(name.c_str(), false);
        TTestReply r;
        if (client.PrivateGet(me, kWaitMs, r) != 0 || r.tag != 2) {
            return 1;
        }
        return client.PrivateGet(me, 100, r) == IPCQUEUE_WAIT_FAILED ? 0 : 2;
    });
    ASSERT_GT(receiver, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(engine.Put(kB, MakeReply(5)), 0);
    ASSERT_EQ(engine.PutReplacingUnread(me, MakeReply(2)), 0);
    EXPECT_LT(ElapsedMs(start), 500);
    EXPECT_EQ(ResumeAndWait(receiver), 0);
    EXPECT_EQ(TakeFor(engine, kB, kWaitMs), 5u);
    int n = -1;
    ASSERT_EQ(engine.Elements(n), 0);
    EXPECT_EQ(n, 0);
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
