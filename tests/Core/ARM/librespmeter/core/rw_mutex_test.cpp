// The read/write mutex: shared readers, a writer alone and first.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "librespmeter/core/CzelRWMutex.h"

namespace {

using namespace std::chrono_literals;

// Waits for a condition that another thread brings about.
template <class F>
bool Eventually(F condition)
{
    // Steady clock, so a change of the system time neither cuts the wait short nor stretches it.
    // The ten seconds are used up only when the condition stays false.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(CzelRWMutex, ReadersShareAndAWriterWaitsForThemAll)
{
    CzelRWMutex m;
    ASSERT_EQ(m.ReadLock(), 0);
    ASSERT_EQ(m.ReadLock(), 0);  // a second reader at once
    EXPECT_EQ(m.Readers(), 2);
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        m.WriteLock();
        writing = true;
        m.WriteUnlock();
    });
    // Gives the writer time to reach WriteLock, so that the false below speaks for a waiting
    // writer and not for one that has yet to start.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writing.load());
    m.ReadUnlock();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writing.load());
    m.ReadUnlock();
    EXPECT_TRUE(Eventually([&] { return writing.load(); }));
    writer.join();
    EXPECT_EQ(m.Readers(), 0);
}

TEST(CzelRWMutex, AReaderArrivingWhileAWriterWaitsComesAfterIt)
{
    CzelRWMutex m;
    ASSERT_EQ(m.ReadLock(), 0);
    // Hands out ranks: the first thread let in gets 1, the second 2, and a rank of 0 means not let
    // in yet.
    std::atomic<int> order{0};
    std::atomic<int> writerAt{0}, readerAt{0};
    std::atomic<bool> writerStarted{false};
    std::thread writer([&] {
        writerStarted = true;
        m.WriteLock();
        writerAt = ++order;
        std::this_thread::sleep_for(20ms);
        m.WriteUnlock();
    });
    ASSERT_TRUE(Eventually([&] { return writerStarted.load(); }));
    std::this_thread::sleep_for(20ms);  // the writer now holds the writer mutex and waits
    std::thread reader([&] {
        m.ReadLock();
        readerAt = ++order;
        m.ReadUnlock();
    });
    std::this_thread::sleep_for(20ms);
    // Only a read lock is held at this point, so what keeps the reader out is the waiting writer.
    EXPECT_EQ(readerAt.load(), 0);
    // Must come before the joins: the writer waits for this lock and the reader for the writer.
    m.ReadUnlock();
    writer.join();
    reader.join();
    EXPECT_EQ(writerAt.load(), 1);
    EXPECT_EQ(readerAt.load(), 2);
}

TEST(CzelRWMutex, ManyThreadsKeepTheCountExact)
{
    CzelRWMutex m;
    long shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread writes in 500 of its 2000 rounds, and t shifts which ones. Since
                // shared is a plain long, two writers inside at once could lose an increment and
                // leave the sum below 4000.
                if ((i + t) % 4 == 0) {
                    CzelWriteGuard w(m);
                    ++shared;
                } else {
                    CzelReadGuard r(m);
                    // The volatile store forces a real read of shared under the read lock.
                    volatile long seen = shared;
                    (void)seen;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(shared, 8 * 500);
    EXPECT_EQ(m.Readers(), 0);
}

}  // namespace
