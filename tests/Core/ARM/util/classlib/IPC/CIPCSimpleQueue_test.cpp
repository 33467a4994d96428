/*
 * Tests a request queue in shared memory that many writers fill and one reader empties, a ring
 * with an extra way to put a record in front of the others. A queue object given a slot count
 * creates the block and acts as the engine, and objects given the name alone open it as clients.
 * The tests follow records from Put to Get and check their order, the waits for room and for data,
 * and how each side learns that the other has closed or died. A raw mapping of the same block
 * serves to read the counters and to plant wrong values. Tests about a dead reader leave the queue
 * behind in a child process, so that no destructor runs.
 */
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "CIPCSimpleQueue.h"
#include "CzelSemaphore.h"
#include "IPCSysV.h"
#include "IPCTestEnv.h"

namespace {

using Queue = CIPCSimpleQueue<TTestRequest>;

// Gives the queue, its raw view and any child process the same name, so that they meet in one
// block.
class SimpleQueue : public IPCTestEnv {
protected:
    std::string QName() const { return Name("controls_ae.vakt"); }

    // A raw view of the queue's header, as another process sees it.
    std::unique_ptr<CzelSharedMemory> RawBlock() const
    {
        // The memory is attached under the queue name with "_mem" added; the bare name would not
        // lead to this block.
        return std::make_unique<CzelSharedMemory>((QName() + "_mem").c_str(), false);
    }
    static TIPCRingQueueHeader* HeaderOf(CzelSharedMemory& block)
    {
        return static_cast<TIPCRingQueueHeader*>(block.GetAddress());
    }

