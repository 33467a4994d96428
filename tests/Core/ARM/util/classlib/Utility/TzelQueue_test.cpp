#include "util/classlib/Utility/TzelQueue.h"

#include "util/classlib/IPC/CIPCSpinWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct Item {
    int producer = -1;
    int sequence = -1;
};

TEST(TzelQueue, FullQueueTimesOutAndRecoversAfterGet)
{
    TzelQueue<int> q(2);
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(0, q.Put(1, 100));
    EXPECT_EQ(0, q.Put(2, 100));
    EXPECT_TRUE(q.IsFull());

    Clock::time_point start = Clock::now();
    EXPECT_EQ(-132, q.Put(3, 150));
    EXPECT_GE(ElapsedMs(start), 140);

    int out = 0;
    ASSERT_EQ(0, q.Get(out));
    EXPECT_EQ(1, out);
    EXPECT_EQ(0, q.Put(3, 100));
    ASSERT_EQ(0, q.Get(out));
    EXPECT_EQ(2, out);
    ASSERT_EQ(0, q.Get(out));
    EXPECT_EQ(3, out);
    EXPECT_TRUE(q.IsEmpty());
}

TEST(TzelQueue, TimedPutSucceedsWhenRoomAppearsDuringTheWait)
{
    TzelQueue<int> q(1);
    ASSERT_EQ(0, q.Put(7));
    std::thread consumer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int v = 0;
        q.Get(v);
    });
    Clock::time_point start = Clock::now();
    EXPECT_EQ(0, q.Put(8, 5000));
    EXPECT_GE(ElapsedMs(start), 80);
    consumer.join();
    int v = 0;
    ASSERT_EQ(0, q.Get(v));
    EXPECT_EQ(8, v);
}

// Spinning forced on for a reader that spins before it sleeps, whatever
// the machine's CPUs.
struct ForcedSpin {
    explicit ForcedSpin(bool on) { CIPCSpinWait::SetMode(on ? 1 : -1); }
    ~ForcedSpin() { CIPCSpinWait::SetMode(-1); }
};

class TzelQueueReader : public testing::TestWithParam<bool> {};

// Also a reader that spins first ends up asleep, and the put wakes it.
TEST_P(TzelQueueReader, GetOnEmptyQueueWaitsForAPut)
{
    ForcedSpin spin(GetParam());
    TzelQueue<int> q(4, GetParam());
    std::atomic<bool> got{false};
    int value = 0;
    std::thread consumer([&] {
        q.Get(value);
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got.load());
    ASSERT_EQ(0, q.Put(42));
    consumer.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(42, value);
}

TEST(TzelQueue, CapacityZeroIsRefusedAtOnce)
{
    TzelQueue<int> q(0);
    EXPECT_EQ(0u, q.GetCapacity());
    Clock::time_point start = Clock::now();
    int out = 0;
    EXPECT_EQ(-1, q.Put(1));
    EXPECT_EQ(-1, q.Put(1, 10000));
    EXPECT_EQ(-1, q.Get(out));
    EXPECT_LT(ElapsedMs(start), 5000);
}

TEST(TzelQueue, FlushEmptiesAndTheRingStartsOver)
{
    TzelQueue<int> q(3);
    ASSERT_EQ(0, q.Put(1));
    ASSERT_EQ(0, q.Put(2));
    ASSERT_EQ(0, q.Put(3));
    ASSERT_TRUE(q.IsFull());
    EXPECT_EQ(0, q.Flush());
    EXPECT_TRUE(q.IsEmpty());
    // After a flush the next item is the one that comes out, not a stale slot.
    ASSERT_EQ(0, q.Put(10, 100));
    ASSERT_EQ(0, q.Put(11, 100));
    int out = 0;
    ASSERT_EQ(0, q.Get(out));
    EXPECT_EQ(10, out);
    ASSERT_EQ(0, q.Get(out));
    EXPECT_EQ(11, out);
}

// Several producers and consumers through a small ring: every item
// arrives exactly once and each producer's items keep their order.
TEST_P(TzelQueueReader, ManyProducersAndConsumersLoseNothingAndKeepOrder)
{
    ForcedSpin spin(GetParam());
    const int producers = 4;
    const int consumers = 3;
    const int perProducer = 5000;
    TzelQueue<Item> q(8, GetParam());

    std::vector<std::vector<Item>> received(consumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&, c] {
            for (;;) {
                Item item;
                ASSERT_EQ(0, q.Get(item));
                if (item.producer < 0) {
                    return;  // end marker
                }
                received[c].push_back(item);
            }
        });
    }
    std::vector<std::thread> putters;
    for (int p = 0; p < producers; ++p) {
        putters.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                Item item;
                item.producer = p;
                item.sequence = i;
                // Mix blocking and timed puts; a timed put that times out is retried.
                if (i % 2 == 0) {
                    ASSERT_EQ(0, q.Put(item));
                } else {
                    while (q.Put(item, 5) != 0) {
                    }
                }
            }
        });
    }
    for (auto& t : putters) {
        t.join();
    }
    for (int c = 0; c < consumers; ++c) {
        ASSERT_EQ(0, q.Put(Item()));
    }
    for (auto& t : threads) {
        t.join();
    }

    std::vector<std::vector<int>> seen(producers, std::vector<int>(perProducer, 0));
    for (const auto& list : received) {
        std::vector<int> last(producers, -1);
        for (const Item& item : list) {
            ASSERT_GE(item.producer, 0);
            ASSERT_LT(item.producer, producers);
            // Within one consumer, a producer's items come in the order put.
            EXPECT_GT(item.sequence, last[item.producer]);
            last[item.producer] = item.sequence;
            ++seen[item.producer][item.sequence];
        }
    }
    for (int p = 0; p < producers; ++p) {
        for (int i = 0; i < perProducer; ++i) {
            ASSERT_EQ(1, seen[p][i]) << "producer " << p << " item " << i;
        }
    }
    EXPECT_TRUE(q.IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(SpinningOrNot, TzelQueueReader, testing::Bool());

// Records are moved through: a queue of move-only items works, and what a
// get takes is the item put, not a copy left behind in its slot.
TEST(TzelQueue, MoveOnlyItemsGoInAndOutByMove)
{
    TzelQueue<std::unique_ptr<int>> q(2);
    for (int round = 0; round < 3; ++round) {
        auto item = std::make_unique<int>(round);
        int* address = item.get();
        ASSERT_EQ(0, q.Put(std::move(item), 100));
        EXPECT_EQ(item, nullptr);
        std::unique_ptr<int> out;
        ASSERT_EQ(0, q.Get(out));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out.get(), address);
        EXPECT_EQ(*out, round);
    }
}

