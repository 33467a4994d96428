// Parties killed at the worst places in the queues' put and get paths: inside
// a claimed slot, or between publishing and waking the other side.
// Afterwards every record still arrives and no put fails.
#include <sys/syscall.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
#include "IPCPausePoint.h"
#include "IPCTestEnv.h"

namespace {

using Requests = CIPCSimpleQueue<TTestRequest>;
using Replies = CIPCQueue<TTestReply>;

constexpr long kDeliveryMs = 10000;  // generous: a lost record never comes

const char* gDieAt = nullptr;

void DieHere(const char* place)
{
    if (gDieAt != nullptr && std::strcmp(place, gDieAt) == 0) {
        ::raise(SIGKILL);
    }
}

// In a child: from now on the process dies at place.
void DieAt(const char* place)
{
    gDieAt = place;
    ipcpause::SetHook(DieHere);
}

bool KilledBySigkill(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A child forked while the test is still one thread, that runs body once
// its gate is opened.
struct GatedChild {
    pid_t pid = -1;
    int gate = -1;

    explicit GatedChild(const std::function<int()>& body)
    {
        int p[2];
        if (::pipe(p) != 0) {
            return;
        }
        pid = RunChild([&] {
            ::close(p[1]);
            char c;
            return ::read(p[0], &c, 1) == 1 ? body() : 97;
        });
        ::close(p[0]);
        gate = p[1];
    }
    void Open()
    {
        if (::write(gate, "g", 1) != 1) {
            ADD_FAILURE() << "gate";
        }
        ::close(gate);
    }
};

class QueueKill : public IPCTestEnv {
protected:
    std::string RequestName() const { return Name("controls_ae.vakt"); }
    std::string ReplyName() const { return Name("controls_ea.vakt"); }

    unsigned WaitingReaders() const
    {
        CzelSharedMemory block((RequestName() + "_mem").c_str(), false);
        return block.IsInitialized() ? __atomic_load_n(&static_cast<TIPCRingQueueHeader*>(block.GetAddress())->readerAsleep,
                                                       __ATOMIC_ACQUIRE)
                                     : 0;
    }

    // Forks writers that put in a tight loop and kills each after a random
    // moment, kills times or until the time is up; then a last writer puts
    // finalRecords, each of which must succeed. The killer's exit status is
    // 0 when all did.
    static pid_t StartKiller(int kills, const std::function<void()>& loop, const std::function<int()>& final)
    {
        return RunChild([=] {
            std::mt19937 random(static_cast<unsigned>(::getpid()));
            std::uniform_int_distribution<int> pause(50, 3000);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kills && ElapsedMs(start) < 20000; ++i) {
                pid_t writer = RunChild([&] {
                    loop();
                    return 0;
                });
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                ::kill(writer, SIGKILL);
                ::waitpid(writer, nullptr, 0);
            }
            return WaitChild(RunChild(final));
        });
    }
};

// The test process as a receiver, also when its children name it.
const _TIPCIdentifier kTestProcess = {static_cast<uint32_t>(::getpid()), 0};

}  // namespace

