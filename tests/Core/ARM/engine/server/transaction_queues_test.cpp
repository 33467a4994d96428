#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "engine/model/CArmCorrelator.h"
#include "engine/server/CCompletedTransactionQueue.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/server/CRawTransactionProcessor.h"
#include "engine/server/CRawTransactionQueue.h"
#include "engine/data/CRequestJournal.h"

namespace {

CRawTransaction Completion(int32_t type, int32_t handle) {
    return CRawTransaction(type, 7, handle, CzelTimestamp(1, 500000000), 0, CzelTimestamp(100, 0));
}

// A processor over queues of its own; ended and joined on scope exit.
struct Pipeline {
    explicit Pipeline(unsigned long rawSize = 8, unsigned long completedSize = 8)
        : raw(rawSize), completed(completedSize), processor(&raw, &completed) {}
    ~Pipeline() {
        if (processor.GetState() == THREAD_STARTED) processor.Shutdown();
    }
    CRawTransactionQueue raw;
    CCompletedTransactionQueue completed;
    CRawTransactionProcessor processor;
};

}  // namespace

TEST(TransactionQueues, SizesFromThePropertyFile) {
    struct Case {
        const char* value;  // null: the key is missing
        uint16_t raw;
        uint16_t completed;
    } cases[] = {
        // Values the parameter table refuses read as the default.
        {nullptr, 500, 250}, {"0", 500, 250}, {"abc", 500, 250}, {"3", 500, 250}, {"30", 500, 30},
        {"60", 60, 60},      {"70000", 4464, 4464},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        ModelTestDir dir;
        if (c.value != nullptr) {
            CEUPropertyManager::SetValue("ENGINE::INTERNALS", "RawTransactionQueueSize", c.value);
            CEUPropertyManager::SetValue("ENGINE::INTERNALS", "CompletedTransactionQueueSize", c.value);
        }
        EXPECT_EQ(CRawTransactionQueue::GetRawTransactionQueueSize(), c.raw);
        EXPECT_EQ(CCompletedTransactionQueue::GetCompletedTransactionQueueSize(), c.completed);
        if (c.value == nullptr) {
            char value[256];
            EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::INTERNALS", "RawTransactionQueueSize", value, ""), 0);
            EXPECT_STREQ(value, "500");
            EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::INTERNALS", "CompletedTransactionQueueSize", value, ""), 0);
            EXPECT_STREQ(value, "250");
        }
    }
}

TEST(TransactionQueues, BoundedPutsAndOrderAcrossTheWrap) {
    CRawTransactionQueue raw(3);
    for (int32_t h = 1; h <= 3; ++h) ASSERT_EQ(raw.AddRawTransaction(Completion(15, h), 100), 0);
    EXPECT_FALSE(raw.HasSpace());
    EXPECT_EQ(raw.AddRawTransaction(Completion(15, 4), 100), -132);
    // Two out, two more in: the ring wraps and order holds.
    CRawTransaction out;
    for (int32_t h = 1; h <= 2; ++h) {
        ASSERT_EQ(raw.GetRawTransaction(out), 0);
        EXPECT_EQ(out.get_VStartHandle(), h);
    }
    for (int32_t h = 5; h <= 6; ++h) ASSERT_EQ(raw.AddRawTransaction(Completion(15, h), 100), 0);
    for (int32_t h : {3, 5, 6}) {
        ASSERT_EQ(raw.GetRawTransaction(out), 0);
        EXPECT_EQ(out.get_VStartHandle(), h);
    }

    CCompletedTransactionQueue completed(3);
    const CCompletedTransaction record(Completion(15, 1));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(completed.AddCompletedTransaction(record, 100), 0);
    EXPECT_EQ(completed.AddCompletedTransaction(record, 100), -132);
}

// A turn's records are held, journaled in one write and handed over
// together: more than the queue holds still reach a slow reader, every one
// once and in order.
TEST(TransactionQueues, HeldRecordsReachTheReaderInOrderThroughASmallQueue) {
    ModelTestDir dir;
    CRequestJournal& journal = CRequestJournal::Get();
    ASSERT_TRUE(journal.Open(dir.Root()));
    CCompletedTransactionQueue completed(3);
    CArmCorrelator corr;
    const arm_user_data101_t meta{};
    const arm_user_data1_t user{};
    constexpr int32_t kRecords = 40;
    completed.HoldOnThisThread(true);
    for (int32_t h = 1; h <= kRecords; ++h) {
        const CRawTransaction raw(ARM_TRANSACTIONREPORT, 7, meta, h, CzelTimestamp(0, 1000000), 0,
                                  CzelTimestamp(100, 0), user, 0, &corr, nullptr);
        ASSERT_EQ(completed.AddCompletedTransaction(CCompletedTransaction(raw)), 0);
    }
    EXPECT_TRUE(completed.IsEmpty());  // held until the turn ends
    std::vector<int32_t> seen;
    std::thread reader([&] {
        CCompletedTransaction record;
        while (seen.size() < static_cast<size_t>(kRecords) && completed.GetCompletedTransaction(record, 30000) == 0)
            seen.push_back(record.get_VStartHandle());
    });
    EXPECT_TRUE(completed.Release());
    completed.HoldOnThisThread(false);
    reader.join();
    journal.Close();
    ASSERT_EQ(seen.size(), static_cast<size_t>(kRecords));
    for (int32_t h = 1; h <= kRecords; ++h) EXPECT_EQ(seen[static_cast<size_t>(h - 1)], h);
}

