// Waits that spin before they sleep, and posts skipped when nobody sleeps:
// counts checked under many processes and threads, peers killed while
// spinning, sleeping or holding the lock, and spinning off on one CPU.
#include <sched.h>
#include <sys/syscall.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
#include "CIPCSpinWait.h"
#include "CIPCUtils.h"
#include "IPCPausePoint.h"
#include "IPCSysV.h"
#include "IPCTestEnv.h"

namespace {

using Requests = CIPCSimpleQueue<TTestRequest>;
using Replies = CIPCQueue<TTestReply>;

constexpr long kBoundMs = 10000;  // generous: a wait that never ends fails the case

const char* gPlace = nullptr;
int gToldFd = -1;

// At the chosen place the child tells the test through a pipe and stops
// there until it is killed.
void StopHere(const char* place)
{
    if (gPlace != nullptr && std::strcmp(place, gPlace) == 0) {
        gPlace = nullptr;
        if (::write(gToldFd, "h", 1) != 1) {
            ::_exit(96);
        }
        for (;;) {
            ::pause();
        }
    }
}

// A child that runs body, which stops at place; returns once it is there.
pid_t StartStoppedAt(const char* place, const std::function<int()>& body)
{
    int told[2];
    if (::pipe(told) != 0) {
        return -1;
    }
    pid_t pid = RunChild([&] {
        ::close(told[0]);
        gPlace = place;
        gToldFd = told[1];
        ipcpause::SetHook(StopHere);
        return body();
    });
    ::close(told[1]);
    char c = 0;
    const bool there = ::read(told[0], &c, 1) == 1;
    ::close(told[0]);
    if (!there) {
        WaitChild(pid);
        return -1;
    }
    return pid;
}

void KillAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

_TIPCIdentifier Self()
{
    return ipcsysv::SelfIdentifier();
}

class QueueWait : public IPCTestEnv {
protected:
    std::string RequestName() const { return Name("controls_ae.vakt"); }
    std::string ReplyName() const { return Name("controls_ea.vakt"); }