    // Takes exactly n records and returns their sequence numbers in the order they came out. Get
    // waits when the queue is empty, so n must not exceed what has been or will be put. EXPECT is
    // used because the fatal assertions of GoogleTest need a function that returns void.
    static std::vector<uint32_t> Drain(Queue& q, int n)
    {
        std::vector<uint32_t> got;
        for (int i = 0; i < n; ++i) {
            TTestRequest r;
            EXPECT_EQ(q.Get(r, 0), 0);
            got.push_back(r.sequence);
        }
        return got;
    }
};

TEST_F(SimpleQueue, CreatorWritesVersionAndOpenersSeeIt)
{
    Queue engine(QName().c_str(), 8);
    ASSERT_TRUE(engine.IsInitialized());
    EXPECT_EQ(engine.Slots(), 8);
    Queue client(QName().c_str());
    ASSERT_TRUE(client.IsInitialized());
    EXPECT_EQ(client.Slots(), 8);
    EXPECT_TRUE(client.CreatorAlive());
    EXPECT_EQ(client.GetArmVersion(), IPC_ARM_VERSION);
    // A queue is not ready merely because it exists. The creator switches that on separately, and
    // a client that was opened earlier sees the change.
    EXPECT_FALSE(client.IsReadyForIO());
    engine.SetReadyForIO(true);
    EXPECT_TRUE(client.IsReadyForIO());

    // An opener never rewrites the version: a wrong one stays visible.
    auto raw = RawBlock();
    HeaderOf(*raw)->version = 40100;
    Queue later(QName().c_str());
    EXPECT_EQ(later.GetArmVersion(), 40100u);
}

TEST_F(SimpleQueue, FullQueueRefusesWithoutOverflowWait)
{
    Queue q(QName().c_str(), 3);
    ASSERT_TRUE(q.IsInitialized());
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(q.Put(MakeRequest(1, i)), 0);
    }
    EXPECT_EQ(q.Put(MakeRequest(1, 4)), IPCQUEUE_FULL);
    EXPECT_EQ(Drain(q, 3), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(SimpleQueue, APutWaitingForRoomGivesUpAtItsBoundOrTakesTheRoomAGetMakes)
{
    Queue engine(QName().c_str(), 2);
    ASSERT_TRUE(engine.IsInitialized());
    Queue writer(QName().c_str());  // overflow wait off, as the clients open it
    ASSERT_EQ(writer.Put(MakeRequest(1, 1)), 0);
    ASSERT_EQ(writer.Put(MakeRequest(1, 2)), 0);
    const auto begin = std::chrono::steady_clock::now();
    // PutWaiting has its own bound and waits even though overflow wait is off for this object.
    EXPECT_EQ(writer.PutWaiting(MakeRequest(1, 3), 300), IPCQUEUE_FULL);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
    auto raw = RawBlock();
    // A writer that gives up must take itself off the count again, or later gets would go on
    // seeing a waiter that has left.
    EXPECT_EQ(HeaderOf(*raw)->waitingWriters, 0u);

    long rc = -1;
    // The bound of 30 s is far longer than the test needs, so a result of 0 comes from the room
    // made by the Drain below. It does not matter whether the put starts to wait before or after
    // that.
    std::thread waiting([&] { rc = writer.PutWaiting(MakeRequest(1, 4), 30000); });
    EXPECT_EQ(Drain(engine, 1), std::vector<uint32_t>{1});
    waiting.join();
    EXPECT_EQ(rc, 0);
    // The result is 2 and 4: the refused record 3 has left no trace in the queue.
    EXPECT_EQ(Drain(engine, 2), (std::vector<uint32_t>{2, 4}));
}

// One script of operations and the sequence numbers its gets must return. Both kinds of put draw
// from the same counter, so a number tells when a record was put, not where it was placed.
struct OrderCase {
    const char* ops;  // 'p' put next, 'f' put-first next, 'g' get
    std::vector<uint32_t> gets;
};

TEST_F(SimpleQueue, PutFirstAndWrapKeepTheOrder)
{
    // In "ppfggg" the puts make 1 and 2 and the put-first makes 3, so the gets return 3, 1, 2. In
    // "pgfpgfgg" 1 is put and taken, 2 goes first, 3 follows behind, 2 is taken, 4 goes first, and
    // 4 and 3 come out last.
    const OrderCase cases[] = {
        {"ppfggg", {3, 1, 2}},       // first before the oldest
        {"fpgg", {1, 2}},            // first into an empty queue
        {"pppggppggg", {1, 2, 3, 4, 5}},  // wrap around three slots
        {"pgfpgfgg", {1, 2, 4, 3}},       // the put-first slot used again
        {"pppgpgpggg", {1, 2, 3, 4, 5}},  // wrap around without emptying
        {"ppgfgpgg", {1, 3, 2, 4}},       // first after the queue emptied
    };
    // Every script starts on a new queue of three slots and has as many gets as puts, so no get
    // waits and no record is left over.
    for (const OrderCase& c : cases) {
        // One put-first slot: the engine's stop record is the only one.
        Queue q(QName().c_str(), 3);
        ASSERT_TRUE(q.IsInitialized());
        uint32_t next = 1;
        std::vector<uint32_t> got;
        for (const char* op = c.ops; *op != '\0'; ++op) {
            if (*op == 'g') {
                TTestRequest r;
                ASSERT_EQ(q.Get(r, 0), 0);
                got.push_back(r.sequence);
            } else {
                ASSERT_EQ(q.PrivatePut(MakeRequest(1, next++), *op == 'f'), 0) << c.ops;
            }
        }
        EXPECT_EQ(got, c.gets) << c.ops;
    }
}

TEST_F(SimpleQueue, TheRingsPositionsMoveOnAndTheReadMarkCountsEveryGet)
{
    Queue engine(QName().c_str(), 4);
    Queue client(QName().c_str());
    ASSERT_TRUE(engine.IsInitialized() && client.IsInitialized());
    auto raw = RawBlock();
    const TIPCRingQueueHeader* h = HeaderOf(*raw);
    // The mark's starting value is not assumed to be 0; the test checks only that it grows by one
    // with each get.
    uint32_t mark = client.ReadMark();
    for (uint32_t round = 1; round <= 3; ++round) {
        ASSERT_EQ(client.Put(MakeRequest(1, 2 * round)), 0);
        ASSERT_EQ(client.Put(MakeRequest(1, 2 * round + 1)), 0);
        // Tail and head count records since the queue was created and are not reduced to a slot
        // index. In round 3 the tail is 6 although the queue has 4 slots, and after the first get
        // of that round the head is 5.
        EXPECT_EQ(h->ring.tail, 2u * round);
        EXPECT_EQ(client.Queued(), 2u);
        EXPECT_EQ(Drain(engine, 1), std::vector<uint32_t>{2 * round});
        EXPECT_EQ(client.ReadMark(), mark + 1);
        EXPECT_EQ(h->ring.head, 2u * round - 1);
        EXPECT_EQ(Drain(engine, 1), std::vector<uint32_t>{2 * round + 1});
        EXPECT_EQ(client.ReadMark(), mark + 2);
        EXPECT_EQ(h->ring.head, 2u * round);
        EXPECT_EQ(client.Queued(), 0u);
        mark += 2;
    }
}

TEST_F(SimpleQueue, OverflowWaitBlocksUntilAGetMakesRoom)
{
    Queue engine(QName().c_str(), 2);
    ASSERT_TRUE(engine.IsInitialized());
    Queue writer(QName().c_str());
    writer.SetOverflowWait(true);
    ASSERT_EQ(writer.Put(MakeRequest(1, 1)), 0);
    ASSERT_EQ(writer.Put(MakeRequest(1, 2)), 0);
    std::atomic<bool> done{false};
    long rc = -1;
    std::thread blocked([&] {
        rc = writer.Put(MakeRequest(1, 3));
        done = true;
    });
    // Leaves the put time to find the queue full and to register itself, which the count of
    // waiting writers then shows.
    SleepMs(300);
    EXPECT_FALSE(done.load());
    auto raw = RawBlock();
    EXPECT_EQ(HeaderOf(*raw)->waitingWriters, 1u);
    EXPECT_EQ(Drain(engine, 1), std::vector<uint32_t>{1});
    blocked.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(HeaderOf(*raw)->waitingWriters, 0u);
    // The blocked record goes in behind 2, so waiting for room does not change the order.
    EXPECT_EQ(Drain(engine, 2), (std::vector<uint32_t>{2, 3}));
}

TEST_F(SimpleQueue, EveryWaitingWriterGetsTheRoomThatIsMade)
{
    Queue engine(QName().c_str(), 2);
    ASSERT_TRUE(engine.IsInitialized());
    Queue writer(QName().c_str());
    writer.SetOverflowWait(true);
    ASSERT_EQ(writer.Put(MakeRequest(1, 1)), 0);
    ASSERT_EQ(writer.Put(MakeRequest(1, 2)), 0);
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (uint32_t i = 0; i < 2; ++i) {
        // Both threads use the same writer object, so it must allow two waits at the same time.
        // The index is captured by value because the loop goes on changing it.
        writers.emplace_back([&, i] {
            if (writer.Put(MakeRequest(2, 10 + i)) == 0) {
                ++finished;
            }
        });
    }
    SleepMs(300);
    // Two gets in a row: both blocked writers must get through.
    Drain(engine, 2);
    for (std::thread& t : writers) {
        t.join();
    }
    // If the two gets led to just one wake-up, one writer would not get its record in and the
    // count would stay at 1.
    EXPECT_EQ(finished.load(), 2);
}

TEST_F(SimpleQueue, GetWaitsForAPutFromAnotherProcess)
{
    Queue engine(QName().c_str(), 4);
    ASSERT_TRUE(engine.IsInitialized());
    // The time is taken before the child starts, so its sleep of 300 ms falls inside the measured
    // span and shows that Get really waited.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = RunChild([&] {
        SleepMs(300);
        Queue client(QName().c_str());
        return client.Put(MakeRequest(7, 42)) == 0 ? 0 : 1;
    });
    TTestRequest r;
    ASSERT_EQ(engine.Get(r, 0), 0);
    EXPECT_GE(ElapsedMs(start), 250);
    EXPECT_EQ(r.client, 7u);
    EXPECT_EQ(r.sequence, 42u);
    EXPECT_STREQ(r.payload, "c7-s42");
    EXPECT_EQ(WaitChild(child), 0);
}

