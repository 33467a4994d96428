/*
 * Exercises the client side of a reply queue whose creator is a test object in the same process.
 * The creator exposes the shared memory (a header, heads owned by receivers, item slots linked by
 * offsets), so tests plant states there and read back what the client left. A receiver claims a
 * head with FindHead, then Get or PrivateGet takes replies from that head's list, waiting on the
 * head's semaphore while it is empty. The creator must exist before the client opens the queue,
 * and the queue's state word steers both opening and waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "librespmeter/win/CIPCQueue_WIN32.h"
#include "librespmeter/win/CzelErrorManager_WIN32.h"
#include "tests/Core/ARM/librespmeter/win/WinQueueCreator.h"
#include "tests/Core/ARM/librespmeter/win/WinTestFixture.h"

namespace {

constexpr const char kQueue[] = "/var/vakt/controls_ea.vakt";
using TQueue = CIPCQueue_WIN32<TArmReplyMessage>;

const _TIPCIdentifier kMe = {100, 7};
const _TIPCIdentifier kOther = {200, 9};

class WinReplyQueue : public WinTest {
protected:
    // Waits (with a deadline) until the head has a waiter.
    static bool WaiterOn(const CWinReplyQueueCreator& c, unsigned head)
    {
        // The waiter count lives in shared memory with nothing to signal its change, so it is
        // polled; the deadline turns a waiter that never arrives into a false result rather than a
        // hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (c.Head(head).waiters > 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(WinReplyQueue, OpenWithStateWordNotZeroStaysUninitialisedAndHoldsNothing)
{
    for (uint32_t state : {1u, 2u, 7u}) {
        SCOPED_TRACE(state);
        const std::string name = BuiltName(kQueue, nullptr, 123);
        {
            CWinReplyQueueCreator creator(kQueue, 4);
            creator.Header().state = state;
            TQueue queue(kQueue, false);
            EXPECT_FALSE(queue.IsInitialized());
            EXPECT_FALSE(queue.CreatorAlive());
        }
        // The creator is gone: had the client kept a handle, the names would live on.
        EXPECT_FALSE(Win32ObjectExists(name + ".e"));
        EXPECT_FALSE(Win32ObjectExists(name + "0"));
        EXPECT_FALSE(Win32ObjectExists(name + ".M"));
    }
}

TEST_F(WinReplyQueue, OpenFailsWithoutAnyPart)
{
    struct TCase {
        const char* what;
        std::function<void()> breakIt;
        int skipSemaphore;
    };
    const TCase cases[] = {
        {"no head semaphore 2", [] {}, 2},
        {"event cannot be opened", [] { Win32InjectFault(Win32Call::OpenEvent, ERROR_ACCESS_DENIED); }, -1},
        {"mapping cannot be opened", [] { Win32InjectFault(Win32Call::OpenFileMapping, ERROR_ACCESS_DENIED); }, -1},
        {"view cannot be mapped", [] { Win32InjectFault(Win32Call::MapViewOfFile, ERROR_NOT_ENOUGH_MEMORY); }, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Win32ResetObjects();
        CWinReplyQueueCreator creator(kQueue, 4, c.skipSemaphore);
        // Broken only after the creator is complete, so that a fault such as the one on
        // MapViewOfFile strikes the client's call and not the creator's.
        c.breakIt();
        TQueue queue(kQueue, false);
        EXPECT_FALSE(queue.IsInitialized());
    }
}

TEST_F(WinReplyQueue, HeadAllocation)
{
    CWinReplyQueueCreator creator(kQueue, 3);
    TQueue queue(kQueue, false);
    ASSERT_TRUE(queue.IsInitialized());
    unsigned head = 99;

    // Unknown receiver without claiming.
    EXPECT_EQ(queue.FindHead(kMe, false, head), IPCQUEUE_NO_HEAD);

    // A free head: the first one, counted as claimed, reset and owned.
    creator.Head(0).owner = kOther;
    // Head 0 belongs to someone else and one of three heads is claimed, so head 1 is next and the
    // count must rise to 2.
    creator.Header().headsClaimed = 1;
    creator.Head(1).first = 12345;  // left over from an earlier owner
    creator.Head(1).state = IPCHEAD_WIN32_WAITING;
    ASSERT_EQ(queue.FindHead(kMe, true, head), 0);
    EXPECT_EQ(head, 1u);
    EXPECT_EQ(creator.Header().headsClaimed, 2);
    EXPECT_EQ(creator.Head(1).owner.processId, kMe.processId);
    EXPECT_EQ(creator.Head(1).owner.threadId, kMe.threadId);
    EXPECT_EQ(creator.Head(1).first, 0u);
    EXPECT_EQ(creator.Head(1).state, IPCHEAD_WIN32_IDLE);

    // The existing head is found again, nothing more is claimed.
    ASSERT_EQ(queue.FindHead(kMe, false, head), 0);
    EXPECT_EQ(head, 1u);
    ASSERT_EQ(queue.FindHead(kMe, true, head), 0);
    EXPECT_EQ(creator.Header().headsClaimed, 2);

    // All heads claimed: an idle head (no waiter, no item, state 0) is taken over.
    creator.Head(2).owner = {300, 3};
    creator.Header().headsClaimed = 3;
    creator.Head(0).first = creator.ItemOffset(0);  // busy: an item
    // Head 1 has no item and no waiter, so its state alone must keep it from being taken.
    creator.Head(1).waiters = 0;
    creator.Head(1).state = IPCHEAD_WIN32_WAITING;  // busy: waiting
    const _TIPCIdentifier newcomer = {400, 4};
    // Of heads 0 to 2 just the last is idle; its owner {300, 3} is replaced by the newcomer.
    ASSERT_EQ(queue.FindHead(newcomer, true, head), 0);
    EXPECT_EQ(head, 2u);
    EXPECT_EQ(creator.Head(2).owner.processId, 400u);

    // None idle: no free head.
    creator.Head(2).waiters = 1;
    EXPECT_EQ(queue.FindHead({500, 5}, true, head), IPCQUEUE_FULL);
}

TEST_F(WinReplyQueue, ClaimingAHeadWakesItsLeftoverWaiters)
{
    CWinReplyQueueCreator creator(kQueue, 2);
    TQueue queue(kQueue, false);
    creator.Head(0).waiters = 2;  // a free head that threads still wait on
    unsigned head = 9;
    ASSERT_EQ(queue.FindHead(kMe, true, head), 0);
    EXPECT_EQ(head, 0u);
    // The leftover waiters get one signal apiece, two here, and are taken off the count.
    EXPECT_EQ(creator.DrainSemaphore(0), 2);
    EXPECT_EQ(creator.Head(0).waiters, 0);

    // A wake-up that fails still leaves the head with its new owner.
    creator.Head(1).waiters = 1;
    Win32InjectFault(Win32Call::ReleaseSemaphore, ERROR_INVALID_HANDLE);
    // The claim is complete even though the wake-up fails: head and owner are set although an
    // error comes back.
    EXPECT_EQ(queue.FindHead(kOther, true, head), IPCQUEUE_HEAD_SEM_FAILED);
    EXPECT_EQ(head, 1u);
    EXPECT_EQ(creator.Head(1).owner.processId, kOther.processId);
}

TEST_F(WinReplyQueue, GetCopiesTheReplyAndFreesItsSlot)
{
    CWinReplyQueueCreator creator(kQueue, 2);
    TQueue queue(kQueue, false);
    unsigned head = 0;
    ASSERT_EQ(queue.FindHead(kMe, true, head), 0);
    creator.QueueReply(head, -17);
    creator.QueueReply(head, -18);
    ASSERT_EQ(creator.Header().count, 2);

    TArmReplyMessage reply{};
    ASSERT_EQ(queue.Get(kMe, reply), 0);
    EXPECT_EQ(reply.rc, -17);
    EXPECT_EQ(creator.Header().count, 1);
    // The head now points at item 1, and item 0 goes to the front of the free list for reuse.
    EXPECT_EQ(creator.Head(head).first, creator.ItemOffset(1));
    EXPECT_EQ(creator.Header().freeList, creator.ItemOffset(0));
    // The queue had been full: writers waiting for room are woken.
    EXPECT_TRUE(creator.EventSet());

    ASSERT_EQ(queue.Get(kMe, reply), 0);
    EXPECT_EQ(reply.rc, -18);
    EXPECT_EQ(creator.Header().count, 0);
    EXPECT_EQ(creator.Head(head).first, 0u);
    // This Get started with one slot of two in use, so there was room already and no writer to
    // wake.
    EXPECT_FALSE(creator.EventSet());
}

TEST_F(WinReplyQueue, GetWaitsForTheReplyAddressedToItsHead)
{
    CWinReplyQueueCreator creator(kQueue, 2);
    TQueue queue(kQueue, false);
    unsigned mine = 0;
    unsigned other = 0;
    ASSERT_EQ(queue.FindHead(kMe, true, mine), 0);
    ASSERT_EQ(queue.FindHead(kOther, true, other), 0);
    TArmReplyMessage reply{};
    long rc = 1;
    std::thread waiter([&] { rc = queue.PrivateGet(kMe, 10000, reply); });
    // Replies are queued only once the waiter is counted; otherwise the Get could find its reply
    // at once and the wake-up would go untested.
    ASSERT_TRUE(WaiterOn(creator, mine));
    EXPECT_EQ(creator.Head(mine).state, IPCHEAD_WIN32_WAITING);
    creator.QueueReply(other, 5);  // not ours
    creator.QueueReply(mine, 42);
    waiter.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(reply.rc, 42);
    EXPECT_EQ(creator.Head(mine).waiters, 0);
    EXPECT_EQ(creator.Head(mine).state, IPCHEAD_WIN32_IDLE);
    // The other receiver's reply took item 0 and is still there, untouched by this Get.
    EXPECT_EQ(creator.Head(other).first, creator.ItemOffset(0));
}

TEST_F(WinReplyQueue, GetLoopExitCodes)
{
    struct TCase {
        const char* what;
        long timeout;
        // Done once the waiter waits (null: before the Get).
        std::function<void(CWinReplyQueueCreator&, unsigned)> before;
        std::function<void(CWinReplyQueueCreator&, unsigned)> during;
        long expected;
    };
    const TCase cases[] = {
        {"queue stopping, nothing queued", 1000, [](CWinReplyQueueCreator& c, unsigned) { c.Header().state = 1; },
         nullptr, IPCQUEUE_NOT_OPEN},
        {"queue removed while waiting", 10000, nullptr,
         [](CWinReplyQueueCreator& c, unsigned h) {
             // State first, then the signal: a waiter woken before the change could still see an
             // open queue and go back to waiting.
             c.Header().state = IPCQUEUE_DESTROYED;
             c.Release(h, 1);
         },
         IPCQUEUE_NOT_OPEN},
        {"queue stopping while waiting", 10000, nullptr,
         [](CWinReplyQueueCreator& c, unsigned h) {
             c.Header().state = IPCQUEUE_STOPPING;
             c.Release(h, 1);
         },
         IPCQUEUE_NOT_OPEN},
        {"head closed by the remover", 10000, nullptr,
         [](CWinReplyQueueCreator& c, unsigned h) {
             // The queue stays open and one head is closed, which the waiter reports with a
             // different code from a stopped queue.
             c.Head(h).state = IPCHEAD_WIN32_CLOSED;
             c.Release(h, 1);
         },
         IPCQUEUE_NO_HEAD},
        {"creator died", -1, nullptr, [](CWinReplyQueueCreator& c, unsigned) { c.Die(); }, IPCQUEUE_NOT_OPEN},
        {"time ran out", 50, nullptr, nullptr, IPCQUEUE_WAIT_FAILED},
        {"damaged item link", 1000,
         [](CWinReplyQueueCreator& c, unsigned h) {
             // No item starts at offset 13, so the link must be refused rather than followed into
             // arbitrary memory.
             c.Head(h).first = 13;
             c.Release(h, 1);
         },
         nullptr, IPCQUEUE_CORRUPT},
        {"semaphore wait fails", 1000,
         [](CWinReplyQueueCreator&, unsigned) { Win32InjectFault(Win32Call::WaitForSingleObject, ERROR_INVALID_HANDLE, ".vakt0"); },
         nullptr, IPCQUEUE_NOT_OPEN},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Win32ResetObjects();
        CWinReplyQueueCreator creator(kQueue, 2);
        TQueue queue(kQueue, false);
        unsigned head = 0;
        ASSERT_EQ(queue.FindHead(kMe, true, head), 0);
        if (c.before) {
            c.before(creator, head);
        }
        TArmReplyMessage reply{};
        long rc = 1;
        std::thread waiter([&] { rc = queue.PrivateGet(kMe, c.timeout, reply); });
        if (c.during) {
            ASSERT_TRUE(WaiterOn(creator, head));
            c.during(creator, head);
        }
        waiter.join();
        EXPECT_EQ(rc, c.expected);
        // FindHead treats a head with waiters as busy, so a count left too high would keep it from
        // being taken over later.
        EXPECT_EQ(creator.Head(head).waiters, 0) << "a waiter that left is still counted";
    }
}

TEST_F(WinReplyQueue, FailureIsRecordedWithGetLabels)
{
    CWinReplyQueueCreator creator(kQueue, 1);
    TQueue queue(kQueue, false);
    // Set after the open, because a client does not open a queue whose state word is not zero.
    creator.Header().state = IPCQUEUE_STOPPING;
    TArmReplyMessage reply{};
    ASSERT_EQ(queue.PrivateGet(kMe, 100, reply), IPCQUEUE_NOT_OPEN);
    CzelErrorStack* stack = nullptr;
    ASSERT_EQ(CzelErrorManager_WIN32::GetStack(&stack), 0);
    EXPECT_EQ(stack->GetErrorCode(), IPCQUEUE_NOT_OPEN);
    EXPECT_STREQ(stack->GetFirstFunction(), "CIPCQueue::PrivateGet()");
    // The test calls PrivateGet directly, so both labels are recorded within that call, the outer
    // Get included.
    EXPECT_STREQ(stack->GetNextFunction(), "CIPCQueue::Get()");
}

TEST_F(WinReplyQueue, DiscardDropsOnlyTheReceiversReplies)
{
    CWinReplyQueueCreator creator(kQueue, 3);
    TQueue queue(kQueue, false);
    unsigned mine = 0;
    unsigned other = 0;
    ASSERT_EQ(queue.FindHead(kMe, true, mine), 0);
    ASSERT_EQ(queue.FindHead(kOther, true, other), 0);
    creator.QueueReply(mine, 1);
    creator.QueueReply(other, 2);
    creator.QueueReply(mine, 3);
    // Replies 1 and 3 surround the other receiver's reply 2; both go, the count falls from 3 to 1
    // and reply 2 stays readable.
    EXPECT_EQ(queue.Discard(kMe), 0);
    EXPECT_EQ(creator.Head(mine).first, 0u);
    EXPECT_EQ(creator.Header().count, 1);
    TArmReplyMessage reply{};
    ASSERT_EQ(queue.PrivateGet(kOther, 1000, reply), 0);
    EXPECT_EQ(reply.rc, 2);
}

TEST_F(WinReplyQueue, RemoverWakesWaitersAndClosesHeads)
{
    CWinReplyQueueCreator creator(kQueue, 2);
    {
        // true makes this client the remover: leaving the scope destroys the queue, and the checks
        // below read what its destructor left in the creator's memory.
        TQueue remover(kQueue, true);
        ASSERT_TRUE(remover.IsInitialized());
        creator.Head(1).waiters = 2;
    }
    EXPECT_EQ(creator.Header().state, IPCQUEUE_DESTROYED);
    EXPECT_TRUE(creator.EventSet());
    // Signals match the waiters, none for head 0 and two for head 1, while both heads are closed.
    EXPECT_EQ(creator.DrainSemaphore(0), 0);
    EXPECT_EQ(creator.DrainSemaphore(1), 2);
    EXPECT_EQ(creator.Head(0).state, IPCHEAD_WIN32_CLOSED);
    EXPECT_EQ(creator.Head(1).state, IPCHEAD_WIN32_CLOSED);
}

}  // namespace
