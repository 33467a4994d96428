/*
 * Tests a keyed reply queue in System V shared memory, where a reply is put under a process and
 * thread identifier and taken by the party with that identifier, while keyed channels carry
 * ordered records through a ring in the same block. A queue object that creates the block plays
 * the engine, and further objects opened by name, in threads or child processes, play the clients.
 * Blocking calls run in helper threads, and sleeps give them time to start waiting before the main
 * thread puts a record, changes the state or kills the engine. Some tests also map the block
 * directly to read or overwrite its header, heads and ring slots. Identifiers have to name
 * existing processes where a head must stay with its owner, since heads of dead clients are given
 * away.
 */
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
#include "CIPCUtils.h"
#include "IPCSysV.h"
#include "IPCTestEnv.h"

namespace {

using ReplyQueue = CIPCQueue<TTestReply>;

_TIPCIdentifier Self()
{
    // The process id is the same in all threads of a process, so the kernel's thread id is what
    // tells two waiting threads apart.
    return {static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::syscall(SYS_gettid))};
}

// A party that lives as long as the test: only the process is asked about.
_TIPCIdentifier LiveParty(uint32_t n)
{
    // There are just two different parties here: 0 gives this process and any other n gives its
    // parent. The thread id stays 0, so LiveParty(0) differs from Self() although both carry the
    // same process id.
    return {static_cast<uint32_t>(n == 0 ? ::getpid() : ::getppid()), 0};
}

// Builds on one queue name, so the queue objects and the raw view of a test meet in the same
// block. Pointers from HeaderOf and HeadOf point into the mapping and may be used just as long as
// the CzelSharedMemory object lives.
class KeyedQueue : public IPCTestEnv {
protected:
    std::string QName() const { return Name("controls_ea.vakt"); }

    // Attaches by the bare queue name, the same one the queue objects are given, with no suffix
    // added.
    std::unique_ptr<CzelSharedMemory> RawBlock() const
    {
        return std::make_unique<CzelSharedMemory>(QName().c_str(), false);
    }
    static TIPCKeyedBlockHeader* HeaderOf(CzelSharedMemory& block)
    {
        return static_cast<TIPCKeyedBlockHeader*>(block.GetAddress());
    }
    // The heads follow the header directly, at a fixed stride that depends on the record size. For
    // i = 1 the address is the block start plus the header size plus one head size. Nothing checks
    // i, so it must stay below the head count the queue was created with.
    static TIPCReplyHead* HeadOf(CzelSharedMemory& block, unsigned i)
    {
        return reinterpret_cast<TIPCReplyHead*>(static_cast<unsigned char*>(block.GetAddress()) +
                                                sizeof(TIPCKeyedBlockHeader) +
                                                i * IPCReplyHeadSize(sizeof(TTestReply)));
    }
};

TEST_F(KeyedQueue, ReplyWakesOnlyTheThreadItIsAddressedTo)
{
    ReplyQueue engine(QName().c_str(), 8, true);
    ASSERT_TRUE(engine.IsInitialized());
    // The client passes no size, so the 8 it reports must come from the queue the engine made.
    ReplyQueue client(QName().c_str(), false);
    ASSERT_TRUE(client.IsInitialized());
    EXPECT_EQ(client.Items(), 8);
    // The value -1 stands for no reply yet, so a wrong wake-up shows as a change of the wrong
    // variable.
    std::atomic<int> gotFirst{-1};
    std::atomic<int> gotSecond{-1};
    std::atomic<bool> idsReady{false};
    _TIPCIdentifier first{};
    _TIPCIdentifier second{};
    std::thread t1([&] {
        first = Self();
        TTestReply r;
        // Both threads hold back their Get until the main thread has let them go, so neither waits
        // on the queue before both have had time to fill in their identifiers.
        while (!idsReady) {
            SleepMs(1);
        }
        if (client.Get(first, r) == 0) {
            gotFirst = static_cast<int>(r.tag);
        }
    });
    std::thread t2([&] {
        second = Self();
        TTestReply r;
        while (!idsReady) {
            SleepMs(1);
        }
        if (client.Get(r) == 0) {  // the calling thread's own identifier
            gotSecond = static_cast<int>(r.tag);
        }
    });
    SleepMs(50);
    idsReady = true;
    // Gives both threads time to block in Get, so that the reply has to wake a waiter and is not
    // just found lying there.
    SleepMs(200);
    // The second thread is answered first while the first one also waits. A wake-up that reached
    // whoever came first would set gotFirst.
    ASSERT_EQ(engine.Put(second, MakeReply(2)), 0);
    SleepMs(300);
    EXPECT_EQ(gotFirst.load(), -1) << "the first thread must still wait";
    EXPECT_EQ(gotSecond.load(), 2);
    // This reply is also what ends t1; without it the join below would have to wait for a Get that
    // has no record.
    ASSERT_EQ(engine.Put(first, MakeReply(1)), 0);
    t1.join();
    t2.join();
    EXPECT_EQ(gotFirst.load(), 1);
}