// Exchanging hands each side what the slot held: a put gets back what the
// reader left there, a get leaves its own item behind, and a full queue
// leaves the put's item with it.
TEST(TzelQueue, ExchangedItemsComeBackAsWhatTheSlotsHeld)
{
    TzelQueue<std::unique_ptr<int>> q(2);
    std::unique_ptr<int> in[2] = {std::make_unique<int>(1), std::make_unique<int>(2)};
    int* const first = in[0].get();
    ASSERT_EQ(2u, q.SwapSome(in, in + 2));
    EXPECT_EQ(nullptr, in[0]);
    EXPECT_EQ(nullptr, in[1]);
    std::unique_ptr<int> refused = std::make_unique<int>(9);
    EXPECT_EQ(ZEL_EVENT_TIMEOUT, q.SwapIn(refused, 0));
    ASSERT_NE(nullptr, refused);
    EXPECT_EQ(9, *refused);
    std::unique_ptr<int> out[2] = {std::make_unique<int>(10), nullptr};
    int* const given = out[0].get();
    ASSERT_EQ(2u, q.SwapOut(out, 2, 0));
    EXPECT_EQ(first, out[0].get());
    EXPECT_EQ(2, *out[1]);
    std::unique_ptr<int> again = std::make_unique<int>(3);
    ASSERT_EQ(0, q.SwapIn(again, 0));
    EXPECT_EQ(given, again.get());
    std::unique_ptr<int> last;
    ASSERT_EQ(0, q.SwapOut(last, 0));
    EXPECT_EQ(3, *last);
    EXPECT_EQ(TzelQueue<std::unique_ptr<int>>::kTimedOut, q.SwapOut(last, 0));
}

// One producer and one consumer: the whole stream comes out in order.
TEST(TzelQueue, SingleConsumerSeesTheExactSequence)
{
    TzelQueue<int> q(3);
    const int n = 20000;
    std::vector<int> out;
    std::thread consumer([&] {
        for (int i = 0; i < n; ++i) {
            int v = -1;
            ASSERT_EQ(0, q.Get(v));
            out.push_back(v);
        }
    });
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(0, q.Put(i));
    }
    consumer.join();
    ASSERT_EQ(static_cast<size_t>(n), out.size());
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(i, out[i]);
    }
}

}  // namespace