    TIPCReplyHead* HeadOf(CzelSharedMemory& block, unsigned i) const
    {
        return reinterpret_cast<TIPCReplyHead*>(static_cast<unsigned char*>(block.GetAddress()) +
                                                sizeof(TIPCKeyedBlockHeader) + i * IPCReplyHeadSize(sizeof(TTestReply)));
    }
};

// Round trips as the system makes them: client threads in several processes
// put requests on the request queue and wait for replies on their heads;
// one server thread answers each request with 1 to 3 replies. Small queues,
// so writers also wait for space. Every reply arrives once, in order, and
// nothing is left in either queue.
TEST_F(QueueWait, RoundTripsFromManyProcessesAndThreadsLoseNothing)
{
    constexpr unsigned kProcesses = 4;
    constexpr unsigned kThreads = 2;
    constexpr long kRunMs = 300;
    constexpr uint32_t kStop = 0xffffffffu;
    const struct {
        const char* name;
        int mode;
    } cases[] = {{"automatic", -1}, {"never spinning", 0}, {"always spinning", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpinMode spin(c.mode);
        Requests requests(RequestName().c_str(), 6);
        Replies replies(ReplyName().c_str(), 10, true);
        ASSERT_TRUE(requests.IsInitialized() && replies.IsInitialized());
        requests.SetOverflowWait(true);
        replies.SetOverflowWait(true);
        std::vector<std::pair<pid_t, int>> clients;
        for (unsigned p = 0; p < kProcesses; ++p) {
            int counts[2];
            ASSERT_EQ(::pipe(counts), 0);
            const std::string requestName = RequestName();
            const std::string replyName = ReplyName();
            pid_t pid = RunChild([&] {
                ::close(counts[0]);
                std::atomic<uint64_t> total{0};
                std::atomic<bool> failed{false};
                std::vector<std::thread> threads;
                for (unsigned t = 0; t < kThreads; ++t) {
                    threads.emplace_back([&, t] {
                        Requests out(requestName.c_str());
                        Replies in(replyName.c_str(), false);
                        out.SetOverflowWait(true);
                        const _TIPCIdentifier self = Self();
                        TTestRequest request = MakeRequest(p * kThreads + t, 0);
                        std::memcpy(request.payload, &self, sizeof(self));
                        const auto start = std::chrono::steady_clock::now();
                        uint32_t sequence = 1;
                        for (; ElapsedMs(start) < kRunMs && !failed; ++sequence) {
                            request.sequence = sequence;
                            if (out.Put(request) != 0) {
                                failed = true;
                                break;
                            }
                            for (unsigned i = 0; i < 1 + sequence % 3; ++i) {
                                TTestReply reply;
                                if (in.PrivateGet(self, kBoundMs, reply) != 0 || reply.tag != sequence * 4 + i) {
                                    failed = true;
                                    break;
                                }
                            }
                            ++total;
                        }
                        request.sequence = kStop;
                        if (out.Put(request) != 0) {
                            failed = true;
                        }
                    });
                }
                for (auto& t : threads) {
                    t.join();
                }
                const uint64_t n = total;
                return ::write(counts[1], &n, sizeof(n)) == sizeof(n) && !failed ? 0 : 1;
            });
            ::close(counts[1]);
            clients.emplace_back(pid, counts[0]);
        }
        // Started after the forks: children copy a process of one thread.
        std::atomic<uint64_t> served{0};
        std::atomic<unsigned> stops{0};
        std::atomic<bool> serverFailed{false};
        std::thread server([&] {
            while (stops < kProcesses * kThreads) {
                TTestRequest r;
                if (requests.Get(r, 0) != 0) {
                    serverFailed = true;
                    return;
                }
                _TIPCIdentifier to;
                std::memcpy(&to, r.payload, sizeof(to));
                if (r.sequence == kStop) {
                    ++stops;
                    continue;
                }
                ++served;
                const unsigned count = 1 + r.sequence % 3;
                for (unsigned i = 0; i < count; ++i) {
                    if (replies.Put(to, MakeReply(r.sequence * 4 + i)) != 0) {
                        serverFailed = true;
                        return;
                    }
                }
            }
        });
        uint64_t made = 0;
        for (auto& client : clients) {
            uint64_t n = 0;
            EXPECT_EQ(::read(client.second, &n, sizeof(n)), static_cast<ssize_t>(sizeof(n)));
            ::close(client.second);
            made += n;
            EXPECT_EQ(WaitChild(client.first), 0);
        }
        Watchdog watchdog(kBoundMs, [&] { requests.SetState(IPCQUEUE_STOPPING); });
        server.join();
        EXPECT_FALSE(watchdog.Stop()) << "stop records were left unread";
        EXPECT_FALSE(serverFailed);
        EXPECT_GT(made, 0u);
        EXPECT_EQ(served.load(), made);
        int left = -1;
        ASSERT_EQ(replies.Elements(left), 0);
        EXPECT_EQ(left, 0);
    }
}

// Several threads of several processes put on one receiver's head and on a
// channel, the receivers take from both: every record once, each writer's in
// its order, none left over.
// Writer processes and threads on one channel, and the creator's threads on
// one receiver's head (the creator alone writes the heads): nothing is lost,
// each writer's records keep their order.
TEST_F(QueueWait, ManyWritersToOneHeadAndAChannelLoseNothing)
{
    constexpr unsigned kProcesses = 3;
    constexpr unsigned kThreads = 2;
    constexpr uint32_t kEach = 400;
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "never spinning" : "always spinning");
        SpinMode spin(mode);
        Replies queue(ReplyName().c_str(), 5, true);
        ASSERT_TRUE(queue.IsInitialized());
        queue.SetOverflowWait(true);
        long key = -1;
        ASSERT_EQ(queue.OpenChannel(_TIPCIdentifier{1, 1}, &key), 0);
        const _TIPCIdentifier receiver = {static_cast<uint32_t>(::getpid()), 0};
        std::vector<pid_t> writers;
        for (unsigned p = 0; p < kProcesses; ++p) {
            const std::string name = ReplyName();
            writers.push_back(RunChild([&, p] {
                std::atomic<bool> failed{false};
                std::vector<std::thread> threads;
                for (unsigned t = 0; t < kThreads; ++t) {
                    threads.emplace_back([&, t] {
                        Replies out(name.c_str(), false);
                        out.SetOverflowWait(true);
                        const uint32_t writer = p * kThreads + t;
                        for (uint32_t s = 0; s < kEach && !failed; ++s) {
                            // Bounded waits for space: retry what timed out.
                            long rc;
                            do {
                                rc = out.KeyPut(key, MakeReply(writer << 16 | s));
                            } while (rc == IPCQUEUE_FULL);
                            failed = failed || rc != 0;
                        }
                    });
                }
                for (auto& t : threads) {
                    t.join();
                }
                return failed ? 1 : 0;
            }));
        }
        std::atomic<bool> headFailed{false};
        std::vector<std::thread> headWriters;
        for (unsigned t = 0; t < kThreads; ++t) {
            headWriters.emplace_back([&, t] {
                for (uint32_t s = 0; s < kEach && !headFailed; ++s) {
                    long rc;
                    do {
                        rc = queue.Put(receiver, MakeReply(t << 16 | s));
                    } while (rc == IPCQUEUE_FULL);
                    headFailed = headFailed || rc != 0;
                }
            });
        }
        std::vector<uint32_t> nextOnHead(kThreads, 0);
        std::vector<uint32_t> nextOnChannel(kProcesses * kThreads, 0);
        std::atomic<bool> orderKept{true};
        auto take = [&](bool channel, std::vector<uint32_t>& next) {
            for (uint32_t i = 0; i < next.size() * kEach; ++i) {
                TTestReply r;
                const long rc = channel ? queue.PrivateGet(NULL_IPC_ID, key, kBoundMs, r)
                                        : queue.PrivateGet(receiver, kBoundMs, r);
                const uint32_t writer = r.tag >> 16;
                if (rc != 0 || writer >= next.size() || (r.tag & 0xffff) != next[writer]) {
                    orderKept = false;
                    return;
                }
                next[writer] += 1;
            }
        };
        std::thread onChannel([&] { take(true, nextOnChannel); });
        take(false, nextOnHead);
        onChannel.join();
        for (auto& t : headWriters) {
            t.join();
        }
        EXPECT_TRUE(orderKept);
        EXPECT_FALSE(headFailed);
        for (pid_t pid : writers) {
            EXPECT_EQ(WaitChild(pid), 0);
        }
        for (unsigned w = 0; w < kThreads; ++w) {
            EXPECT_EQ(nextOnHead[w], kEach) << w;
        }
        for (unsigned w = 0; w < kProcesses * kThreads; ++w) {
            EXPECT_EQ(nextOnChannel[w], kEach) << w;
        }
        int left = -1;
        ASSERT_EQ(queue.Elements(left), 0);
        EXPECT_EQ(left, 0);
    }
}