TEST_F(KeyedQueue, PutBeforeTheReceiverAsksIsKeptForIt)
{
    ReplyQueue q(QName().c_str(), 4, true);
    ASSERT_TRUE(q.IsInitialized());
    const _TIPCIdentifier who = LiveParty(0);
    ASSERT_EQ(q.Put(who, MakeReply(5)), 0);
    // Elements counts unread records over the queue, so one put with no get gives 1 out of 4
    // heads.
    int n = 0;
    ASSERT_EQ(q.Elements(n), 0);
    EXPECT_EQ(n, 1);
    // A head holds one record: the next waits for its receiver.
    EXPECT_EQ(q.Put(who, MakeReply(6)), IPCQUEUE_FULL);
    TTestReply r;
    ASSERT_EQ(q.Get(who, r), 0);
    EXPECT_EQ(r.tag, 5u);
    // The same put that was refused before now succeeds, since the Get in between emptied the
    // head.
    ASSERT_EQ(q.Put(who, MakeReply(6)), 0);
    ASSERT_EQ(q.Get(who, r), 0);
    EXPECT_EQ(r.tag, 6u);
}

TEST_F(KeyedQueue, ChannelKeepsOrderAndPutFirstJumpsAhead)
{
    ReplyQueue q(QName().c_str(), 6, true);
    ASSERT_TRUE(q.IsInitialized());
    long key = -1;
    // Opening a channel for the same identifier twice has to give back the same key and not use up
    // a second head.
    ASSERT_EQ(q.OpenChannel(_TIPCIdentifier{0, 0}, &key), 0);
    long again = -1;
    ASSERT_EQ(q.OpenChannel(_TIPCIdentifier{0, 0}, &again), 0);
    EXPECT_EQ(again, key);
    // The key was handed out through q but is used through another object, so it must be valid for
    // any user of the block.
    ReplyQueue client(QName().c_str(), false);
    ASSERT_EQ(client.KeyPut(key, MakeReply(1)), 0);
    ASSERT_EQ(client.KeyPut(key, MakeReply(2)), 0);
    // At this point the channel holds 1 and 2. Putting 9 first makes it 9, 1, 2, and the ordinary
    // put of 3 goes to the end, which gives 9, 1, 2, 3.
    ASSERT_EQ(q.KeyPutFirst(key, MakeReply(9)), 0);
    ASSERT_EQ(client.KeyPut(key, MakeReply(3)), 0);
    std::vector<uint32_t> got;
    for (int i = 0; i < 4; ++i) {
        TTestReply r;
        ASSERT_EQ(q.KeyGet(key, r), 0);
        got.push_back(r.tag);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{9, 1, 2, 3}));
}

TEST_F(KeyedQueue, KeysThatNameNoChannelAreRefused)
{
    ReplyQueue q(QName().c_str(), 4, true);
    ASSERT_TRUE(q.IsInitialized());
    long channel = -1;
    ASSERT_EQ(q.OpenChannel(LiveParty(0), &channel), 0);
    ASSERT_EQ(q.Put(LiveParty(1), MakeReply(1)), 0);  // an identifier head, not a channel
    // Picks an index that is in range but is not the channel's: 1 if the channel got 0, otherwise
    // 0. Being in range is then not enough for a key to be accepted.
    const long idHead = channel == 0 ? 1 : 0;
    // With four heads the indexes run from 0 to 3, so 4 is the first one past the end, 1000 is far
    // off and -2 lies below the range. The value -1 is left out; another test passes it as the key
    // together with an identifier.
    for (long key : {-2L, 4L, 1000L, idHead}) {
        TTestReply r;
        EXPECT_EQ(q.KeyPut(key, MakeReply(1)), IPCQUEUE_BAD_KEY) << key;
        EXPECT_EQ(q.KeyGet(key, r), IPCQUEUE_BAD_KEY) << key;
        EXPECT_EQ(q.KeyPutFirst(key, MakeReply(1)), IPCQUEUE_BAD_KEY) << key;
    }
}

