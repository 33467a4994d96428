/*
 * Checks a semaphore client that opens a named object made elsewhere, waits on it and posts to it,
 * and maps the outcomes to ZEL_SEM codes. Opening does not create: with no object under the built
 * name the client stays uninitialised and its calls are refused.
 */
#include <gtest/gtest.h>

#include <thread>

#include "librespmeter/win/CzelSemaphore_WIN32.h"
#include "util/classlib/IPC/IPCErrors.h"
#include "librespmeter/win/WinErrors_WIN32.h"
#include "tests/Core/ARM/librespmeter/win/WinQueueCreator.h"
#include "tests/Core/ARM/librespmeter/win/WinTestFixture.h"

namespace {

using WinSemaphore = WinTest;

TEST_F(WinSemaphore, OpensTheBuiltNameForWaitAndSignal)
{
    ::setenv("ARM_AGENT_PREFIX", "b", 1);
    EXPECT_FALSE(CzelSemaphore_WIN32("/var/vakt/q_emp").IsInitialized());
    // Count 0, limit 2. The calls below raise it to 2 with Post(2), are refused a third, then take
    // it back to 0 with TryWait and Wait(0), so the next Wait(0) depends on the poster thread.
    HANDLE made = ::CreateSemaphoreA(nullptr, 0, 2, "Global\\/var/vakt/q_emp.b");
    CzelSemaphore_WIN32 semaphore("/var/vakt/q_emp");
    ASSERT_TRUE(semaphore.IsInitialized());

    EXPECT_EQ(semaphore.TryWait(), ZEL_SEM_BUSY);
    EXPECT_EQ(semaphore.Wait(20), ZEL_SEM_TIMED_OUT);
    EXPECT_EQ(semaphore.Post(2), 0);
    EXPECT_EQ(semaphore.Post(1), ZEL_SEM_MAX_EXCEEDED);
    EXPECT_EQ(semaphore.TryWait(), 0);
    EXPECT_EQ(semaphore.Wait(0), 0);  // 0 waits without limit; a count is there
    std::thread poster([&] { ::ReleaseSemaphore(made, 1, nullptr); });
    EXPECT_EQ(semaphore.Wait(0), 0);
    poster.join();
    Win32InjectFault(Win32Call::ReleaseSemaphore, ERROR_INVALID_HANDLE);
    EXPECT_EQ(semaphore.Post(1), ZEL_SEM_POST_FAILED);
    Win32InjectFault(Win32Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
    EXPECT_EQ(semaphore.Wait(10), ZEL_SEM_WAIT_FAILED);
    ::CloseHandle(made);
}

TEST_F(WinSemaphore, UninitialisedSemaphoreRefusesEverything)
{
    CzelSemaphore_WIN32 semaphore("/none");
    EXPECT_EQ(semaphore.Wait(10), ZEL_SEM_NOT_INITIALIZED);
    EXPECT_EQ(semaphore.TryWait(), ZEL_SEM_NOT_INITIALIZED);
    EXPECT_EQ(semaphore.Post(1), ZEL_SEM_NOT_INITIALIZED);
}

}  // namespace
