/*
 * Checks the mutex from two sides: a failed attempt from another thread must return and record the
 * busy code, and locking must keep concurrent updates from being lost. Helper threads are joined
 * before their results are read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/debug/CzelErrorManager.h"
#include "util/synchro/CzelMutex.h"

namespace {

TEST(Mutex, TryLockReportsAHeldLock) {
    CzelMutex mutex;
    ASSERT_TRUE(mutex.IsInitialized());
    ASSERT_EQ(mutex.Lock(), 0);
    long fromOther = 0;
    // Joining the temporary thread at once makes sure that the result is written before it is read
    // below.
    std::thread([&] { fromOther = mutex.TryLock(); }).join();
    EXPECT_EQ(fromOther, ZEL_MUTEX_BUSY);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(mutex.TryLock(), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
}

TEST(Mutex, BusyTryLockIsRecorded) {
    CzelMutex mutex;
    mutex.Lock();
    std::thread([&] {
        // The thread registers before the failing call and reads the error back itself, before it
        // unregisters.
        CzelErrorManager::RegisterThread();
        mutex.TryLock();
        long code = 0;
        CzelErrorManager::GetError(&code);
        EXPECT_EQ(code, ZEL_MUTEX_BUSY);
        CzelErrorStack copy;
        CzelErrorManager::GetStack(copy);
        EXPECT_STREQ(copy.GetFirstFunction(), "CzelMutex::TryLock()");
        CzelErrorManager::UnregisterThread();
    }).join();
    mutex.Unlock();
}

TEST(Mutex, ExcludesConcurrentUpdates) {
    CzelMutex mutex;
    long counter = 0;  // plain on purpose: only the mutex guards it
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // An increment reads, adds and writes, so overlapping threads would lose updates and
            // end below 160000.
            for (int i = 0; i < 20000; ++i) {
                mutex.Lock();
                ++counter;
                mutex.Unlock();
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(counter, 8 * 20000);
}

}  // namespace