TEST_F(KeyedQueue, NewReceiverIsRefusedWhileEveryHeadIsBusy)
{
    ReplyQueue q(QName().c_str(), 3, true);
    ASSERT_TRUE(q.IsInitialized());
    ASSERT_EQ(q.Put(LiveParty(0), MakeReply(1)), 0);
    ASSERT_EQ(q.Put(LiveParty(1), MakeReply(2)), 0);
    // The two replies and this channel use up all three heads, so the next identifier finds none.
    long key = -1;
    ASSERT_EQ(q.OpenChannel(_TIPCIdentifier{0, 0}, &key), 0);
    EXPECT_EQ(q.Put(_TIPCIdentifier{1, 0}, MakeReply(3)), IPCQUEUE_FULL);
    // Once a head is idle again it is given to the newcomer.
    TTestReply r;
    // Taking the record leaves this head without an unread one, and the put refused just before is
    // then accepted.
    ASSERT_EQ(q.Get(LiveParty(0), r), 0);
    EXPECT_EQ(q.Put(_TIPCIdentifier{1, 0}, MakeReply(3)), 0);
    ASSERT_EQ(q.Get(_TIPCIdentifier{1, 0}, r), 0);
    EXPECT_EQ(r.tag, 3u);
}

TEST_F(KeyedQueue, TheNextPieceWaitsForTheReceiverToTakeTheLast)
{
    ReplyQueue q(QName().c_str(), 2, true);
    ASSERT_TRUE(q.IsInitialized());
    const _TIPCIdentifier who = LiveParty(0);
    ASSERT_EQ(q.Put(who, MakeReply(1)), 0);
    EXPECT_EQ(q.Put(who, MakeReply(2)), IPCQUEUE_FULL);
    // From here on a put to an occupied head waits for room and does not return IPCQUEUE_FULL at
    // once.
    q.SetOverflowWait(true);
    std::atomic<bool> done{false};
    long rc = -1;
    std::thread writer([&] {
        rc = q.Put(who, MakeReply(2));
        done = true;
    });
    // The Get may run before or after the writer starts to wait. Either way it must return 1,
    // since the second record cannot enter the head until the first has left it.
    TTestReply r;
    ASSERT_EQ(q.Get(who, r), 0);
    EXPECT_EQ(r.tag, 1u);
    // The variable rc is a plain long written by the writer thread, so it may be read only after
    // the join.
    writer.join();
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(q.Get(who, r), 0);
    EXPECT_EQ(r.tag, 2u);
}

TEST_F(KeyedQueue, OverflowWaitIsBounded)
{
    ReplyQueue q(QName().c_str(), 1, true);
    ASSERT_TRUE(q.IsInitialized());
    q.SetOverflowWait(true);
    ASSERT_EQ(q.Put(LiveParty(0), MakeReply(1)), 0);
    // Nobody takes the first record, so the put has to use up its whole wait before it fails. The
    // 100 ms taken off the bound allow for coarse timing; no upper limit is checked.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(q.Put(LiveParty(0), MakeReply(2)), IPCQUEUE_FULL);
    EXPECT_GE(ElapsedMs(start), CIPCQueueCore::kPieceWaitMs - 100);
    // The channel ring's room wait has its own bound.
    long key = -1;
    // A second queue under its own name is needed, because the only head of the first is occupied
    // by an unread reply and could not serve as a channel.
    ReplyQueue channel((QName() + "c").c_str(), 1, true);
    channel.SetOverflowWait(true);
    ASSERT_EQ(channel.OpenChannel(_TIPCIdentifier{0, 0}, &key), 0);
    ASSERT_EQ(channel.KeyPut(key, MakeReply(1)), 0);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel.KeyPut(key, MakeReply(2)), IPCQUEUE_FULL);
    EXPECT_GE(ElapsedMs(start), CIPCQueueCore::kOverflowWaitMs - 100);
}