TEST_F(SimpleQueue, ManyPostsWithoutAWaitingReaderDoNotExhaustTheWakeUp)
{
    Queue engine(QName().c_str(), 2);
    ASSERT_TRUE(engine.IsInitialized());
    Queue client(QName().c_str());
    // On Linux a System V semaphore cannot go above 32767. If every put raised one and nobody
    // lowered it, 40000 rounds would pass that limit and a put would fail.
    for (int i = 0; i < 40000; ++i) {
        ASSERT_EQ(client.Put(MakeRequest(1, i)), 0) << i;
        TTestRequest r;
        ASSERT_EQ(engine.Get(r, 0), 0);
    }
}

TEST_F(SimpleQueue, StateChangeWakesTheReaderAndClosesThePuts)
{
    Queue engine(QName().c_str(), 4);
    ASSERT_TRUE(engine.IsInitialized());
    long rc = 0;
    std::thread reader([&] {
        TTestRequest r;
        rc = engine.Get(r, 0);
    });
    SleepMs(200);
    // The client is opened before the state changes, because a closed queue can no longer be
    // opened. Its put below then shows that an object already open is refused as well.
    Queue client(QName().c_str());
    ASSERT_TRUE(client.IsInitialized());
    EXPECT_EQ(engine.SetState(IPCQUEUE_DESTROYED), 0);
    reader.join();
    EXPECT_EQ(rc, IPCQUEUE_NOT_OPEN);
    EXPECT_EQ(client.Put(MakeRequest(1, 1)), IPCQUEUE_NOT_OPEN);
    Queue late(QName().c_str());
    EXPECT_FALSE(late.IsInitialized()) << "a closed queue is not opened";
}