// The reader works on the queue's own records and gives them back with its
// next take; the request thread fills them again. Through a ring smaller
// than a turn and a batch smaller than the ring, every record comes once,
// in order, with its own fields and none of the one its object held before.
TEST(TransactionQueues, RecordsReadInPlaceAndFilledAgainKeepTheirOwnFields) {
    for (const bool journaled : {true, false}) {
        SCOPED_TRACE(journaled ? "journal open" : "no journal");
        ModelTestDir dir;
        CRequestJournal& journal = CRequestJournal::Get();
        if (journaled) {
            ASSERT_TRUE(journal.Open(dir.Root()));
        }
        CCompletedTransactionQueue completed(3);
        constexpr int32_t kRecords = 600;
        const unsigned char kStringBit = CArmTransactionInstance::SlotBit(CArmTransactionInstance::kStringSlot);
        std::vector<int32_t> seen;
        bool fieldsKept = true;
        std::thread reader([&] {
            std::vector<CCompletedTransactionQueue::TSlot> batch(5);
            while (seen.size() < static_cast<size_t>(kRecords)) {
                const size_t n = completed.GetCompletedTransactions(batch.data(), batch.size(), 30000);
                if (n == 0) return;
                for (size_t i = 0; i < n; ++i) {
                    const CCompletedTransaction& r = *batch[i];
                    const int32_t h = r.get_VStartHandle();
                    // Odd ones carry a correlator and a string metric, even ones neither.
                    const bool odd = h % 2 == 1;
                    fieldsKept = fieldsKept && (r.get_VCorrelator() != nullptr) == odd &&
                                 r.get_VMetricMask() == (odd ? kStringBit : 0) && r.get_VStatus() == h % 3 &&
                                 std::string(r.get_VString32(), strnlen(r.get_VString32(), 32)) ==
                                     (odd ? "a string metric" : "");
                    seen.push_back(h);
                }
            }
        });
        CArmCorrelator corr;
        arm_user_data101_t meta{};
        meta.flags[1] = kStringBit;
        meta.meta[CArmTransactionInstance::kStringSlot].type = ARM_String32;
        arm_user_data1_t user{};
        std::memcpy(user.string32, "a string metric", 15);
        completed.HoldOnThisThread(true);
        for (int32_t h = 1; h <= kRecords; ++h) {
            const bool odd = h % 2 == 1;
            CRawTransaction raw(ARM_TRANSACTIONREPORT, 7, odd ? meta : arm_user_data101_t{}, h, CzelTimestamp(0, 1000000), h % 3,
                                CzelTimestamp(100, 0), odd ? user : arm_user_data1_t{}, odd ? sizeof user : 0,
                                odd ? &corr : nullptr, nullptr);
            ASSERT_EQ(completed.AddCompletedTransaction(CCompletedTransaction(raw)), 0);
            if (h % 20 == 0) {
                EXPECT_TRUE(completed.Release());
            }
        }
        completed.HoldOnThisThread(false);
        reader.join();
        journal.Close();
        EXPECT_TRUE(fieldsKept);
        ASSERT_EQ(seen.size(), static_cast<size_t>(kRecords));
        for (int32_t h = 1; h <= kRecords; ++h) ASSERT_EQ(seen[static_cast<size_t>(h - 1)], h);
    }
}