TEST_F(KeyedQueue, StateChangeWakesEveryWaiter)
{
    // Five heads are just enough: one for the channel, two for the live parties with unread
    // replies, and two for the threads that wait under their own identifiers.
    ReplyQueue q(QName().c_str(), 5, true);
    ASSERT_TRUE(q.IsInitialized());
    long key = -1;
    ASSERT_EQ(q.OpenChannel(_TIPCIdentifier{0, 0}, &key), 0);
    ASSERT_EQ(q.Put(LiveParty(0), MakeReply(1)), 0);
    ASSERT_EQ(q.Put(LiveParty(1), MakeReply(2)), 0);
    q.SetOverflowWait(true);
    // Sized before the threads start and not resized later, so each thread can write its own
    // element without a lock.
    std::vector<long> results(4, 1);
    std::vector<std::thread> waiters;
    waiters.emplace_back([&] {
        TTestReply r;
        results[0] = q.KeyGet(key, r);
    });
    for (int i = 1; i < 3; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        waiters.emplace_back([&, i] {
            TTestReply r;
            results[i] = q.Get(Self(), r);
        });
    }
    // The next piece for a receiver that has not taken the last.
    waiters.emplace_back([&] { results[3] = q.Put(LiveParty(1), MakeReply(4)); });
    // Leaves time for all four to block: one on the channel, two on their reply heads and one on a
    // head that is still occupied.
    SleepMs(400);
    ASSERT_EQ(q.SetState(IPCQUEUE_STOPPING), 0);
    for (std::thread& t : waiters) {
        t.join();
    }
    for (long rc : results) {
        EXPECT_EQ(rc, IPCQUEUE_NOT_OPEN);
    }
}

TEST_F(KeyedQueue, DestroyingTheQueueEndsAWaitingGet)
{
    // Held by pointer so that the creator can be destroyed in the middle of the test while the
    // client object lives on.
    auto q = std::make_unique<ReplyQueue>(QName().c_str(), 4, true);
    ASSERT_TRUE(q->IsInitialized());
    ReplyQueue client(QName().c_str(), false);
    long rc = 0;
    std::thread waiter([&] {
        TTestReply r;
        rc = client.Get(LiveParty(0), r);
    });
    SleepMs(300);
    // Destroying the creator has to end the Get that is blocked in another object on the same
    // queue, and later openers must find nothing to use.
    q.reset();
    waiter.join();
    EXPECT_EQ(rc, IPCQUEUE_NOT_OPEN);
    ReplyQueue late(QName().c_str(), false);
    EXPECT_FALSE(late.IsInitialized());
}

TEST_F(KeyedQueue, ReplyWaitEndsWhenTheEngineDies)
{
    // The engine's queue is created with new in a child process and not deleted. The SIGKILL below
    // therefore runs no destructor and sets no closing state, so the waiting client has to find
    // out by itself that the creator is gone.
    pid_t engine = StartHolder([&] { return (new ReplyQueue(QName().c_str(), 4, true))->IsInitialized(); });
    ASSERT_GT(engine, 0);
    ReplyQueue client(QName().c_str(), false);
    ASSERT_TRUE(client.IsInitialized());
    long rc = 0;
    std::thread waiter([&] {
        TTestReply r;
        rc = client.Get(Self(), r);
    });
    SleepMs(300);
    ::kill(engine, SIGKILL);
    WaitChild(engine);
    waiter.join();
    EXPECT_EQ(rc, IPCQUEUE_NOT_OPEN);
    EXPECT_FALSE(client.CreatorAlive());
}

