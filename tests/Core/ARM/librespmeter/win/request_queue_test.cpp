/*
 * Tests the client's end of a request queue: a ring of fixed slots in shared memory, with one
 * semaphore that wakes readers of an empty queue and one that wakes writers of a full one. The
 * creator object builds the parts and gives direct access to header and slots, so the tests can
 * count signals, damage fields and let the creator die. The last test turns to the size word at
 * the start of a shared block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "librespmeter/win/CIPCSimpleQueue_WIN32.h"
#include "librespmeter/win/CzelSharedMemory_WIN32.h"
#include "util/classlib/IPC/IPCErrors.h"
#include "tests/Core/ARM/librespmeter/win/WinQueueCreator.h"
#include "tests/Core/ARM/librespmeter/win/WinTestFixture.h"

namespace {

constexpr const char kQueue[] = "/var/vakt/controls_ae.vakt";
using TQueue = CIPCSimpleQueue_WIN32<TArmMessage>;
using WinRequestQueue = WinTest;

TArmMessage Message(int32_t type)
{
    TArmMessage m{};
    m.msg_type = type;
    return m;
}

TEST_F(WinRequestQueue, OpensOnlyWithBothSemaphoresAndTheBlock)
{
    {
        CWinRequestQueueCreator creator(kQueue, 2, false);
        TQueue queue(kQueue);
        EXPECT_FALSE(queue.IsInitialized());
    }
    CWinRequestQueueCreator creator(kQueue, 2);
    TQueue queue(kQueue);
    EXPECT_TRUE(queue.IsInitialized());
    EXPECT_TRUE(queue.CreatorAlive());
    EXPECT_TRUE(queue.IsReadyForIO());
    EXPECT_EQ(queue.GetArmVersion(), IPC_ARM_VERSION);
    EXPECT_EQ(queue.Slots(), 2);
    // The state is read from the shared header at call time, so an open client stops counting as
    // initialised as soon as the header changes.
    creator.Header().state = IPCQUEUE_STOPPING;
    EXPECT_FALSE(queue.IsInitialized());
    creator.Die();
    EXPECT_FALSE(queue.CreatorAlive());
}

TEST_F(WinRequestQueue, PutFillsTheRingAndWakesTheReaderOnce)
{
    CWinRequestQueueCreator creator(kQueue, 3);
    TQueue queue(kQueue);
    // With the wait on, the fourth Put below would block instead of returning IPCQUEUE_FULL.
    queue.SetOverflowWait(false);
    ASSERT_EQ(queue.Put(Message(1)), 0);
    ASSERT_EQ(queue.Put(Message(2)), 0);
    ASSERT_EQ(queue.PutFirst(Message(3)), 0);
    EXPECT_EQ(creator.Header().count, 3);
    EXPECT_EQ(creator.Slot(0).msg_type, 1);
    EXPECT_EQ(creator.Slot(1).msg_type, 2);
    EXPECT_EQ(creator.Slot(2).msg_type, 3);  // in front: just before the old head
    // PutFirst steps the head back from 0, wrapping to 2 in a ring of three.
    EXPECT_EQ(creator.Header().head, 2);
    EXPECT_EQ(creator.DrainEmpty(), 1);
    EXPECT_EQ(queue.Put(Message(4)), IPCQUEUE_FULL);

    // Emptied first so that the refusals below come from the state and the tail, not from a full
    // ring.
    creator.Header().count = 0;
    creator.Header().state = IPCQUEUE_STOPPING;
    EXPECT_EQ(queue.Put(Message(5)), IPCQUEUE_NOT_OPEN);
    creator.Header().state = IPCQUEUE_OPEN;
    creator.Header().tail = 7;  // damaged by another process
    EXPECT_EQ(queue.Put(Message(6)), IPCQUEUE_CORRUPT);
}

TEST_F(WinRequestQueue, FullQueueWithOverflowWaitGivesUpWhenTheCreatorDies)
{
    CWinRequestQueueCreator creator(kQueue, 1);
    TQueue queue(kQueue);
    ASSERT_EQ(queue.Put(Message(1)), 0);
    long rc = 1;
    // Overflow waiting was not switched off, so with its one slot taken this Put blocks.
    std::thread writer([&] { rc = queue.Put(Message(2)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (creator.Header().waitingWriters == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(creator.Header().waitingWriters, 1u);
    creator.Die();
    writer.join();
    EXPECT_EQ(rc, IPCQUEUE_NOT_OPEN);
    // Giving up must also take the writer off the count, or later wake-ups would be sent for
    // nobody.
    EXPECT_EQ(creator.Header().waitingWriters, 0u);
}

TEST_F(WinRequestQueue, SetStateWakesEveryWaiterWhenStoppingOrRemoved)
{
    struct TCase {
        uint32_t state;
        int wakes;
    };
    // wakes scales the waiters: 2 readers and 3 writers get 2 and 3 signals for states 1 and 2,
    // and none for 0.
    for (const TCase& c : {TCase{1, 1}, TCase{2, 1}, TCase{0, 0}}) {
        SCOPED_TRACE(c.state);
        Win32ResetObjects();
        CWinRequestQueueCreator creator(kQueue, 2);
        TQueue queue(kQueue);
        creator.Header().waitingReaders = 2;
        creator.Header().waitingWriters = 3;
        ASSERT_EQ(queue.SetState(c.state), 0);
        EXPECT_EQ(creator.Header().state, c.state);
        EXPECT_EQ(creator.DrainEmpty(), 2 * c.wakes);
        EXPECT_EQ(creator.DrainOverflow(), 3 * c.wakes);
    }
}

TEST_F(WinRequestQueue, SharedBlockRefusesASizeWordBeyondItsMapping)
{
    const std::string name = BuiltName("/blk", nullptr, 125);
    HANDLE lock = ::CreateMutexA(nullptr, FALSE, (name + ".s").c_str());
    HANDLE mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, (name + ".M").c_str());
    auto* view = static_cast<uint32_t*>(::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // The size word takes 4 of the mapping's 64 bytes: 60 fits exactly, while 61 would end at 65.
    for (uint32_t word : {61u, 60u}) {
        SCOPED_TRACE(word);
        *view = word;
        CzelSharedMemory_WIN32 memory("/blk");
        EXPECT_EQ(memory.IsInitialized(), word == 60);
        EXPECT_EQ(memory.GetSize(), word == 60 ? 60u : 0u);
    }
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    ::CloseHandle(lock);
    // Each failed open released what it had opened.
    EXPECT_FALSE(Win32ObjectExists(name + ".M"));
    EXPECT_FALSE(Win32ObjectExists(name + ".s"));
}

}  // namespace