// A receiver killed while it spins on its head or sleeps on it (counted as
// a sleeper), and a writer killed while it spins or sleeps waiting for
// space: the other parties' puts and gets still end within their bounds and
// every record still reaches a live receiver.
TEST_F(QueueWait, PartyKilledWhileSpinningOrSleepingHoldsNobodyUp)
{
    constexpr unsigned kItems = 3;
    const struct {
        const char* place;
        int mode;
        bool writer;
    } cases[] = {
        {ipcpause::kKeyedGetSpinning, 1, false},
        {ipcpause::kKeyedGetSleeping, 0, false},
        {ipcpause::kKeyedPutSpaceSpinning, 1, true},
        {ipcpause::kKeyedPutSpaceSleeping, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        SpinMode spin(c.mode);
        Replies engine(ReplyName().c_str(), kItems, true);
        ASSERT_TRUE(engine.IsInitialized());
        engine.SetOverflowWait(true);
        const _TIPCIdentifier reader = {static_cast<uint32_t>(::getpid()), 0};
        long key = -1;
        ASSERT_EQ(engine.OpenChannel(_TIPCIdentifier{1, 1}, &key), 0);
        const std::string name = ReplyName();
        if (c.writer) {
            // Full, so the writer has to wait for room.
            for (unsigned i = 0; i < kItems; ++i) {
                ASSERT_EQ(engine.KeyPut(key, MakeReply(i)), 0);
            }
        }
        pid_t victim = StartStoppedAt(c.place, [&] {
            Replies q(name.c_str(), false);
            q.SetOverflowWait(true);
            TTestReply r;
            if (c.writer) {
                q.KeyPut(key, MakeReply(900));
            } else {
                q.PrivateGet(ipcsysv::SelfIdentifier(), -1, r);
            }
            return 1;
        });
        ASSERT_GT(victim, 0);
        KillAndReap(victim);
        if (c.writer) {
            // The dead writer's record never came; the reader still drains.
            for (unsigned i = 0; i < kItems; ++i) {
                TTestReply r;
                ASSERT_EQ(engine.PrivateGet(NULL_IPC_ID, key, kBoundMs, r), 0);
                EXPECT_EQ(r.tag, i);
            }
        } else {
            // A live receiver's head is written as before.
            ASSERT_EQ(engine.Put(reader, MakeReply(7)), 0);
            TTestReply r;
            ASSERT_EQ(engine.PrivateGet(reader, kBoundMs, r), 0);
            EXPECT_EQ(r.tag, 7u);
        }
        // The channel's reader gets what comes after, and a live writer
        // finds room as the reader takes.
        pid_t writer = RunChild([&] {
            Replies q(name.c_str(), false);
            q.SetOverflowWait(true);
            for (uint32_t i = 0; i < 3 * kItems; ++i) {
                if (q.KeyPut(key, MakeReply(100 + i)) != 0) {
                    return 1;
                }
            }
            return 0;
        });
        std::atomic<unsigned> got{0};
        std::thread receiver([&] {
            for (uint32_t i = 0; i < 3 * kItems; ++i) {
                TTestReply r;
                if (engine.PrivateGet(NULL_IPC_ID, key, kBoundMs, r) != 0 || r.tag != 100 + i) {
                    return;
                }
                ++got;
            }
        });
        EXPECT_EQ(WaitChild(writer), 0);
        receiver.join();
        EXPECT_EQ(got.load(), 3 * kItems);
        int left = -1;
        ASSERT_EQ(engine.Elements(left), 0);
        EXPECT_EQ(left, 0);
    }
}

// A channel writer stopped inside its copy while the reader waits (spinning,
// or asleep): killed there, the reader gives its slot up at once and goes on
// with the next record.
TEST_F(QueueWait, WriterKilledInsideItsSlotWhileTheReaderWaits)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "never spinning" : "always spinning");
        SpinMode spin(mode);
        Replies engine(ReplyName().c_str(), 4, true);
        ASSERT_TRUE(engine.IsInitialized());
        long key = -1;
        ASSERT_EQ(engine.OpenChannel(_TIPCIdentifier{1, 1}, &key), 0);
        const std::string name = ReplyName();
        pid_t holder = StartStoppedAt(ipcpause::kRingPutCopy, [&] {
            Replies q(name.c_str(), false);
            q.KeyPut(key, MakeReply(7));
            return 1;
        });
        ASSERT_GT(holder, 0);
        std::atomic<long> rc{1};
        std::atomic<uint32_t> tag{0};
        std::thread receiver([&] {
            TTestReply r;
            rc = engine.PrivateGet(NULL_IPC_ID, key, kBoundMs, r);
            tag = r.tag;
        });
        KillAndReap(holder);
        Replies other(name.c_str(), false);
        ASSERT_EQ(other.KeyPut(key, MakeReply(8)), 0);
        receiver.join();
        EXPECT_EQ(rc.load(), 0);
        EXPECT_EQ(tag.load(), 8u);
        EXPECT_EQ(engine.Abandoned(), 1u);
    }
}