TEST_F(KeyedQueue, HeadsOfDeadClientsDoNotStallTheReplies)
{
    ReplyQueue q(QName().c_str(), 3, true);
    ASSERT_TRUE(q.IsInitialized());
    // Three clients that asked and died before reading their reply.
    for (int i = 0; i < 3; ++i) {
        // The child ends at once and has been waited for before its id is used, so the identifier
        // names a process that no longer exists.
        pid_t child = RunChild([] { return 0; });
        ASSERT_EQ(WaitChild(child), 0);
        // On Linux the main thread's id equals the process id, so this is what Self() would have
        // returned in the child.
        const _TIPCIdentifier dead = {static_cast<uint32_t>(child), static_cast<uint32_t>(child)};
        ASSERT_EQ(q.Put(dead, MakeReply(100 + i)), 0);
    }
    int n = 0;
    ASSERT_EQ(q.Elements(n), 0);
    ASSERT_EQ(n, 3);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 3; ++i) {
        // All three heads hold unread replies, so the first put can succeed only by taking over a
        // dead client's head. Overflow wait is off, and a refusal would show as IPCQUEUE_FULL.
        ASSERT_EQ(q.Put(LiveParty(0), MakeReply(i)), 0) << i;
        TTestReply r;
        ASSERT_EQ(q.Get(LiveParty(0), r), 0);
        EXPECT_EQ(r.tag, i);
    }
    EXPECT_LT(ElapsedMs(start), CIPCQueueCore::kOverflowWaitMs);
}

TEST_F(KeyedQueue, AGetNeverTakesARecordOfAHeadThatPassedToAnotherReceiver)
{
    ReplyQueue engine(QName().c_str(), 2, true);
    ReplyQueue client(QName().c_str(), false);
    ASSERT_TRUE(engine.IsInitialized() && client.IsInitialized());
    // The identifiers a and b share the process id and differ in the thread id alone, so a
    // comparison by process would confuse them.
    const _TIPCIdentifier a = Self();
    const _TIPCIdentifier b = LiveParty(0);
    const _TIPCIdentifier c = LiveParty(1);
    TTestReply r;
    // With two heads, this put and get leave one head idle but known to the client as a's. The
    // puts for c and b then fill both heads, so one of their records must lie where a's was.
    ASSERT_EQ(engine.Put(a, MakeReply(1)), 0);
    ASSERT_EQ(client.PrivateGet(a, 1000, r), 0);  // this thread's head is now known to it
    EXPECT_EQ(r.tag, 1u);
    // Every head given out: the next receiver takes a's idle head.
    ASSERT_EQ(engine.Put(c, MakeReply(2)), 0);
    ASSERT_EQ(engine.Put(b, MakeReply(3)), 0);
    // A record lies on the head a used: it is b's, never a's.
    EXPECT_NE(client.PrivateGet(a, 1000, r), 0);
    ASSERT_EQ(client.PrivateGet(b, 1000, r), 0);
    EXPECT_EQ(r.tag, 3u);
    ASSERT_EQ(client.PrivateGet(c, 1000, r), 0);
    EXPECT_EQ(r.tag, 2u);
}

TEST_F(KeyedQueue, TimedGetGivesUpAndALateReplyCanBeDropped)
{
    ReplyQueue q(QName().c_str(), 4, true);
    ASSERT_TRUE(q.IsInitialized());
    const _TIPCIdentifier me = Self();
    TTestReply r;
    const auto start = std::chrono::steady_clock::now();
    // No reply exists yet, so the Get must wait out its 300 ms. The check allows 50 ms less for
    // timing.
    EXPECT_EQ(q.PrivateGet(me, 300, r), IPCQUEUE_WAIT_FAILED);
    EXPECT_GE(ElapsedMs(start), 250);
    ASSERT_EQ(q.Put(me, MakeReply(7)), 0);  // the answer to the abandoned request
    // Discard returns how many records it dropped: 1 here and 0 below for an identifier that has
    // none. Without it the late 7 would still occupy the head when 8 is put.
    EXPECT_EQ(q.Discard(me), 1);
    ASSERT_EQ(q.Put(me, MakeReply(8)), 0);
    ASSERT_EQ(q.PrivateGet(me, 1000, r), 0);
    EXPECT_EQ(r.tag, 8u);
    EXPECT_EQ(q.Discard(_TIPCIdentifier{1, 1}), 0);
}