// The writer publishes, sets the wake-up-pending mark and dies before it
// wakes the waiting reader: the reader still gets that record and every
// later one, and the writers after it never see a full queue.
TEST_F(QueueKill, SimpleQueueWriterKilledBeforeTheWakeUp)
{
    constexpr unsigned kSlots = 4;
    Requests engine(RequestName().c_str(), kSlots);
    ASSERT_TRUE(engine.IsInitialized());
    GatedChild killed([&] {
        Requests client(RequestName().c_str());
        DieAt(ipcpause::kSimplePutBeforeWake);
        client.Put(MakeRequest(1, 0));
        return 1;
    });
    GatedChild after([&] {
        Requests client(RequestName().c_str());
        client.SetOverflowWait(true);
        for (uint32_t s = 1; s <= 2 * kSlots; ++s) {
            if (client.Put(MakeRequest(1, s)) != 0) {
                return static_cast<int>(s);
            }
        }
        return 0;
    });
    std::vector<uint32_t> got;
    std::thread reader([&] {
        for (unsigned i = 0; i <= 2 * kSlots; ++i) {
            TTestRequest r;
            if (engine.Get(r, 0) != 0) {
                break;
            }
            got.push_back(r.sequence);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    while (WaitingReaders() == 0 && ElapsedMs(start) < kDeliveryMs) {
        SleepMs(2);
    }
    killed.Open();
    EXPECT_TRUE(KilledBySigkill(killed.pid));
    after.Open();
    Watchdog watchdog(kDeliveryMs, [&] { engine.SetState(IPCQUEUE_STOPPING); });
    reader.join();
    EXPECT_FALSE(watchdog.Stop()) << "records were left unread";
    EXPECT_EQ(WaitChild(after.pid), 0);
    std::vector<uint32_t> all;
    for (uint32_t s = 0; s <= 2 * kSlots; ++s) {
        all.push_back(s);
    }
    EXPECT_EQ(got, all);
}

// Writers that die before their claim, inside their copy and before their
// publish: nothing half-queued arrives, the slots they held come back (those
// of dead writers at once), and the ring takes and delivers as before.
TEST_F(QueueKill, RingWritersKilledInsideTheirSlots)
{
    constexpr unsigned kSlots = 4;
    for (const char* place : {ipcpause::kRingPutClaim, ipcpause::kRingPutCopy, ipcpause::kRingPutPublish}) {
        SCOPED_TRACE(place);
        Requests engine(RequestName().c_str(), kSlots);
        ASSERT_TRUE(engine.IsInitialized());
        ASSERT_EQ(engine.Put(MakeRequest(2, 0)), 0);
        for (int i = 0; i < 3; ++i) {
            pid_t child = RunChild([&] {
                Requests client(RequestName().c_str());
                DieAt(place);
                client.Put(MakeRequest(9, 9));
                return 1;
            });
            ASSERT_TRUE(KilledBySigkill(child));
        }
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t s = 0; s <= 3 * kSlots; ++s) {
            if (s > 0) {
                ASSERT_EQ(engine.Put(MakeRequest(2, s)), 0) << s;
            }
            TTestRequest r;
            ASSERT_EQ(engine.Get(r, 0), 0);
            EXPECT_EQ(r.client, 2u);
            EXPECT_EQ(r.sequence, s);
        }
        // A dead writer's slot is not waited for.
        EXPECT_LT(ElapsedMs(start), CIPCSlotRing::kAbandonMs);
        for (uint32_t s = 0; s < kSlots; ++s) {
            ASSERT_EQ(engine.Put(MakeRequest(3, s)), 0) << s;
        }
        EXPECT_EQ(engine.Put(MakeRequest(3, 99)), IPCQUEUE_FULL);
    }
}

// The creator killed inside a reply's copy, and receivers killed inside
// theirs: a receiver never takes the half-written record, a record whose
// receiver died is taken by nobody else, and every head works afterwards.
TEST_F(QueueKill, KeyedQueuePartiesKilledInsideTheirCopies)
{
    constexpr unsigned kItems = 4;
    const _TIPCIdentifier other = {static_cast<uint32_t>(::getppid()), 0};
    for (bool writer : {true, false}) {
        SCOPED_TRACE(writer ? "writer" : "receiver");
        Replies engine(ReplyName().c_str(), kItems, true);
        ASSERT_TRUE(engine.IsInitialized());
        if (!writer) {
            ASSERT_EQ(engine.Put(other, MakeReply(500)), 0);
        }
        pid_t child = RunChild([&] {
            Replies client(ReplyName().c_str(), false);
            DieAt(writer ? ipcpause::kReplyPutCopy : ipcpause::kReplyGetCopy);
            TTestReply r;
            if (writer) {
                client.Put(kTestProcess, MakeReply(100));
            } else {
                client.PrivateGet(other, kDeliveryMs, r);
            }
            return 1;
        });
        ASSERT_TRUE(KilledBySigkill(child));
        TTestReply r;
        if (writer) {
            EXPECT_EQ(engine.PrivateGet(kTestProcess, 300, r), IPCQUEUE_WAIT_FAILED);
        } else {
            // Not taken: the receiver died before its take.
            ASSERT_EQ(engine.PrivateGet(other, kDeliveryMs, r), 0);
            EXPECT_EQ(r.tag, 500u);
        }
        // Live receivers, the one whose head the killed party held among them.
        const _TIPCIdentifier receivers[] = {kTestProcess, other, {1, 0}};
        for (uint32_t round = 0; round < 2; ++round) {
            for (uint32_t i = 0; i < 3; ++i) {
                ASSERT_EQ(engine.Put(receivers[i], MakeReply(10 * round + i)), 0) << i;
            }
            for (uint32_t i = 0; i < 3; ++i) {
                ASSERT_EQ(engine.PrivateGet(receivers[i], kDeliveryMs, r), 0) << i;
                EXPECT_EQ(r.tag, 10 * round + i);
            }
        }
    }
}

// The writer publishes its record and dies before it wakes the receiver
// asleep on its head (by identifier or on a channel): the
// receiver gets it anyway, and the next record with it, not one behind.
TEST_F(QueueKill, KeyedQueueWriterKilledBeforeTheWakeUp)
{
    SpinMode spin(0);  // the receiver sleeps at once
    for (bool channel : {false, true}) {
        SCOPED_TRACE(channel ? "channel" : "identifier");
        Replies engine(ReplyName().c_str(), 4, true);
        ASSERT_TRUE(engine.IsInitialized());
        long key = -1;
        if (channel) {
            ASSERT_EQ(engine.OpenChannel(_TIPCIdentifier{0, 0}, &key), 0);
        }
        auto put = [&](Replies& q, uint32_t tag) {
            return channel ? q.KeyPut(key, MakeReply(tag)) : q.Put(kTestProcess, MakeReply(tag));
        };
        auto get = [&](long ms, TTestReply& r) {
            return channel ? engine.PrivateGet(NULL_IPC_ID, key, ms, r) : engine.PrivateGet(kTestProcess, ms, r);
        };
        GatedChild killed([&] {
            Replies client(ReplyName().c_str(), false);
            DieAt(ipcpause::kKeyedPutBeforeWake);
            put(client, 1);
            return 1;
        });
        TTestReply r;
        std::atomic<long> rc{1};
        std::thread receiver([&] { rc = get(kDeliveryMs, r); });
        CzelSharedMemory block(ReplyName().c_str(), false);
        ASSERT_TRUE(block.IsInitialized());
        const auto* header = static_cast<const TIPCKeyedBlockHeader*>(block.GetAddress());
        const auto* head = reinterpret_cast<const TIPCReplyHead*>(header + 1);
        const auto start = std::chrono::steady_clock::now();
        while ((channel ? __atomic_load_n(&header->channelAsleep, __ATOMIC_ACQUIRE)
                        : __atomic_load_n(&head->sleepers, __ATOMIC_ACQUIRE)) == 0 &&
               ElapsedMs(start) < kDeliveryMs) {
            SleepMs(1);
        }
        killed.Open();
        EXPECT_TRUE(KilledBySigkill(killed.pid));
        receiver.join();
        ASSERT_EQ(rc.load(), 0);
        EXPECT_EQ(r.tag, 1u);
        for (uint32_t tag = 2; tag <= 3; ++tag) {
            Replies client(ReplyName().c_str(), false);
            ASSERT_EQ(put(client, tag), 0);
            ASSERT_EQ(get(kDeliveryMs, r), 0);
            EXPECT_EQ(r.tag, tag);
        }
        EXPECT_EQ(get(50, r), IPCQUEUE_WAIT_FAILED);
    }
}

// Writers in a tight put loop killed at random moments, a bounded number of
// times: afterwards a writer's every put succeeds and every record arrives.
TEST_F(QueueKill, SimpleQueueSurvivesRandomlyKilledWriters)
{
    constexpr unsigned kSlots = 8;
    constexpr uint32_t kFinal = 5 * kSlots;
    constexpr uint32_t kLast = 777;
    Requests engine(RequestName().c_str(), kSlots);
    ASSERT_TRUE(engine.IsInitialized());
    const std::string name = RequestName();
    pid_t killer = StartKiller(
        300,
        [name] {
            Requests client(name.c_str());
            client.SetOverflowWait(true);
            for (uint32_t s = 0;; ++s) {
                client.Put(MakeRequest(1, s));
            }
        },
        [name] {
            Requests client(name.c_str());
            client.SetOverflowWait(true);
            for (uint32_t s = 0; s < kFinal; ++s) {
                if (client.Put(MakeRequest(kLast, s)) != 0) {
                    return 1;
                }
            }
            return 0;
        });
    Watchdog watchdog(60000, [&] { engine.SetState(IPCQUEUE_STOPPING); });
    uint32_t next = 0;
    while (next < kFinal) {
        TTestRequest r;
        if (engine.Get(r, 0) != 0) {
            break;
        }
        if (r.client == kLast) {
            ASSERT_EQ(r.sequence, next);
            ++next;
        }
    }
    EXPECT_FALSE(watchdog.Stop()) << "records were left unread";
    EXPECT_EQ(next, kFinal);
    EXPECT_EQ(WaitChild(killer), 0);
}

// The same for the keyed queue; afterwards no slot is lost either.
TEST_F(QueueKill, KeyedQueueSurvivesRandomlyKilledWriters)
{
    constexpr unsigned kItems = 6;
    constexpr uint32_t kFinal = 5 * kItems;
    constexpr uint32_t kLast = 1000;
    Replies engine(ReplyName().c_str(), kItems, true);
    ASSERT_TRUE(engine.IsInitialized());
    const std::string name = ReplyName();
    const _TIPCIdentifier reader = kTestProcess;
    pid_t killer = StartKiller(
        300,
        [name, reader] {
            Replies client(name.c_str(), false);
            client.SetOverflowWait(true);
            for (uint32_t tag = 0;; ++tag) {
                client.Put(reader, MakeReply(tag % kLast));
            }
        },
        [name, reader] {
            Replies client(name.c_str(), false);
            client.SetOverflowWait(true);
            for (uint32_t i = 0; i < kFinal; ++i) {
                if (client.Put(reader, MakeReply(kLast + i)) != 0) {
                    return 1;
                }
            }
            return 0;
        });
    uint32_t next = 0;
    while (next < kFinal) {
        TTestReply r;
        ASSERT_EQ(engine.PrivateGet(reader, 60000, r), 0) << "record " << next << " was left unread";
        if (r.tag >= kLast) {
            ASSERT_EQ(r.tag, kLast + next);
            ++next;
        }
    }
    EXPECT_EQ(WaitChild(killer), 0);
    int n = -1;
    ASSERT_EQ(engine.Elements(n), 0);
    EXPECT_EQ(n, 0);
    for (unsigned i = 0; i < kItems; ++i) {
        EXPECT_EQ(engine.Put(reader, MakeReply(i)), 0) << i;
        TTestReply r;
        ASSERT_EQ(engine.PrivateGet(reader, kDeliveryMs, r), 0) << i;
        EXPECT_EQ(r.tag, i);
    }
}