TEST_F(SimpleQueue, CleanupEmptiesAndReleasesWaitingWriters)
{
    Queue engine(QName().c_str(), 1);
    ASSERT_TRUE(engine.IsInitialized());
    Queue writer(QName().c_str());
    writer.SetOverflowWait(true);
    ASSERT_EQ(writer.Put(MakeRequest(1, 1)), 0);
    long rc = -1;
    std::thread blocked([&] { rc = writer.Put(MakeRequest(1, 2)); });
    SleepMs(300);
    // With one slot, the second put can finish only when record 1 is gone. Cleanup drops it and
    // must also wake the writer, or the join would have nothing to end it.
    EXPECT_EQ(engine.Cleanup(), 0);
    blocked.join();
    EXPECT_EQ(rc, 0);
    // What is left is the writer's record 2, put after the emptying; the dropped 1 does not come
    // back.
    EXPECT_EQ(engine.Queued(), 1u);
    EXPECT_EQ(Drain(engine, 1), std::vector<uint32_t>{2});
}

TEST_F(SimpleQueue, DamagedHeaderWordsAreBoundedBeforeUse)
{
    Queue engine(QName().c_str(), 3);
    ASSERT_TRUE(engine.IsInitialized());
    ASSERT_EQ(engine.Put(MakeRequest(1, 1)), 0);
    auto raw = RawBlock();
    TIPCRingQueueHeader* h = HeaderOf(*raw);
    // Hints far off, and a slot's sequence word of no position of its own.
    h->ring.head = 60000;
    h->ring.tail = ~uint64_t{0} - 1;
    h->slots = 9999;
    // Skips the header and two slots, so this is the slot with index 2. Its word claims a ready
    // record at position 7, though none was put there.
    auto* slot = reinterpret_cast<TIPCSlotHeader*>(reinterpret_cast<unsigned char*>(h) + sizeof(*h) +
                                                   2 * IPCRingSlotSize(sizeof(TTestRequest)));
    slot->sequence = IPCSlotWord(7, IPCSLOT_READY);
    TTestRequest r;
    ASSERT_EQ(engine.Get(r, 0), 0);
    EXPECT_EQ(r.sequence, 1u);
    // Opened while the slot count in the header still reads 9999, so the opener cannot simply take
    // that number over.
    Queue client(QName().c_str());
    ASSERT_TRUE(client.IsInitialized());
    // The foreign word costs its slot until the reader passes it.
    for (uint32_t s : {5u, 6u, 7u}) {
        ASSERT_EQ(client.Put(MakeRequest(1, s)), 0) << s;
        EXPECT_EQ(Drain(engine, 1), std::vector<uint32_t>{s});
    }
    // After a value that was far too high, the tail is now set to a small one, and the put must
    // still find a slot that the reader will reach.
    h->ring.tail = 3;
    ASSERT_EQ(client.Put(MakeRequest(1, 8)), 0);
    EXPECT_EQ(Drain(engine, 1), std::vector<uint32_t>{8});
}