TEST_F(KeyedQueue, ForeignWordsAreBoundedNotFollowed)
{
    ReplyQueue q(QName().c_str(), 4, true);
    ASSERT_TRUE(q.IsInitialized());
    const _TIPCIdentifier who = LiveParty(0);
    // A put and a get first give the receiver a head and leave it empty, so the words written
    // below replace the state of a head that has already been used.
    ASSERT_EQ(q.Put(who, MakeReply(1)), 0);
    TTestReply r;
    ASSERT_EQ(q.Get(who, r), 0);
    auto raw = RawBlock();
    TIPCReplyHead* head = HeadOf(*raw, 0);
    // A slot left marked as being written (no writer is there), a huge
    // count, a head count and claim hint far off.
    const uint64_t words[] = {IPCSlotWord(77, IPCREPLY_WRITING), IPCSlotWord(~uint64_t{0} / 8, IPCREPLY_EMPTY),
                              IPCSlotWord(3, 3)};
    for (uint64_t word : words) {
        head->sequence = word;
        // The queue has 4 heads. Code that used the stored 60000 as its limit would compute head
        // addresses far beyond the block.
        HeaderOf(*raw)->heads = 60000;
        HeaderOf(*raw)->headsClaimed = 0xffffffffu;
        ASSERT_EQ(q.Put(who, MakeReply(2)), 0) << word;
        ASSERT_EQ(q.PrivateGet(who, -1, 5000, r), 0) << word;
        EXPECT_EQ(r.tag, 2u);
    }
    // The channel ring's positions and a slot's word of no position.
    long key = -1;
    ASSERT_EQ(q.OpenChannel(_TIPCIdentifier{0, 0}, &key), 0);
    // Tail and head are set far apart with no records between them, so a put or get that followed
    // them would look for a position that was never filled.
    HeaderOf(*raw)->ring.tail = 1u << 30;
    HeaderOf(*raw)->ring.head = 5;
    // The ring starts behind the four heads; adding one slot size gives the slot with index 1.
    auto* slot = reinterpret_cast<TIPCSlotHeader*>(static_cast<unsigned char*>(raw->GetAddress()) +
                                                   IPCKeyedRingOffset(sizeof(TTestReply), 4) +
                                                   IPCRingSlotSize(sizeof(TTestReply)));
    slot->sequence = IPCSlotWord(12345, IPCSLOT_CLAIMED);
    ASSERT_EQ(q.KeyPut(key, MakeReply(3)), 0);
    // Here the identifier is the null one and the key selects the channel, the reverse of the call
    // above that passed an identifier and -1.
    ASSERT_EQ(q.PrivateGet(NULL_IPC_ID, key, 5000, r), 0);
    EXPECT_EQ(r.tag, 3u);
}

TEST_F(KeyedQueue, OpeningAClosedQueueWithRemoveDisposesOfIt)
{
    pid_t child = RunChild([&] {
        // The object is not deleted, so no destructor removes the memory and semaphores. They stay
        // behind in the closed state that the next line sets.
        auto* q = new ReplyQueue(QName().c_str(), 4, false);  // left behind closed
        return q->IsInitialized() && q->SetState(IPCQUEUE_DESTROYED) == 0 ? 0 : 1;
    });
    ASSERT_EQ(WaitChild(child), 0);
    {
        // The open itself must fail, but the second argument asks for removal. The inner scope
        // makes sure the remover is gone before the checks below.
        ReplyQueue remover(QName().c_str(), true);
        EXPECT_FALSE(remover.IsInitialized());
    }
    key_t setKey = ::ftok(KeyFile(QName()).c_str(), IPC_QUEUE_SET_ID);
    key_t memKey = ::ftok(KeyFile(QName()).c_str(), IPC_MEM_ID);
    // With a size of 0 and no create flag these calls just look for an existing object, so a
    // negative result means that it has been removed.
    EXPECT_LT(::semget(setKey, 0, 0), 0);
    EXPECT_LT(::shmget(memKey, 0, 0), 0);
}