// The request queue's reader killed while it waits (spinning or asleep):
// writers waiting for space give up when it is gone instead of waiting on.
TEST_F(QueueWait, WritersEndTheirWaitWhenTheReaderDies)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "never spinning" : "always spinning");
        SpinMode spin(mode);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const std::string name = RequestName();
        pid_t engine = RunChild([&] {
            Requests q(name.c_str(), 2);
            char c = q.IsInitialized() ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1) {
                return 1;
            }
            for (;;) {
                ::pause();
            }
        });
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ASSERT_EQ(c, 'y');
        Requests client(name.c_str());
        ASSERT_TRUE(client.IsInitialized());
        client.SetOverflowWait(true);
        ASSERT_EQ(client.Put(MakeRequest(1, 1)), 0);
        ASSERT_EQ(client.Put(MakeRequest(1, 2)), 0);
        std::atomic<long> rc{1};
        std::thread writer([&] { rc = client.Put(MakeRequest(1, 3)); });
        KillAndReap(engine);
        writer.join();
        EXPECT_EQ(rc.load(), IPCQUEUE_NOT_OPEN);
        RemoveIPCObjects();
    }
}

// Posts are made only for sleepers: a receiver that never sleeps leaves its
// head's semaphore untouched, one that sleeps is woken by a put.
TEST_F(QueueWait, PutPostsOnlyForASleepingReceiver)
{
    SpinMode spin(0);
    Replies engine(ReplyName().c_str(), 4, true);
    ASSERT_TRUE(engine.IsInitialized());
    const _TIPCIdentifier reader = {static_cast<uint32_t>(::getpid()), 0};
    const int set = ::semget(::ftok(KeyFile(ReplyName()).c_str(), IPC_QUEUE_SET_ID), 0, 0);
    ASSERT_GE(set, 0);
    TTestReply r;
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(engine.Put(reader, MakeReply(i)), 0);
        ASSERT_EQ(engine.PrivateGet(reader, kBoundMs, r), 0);
    }
    CzelSharedMemory block(ReplyName().c_str(), false);
    ASSERT_TRUE(block.IsInitialized());
    EXPECT_EQ(HeadOf(block, 0)->sleepers, 0u);
    EXPECT_EQ(::semctl(set, IPCQ_SEM_HEAD0, GETVAL), 0);

    std::atomic<long> rc{1};
    std::thread receiver([&] {
        TTestReply got;
        rc = engine.PrivateGet(reader, kBoundMs, got);
    });
    const auto start = std::chrono::steady_clock::now();
    while (__atomic_load_n(&HeadOf(block, 0)->sleepers, __ATOMIC_ACQUIRE) == 0 && ElapsedMs(start) < kBoundMs) {
        SleepMs(1);
    }
    ASSERT_EQ(engine.Put(reader, MakeReply(9)), 0);
    receiver.join();
    EXPECT_EQ(rc.load(), 0);
    EXPECT_EQ(HeadOf(block, 0)->sleepers, 0u);
}