TEST_F(SimpleQueue, OpenerRefusesABlockOfAnotherRecordSize)
{
    CIPCSimpleQueue<TTestReply> other(QName().c_str(), 5);  // 80 + 6 x (16 + 528) bytes
    ASSERT_TRUE(other.IsInitialized());
    Queue client(QName().c_str());
    EXPECT_FALSE(client.IsInitialized());
    // An object that failed to open answers with an error code and has no queue to put into.
    EXPECT_EQ(client.Put(MakeRequest(1, 1)), IPCQUEUE_NOT_INITIALIZED);
}

TEST_F(SimpleQueue, OpenerOfADeadCreatorSeesItGone)
{
    pid_t child = RunChild([&] {
        // The queue stays in the open state with its memory in place, as after a crash.
        Queue* engine = new Queue(QName().c_str(), 4);  // left behind on purpose
        return engine->IsInitialized() ? 0 : 1;
    });
    ASSERT_EQ(WaitChild(child), 0);
    Queue client(QName().c_str());
    // Opening succeeds although the creator is dead, so a client has to ask CreatorAlive itself
    // before it relies on an answer.
    ASSERT_TRUE(client.IsInitialized());
    EXPECT_FALSE(client.CreatorAlive());
}

// A live reader keeps the liveness word recent; a writer trusts a recent
// word without asking the system, and asks for an old, missing or future
// one. A reader once found gone stays gone, whatever the word says.
TEST_F(SimpleQueue, WritersTrustARecentLivenessWordOnly)
{
    {
        // This queue lives in an inner scope, so it is gone before the child creates another one
        // under the same name.
        Queue engine(QName().c_str(), 4);
        ASSERT_TRUE(engine.IsInitialized());
        engine.SetReadyForIO(true);
        Queue client(QName().c_str());
        auto raw = RawBlock();
        const uint32_t mark = __atomic_load_n(&HeaderOf(*raw)->aliveMs, __ATOMIC_RELAXED);
        EXPECT_NE(mark, 0u);
        // The difference is taken in unsigned 32 bits, so it stays right when the millisecond
        // count wraps: a mark of 4294967290 read at time 5 gives an age of 11.
        EXPECT_LE(static_cast<uint32_t>(ipcsysv::NowMs()) - mark, IPC_ALIVE_FRESH_MS);
        EXPECT_TRUE(client.CreatorAliveRecently());
    }
    pid_t child = RunChild([&] {
        Queue* engine = new Queue(QName().c_str(), 4);  // left behind on purpose
        engine->SetReadyForIO(true);
        return engine->IsInitialized() ? 0 : 1;
    });
    ASSERT_EQ(WaitChild(child), 0);
    auto raw = RawBlock();
    const uint32_t set = static_cast<uint32_t>(raw->SetId());
    // Writes the liveness word as if the reader had marked it ageMs ago, together with the set it
    // belongs to. The age -1 is reserved for a word of 0, while -5000 puts the word five seconds
    // ahead.
    auto write = [&](long long ageMs, uint32_t by) {  // -1: 0 written
        const uint32_t word = ageMs == -1 ? 0u : static_cast<uint32_t>(ipcsysv::NowMs() - ageMs);
        __atomic_store_n(&HeaderOf(*raw)->aliveMs, word, __ATOMIC_RELAXED);
        __atomic_store_n(&HeaderOf(*raw)->aliveSet, by, __ATOMIC_RELAXED);
    };
    struct Case {
        const char* what;
        long long ageMs;
        bool otherSet;  // written by a reader of another set (a restart)
        bool alive;
    } cases[] = {
        {"recent word of a dead reader", 0, false, true},
        {"word older than the bound", IPC_ALIVE_FRESH_MS + 1000, false, false},
        {"never written", -1, false, false},
        {"from the future", -5000, false, false},
        {"recent, but from a reader of another set", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new client is needed for each case, because one that has found the reader gone keeps
        // that answer.
        Queue client(QName().c_str());
        ASSERT_TRUE(client.IsInitialized());
        write(c.ageMs, c.otherSet ? set + 1 : set);
        // The reader is dead in all five cases. The first still counts as alive, since a recent
        // word of the right set is believed without a further check; the others make the client
        // ask the system.
        EXPECT_EQ(client.CreatorAliveRecently(), c.alive);
        // Once the system said gone, a recent word changes nothing.
        if (!c.alive) {
            write(0, set);
            EXPECT_FALSE(client.CreatorAliveRecently());
        }
    }
}

TEST_F(SimpleQueue, BlockedWriterGivesUpWhenTheReaderDies)
{
    // The holder's queue has a single slot, so the first put fills it and the second has to wait
    // for a reader that is about to be killed.
    pid_t engine = StartHolder([&] { return (new Queue(QName().c_str(), 1))->IsInitialized(); });
    ASSERT_GT(engine, 0);
    Queue writer(QName().c_str());
    writer.SetOverflowWait(true);
    ASSERT_EQ(writer.Put(MakeRequest(1, 1)), 0);
    long rc = 0;
    std::thread blocked([&] { rc = writer.Put(MakeRequest(1, 2)); });
    SleepMs(300);
    ::kill(engine, SIGKILL);
    WaitChild(engine);
    blocked.join();
    // The result says that the queue is no longer open, not that it is full, so the writer can
    // tell a dead reader from a slow one.
    EXPECT_EQ(rc, IPCQUEUE_NOT_OPEN);
}

TEST_F(SimpleQueue, ManyWriterProcessesAndThreadsLoseNothingAndKeepOrder)
{
    constexpr int kProcesses = 4;
    constexpr int kThreads = 3;
    constexpr uint32_t kEach = 300;
    Queue engine(QName().c_str(), 16);
    ASSERT_TRUE(engine.IsInitialized());
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(RunChild([&, p] {
            Queue client(QName().c_str());
            client.SetOverflowWait(true);
            std::atomic<int> failures{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    // Gives the 12 threads the numbers 0 to 11 over all processes: process 2,
                    // thread 1 gets 2 x 3 + 1 = 7. The reader keeps its order check under this
                    // number.
                    const uint32_t id = static_cast<uint32_t>(p * kThreads + t);
                    for (uint32_t s = 0; s < kEach; ++s) {
                        if (client.Put(MakeRequest(id, s)) != 0) {
                            ++failures;
                        }
                    }
                });
            }
            for (std::thread& t : threads) {
                t.join();
            }
            return failures.load();
        }));
    }
    std::map<uint32_t, uint32_t> nextOf;
    // 4 x 3 x 300 = 3600 records pass through 16 slots, so the writers have to wait for room again
    // and again.
    const int total = kProcesses * kThreads * static_cast<int>(kEach);
    for (int i = 0; i < total; ++i) {
        TTestRequest r;
        ASSERT_EQ(engine.Get(r, 0), 0);
        ASSERT_LT(r.client, static_cast<uint32_t>(kProcesses * kThreads));
        // The map starts a new client at 0. A lost, doubled or swapped record shows here as a
        // sequence number other than the next one; order between different clients is not checked.
        ASSERT_EQ(r.sequence, nextOf[r.client]) << "client " << r.client;
        char expected[32];
        std::snprintf(expected, sizeof(expected), "c%u-s%u", r.client, r.sequence);
        ASSERT_STREQ(r.payload, expected);
        nextOf[r.client]++;
    }
    for (pid_t child : children) {
        EXPECT_EQ(WaitChild(child), 0);
    }
    for (const auto& entry : nextOf) {
        EXPECT_EQ(entry.second, kEach);
    }
}