TEST_F(KeyedQueue, AHeadPassesToANewcomerOnlyWhileItsOwnerNeitherWaitsNorHasARecord)
{
    ReplyQueue q(QName().c_str(), 2, true);
    ASSERT_TRUE(q.IsInitialized());
    const _TIPCIdentifier a = LiveParty(0);
    const _TIPCIdentifier b = LiveParty(1);
    ASSERT_EQ(q.Put(a, MakeReply(1)), 0);
    ASSERT_EQ(q.Put(b, MakeReply(2)), 0);
    const _TIPCIdentifier newcomer = {1, 0};
    EXPECT_EQ(q.Put(newcomer, MakeReply(3)), IPCQUEUE_FULL);
    TTestReply r;
    ASSERT_EQ(q.Get(a, r), 0);
    // The Get by a emptied its head, so the newcomer gets it. After that a is in the newcomer's
    // place: both heads hold unread records, b's and the newcomer's, and its put is refused until
    // b has read.
    EXPECT_EQ(q.Put(newcomer, MakeReply(3)), 0);
    // The owner that lost its head finds another when one comes free.
    EXPECT_EQ(q.Put(a, MakeReply(4)), IPCQUEUE_FULL);
    ASSERT_EQ(q.Get(b, r), 0);
    EXPECT_EQ(r.tag, 2u);
    ASSERT_EQ(q.Put(a, MakeReply(4)), 0);
    ASSERT_EQ(q.Get(a, r), 0);
    EXPECT_EQ(r.tag, 4u);
    ASSERT_EQ(q.Get(newcomer, r), 0);
    EXPECT_EQ(r.tag, 3u);
}

TEST_F(KeyedQueue, OpenerRefusesAQueueOfAnotherRecordSize)
{
    // The block is made for request records and then opened for replies under the same name, so
    // only the record type differs.
    CIPCQueue<TTestRequest> other(QName().c_str(), 3, true);
    ASSERT_TRUE(other.IsInitialized());
    ReplyQueue client(QName().c_str(), false);
    EXPECT_FALSE(client.IsInitialized());
    TTestReply r;
    EXPECT_EQ(client.Get(Self(), r), IPCQUEUE_NOT_INITIALIZED);
}

// A block made by a peer of another layout version is refused; the size
// alone would not tell (the version word is all that differs).
TEST_F(KeyedQueue, OpenerRefusesAQueueOfAnotherVersion)
{
    ReplyQueue engine(QName().c_str(), 3, true);
    ASSERT_TRUE(engine.IsInitialized());
    auto raw = RawBlock();
    EXPECT_EQ(HeaderOf(*raw)->version, IPC_ARM_VERSION);
    // Tries zero, a lower number and the next higher one, because the opener must accept nothing
    // but an equal version, not merely a minimum.
    for (uint32_t version : {0u, 50300u, IPC_ARM_VERSION + 1}) {
        HeaderOf(*raw)->version = version;
        ReplyQueue client(QName().c_str(), false);
        EXPECT_FALSE(client.IsInitialized()) << version;
    }
    // Putting the right version back makes the same block usable again, which shows that the
    // refusals came from this word alone.
    HeaderOf(*raw)->version = IPC_ARM_VERSION;
    ReplyQueue client(QName().c_str(), false);
    EXPECT_TRUE(client.IsInitialized());
}

// A reply to a receiver whose unread records fill the queue replaces them;
// when others' records fill it, the put still fails and theirs stay.
TEST_F(KeyedQueue, AReplyReplacesOnlyTheReceiversUnreadRecord)
{
    ReplyQueue q(QName().c_str(), 3, true);
    ASSERT_TRUE(q.IsInitialized());
    const _TIPCIdentifier stale = LiveParty(0);
    const _TIPCIdentifier other = LiveParty(1);
    ASSERT_EQ(q.Put(stale, MakeReply(1)), 0);
    ASSERT_EQ(q.Put(other, MakeReply(3)), 0);
    EXPECT_EQ(q.PutReplacingUnread(stale, MakeReply(4)), 0);
    int n = -1;
    // The count stays at 2: the reply 4 took the place of 1 and did not use the third head.
    ASSERT_EQ(q.Elements(n), 0);
    EXPECT_EQ(n, 2);
    TTestReply r;
    ASSERT_EQ(q.PrivateGet(stale, 1000, r), 0);
    EXPECT_EQ(r.tag, 4u);
    // A second Get must time out, or the replaced record would still be there behind the new one.
    EXPECT_EQ(q.PrivateGet(stale, 100, r), IPCQUEUE_WAIT_FAILED);
    ASSERT_EQ(q.PrivateGet(other, 1000, r), 0);
    EXPECT_EQ(r.tag, 3u);
}

