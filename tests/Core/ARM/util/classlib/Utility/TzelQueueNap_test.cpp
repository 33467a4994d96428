// A reader that naps: what is put while it naps is still taken, in order,
// a half-full queue wakes it at once, and no wait outlasts its timeout.
#include "util/classlib/Utility/TzelQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Far longer than any case may take: a reader still in its nap at the
// end of a case was not woken.
constexpr long kLongNapMs = 120000;
constexpr auto kDeadline = std::chrono::seconds(60);

// Waits (to a deadline) until the reader took count items in all.
bool WaitTaken(const std::atomic<size_t>& taken, size_t count)
{
    const auto deadline = Clock::now() + kDeadline;
    while (taken.load() < count) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits (to a deadline) until the reader is in the wait after its take.
template <class Q>
bool WaitEmpty(const Q& q)
{
    const auto deadline = Clock::now() + kDeadline;
    while (!q.IsEmpty()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(TzelQueueNap, ATakeMovesOutInOrderAtMostItsCountAndLeavesTheRest)
{
    TzelQueue<int> q(8);
    q.SetNap(1);
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(0, q.Put(i));
    int out[3] = {};
    ASSERT_EQ(3u, q.GetSome(out, 3, 0));
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(2, out[1]);
    EXPECT_EQ(3, out[2]);
    ASSERT_EQ(2u, q.GetSome(out, 3, 0));
    EXPECT_EQ(4, out[0]);
    EXPECT_EQ(5, out[1]);
    EXPECT_EQ(0u, q.GetSome(out, 3, 0));
    // The ring goes round: what is put after the wrap comes out in order.
    for (int i = 6; i <= 13; ++i) ASSERT_EQ(0, q.Put(i));
    EXPECT_TRUE(q.IsFull());
    int all[8] = {};
    ASSERT_EQ(8u, q.GetSome(all, 8, 0));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(6 + i, all[i]);
}

TEST(TzelQueueNap, AQueueThatRefusesEveryGetTakesNothing)
{
    TzelQueue<int> q(0);
    q.SetNap(kLongNapMs);
    int out[2] = {};
    const auto start = Clock::now();
    EXPECT_EQ(0u, q.GetSome(out, 2, -1));
    EXPECT_EQ(-1, q.Get(out[0], 1000));
    EXPECT_LT(Clock::now() - start, kDeadline);
}

// A reader that took items naps kLongNapMs; the case says what must end
// its nap well before.
TEST(TzelQueueNap, AReaderInItsNapIsWokenByAQueueHalfFullNotByLess)
{
    struct Case {
        const char* what;
        unsigned long capacity;
        size_t putAtOnce;  // in one PutSome; 0: one Put per item
        size_t items;
    } cases[] = {
        {"half of an even capacity in single puts", 8, 0, 4},
        {"half of an odd capacity rounded up", 9, 0, 5},
        {"a batch that fills half", 16, 8, 8},
        {"a capacity of one", 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TzelQueue<int> q(c.capacity);
        q.SetNap(kLongNapMs);
        std::atomic<size_t> taken{0};
        std::atomic<bool> wrong{false};
        ASSERT_EQ(0, q.Put(0));
        std::thread reader([&] {
            std::vector<int> out(c.capacity);
            int expected = 0;
            while (taken.load() < c.items + 1) {
                const size_t n = q.GetSome(out.data(), out.size(), -1);
                for (size_t i = 0; i < n; ++i) wrong = wrong || out[i] != expected++;
                taken += n;
            }
        });
        ASSERT_TRUE(WaitTaken(taken, 1));
        // It took the first item and naps now on the empty queue.
        ASSERT_TRUE(WaitEmpty(q));
        std::vector<int> batch;
        for (size_t i = 1; i <= c.items; ++i) batch.push_back(static_cast<int>(i));
        if (c.putAtOnce == 0) {
            for (int v : batch) ASSERT_EQ(0, q.Put(v));
        } else {
            ASSERT_EQ(batch.size(), q.PutSome(batch.begin(), batch.end()));
        }
        EXPECT_TRUE(WaitTaken(taken, c.items + 1)) << "the reader slept through a half-full queue";
        reader.join();
        EXPECT_FALSE(wrong.load());
    }
}

// After a nap that found nothing the reader sleeps until the next put,
// which wakes it whatever the count.
TEST(TzelQueueNap, AfterAnEmptyNapTheNextPutWakesTheReader)
{
    TzelQueue<int> q(64);
    q.SetNap(5);
    std::atomic<size_t> taken{0};
    std::atomic<int> last{-1};
    std::thread reader([&] {
        int out[4] = {};
        while (taken.load() < 2) {
            const size_t n = q.GetSome(out, 4, -1);
            if (n > 0) last = out[n - 1];
            taken += n;
        }
    });
    ASSERT_EQ(0, q.Put(1));
    ASSERT_TRUE(WaitTaken(taken, 1));
    // However late this put comes, the nap's 5 ms ended before or it ends
    // on its own: the item is taken either way, and soon.
    ASSERT_EQ(0, q.Put(2));
    EXPECT_TRUE(WaitTaken(taken, 2));
    reader.join();
    EXPECT_EQ(2, last.load());
}

// A nap longer than the get's timeout ends with the timeout.
TEST(TzelQueueNap, ATimedGetReturnsByItsTimeoutThoughTheNapIsLonger)
{
    TzelQueue<int> q(4);
    q.SetNap(kLongNapMs);
    ASSERT_EQ(0, q.Put(1));
    int out = 0;
    ASSERT_EQ(0, q.Get(out, 0));
    const auto start = Clock::now();
    EXPECT_EQ(TzelQueue<int>::kTimedOut, q.Get(out, 50));
    EXPECT_LT(Clock::now() - start, kDeadline);
    // A poll does not nap either.
    EXPECT_EQ(0u, q.GetSome(&out, 1, 0));
}

// Every item of many producers is taken once, in each producer's order,
// by a reader that naps between takes.
TEST(TzelQueueNap, ManyProducersLoseNothingToANappingReader)
{
    constexpr int kProducers = 4;
    constexpr int kEach = 20000;
    TzelQueue<std::pair<int, int>> q(32);
    q.SetNap(1);
    std::vector<int> next(kProducers, 0);
    std::atomic<bool> wrong{false};
    std::thread reader([&] {
        std::pair<int, int> out[16];
        long left = static_cast<long>(kProducers) * kEach;
        while (left > 0) {
            const size_t n = q.GetSome(out, 16, -1);
            for (size_t i = 0; i < n; ++i) {
                wrong = wrong || out[i].second != next[static_cast<size_t>(out[i].first)]++;
            }
            left -= static_cast<long>(n);
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&q, p] {
            std::pair<int, int> batch[3];
            for (int i = 0; i < kEach;) {
                if (i % 7 == 0) {
                    q.Put({p, i++});
                    continue;
                }
                int n = 0;
                for (; n < 3 && i + n < kEach; ++n) batch[n] = {p, i + n};
                // What did not fit goes on with its own put, which waits.
                const size_t moved = q.PutSome(batch, batch + n);
                for (int k = static_cast<int>(moved); k < n; ++k) q.Put(batch[k]);
                i += n;
            }
        });
    }
    for (std::thread& t : producers) t.join();
    reader.join();
    EXPECT_FALSE(wrong.load());
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(kEach, next[static_cast<size_t>(p)]);
}

}  // namespace