TEST_F(SimpleQueue, RestartedReaderIsFoundByWritersThatReopen)
{
    // Starts a reader process that makes the queue, reports itself ready and sends each sequence
    // number it receives into the pipe. It runs until a call fails or it is killed. The pipe must
    // exist before the start so that the child inherits it.
    auto startReader = [&](int pipeFd) {
        return RunChild([&, pipeFd] {
            Queue q(QName().c_str(), 8);
            q.SetReadyForIO(true);
            for (;;) {
                TTestRequest r;
                if (q.Get(r, 0) != 0) {
                    return 1;
                }
                if (::write(pipeFd, &r.sequence, sizeof(r.sequence)) != sizeof(r.sequence)) {
                    return 2;
                }
            }
        });
    };
    int seen[2];
    ASSERT_EQ(::pipe(seen), 0);
    pid_t reader = startReader(seen[1]);
    // Tries up to 200 times, 10 ms apart, and returns null if that is not enough. All three
    // questions are needed: the block of a killed reader can still be opened, and a live reader
    // may not be ready yet. Every try opens a new object.
    auto openWhenReady = [&]() {
        for (int i = 0; i < 200; ++i) {
            auto q = std::make_unique<Queue>(QName().c_str());
            if (q->IsInitialized() && q->CreatorAlive() && q->IsReadyForIO()) {
                return q;
            }
            SleepMs(10);
        }
        return std::unique_ptr<Queue>();
    };
    auto writer = openWhenReady();
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->Put(MakeRequest(1, 11)), 0);
    uint32_t got = 0;
    // The read waits until the reader has passed the number on, which proves that the record went
    // through the queue and not just into it.
    ASSERT_EQ(::read(seen[0], &got, sizeof(got)), static_cast<ssize_t>(sizeof(got)));
    EXPECT_EQ(got, 11u);

    ::kill(reader, SIGKILL);
    WaitChild(reader);
    EXPECT_FALSE(writer->CreatorAlive()) << "the writer notices the reader is gone";

    // The new reader creates the queue under the same name, over what the killed one left behind.
    reader = startReader(seen[1]);
    // The condition also handles a null writer, so a round in which openWhenReady found nothing
    // leads to another try. The loop ends once the writer has a reader that is alive and ready.
    for (int i = 0; i < 200 && !(writer && writer->CreatorAlive() && writer->IsReadyForIO()); ++i) {
        writer = openWhenReady();
    }
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->Put(MakeRequest(1, 12)), 0);
    ASSERT_EQ(::read(seen[0], &got, sizeof(got)), static_cast<ssize_t>(sizeof(got)));
    EXPECT_EQ(got, 12u);
    ::kill(reader, SIGKILL);
    WaitChild(reader);
    ::close(seen[0]);
    ::close(seen[1]);
}

}  // namespace
