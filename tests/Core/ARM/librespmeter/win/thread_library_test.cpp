/*
 * Covers the thread layer that the error stacks and mutexes rest on: one-time initialisation,
 * per-thread storage slots, an error stack for a thread and a mutex. Library state outlives a
 * single test, so the fixture resets it before and after. The first mutex initialises the library
 * by itself; if that fails, the key, error and mutex calls tried here answer with error codes of
 * their own.
 */
#include <gtest/gtest.h>

#include <thread>

#include "librespmeter/win/CzelErrorManager_WIN32.h"
#include "librespmeter/win/CzelMutex_WIN32.h"
#include "librespmeter/win/CzelThreadLibrary_WIN32.h"
#include "util/debug/VaktErrors.h"
#include "tests/Core/ARM/librespmeter/win/WinTestFixture.h"

namespace {

class WinThreadLibrary : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        CzelThreadLibrary_WIN32::ResetForTest();
    }
    void TearDown() override
    {
        CzelThreadLibrary_WIN32::ResetForTest();
        WinTest::TearDown();
    }
};

TEST_F(WinThreadLibrary, InitialisesOnceAndNamesTheMainThread)
{
    ASSERT_EQ(CzelThreadLibrary_WIN32::Initialize(), 0);
    EXPECT_EQ(CzelThreadLibrary_WIN32::Initialize(), ZEL_THREAD_ALREADY_INITIALIZED);
    EXPECT_STREQ(CzelThreadLibrary_WIN32::GetThreadName(), "Main Thread");
    CzelErrorStack* stack = nullptr;
    EXPECT_EQ(CzelErrorManager_WIN32::GetStack(&stack), 0);
    // Initialize already gave the main thread a stack, and a second one is refused.
    EXPECT_EQ(CzelErrorManager_WIN32::NewThread(), ZEL_ERR_THREAD_HAS_STACK);
    // A thread the library did not start has neither stack nor name at first.
    std::thread([] {
        CzelErrorStack* none = nullptr;
        EXPECT_EQ(CzelErrorManager_WIN32::GetStack(&none), ZEL_ERR_NO_STACK);
        EXPECT_EQ(CzelThreadLibrary_WIN32::GetThreadName(), nullptr);
        // A thread's first failure gets it a stack of its own.
        EXPECT_EQ(CzelErrorManager_WIN32::SetError(-5, "here"), 0);
        EXPECT_EQ(CzelErrorManager_WIN32::GetStack(&none), 0);
        EXPECT_EQ(none->GetErrorCode(), -5);
    }).join();
}

TEST_F(WinThreadLibrary, SlotFailures)
{
    ASSERT_EQ(CzelThreadLibrary_WIN32::Initialize(), 0);
    unsigned key = 0;
    Win32InjectFault(Win32Call::TlsAlloc, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CzelThreadLibrary_WIN32::CreateNewKey(&key), ZEL_THREAD_KEY_CREATE_FAILED);
    // The injected fault is used up by one call, so the repeat succeeds and gives a key for the
    // checks below.
    ASSERT_EQ(CzelThreadLibrary_WIN32::CreateNewKey(&key), 0);
    Win32InjectFault(Win32Call::TlsSetValue, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CzelThreadLibrary_WIN32::SetKeyValue(key, &key), ZEL_THREAD_KEY_SET_FAILED);
    // Preset to something not null, so that the null read back must have been written by
    // GetKeyValue.
    void* value = &key;
    // An empty slot reads null without error; a failing read is an error.
    EXPECT_EQ(CzelThreadLibrary_WIN32::GetKeyValue(key, &value), 0);
    EXPECT_EQ(value, nullptr);
    Win32InjectFault(Win32Call::TlsGetValue, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CzelThreadLibrary_WIN32::GetKeyValue(key, &value), ZEL_THREAD_KEY_GET_FAILED);
    ::TlsFree(key);
}

TEST_F(WinThreadLibrary, WithoutTheLibraryNothingWorks)
{
    Win32InjectFault(Win32Call::TlsAlloc, ERROR_NOT_ENOUGH_MEMORY);
    CzelMutex_WIN32 mutex;  // the first user initialises the library, which fails
    EXPECT_FALSE(mutex.IsInitialized());
    EXPECT_EQ(mutex.Lock(), ZEL_MUTEX_NOT_INITIALIZED);
    unsigned key = 0;
    // One failed TlsAlloc during initialisation is enough: later calls report the failure although
    // no further fault is set.
    EXPECT_EQ(CzelThreadLibrary_WIN32::CreateNewKey(&key), ZEL_THREAD_LIB_INIT_FAILED);
    EXPECT_EQ(CzelErrorManager_WIN32::SetError(-1, "x"), ZEL_ERR_NOT_READY);
    EXPECT_EQ(CzelErrorManager_WIN32::AddFunction("x"), ZEL_ERR_NOT_READY);
}

TEST_F(WinThreadLibrary, MutexLocksAndReportsFailures)
{
    CzelMutex_WIN32 mutex;
    ASSERT_TRUE(mutex.IsInitialized());
    ASSERT_EQ(mutex.Lock(), 0);
    bool second = false;
    // Another thread is needed, since a Windows mutex lets its owner lock again. It gets through
    // only after the Unlock below, and join makes its result visible here.
    std::thread other([&] {
        second = mutex.Lock() == 0;
        mutex.Unlock();
    });
    EXPECT_EQ(mutex.Unlock(), 0);
    other.join();
    EXPECT_TRUE(second);
    Win32InjectFault(Win32Call::WaitForSingleObject, ERROR_INVALID_HANDLE);
    EXPECT_EQ(mutex.Lock(), ZEL_MUTEX_LOCK_FAILED);
    EXPECT_EQ(mutex.Unlock(), ZEL_MUTEX_UNLOCK_FAILED);  // not held
}

}  // namespace
