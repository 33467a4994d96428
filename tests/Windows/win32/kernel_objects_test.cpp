/*
 * Checks named file mappings, mutexes, semaphores and events through the Win32 calls: how long a
 * name lives, what an open demands, how waits and releases count, and which calls an injected
 * fault hits. Error codes are read with GetLastError directly after the failing call, before
 * another call can change them. Named objects are shared by the whole process, so the fixture
 * resets them around each test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Windows/win32/Win32Api.h"
#include "Windows/win32/Win32Testing.h"

namespace {

// A failed ASSERT leaves the test before its CloseHandle calls, so the reset on both sides keeps
// leftover objects out of the next test.
class Win32KernelObjects : public ::testing::Test {
protected:
    void SetUp() override { Win32ResetObjects(); }
    void TearDown() override { Win32ResetObjects(); }
};

TEST_F(Win32KernelObjects, NamedObjectLivesWhileAHandleOrViewHoldsIt)
{
    // INVALID_HANDLE_VALUE asks for memory not backed by a file on disk; 0 and 16 are the high and
    // low halves of its size.
    HANDLE made = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "m");
    ASSERT_NE(made, nullptr);
    // A length of 0 maps the whole object from the given offset.
    auto* view = static_cast<char*>(::MapViewOfFile(made, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    view[3] = 'x';
    ::CloseHandle(made);
    EXPECT_TRUE(Win32ObjectExists("m"));  // the view holds it
    HANDLE again = ::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, "m");
    ASSERT_NE(again, nullptr);
    auto* second = static_cast<char*>(::MapViewOfFile(again, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    // The byte written through the first view shows in the second, so both views share one memory.
    EXPECT_EQ(second[3], 'x');
    EXPECT_TRUE(::UnmapViewOfFile(view));
    EXPECT_TRUE(::UnmapViewOfFile(second));
    ::CloseHandle(again);
    // Both views and both handles are gone by now; with the last of them the name disappears too.
    EXPECT_FALSE(Win32ObjectExists("m"));
    EXPECT_EQ(::OpenFileMappingA(FILE_MAP_READ, FALSE, "m"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Win32KernelObjects, OpenChecksKindAndRights)
{
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, "shared");
    // All kinds of object share one set of names, so a name held by a mutex gives a wrong-kind
    // error, not a missing-name one.
    EXPECT_EQ(::OpenSemaphoreA(SYNCHRONIZE, FALSE, "shared"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(::CreateEventA(nullptr, FALSE, FALSE, "shared"), nullptr);
    // A handle opened for waiting only cannot signal.
    HANDLE sem = ::CreateSemaphoreA(nullptr, 0, 2, "sem");
    HANDLE waitOnly = ::OpenSemaphoreA(SYNCHRONIZE, FALSE, "sem");
    EXPECT_FALSE(::ReleaseSemaphore(waitOnly, 1, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The count goes from 0 to its maximum of 2. One more is refused and changes nothing, so
    // exactly two waits succeed below and the third times out.
    EXPECT_TRUE(::ReleaseSemaphore(sem, 2, nullptr));
    EXPECT_FALSE(::ReleaseSemaphore(sem, 1, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(::WaitForSingleObject(waitOnly, 0), WAIT_OBJECT_0);
    EXPECT_EQ(::WaitForSingleObject(waitOnly, 0), WAIT_OBJECT_0);
    EXPECT_EQ(::WaitForSingleObject(waitOnly, 0), WAIT_TIMEOUT);
    for (HANDLE h : {mutex, sem, waitOnly}) {
        ::CloseHandle(h);
    }
}

TEST_F(Win32KernelObjects, MutexOfADeadThreadIsAbandoned)
{
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, nullptr);
    // The thread ends while owning the mutex; join makes sure of that before the next wait.
    std::thread([mutex] { EXPECT_EQ(::WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); }).join();
    // An abandoned mutex still passes to the waiter, so the first release succeeds and only the
    // second finds no owner.
    EXPECT_EQ(::WaitForSingleObject(mutex, 5000), WAIT_ABANDONED);
    EXPECT_TRUE(::ReleaseMutex(mutex));
    EXPECT_FALSE(::ReleaseMutex(mutex));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    ::CloseHandle(mutex);
}

TEST_F(Win32KernelObjects, AutoResetEventWakesOneWait)
{
    HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, "e");
    DWORD woken = WAIT_FAILED;
    // Either order works: if SetEvent comes first, the event stays signalled until this wait uses
    // it up.
    std::thread waiter([&] { woken = ::WaitForSingleObject(event, 5000); });
    EXPECT_TRUE(::SetEvent(event));
    waiter.join();
    EXPECT_EQ(woken, WAIT_OBJECT_0);
    EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ::CloseHandle(event);
}

TEST_F(Win32KernelObjects, InjectedFaultsMatchCallNameAndCount)
{
    HANDLE made = ::CreateSemaphoreA(nullptr, 0, 1, "target");
    // The fault matches part of the name, lets 1 matching call pass and fails the next 2. Of the
    // four opens of target, the first and last succeed; opening other neither fails nor counts.
    Win32InjectFault(Win32Call::OpenSemaphore, ERROR_ACCESS_DENIED, "targ", 1, 2);
    HANDLE first = ::OpenSemaphoreA(SYNCHRONIZE, FALSE, "target");  // skipped
    EXPECT_NE(first, nullptr);
    HANDLE other = ::CreateSemaphoreA(nullptr, 0, 1, "other");
    HANDLE otherOpen = ::OpenSemaphoreA(SYNCHRONIZE, FALSE, "other");  // another name
    EXPECT_NE(otherOpen, nullptr);
    EXPECT_EQ(::OpenSemaphoreA(SYNCHRONIZE, FALSE, "target"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(::OpenSemaphoreA(SYNCHRONIZE, FALSE, "target"), nullptr);
    HANDLE last = ::OpenSemaphoreA(SYNCHRONIZE, FALSE, "target");
    EXPECT_NE(last, nullptr);
    for (HANDLE h : {made, first, other, otherOpen, last}) {
        ::CloseHandle(h);
    }
}

}  // namespace