// Without a journal a turn's records are still handed over together, and
// held only while the queue has room for them all: the put that finds no
// room sends the held ones in first, then waits its bound as before.
TEST(TransactionQueues, WithoutAJournalHeldRecordsGoInOrderAndNeverPastTheRoom) {
    ModelTestDir dir;
    ASSERT_FALSE(CRequestJournal::Get().IsOpen());
    CCompletedTransactionQueue completed(4);
    completed.HoldOnThisThread(true);
    for (int32_t h = 1; h <= 3; ++h) ASSERT_EQ(completed.AddCompletedTransaction(CCompletedTransaction(Completion(15, h)), 100), 0);
    EXPECT_TRUE(completed.IsEmpty());
    std::thread other([&] { EXPECT_EQ(completed.AddCompletedTransaction(CCompletedTransaction(Completion(15, 100)), 100), 0); });
    other.join();
    ASSERT_EQ(completed.AddCompletedTransaction(CCompletedTransaction(Completion(15, 4)), 100), -132);
    CCompletedTransaction out;
    for (int32_t h : {100, 1, 2, 3}) {
        ASSERT_EQ(completed.GetCompletedTransaction(out, 0), 0);
        EXPECT_EQ(out.get_VStartHandle(), h);
    }
    ASSERT_EQ(completed.AddCompletedTransaction(CCompletedTransaction(Completion(15, 5)), 100), 0);
    EXPECT_TRUE(completed.IsEmpty());
    EXPECT_TRUE(completed.Release());
    ASSERT_EQ(completed.GetCompletedTransaction(out, 0), 0);
    EXPECT_EQ(out.get_VStartHandle(), 5);
    completed.HoldOnThisThread(false);
    ASSERT_EQ(completed.AddCompletedTransaction(CCompletedTransaction(Completion(15, 6)), 100), 0);
    EXPECT_FALSE(completed.IsEmpty());  // no longer held
}

// The request thread's ARM 2.0 records wait for its release, and only
// while the queue has room for them all: past that a put goes in as
// before, behind the held ones, and a full queue still refuses in time.
// Another thread's records are never held, and the count the ACKs wait on
// covers the held ones at once.
TEST(TransactionQueues, HeldRawRecordsGoInOrderAndNeverPastTheRoom) {
    CRawTransactionQueue raw(4);
    raw.HoldOnThisThread(true);
    for (int32_t h = 1; h <= 3; ++h) ASSERT_EQ(raw.AddRawTransaction(Completion(15, h), 100), 0);
    EXPECT_TRUE(raw.IsEmpty());
    EXPECT_EQ(raw.Added(), 3u);
    std::thread other([&] { EXPECT_EQ(raw.AddRawTransaction(Completion(15, 100), 100), 0); });
    other.join();
    EXPECT_EQ(raw.Count(), 1u);
    // Three held and one queued fill it: the next one sends them in and
    // then waits its bound for room, as a put always did.
    ASSERT_EQ(raw.AddRawTransaction(Completion(15, 4), 100), -132);
    EXPECT_EQ(raw.Count(), 4u);
    EXPECT_EQ(raw.Done(), 1u);  // the refused one is done at once
    CRawTransaction out;
    for (int32_t h : {100, 1, 2, 3}) {
        ASSERT_EQ(raw.GetRawTransaction(out), 0);
        EXPECT_EQ(out.get_VStartHandle(), h);
    }
    ASSERT_EQ(raw.AddRawTransaction(Completion(15, 5), 100), 0);
    EXPECT_TRUE(raw.IsEmpty());
    raw.HoldOnThisThread(false);  // releases
    ASSERT_EQ(raw.Count(), 1u);
    ASSERT_EQ(raw.GetRawTransaction(out), 0);
    EXPECT_EQ(out.get_VStartHandle(), 5);
    ASSERT_EQ(raw.AddRawTransaction(Completion(15, 6), 100), 0);
    EXPECT_EQ(raw.Count(), 1u);  // no longer held
}

TEST(TransactionQueues, CapacityZeroRefusesAtOnce) {
    CRawTransactionQueue raw(0);
    CCompletedTransactionQueue completed(0);
    CRawTransaction out;
    CCompletedTransaction record;
    // Neither the timed nor the unbounded forms may wait on a queue that can never change.
    EXPECT_EQ(raw.AddRawTransaction(Completion(15, 1)), -1);
    EXPECT_EQ(raw.AddRawTransaction(Completion(15, 1), 100), -1);
    EXPECT_EQ(raw.GetRawTransaction(out), -1);
    EXPECT_EQ(completed.AddCompletedTransaction(record), -1);
    EXPECT_EQ(completed.GetCompletedTransaction(record), -1);
}

TEST(TransactionQueues, AGetWaitsForThePut) {
    CCompletedTransactionQueue completed(2);
    std::atomic<bool> got{false};
    std::thread reader([&] {
        CCompletedTransaction record;
        EXPECT_EQ(completed.GetCompletedTransaction(record), 0);
        EXPECT_EQ(record.get_VResponseTime().GetNanoseconds(), 500000000u);
        got = true;
    });
    EXPECT_FALSE(got.load());
    ASSERT_EQ(completed.AddCompletedTransaction(CCompletedTransaction(Completion(15, 1))), 0);
    reader.join();
    EXPECT_TRUE(got.load());
}

