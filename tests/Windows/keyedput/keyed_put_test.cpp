// The put side of the Windows keyed queue, as the control libraries use it on
// the command queue: the engine's channel, puts by key, the wait for room,
// the state setter, and damaged links refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "librespmeter/win/CIPCQueue_WIN32.h"
#include "tests/Core/ARM/librespmeter/win/WinQueueCreator.h"
#include "tests/Core/ARM/librespmeter/win/WinTestFixture.h"

namespace {

// Each test builds a creator on this name and then opens TQueue objects on the same name, so what
// a put does can be read back from the creator's header and heads.
constexpr const char kQueue[] = "/var/vakt/controls_cl.vakt";
using TQueue = CIPCQueue_WIN32<TArmReplyMessage>;

constexpr _TIPCIdentifier kEngine = {0, 0};
constexpr _TIPCIdentifier kMe = {100, 7};

// The braces zero the remaining fields, so rc alone tells the records apart when a test reads a
// chain back.
TArmReplyMessage Record(int32_t rc)
{
    TArmReplyMessage r{};
    r.rc = rc;
    return r;
}

class WinKeyedPut : public WinTest {
protected:
    // The engine's own head 0, opened as its channel.
    static void EngineChannel(CWinReplyQueueCreator& c)
    {
        // These writes stand in for an engine that has already claimed head 0. With headsClaimed
        // at 1, the next new identifier gets head 1, which later tests count on.
        c.Head(0).owner = kEngine;
        c.Head(0).state = IPCHEAD_WIN32_CHANNEL;
        c.Header().headsClaimed = 1;
    }
    // The records queued on head i, oldest first.
    static std::vector<int32_t> Queued(CWinReplyQueueCreator& c, unsigned head)
    {
        std::vector<int32_t> out;
        // A link is a byte offset from the header, and 0 ends the chain. The size test stops a
        // chain that loops after Heads() + 1 records, so damage shows as a failed comparison and
        // not as a hang.
        for (uint32_t at = c.Head(head).first; at != 0 && out.size() <= c.Heads();) {
            TArmReplyMessage r;
            std::memcpy(&r, reinterpret_cast<unsigned char*>(&c.Header()) + at, sizeof r);
            out.push_back(r.rc);
            // The next link lies directly behind the record's IPC_ARM_REPLY_SIZE bytes. The source
            // address is worked out from the old offset before the copy overwrites it.
            std::memcpy(&at, reinterpret_cast<unsigned char*>(&c.Header()) + at + IPC_ARM_REPLY_SIZE, sizeof at);
        }
        return out;
    }
    // Polls the head's waiter count, which another thread raises. After five seconds it gives up
    // with false, so a receiver that never waits fails the test and does not block it.
    static bool WaiterOn(const CWinReplyQueueCreator& c, unsigned head)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (c.Head(head).waiters > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(WinKeyedPut, TheChannelIsTheEnginesHeadAndKeyPutsQueueInOrder)
{
    CWinReplyQueueCreator creator(kQueue, 4);
    EngineChannel(creator);
    TQueue queue(kQueue, false);
    ASSERT_TRUE(queue.IsInitialized());
    // Starts at -1 so that the 0 expected below must have been written by OpenChannel.
    long key = -1;
    ASSERT_EQ(queue.OpenChannel(kEngine, &key), 0);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(creator.Header().headsClaimed, 1) << "the engine's head is found, not claimed again";
    ASSERT_EQ(queue.KeyPut(key, Record(1)), 0);
    ASSERT_EQ(queue.KeyPut(key, Record(2)), 0);
    EXPECT_EQ(Queued(creator, 0), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(creator.Header().count, 2);
    EXPECT_EQ(creator.DrainSemaphore(0), 0) << "nobody waited: nothing to wake";
    // A put to a waiting receiver wakes it once.
    creator.Head(0).waiters = 1;
    ASSERT_EQ(queue.KeyPut(key, Record(3)), 0);
    EXPECT_EQ(creator.DrainSemaphore(0), 1);
    // The last argument puts the record at the front: 1, 2, 3 becomes 4, 1, 2, 3.
    ASSERT_EQ(queue.PrivatePut(NULL_IPC_ID, key, Record(4), true), 0);
    EXPECT_EQ(Queued(creator, 0), (std::vector<int32_t>{4, 1, 2, 3}));
}

TEST_F(WinKeyedPut, KeysThatAreNoChannelAreRefused)
{
    CWinReplyQueueCreator creator(kQueue, 4);
    EngineChannel(creator);
    TQueue queue(kQueue, false);
    // Only head 0 is open as a channel. Key 1 is refused although head 1 can still be claimed, as
    // the put by identifier below does.
    for (long key : {-2L, 1L, 4L, 1000L}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(queue.KeyPut(key, Record(1)), IPCQUEUE_BAD_KEY);
    }
    EXPECT_EQ(creator.Header().count, 0);
    // By identifier: the receiver's head, claimed when new.
    ASSERT_EQ(queue.Put(kMe, Record(5)), 0);
    EXPECT_EQ(creator.Head(1).owner.processId, kMe.processId);
    EXPECT_EQ(Queued(creator, 1), std::vector<int32_t>{5});
}

TEST_F(WinKeyedPut, AFullQueueWaitsForRoomOrRefusesAtOnce)
{
    CWinReplyQueueCreator creator(kQueue, 2);
    EngineChannel(creator);
    TQueue queue(kQueue, false);
    ASSERT_EQ(queue.KeyPut(0, Record(1)), 0);
    ASSERT_EQ(queue.KeyPut(0, Record(2)), 0);
    // Turned off first because this put runs on the test's own thread: with the wait on, it would
    // block with nobody left to read.
    queue.SetOverflowWait(false);
    EXPECT_EQ(queue.KeyPut(0, Record(3)), IPCQUEUE_FULL);
    queue.SetOverflowWait(true);
    // Runs on its own thread since it must block until the Get below. The lambda holds queue by
    // reference, so queue has to outlive the future.
    auto put = std::async(std::launch::async, [&] { return queue.KeyPut(0, Record(3)); });
    EXPECT_EQ(put.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "did not wait for room";
    // The engine takes one, as a reader of a full queue it sets the event.
    TQueue engine(kQueue, false);
    TArmReplyMessage got;
    // Taking record 1 leaves one free slot. The waiting put fills it, so the chain goes from 1, 2
    // to 2, 3, and the put refused earlier has left no second 3.
    ASSERT_EQ(engine.Get(kEngine, got), 0);
    EXPECT_EQ(got.rc, 1);
    ASSERT_EQ(put.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(put.get(), 0);
    EXPECT_EQ(Queued(creator, 0), (std::vector<int32_t>{2, 3}));
}

TEST_F(WinKeyedPut, AWaitForRoomEndsWhenTheEngineGoes)
{
    for (bool dies : {true, false}) {
        SCOPED_TRACE(dies ? "creator died" : "queue destroyed");
        // Both rounds create a queue under the same name, so the objects of the round before are
        // reset first.
        Win32ResetObjects();
        // With a single slot, record 1 fills the queue and the second put has to wait. Waiting is
        // what a queue does without any call to SetOverflowWait.
        CWinReplyQueueCreator creator(kQueue, 1);
        EngineChannel(creator);
        TQueue queue(kQueue, false);
        ASSERT_EQ(queue.KeyPut(0, Record(1)), 0);
        auto put = std::async(std::launch::async, [&] { return queue.KeyPut(0, Record(2)); });
        EXPECT_EQ(put.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
        if (dies) {
            creator.Die();
        } else {
            // The state is set through a second object on the same name, so the blocked writer can
            // learn of it only through what the two share.
            TQueue remover(kQueue, false);
            ASSERT_EQ(remover.SetState(IPCQUEUE_DESTROYED), 0);
        }
        ASSERT_EQ(put.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(put.get(), IPCQUEUE_NOT_OPEN);
        // The writer gave up without queueing record 2, even though it had been waiting for a
        // slot.
        EXPECT_EQ(Queued(creator, 0), std::vector<int32_t>{1});
    }
}

TEST_F(WinKeyedPut, StoppingWakesTheWaitersAndRefusesPuts)
{
    CWinReplyQueueCreator creator(kQueue, 4);
    EngineChannel(creator);
    TQueue queue(kQueue, false);
    TArmReplyMessage reply;
    // The get may wait 10000 ms but has to be back within 5 seconds of the stop, so a plain
    // timeout cannot pass for a wake-up.
    auto get = std::async(std::launch::async, [&] { return queue.PrivateGet(kMe, 10000, reply); });
    // The stop must come after the receiver is counted as waiting, otherwise no wake-up would be
    // tested. Head 0 is the engine's, so kMe waits on head 1.
    ASSERT_TRUE(WaiterOn(creator, 1));
    TQueue engine(kQueue, false);
    ASSERT_EQ(engine.SetState(IPCQUEUE_STOPPING), 0);
    EXPECT_EQ(creator.Header().state, IPCQUEUE_STOPPING);
    ASSERT_EQ(get.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the waiter was not woken";
    EXPECT_EQ(get.get(), IPCQUEUE_NOT_OPEN);
    EXPECT_TRUE(creator.EventSet()) << "writers waiting for room are not woken";
    // This queue was opened before the stop, so the put has to look at the shared state again and
    // not rely on what it saw when opening.
    EXPECT_EQ(queue.KeyPut(0, Record(1)), IPCQUEUE_NOT_OPEN);
    EXPECT_EQ(creator.Header().count, 0);
}

TEST_F(WinKeyedPut, DamagedLinksAreRefusedNotFollowed)
{
    CWinReplyQueueCreator creator(kQueue, 3);
    EngineChannel(creator);
    TQueue queue(kQueue, false);
    ASSERT_EQ(queue.KeyPut(0, Record(1)), 0);
    // The engine's head chain loops back on itself.
    const uint32_t first = creator.Head(0).first;
    // Record 1's link now holds its own offset, so following the chain never reaches the closing
    // 0.
    std::memcpy(reinterpret_cast<unsigned char*>(&creator.Header()) + first + IPC_ARM_REPLY_SIZE, &first, sizeof first);
    EXPECT_EQ(queue.KeyPut(0, Record(2)), IPCQUEUE_CORRUPT);
    // A free list that points outside the item slots.
    creator.Header().freeList = 5;
    // The put goes to kMe's own head and not to the looped chain of head 0, so the refusal tests
    // the free list.
    EXPECT_EQ(queue.Put(kMe, Record(3)), IPCQUEUE_CORRUPT);
    // Neither refused put was counted; only record 1 remains.
    EXPECT_EQ(creator.Header().count, 1);
}

}  // namespace