TEST_F(KeyedQueue, CommandQueueIsCreatedForOwnerAndGroupOnly)
{
    const std::string name = Name("controls_cl.vakt");
    CIPCQueue<TTestReply> q(name.c_str(), 4, true, 0660);
    ASSERT_TRUE(q.IsInitialized());
    struct shmid_ds shm;
    // The lookup passes a size of 0 and no create flag, so it finds the queue's own segment and
    // cannot make a new one with other rights.
    ASSERT_EQ(::shmctl(::shmget(::ftok(KeyFile(name).c_str(), IPC_MEM_ID), 0, 0), IPC_STAT, &shm), 0);
    EXPECT_EQ(shm.shm_perm.mode & 0777, 0660u);
    // The queue also uses two semaphore sets, and each System V object carries its own mode, so
    // checking the memory alone would not be enough.
    for (int project : {IPC_SEM_ID, IPC_QUEUE_SET_ID}) {
        struct semid_ds sem;
        ipcsysv::semun arg;
        arg.buf = &sem;
        int id = ::semget(::ftok(KeyFile(name).c_str(), project), 0, 0);
        ASSERT_GE(id, 0);
        ASSERT_EQ(::semctl(id, 0, IPC_STAT, arg), 0);
        EXPECT_EQ(sem.sem_perm.mode & 0777, 0660u) << project;
    }
}

// The whole road: client processes and threads post requests and each
// waits for its own reply, which the engine addresses to the sender.
TEST_F(KeyedQueue, ManyClientsEachGetTheirOwnReplies)
{
    constexpr int kProcesses = 3;
    constexpr int kThreads = 4;
    constexpr uint32_t kCalls = 150;
    const std::string requests = Name("controls_ae.vakt");
    CIPCSimpleQueue<TTestRequest> in(requests.c_str(), 16);
    // There are 3 x 4 = 12 client threads against 32 heads, so every thread can keep a head of its
    // own.
    ReplyQueue out(QName().c_str(), 32, true);
    ASSERT_TRUE(in.IsInitialized());
    ASSERT_TRUE(out.IsInitialized());
    out.SetOverflowWait(true);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(RunChild([&] {
            CIPCSimpleQueue<TTestRequest> post(requests.c_str());
            ReplyQueue replies(QName().c_str(), false);
            post.SetOverflowWait(true);
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&] {
                    const _TIPCIdentifier me = Self();
                    for (uint32_t s = 0; s < kCalls; ++s) {
                        TTestRequest req = MakeRequest(me.threadId, s);
                        // The sender's identifier travels inside the request at payload offset
                        // 100, and the engine loop reads it from the same place. It is copied as
                        // bytes, so the offset need not suit the struct's alignment.
                        std::memcpy(req.payload + 100, &me, sizeof(me));
                        TTestReply rep;
                        // A thread posts its next request only after this Get has returned, so it
                        // has one reply outstanding at most, which is what a head can hold. If the
                        // post fails, no reply is awaited.
                        if (post.Put(req) != 0 || replies.Get(me, rep) != 0 ||
                            rep.tag != me.threadId * 1000 + s) {
                            ++wrong;
                        }
                    }
                });
            }
            for (std::thread& t : threads) {
                t.join();
            }
            return wrong.load();
        }));
    }
    // The engine has to serve exactly 3 x 4 x 150 = 1800 requests; with a higher count the last
    // Get would wait for a request nobody sends.
    for (uint32_t i = 0; i < kProcesses * kThreads * kCalls; ++i) {
        TTestRequest req;
        ASSERT_EQ(in.Get(req, 0), 0);
        _TIPCIdentifier sender;
        std::memcpy(&sender, req.payload + 100, sizeof(sender));
        ASSERT_EQ(out.Put(sender, MakeReply(req.client * 1000 + req.sequence)), 0);
    }
    for (pid_t child : children) {
        EXPECT_EQ(WaitChild(child), 0);
    }
}

}  // namespace