TEST(RawTransactionProcessor, RecordsByType) {
    ModelTestDir dir;
    Pipeline p;
    ASSERT_EQ(p.processor.Initialize(), 0);
    // Unknown handles and wrong types are no failure and yield nothing.
    ASSERT_EQ(p.processor.ProcessMessage(Completion(5, 42)), 0);
    ASSERT_EQ(p.processor.ProcessMessage(Completion(18, 42)), 0);
    ASSERT_EQ(p.processor.ProcessMessage(CRawTransaction(4, 42, 0, TArmUpdateBuffer{}, 0, CzelTimestamp())), 0);
    ASSERT_EQ(p.processor.ProcessMessage(CRawTransaction(17)), 0);
    ASSERT_EQ(p.processor.ProcessMessage(CRawTransaction(7)), 0);
    ASSERT_EQ(p.processor.ProcessMessage(CRawTransaction(12)), 0);
    EXPECT_TRUE(p.completed.IsEmpty());
    // A completion becomes one completed record.
    ASSERT_EQ(p.processor.ProcessMessage(Completion(15, 9)), 0);
    CCompletedTransaction out;
    ASSERT_EQ(p.completed.GetCompletedTransaction(out), 0);
    EXPECT_EQ(out.get_VResponseTime().GetSeconds(), 1u);
    EXPECT_TRUE(p.completed.IsEmpty());
}

TEST(RawTransactionProcessor, ShutdownRecordEndsTheThreadAndLeavesWhatFollows) {
    ModelTestDir dir;
    Pipeline p;
    // Queued before the thread runs: the shutdown record first, then completions.
    ASSERT_EQ(p.raw.AddRawTransaction(Completion(15, 1)), 0);
    ASSERT_EQ(p.raw.AddRawTransaction(CRawTransaction(11)), 0);
    ASSERT_EQ(p.raw.AddRawTransaction(Completion(15, 2)), 0);
    ASSERT_EQ(p.processor.Initialize(), 0);
    ASSERT_EQ(p.processor.Join(), 0);
    CCompletedTransaction out;
    ASSERT_EQ(p.completed.GetCompletedTransaction(out), 0);
    EXPECT_TRUE(p.completed.IsEmpty());  // only the record before the shutdown
    CRawTransaction left;
    ASSERT_EQ(p.raw.GetRawTransaction(left), 0);
    EXPECT_EQ(left.get_VStartHandle(), 2);
}

TEST(RawTransactionProcessor, AFullCompletedQueueShedsTheNextRecordOnly) {
    ModelTestDir dir;
    Pipeline p(8, 1);
    p.processor.VCompleteTXTimeout = 50;
    ASSERT_EQ(p.completed.AddCompletedTransaction(CCompletedTransaction(), 0), 0);  // full
    // Processed by hand, one pass at a time.
    ASSERT_EQ(p.raw.AddRawTransaction(Completion(15, 1)), 0);
    EXPECT_EQ(p.processor.YetAnotherMessage(), -132);
    EXPECT_TRUE(p.processor.VLastAddToCompleteTXQueueFailed);
    ASSERT_EQ(p.raw.AddRawTransaction(Completion(15, 2)), 0);
    EXPECT_EQ(p.processor.YetAnotherMessage(), 0);  // dropped: still full
    CCompletedTransaction out;
    ASSERT_EQ(p.completed.GetCompletedTransaction(out), 0);
    ASSERT_EQ(p.raw.AddRawTransaction(Completion(15, 3)), 0);
    EXPECT_EQ(p.processor.YetAnotherMessage(), 0);  // room again: processed
    EXPECT_FALSE(p.processor.VLastAddToCompleteTXQueueFailed);
    EXPECT_FALSE(p.completed.HasSpace());
}

namespace {
std::atomic<int> gFatalCalls{0};
std::atomic<long> gFatalCode{0};
void RecordFatal(int component, long code) {
    EXPECT_EQ(component, 2);
    gFatalCode = code;
    ++gFatalCalls;
}
}  // namespace

TEST(RawTransactionProcessor, TenFailuresReportOnceAndEndTheThread) {
    ModelTestDir dir;
    Pipeline p(0, 4);  // every take fails at once
    p.processor.SetFatalHandler(RecordFatal);
    gFatalCalls = 0;
    ASSERT_EQ(p.processor.Initialize(), 0);
    ASSERT_EQ(p.processor.Join(), 0);  // ends by itself instead of spinning
    EXPECT_EQ(gFatalCalls.load(), 1);
    EXPECT_EQ(gFatalCode.load(), -1);
    // Shutdown of a thread that already ended neither waits nor fails.
    EXPECT_EQ(p.processor.Shutdown(), 0);
}