// Spinning needs a second CPU for the other side: off in a thread bound to
// one CPU, on with two (where the machine has them) while no more threads
// are runnable on the machine than it has CPUs, giving the CPU up between
// looks past that, and the switch wins over all.
int gRunnable = 1;
int FakeRunnable() { return gRunnable; }

TEST(SpinWait, OnlyWithACpuToSpareForTheOtherSide)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &all)) {
            cpus.push_back(i);
        }
    }
    ASSERT_FALSE(cpus.empty());
    EXPECT_GE(CIPCSpinWait::SystemRunnable(), 1);  // this thread runs
    using TWay = CIPCSpinWait::TWay;
    struct Seen {
        TWay way = TWay::None;
        bool asked = false;
    };
    auto waitIn = [](const std::vector<int>& mask, int mode) {
        Seen seen;
        std::thread t([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : mask) {
                CPU_SET(cpu, &set);
            }
            if (::sched_setaffinity(0, sizeof(set), &set) != 0) {
                return;
            }
            CIPCSpinWait::SetMode(mode);
            seen.way = CIPCSpinWait::Way();
            CIPCSpinWait spin(100, 1000, 10000);
            spin.Spin([&] {
                seen.asked = true;
                return true;
            });
        });
        t.join();
        CIPCSpinWait::SetMode(-1);
        return seen;
    };
    const int online = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    const bool two = cpus.size() > 1 && online > 1;
    struct Case {
        int cpus;      // of the thread's mask
        int mode;      // -1 decide, 0 off, 1 on
        int runnable;  // threads runnable on the machine, -1 unknown
        TWay way;
    } cases[] = {
        {1, -1, 1, TWay::None},  {1, -1, 40, TWay::None}, {1, 1, 1, TWay::Spin},  {2, -1, 1, TWay::Spin},
        {2, -1, 2, TWay::Spin},  {2, -1, -1, TWay::Spin}, {2, 1, 40, TWay::Spin}, {2, 0, 1, TWay::None},
        {2, 0, 40, TWay::None},
        // The count is the machine's: held against the CPUs online, so that
        // threads bound to CPUs outside this thread's do not count as a
        // crowd; past them the wait gives its CPU up between looks.
        {2, -1, online, TWay::Spin}, {2, -1, online + 1, TWay::Yield},
    };
    CIPCSpinWait::SetRunnableSource(&FakeRunnable);
    for (const Case& c : cases) {
        if (c.cpus == 2 && !two) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "cpus " << c.cpus << " mode " << c.mode << " runnable " << c.runnable);
        gRunnable = c.runnable;
        CIPCSpinWait::SetRunnableSource(&FakeRunnable);  // every thread looks again
        std::vector<int> mask(cpus.begin(), cpus.begin() + c.cpus);
        const Seen seen = waitIn(mask, c.mode);
        EXPECT_EQ(seen.way, c.way);
        EXPECT_EQ(seen.asked, c.way != TWay::None);
    }
    CIPCSpinWait::SetRunnableSource(nullptr);
}

// The bound stays within its limits: it grows up to the most after waits a
// spin ended or could have ended, and halves down to the least after waits
// too long for any spin.
TEST(SpinWait, BoundAdaptsWithinItsLimits)
{
    SpinMode spin(1);
    CIPCSpinWait wait(1000, 8000, 64000);
    for (int i = 0; i < 8; ++i) {
        long long start = 0;
        EXPECT_FALSE(wait.Spin([] { return false; }, start));
        EXPECT_NE(start, 0);
        wait.Slept(start - 1000000);  // a wait of more than a millisecond
    }
    EXPECT_EQ(wait.BoundNs(), 1000u);
    uint32_t previous = wait.BoundNs();
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(wait.Spin([] { return true; }));
        EXPECT_GE(wait.BoundNs(), previous);
        previous = wait.BoundNs();
    }
    EXPECT_EQ(wait.BoundNs(), 64000u);
}

}  // namespace
