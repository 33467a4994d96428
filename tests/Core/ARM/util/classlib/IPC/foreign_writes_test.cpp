// What any local user can write into a queue's block or semaphore sets: the
// reader keeps reading, a writer is never held without a bound, the creator
// puts its own words right, and only real threads count as parties.
#include <sys/sem.h>
#include <sys/syscall.h>

#include <functional>
#include <future>

#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
#include "CIPCUtils.h"
#include "IPCSysV.h"
#include "IPCTestEnv.h"

namespace {

using Queue = CIPCSimpleQueue<TTestRequest>;
using ReplyQueue = CIPCQueue<TTestReply>;

constexpr unsigned short kSlots = 4;
constexpr long kBoundMs = 8000;  // generous: a claimed slot is given up after 1 s

// The words a foreign write reaches: the header, the two semaphore sets and
// the first slot of the ring.
struct TWords {
    TIPCRingQueueHeader* header;
    int ovr;
    int emp;
    TIPCSlotHeader* slot;
};

struct TForeignWrite {
    const char* what;
    std::function<void(const TWords&)> write;
    int wakeupsAfter;  // at most this many writer wake-ups pending afterwards, -1: not looked at
};

class ForeignWrites : public IPCTestEnv {
protected:
    std::string QName() const { return Name("controls_ae.vakt"); }
    int SetOf(const char* suffix) const
    {
        return ::semget(::ftok(KeyFile(QName() + suffix).c_str(), IPC_SEM_ID), 3, 0);
    }
};

TEST_F(ForeignWrites, TheReaderKeepsReadingAndWritersGetThrough)
{
    const TForeignWrite rows[] = {
        {"state word 1", [](const TWords& w) { w.header->state = 1; }, 0},
        {"state word 2", [](const TWords& w) { w.header->state = 2; }, 0},
        {"slot claimed for thread 1 of process 1 (alive, another user's)",
         [](const TWords& w) {
             w.slot->writerPid = 1;
             w.slot->writerTid = 1;
             __atomic_store_n(&w.slot->sequence, IPCSlotWord(0, IPCSLOT_CLAIMED), __ATOMIC_RELEASE);
         },
         0},
        {"slot claimed by nobody who says so",
         [](const TWords& w) { __atomic_store_n(&w.slot->sequence, IPCSlotWord(0, IPCSLOT_CLAIMED), __ATOMIC_RELEASE); },
         0},
        {"slot of another lap, ready",
         [](const TWords& w) { __atomic_store_n(&w.slot->sequence, IPCSlotWord(40, IPCSLOT_READY), __ATOMIC_RELEASE); },
         0},
        {"positions far ahead",
         [](const TWords& w) {
             w.header->ring.head = 1u << 20;
             w.header->ring.tail = (1u << 20) + 2;
         },
         0},
        {"reader marked asleep, a wake-up pending",
         [](const TWords& w) {
             w.header->readerAsleep = 1;
             w.header->wakePending = 1;
         },
         -1},
        {"post lock held, one writer counted",
         [](const TWords& w) {
             ipcsysv::SetVal(w.ovr, 1, 1);
             ipcsysv::SetVal(w.emp, 1, 1);
             w.header->waitingWriters = 1;
         },
         1},
        {"writer and reader counts at their maximum",
         [](const TWords& w) {
             w.header->waitingWriters = 0xffffffffu;
             w.header->readerAsleep = 0xffffffffu;
         },
         1},
        {"wake-up counts at the system maximum",
         [](const TWords& w) {
             ipcsysv::SetVal(w.ovr, 0, 32767);
             ipcsysv::SetVal(w.emp, 0, 32767);
         },
         -1},
    };
    for (const TForeignWrite& row : rows) {
        SCOPED_TRACE(row.what);
        Queue engine(QName().c_str(), kSlots);
        ASSERT_TRUE(engine.IsInitialized());
        Queue writer(QName().c_str());
        ASSERT_TRUE(writer.IsInitialized());
        CzelSharedMemory raw((QName() + "_mem").c_str(), false);
        auto* header = static_cast<TIPCRingQueueHeader*>(raw.GetAddress());
        auto* slot = reinterpret_cast<TIPCSlotHeader*>(static_cast<unsigned char*>(raw.GetAddress()) +
                                                       sizeof(TIPCRingQueueHeader) +
                                                       IPCRingSlotSize(sizeof(TTestRequest)));
        // The reader asleep in its get, as the engine waits for requests.
        auto got = std::async(std::launch::async, [&engine] {
            TTestRequest r;
            return engine.Get(r, -1) == 0 ? r.sequence : 0u;
        });
        const auto start = std::chrono::steady_clock::now();
        while (__atomic_load_n(&header->readerAsleep, __ATOMIC_ACQUIRE) == 0 && ElapsedMs(start) < kBoundMs) {
            SleepMs(1);
        }
        row.write({header, SetOf("_ovr"), SetOf("_emp"), slot});

        const auto written = std::chrono::steady_clock::now();
        long rc = -1;
        while ((rc = writer.Put(MakeRequest(1, 7))) != 0 && ElapsedMs(written) < kBoundMs) {
            SleepMs(10);
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(got.wait_for(std::chrono::milliseconds(kBoundMs)), std::future_status::ready);
        EXPECT_EQ(got.get(), 7u);
        EXPECT_LT(ElapsedMs(written), kBoundMs);
        // The creator's words are its own again, and the queue works on.
        EXPECT_EQ(__atomic_load_n(&header->state, __ATOMIC_ACQUIRE), static_cast<uint32_t>(IPCQUEUE_OPEN));
        ASSERT_EQ(writer.Put(MakeRequest(1, 8)), 0);
        TTestRequest r;
        ASSERT_EQ(engine.Get(r, -1), 0);
        EXPECT_EQ(r.sequence, 8u);
        // No more wake-ups for writers than the system says sleep.
        if (row.wakeupsAfter >= 0) {
            EXPECT_LE(ipcsysv::GetVal(SetOf("_ovr"), 0), row.wakeupsAfter);
        }
    }
}

// A slot claimed in the name of a live thread of another user, which never
// publishes: the reader gives it up after its bound, the next record
// arrives, and the slot stays out of use while its "writer" lives.
TEST_F(ForeignWrites, ASlotClaimedForALiveThreadIsGivenUpAfterItsBound)
{
    Queue engine(QName().c_str(), kSlots);
    ASSERT_TRUE(engine.IsInitialized());
    Queue writer(QName().c_str());
    ASSERT_TRUE(writer.IsInitialized());
    CzelSharedMemory raw((QName() + "_mem").c_str(), false);
    auto* slot = reinterpret_cast<TIPCSlotHeader*>(static_cast<unsigned char*>(raw.GetAddress()) +
                                                   sizeof(TIPCRingQueueHeader) + IPCRingSlotSize(sizeof(TTestRequest)));
    slot->writerPid = 1;
    slot->writerTid = 1;
    slot->writerNs = ipcsysv::PidNamespace();
    __atomic_store_n(&slot->sequence, IPCSlotWord(0, IPCSLOT_CLAIMED), __ATOMIC_RELEASE);
    auto* header = static_cast<TIPCRingQueueHeader*>(raw.GetAddress());
    header->ring.tail = 1;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(writer.Put(MakeRequest(1, 1)), 0);
    TTestRequest r;
    ASSERT_EQ(engine.Get(r, -1), 0);
    EXPECT_EQ(r.sequence, 1u);
    EXPECT_GE(ElapsedMs(start), CIPCSlotRing::kAbandonMs - 50);
    EXPECT_LT(ElapsedMs(start), kBoundMs);
    EXPECT_EQ(engine.Abandoned(), 1u);
    for (uint32_t s = 2; s < 2 + 2 * kSlots; ++s) {
        ASSERT_EQ(writer.Put(MakeRequest(1, s)), 0) << s;
        ASSERT_EQ(engine.Get(r, -1), 0);
        EXPECT_EQ(r.sequence, s);
    }
    EXPECT_EQ(IPCSlotPhase(__atomic_load_n(&slot->sequence, __ATOMIC_ACQUIRE)), IPCSLOT_ABANDONED);
}

TEST_F(ForeignWrites, OnlyLiveThreadsOfLiveProcessesArePartiesThatLive)
{
    const pid_t dead = RunChild([] { return 0; });
    ASSERT_EQ(WaitChild(dead), 0);
    const uint32_t me = static_cast<uint32_t>(::getpid());
    const uint32_t tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    struct TRow {
        const char* what;
        _TIPCIdentifier id;
        bool party;   // PartyAlive: only "gone" when the system says so
        bool thread;  // ThreadAlive: a real, live thread
    };
    const TRow rows[] = {
        {"this thread", {me, tid}, true, true},
        {"thread 1 of process 1 (another user's)", {1, 1}, true, true},
        {"thread id above 0x7fffffff", {1, 0x80000000u}, false, false},
        {"own process, thread id above 0x7fffffff", {me, 0xfffffffeu}, false, false},
        {"own process, no thread", {me, 0}, true, false},
        {"a thread of another process", {1, tid}, false, false},
        {"a process that ended", {static_cast<uint32_t>(dead), static_cast<uint32_t>(dead)}, false, false},
        {"process 0", {0, 0}, true, false},
        {"process id above 0x7fffffff", {0x80000001u, 5}, true, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ipcsysv::PartyAlive(row.id), row.party);
        EXPECT_EQ(ipcsysv::ThreadAlive(row.id), row.thread);
    }
}

TEST_F(ForeignWrites, RepliesUnreadPastTheBoundFreeTheirHeads)
{
    ReplyQueue q(Name("controls_ea.vakt").c_str(), 2, true);
    ASSERT_TRUE(q.IsInitialized());
    q.SetUnreadBound(200);
    // Two live parties that never read: every head and item is taken.
    const _TIPCIdentifier quiet[] = {{static_cast<uint32_t>(::getpid()), 0}, {1, 1}};
    for (const _TIPCIdentifier& id : quiet) ASSERT_EQ(q.Put(id, MakeReply(1)), 0);
    const _TIPCIdentifier me = {static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::syscall(SYS_gettid))};
    EXPECT_EQ(q.Put(me, MakeReply(2)), IPCQUEUE_FULL);
    const auto start = std::chrono::steady_clock::now();
    long rc = -1;
    while ((rc = q.Put(me, MakeReply(3))) != 0 && ElapsedMs(start) < 5000) SleepMs(20);
    ASSERT_EQ(rc, 0);
    EXPECT_GE(ElapsedMs(start), 150);
    TTestReply r;
    ASSERT_EQ(q.PrivateGet(me, 1000, r), 0);
    EXPECT_EQ(r.tag, 3u);
}

// Every slot claimed in the name of a live thread that is not stopped: the
// reader gives them all up within one bound, and after the long bound they
// are free again (such a claim is no copy in progress); a writer's puts
// then go through.
TEST_F(ForeignWrites, ARingClaimedWholeForALiveThreadComesBackAfterTheLongBound)
{
    Queue engine(QName().c_str(), kSlots);
    ASSERT_TRUE(engine.IsInitialized());
    Queue writer(QName().c_str());
    ASSERT_TRUE(writer.IsInitialized());
    CzelSharedMemory raw((QName() + "_mem").c_str(), false);
    for (unsigned i = 0; i < kSlots; ++i) {
        auto* slot = reinterpret_cast<TIPCSlotHeader*>(static_cast<unsigned char*>(raw.GetAddress()) +
                                                       sizeof(TIPCRingQueueHeader) +
                                                       (1 + i) * IPCRingSlotSize(sizeof(TTestRequest)));
        slot->writerPid = 1;
        slot->writerTid = 1;
        slot->writerNs = ipcsysv::PidNamespace();
        __atomic_store_n(&slot->sequence, IPCSlotWord(i, IPCSLOT_CLAIMED), __ATOMIC_RELEASE);
    }
    std::atomic<uint32_t> got{0};
    std::thread reader([&] {
        TTestRequest r;
        if (engine.Get(r, -1) == 0) {
            got = r.sequence;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    long rc = -1;
    const long bound = CIPCSlotRing::kDeadWriterMs + 2 * kBoundMs;
    while ((rc = writer.Put(MakeRequest(1, 9))) != 0 && ElapsedMs(start) < bound) {
        SleepMs(100);
    }
    const long long took = ElapsedMs(start);
    if (rc != 0) {
        engine.SetState(IPCQUEUE_STOPPING);
    }
    reader.join();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(got.load(), 9u);
    EXPECT_GE(took, CIPCSlotRing::kDeadWriterMs);
    EXPECT_EQ(engine.Abandoned(), kSlots);
}

}  // namespace
