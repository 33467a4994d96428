// A completed record keeps every field through each way the engine hands
// it on: copies, moves over live records, the queue's ring and the held
// batch; and a moved-from record holds no correlator, as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/CArmMetricValues.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/model/CStartedTransaction.h"
#include "engine/model/BigEndian.h"
#include "engine/server/CCompletedTransactionQueue.h"
#include "engine/server/THeldRecords.h"
#include "tests/Core/ARM/engine/model/ModelTestSupport.h"
#include "util/classlib/Utility/TzelQueue.h"

namespace {

const CUUID kHost("11111111111111111111111111111111");
const CUUID kClass("44444444444444444444444444444444");
const CUUID kTxn("0102030405060708090A0B0C0D0E0F10");

// The longest correlator there is: every suffix byte set.
CArmCorrelator LongCorrelator(int32_t policy, unsigned char fill) {
    // Zeroed first, so bytes not written below have a known value and two images built with the
    // same arguments are identical.
    unsigned char image[CArmCorrelator::kContainerSize] = {};
    // The first two bytes hold the total length, which Image() reads back to know how many bytes
    // count.
    be::Put16(image, CArmCorrelator::kMaxLength);
    image[2] = CArmCorrelator::kFormat;
    image[3] = CArmCorrelator::kFlagAgentTrace;
    // Byte 4 is the version. The suffix is read for version 3; the last test of the file sets 2
    // here and gets no suffix.
    image[4] = 3;
    std::memcpy(image + 44, kHost.GetBytes(), 16);
    std::memcpy(image + 64, kHost.GetBytes(), 16);
    be::Put32(image + 36, static_cast<uint32_t>(policy));
    be::Put32(image + 80, 9);
    // Byte 92 holds the suffix length and the suffix itself starts at kFixedLength, so this value
    // and the total length have to be changed together.
    image[92] = CArmCorrelator::kMaxSuffixLength;
    // Consecutive values from fill on, so a shifted or cut suffix differs: with 0x20 the first
    // bytes are 0x20, 0x21, 0x22.
    for (int i = 0; i < CArmCorrelator::kMaxSuffixLength; ++i)
        image[CArmCorrelator::kFixedLength + i] = static_cast<unsigned char>(fill + i);
    return CArmCorrelator(reinterpret_cast<const char*>(image));
}

// Sets what only the record's own code sets.
class Full : public CCompletedTransaction {
public:
    explicit Full(int64_t handle) {
        static const unsigned char formats[kValueSlots] = {ARM_Counter32,   ARM_Counter64, ARM_CntrDivr32,
                                                           ARM_Gauge32,     ARM_GaugeDivr32, ARM_NumericID64};
        // A short, an empty and a long value, so the copies have to cope with differing lengths
        // and with an empty entry in the middle.
        TArmName context[3] = {"red", "", "a context value longer than the short-string buffer"};
        // Assigns the base part alone. It has to come first, because it replaces the base's fields
        // and would wipe out values set before it.
        static_cast<CArmTransactionInstance&>(*this) =
            CArmTransactionInstance(11, handle, kTxn, kClass, "a user name past sixteen bytes", "", 3, context);
        VStatus = 2;
        VTransClassID = 31;
        VStartHandle = 41;
        VStartTime = CzelTimestamp(1000, 500);
        VUserDataFlags = 0x5A;
        // Seven bits set from the top: the six value slots and the string slot.
        VMetricMask = 0xFE;
        for (int slot = 0; slot < kValueSlots; ++slot) {
            // Each slot gets its own first word, 100 for slot 0 up to 105 for slot 5, so values
            // that end up in the wrong slot are noticed.
            const uint64_t value[2] = {100u + static_cast<uint64_t>(slot), 7};
            AddMetric(formats[slot], slot, value);
            VMetricTypes[slot] = formats[slot];
            VMetricNames[slot] = TArmName(("metric name of slot " + std::to_string(slot)).c_str());
        }
        VMetricTypes[kStringSlot] = ARM_String32;
        VMetricNames[kStringSlot] = "string";
        std::memset(VString32, 'S', kStringSize);  // all 32: no NUL
        // Policy and suffix differ between the two, so a hand-over that swaps own and parent
        // fails. Both are locals that end with this constructor, so the record has to keep their
        // values, not their addresses.
        const CArmCorrelator own = LongCorrelator(5, 0x20), parent = LongCorrelator(6, 0x60);
        VCorrelator.Assign(&own);
        VParentCorrelator.Assign(&parent);
        // 8 letters, a NUL and 5 letters make 14 bytes. A copy that stopped at the NUL would keep
        // 8.
        set_VExtendedMetrics("extended\0bytes", 14);
        set_VApplicationName("an application name");
        set_VTransactionName("buy");
        set_VTransactionDetail("the transaction's detail, longer than a short name");
        set_VTransType(kViolated);
        // The written mark and the journal number are set to values a new record does not have;
        // the stop test below relies on them being reset.
        wasWritten();
        set_VJournalSeq(987654321);
    }
};

std::string Image(const CArmCorrelator* c) {
    // A missing correlator gets a text of its own, so losing one changes the result of Fields().
    if (c == nullptr) return "none";
    char bytes[CArmCorrelator::kContainerSize] = {};
    c->GetTArmCorrelator(bytes, sizeof bytes);
    const size_t n = be::Get16(reinterpret_cast<const unsigned char*>(bytes));
    // The length comes from the image itself, so it is limited to the buffer; a damaged length
    // then cannot make the string read past the array.
    return std::string(bytes, std::min(n, sizeof bytes));
}

// Every field a reader of the record sees.
std::string Fields(const CCompletedTransaction& r) {
    // The fields are joined into one string, so a single comparison covers them and a failure
    // shows both sides. A field added to the record is not covered until it is added here too.
    std::ostringstream out;
    // The int casts print the unsigned char fields as numbers; without them they would go out as
    // raw characters. The detail may be null, which must not be streamed as a C string, hence the
    // "-".
    out << r.get_VArmVersion() << '|' << r.get_Arm4AppInstanceHandle() << '|' << r.get_Arm4StartHandle() << '|'
        << r.get_VStartHandle() << '|' << r.get_VTransClassID() << '|' << r.get_VStatus() << '|'
        << int(r.get_VUserDataFlags()) << '|' << int(r.get_VMetricMask()) << '|' << r.get_VStartTime().GetSeconds()
        << '.' << r.get_VStartTime().GetNanoseconds() << '|' << r.get_VResponseTime().GetSeconds() << '.'
        << r.get_VResponseTime().GetNanoseconds() << '|' << r.get_VUserName() << '|' << r.get_VApplicationName() << '|'
        << r.get_VTransactionName() << '|' << (r.get_VTransactionDetail() ? r.get_VTransactionDetail() : "-") << '|'
        << r.get_VWasWritten() << '|' << int(r.get_VTransType()) << '|' << r.get_VJournalSeq() << '|';
    // A UUID may contain zero bytes, so it is taken as 16 bytes and not as a C string.
    out << std::string(reinterpret_cast<const char*>(r.getTransactionUUID().GetBytes()), 16) << '|'
        << std::string(reinterpret_cast<const char*>(r.getTransactionClassUUID().GetBytes()), 16) << '|';
    for (int slot = 0; slot < CArmTransactionInstance::kSlots; ++slot) {
        out << r.get_VMetricType(slot) << ':' << r.get_VMetricName(slot) << ':';
        // An empty slot has no metric object; its type and name are still written, so a lost
        // metric shows as a missing value.
        if (const CUserMetricData* m = r.get_VMetric(slot)) out << m->GetType() << '=' << m->SaveState();
        out << ';';
    }
    // The text may fill its field without a NUL, so the fixed size is given instead of searching
    // for an end.
    out << std::string(r.get_VString32(), CArmTransactionInstance::kStringSize) << '|';
    // Counted, because the bytes may hold a NUL. The empty literal stands in for null and is only
    // right as long as a record without bytes reports length 0.
    out << std::string(r.get_VExtendedMetrics() ? r.get_VExtendedMetrics() : "",
                       static_cast<size_t>(r.get_VExtendedMetricsLength()))
        << '|';
    for (const TArmName& v : r.contextProperties()) out << v << ',';
    out << r.getContextPropertyCount() << '|' << Image(r.get_VCorrelator()) << '|' << Image(r.get_VParentCorrelator());
    return out.str();
}

using HandOver = std::function<CCompletedTransaction(CCompletedTransaction&)>;

}  // namespace

TEST(RecordHandOver, EveryWayKeepsEveryField) {
    FakeRegistry registry;
    // The reference comes from a record that was never handed on. Building it again with the same
    // handle must give the same text, or no case could pass.
    const std::string expected = Fields(Full(77));
    struct Case {
        const char* what;
        bool movesOut;  // the source is left without its correlators
        HandOver hand;
    };
    const Case cases[] = {
        {"copied", false, [](CCompletedTransaction& r) { return CCompletedTransaction(r); }},
        {"copied over a live record", false,
         [](CCompletedTransaction& r) {
             // The target is a fully filled record with handle 5, not 77, so a field the
             // assignment misses keeps an old value. Full adds no data, so nothing is lost in
             // making it a plain record.
             CCompletedTransaction out = Full(5);
             out = r;
             return out;
         }},
        {"moved", true, [](CCompletedTransaction& r) { return CCompletedTransaction(std::move(r)); }},
        {"moved over a live record", true,
         [](CCompletedTransaction& r) {
             CCompletedTransaction out = Full(5);
             out = std::move(r);
             return out;
         }},
        {"through the queue's ring, round it twice", true,
         [](CCompletedTransaction& r) {
             // Three fillers and then the record make four puts into a queue of size 2, so the
             // record goes where an earlier one has been, and is read into an object that held a
             // filler.
             TzelQueue<CCompletedTransaction> queue(2);
             CCompletedTransaction out[2];
             for (int round = 0; round < 3; ++round) {
                 CCompletedTransaction filler = Full(100 + round);
                 EXPECT_EQ(0, queue.Put(std::move(filler)));
                 EXPECT_EQ(1u, queue.GetSome(out, 2, 0));
             }
             EXPECT_EQ(0, queue.Put(std::move(r)));
             EXPECT_EQ(1u, queue.GetSome(out, 2, 0));
             // An array element is not moved out on its own by a return; without std::move this
             // would be a copy.
             return std::move(out[0]);
         }},
        {"through the engine's queue, into objects it used before", true,
         [](CCompletedTransaction& r) {
             CCompletedTransactionQueue queue(2);
             // The reader's slots start empty and are passed again in each round, so later rounds
             // run with objects left from earlier ones.
             std::vector<CCompletedTransactionQueue::TSlot> out(2);
             for (int round = 0; round < 3; ++round) {
                 EXPECT_EQ(0, queue.AddCompletedTransaction(Full(100 + round)));
                 EXPECT_EQ(1u, queue.GetCompletedTransactions(out.data(), out.size(), 0));
             }
             EXPECT_EQ(0, queue.AddCompletedTransaction(std::move(r)));
             EXPECT_EQ(1u, queue.GetCompletedTransactions(out.data(), out.size(), 0));
             return std::move(*out[0]);
         }},
        {"filled in the engine's queue's objects, by the slot it gives back", true,
         [](CCompletedTransaction& r) {
             CCompletedTransactionQueue queue(2);
             std::vector<CCompletedTransactionQueue::TSlot> out(2);
             CCompletedTransactionQueue::TSlot slot;
             for (int round = 0; round < 4; ++round) {
                 // The queue takes the object out of the slot and may put a used one in its place.
                 // While it has none to give, the slot is empty and a new object is needed.
                 if (!slot) slot = std::make_unique<CCompletedTransaction>();
                 *slot = Full(100 + round);
                 EXPECT_EQ(0, queue.AddCompletedTransaction(slot));
                 EXPECT_EQ(1u, queue.GetCompletedTransactions(out.data(), out.size(), 0));
             }
             // Given back: one the reader was done with, holding its record still.
             EXPECT_NE(nullptr, slot);
             *slot = std::move(r);
             EXPECT_EQ(0, queue.AddCompletedTransaction(slot));
             EXPECT_EQ(1u, queue.GetCompletedTransactions(out.data(), out.size(), 0));
             return std::move(*out[0]);
         }},
        {"held and put in a batch", true,
         [](CCompletedTransaction& r) {
             THeldRecords<CCompletedTransaction> held(1);
             // A filler goes in front, so the record is second in the batch and comes out as
             // out[1].
             held.push_back(Full(3));
             held.push_back(std::move(r));
             TzelQueue<CCompletedTransaction> queue(4);
             EXPECT_EQ(2u, queue.PutSome(held.begin(), held.end()));
             // Removed only after PutSome has gone through the range; earlier, the iterators would
             // no longer cover the two records.
             held.pop_front(2);
             CCompletedTransaction out[4];
             EXPECT_EQ(2u, queue.GetSome(out, 4, 0));
             return std::move(out[1]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCompletedTransaction source = Full(77);
        const CCompletedTransaction got = c.hand(source);
        EXPECT_EQ(expected, Fields(got));
        // The journal form is compared as well, since it is built by the record's own code and not
        // by Fields().
        EXPECT_EQ(Full(77).ToJournal(), got.ToJournal());
        if (c.movesOut) {
            // A moved-from source must not still claim a parent or a detail, or a reader would
            // take it for a live record.
            EXPECT_EQ(nullptr, source.get_VCorrelator());
            EXPECT_EQ(nullptr, source.get_VParentCorrelator());
            EXPECT_FALSE(source.HasParentTransaction());
            EXPECT_EQ(nullptr, source.get_VTransactionDetail());
        } else {
            // A copy must leave its source exactly as it was, correlators included.
            EXPECT_EQ(expected, Fields(source));
        }
    }
}

TEST(RecordHandOver, AStopMadeOverAUsedRecordIsTheOneMadeAfresh) {
    // A started ARM 4.0 transaction with every part a stop hands over.
    TArmName context[2] = {"blue", "a context value longer than the short-string buffer"};
    CStartedTransaction started(11, 77, kTxn, kClass, "a user name past sixteen bytes", "", 2, context,
                                CzelTimestamp(999, 0), CzelTimestamp(1000, 500));
    const CArmCorrelator own = LongCorrelator(5, 0x20), parent = LongCorrelator(6, 0x60);
    started.set_VCorrelator(&own);
    started.set_VParentCorrelator(&parent);
    started.set_VExtendedMetrics("diagnostic detail", 17);
    started.Stop(ARM_FAILED, CzelTimestamp(1003, 250), TArm4SubbufferMetricValues{});
    // Copied after the stop and before the move below, so both paths start from the same stopped
    // transaction.
    CStartedTransaction again(started);

    const CCompletedTransaction fresh(std::move(started));
    // Already carries a detail, a written mark and a journal number, none of which the stopped
    // transaction supplies; TakeOver has to clear them.
    Full over(5);
    over.TakeOver(std::move(again));
    EXPECT_EQ(Fields(fresh), Fields(over));
    EXPECT_EQ(fresh.ToJournal(), over.ToJournal());
    // Nothing of the record it was made over is left.
    EXPECT_EQ(nullptr, over.get_VTransactionDetail());
    EXPECT_FALSE(over.get_VWasWritten());
    EXPECT_EQ(0u, over.get_VJournalSeq());
    EXPECT_EQ(nullptr, again.get_VCorrelator());
}

TEST(RecordHandOver, ACorrelatorKeepsItsWholeSuffixAndAShortOneNoMore) {
    const CArmCorrelator longest = LongCorrelator(5, 0x20);
    ASSERT_EQ(CArmCorrelator::kMaxSuffixLength, longest.getCorrelatorSuffixLen());
    for (int i = 0; i < CArmCorrelator::kMaxSuffixLength; ++i)
        EXPECT_EQ(static_cast<char>(0x20 + i), longest.getCorrelatorSuffix()[i]);
    // Filled from 0x70 first, so a suffix byte that the assignment skips would not match.
    CArmCorrelator copy = LongCorrelator(6, 0x70);
    copy = longest;
    EXPECT_EQ(Image(&longest), Image(&copy));
    EXPECT_EQ(size_t(CArmCorrelator::kMaxLength), Image(&copy).size());

    // A shorter one assigned over the longest leaves none of its bytes.
    unsigned char image[CArmCorrelator::kContainerSize] = {};
    // Total and suffix length describe the same two bytes, 'a' and 'b', behind the fixed part.
    be::Put16(image, CArmCorrelator::kFixedLength + 2);
    image[4] = 3;
    image[92] = 2;
    image[CArmCorrelator::kFixedLength] = 'a';
    image[CArmCorrelator::kFixedLength + 1] = 'b';
    copy.SetValues(reinterpret_cast<const char*>(image));
    EXPECT_EQ(2, copy.getCorrelatorSuffixLen());
    EXPECT_EQ(size_t(CArmCorrelator::kFixedLength + 2), Image(&copy).size());
    EXPECT_EQ("ab", Image(&copy).substr(CArmCorrelator::kFixedLength));
    // A version without a suffix has none.
    image[4] = 2;
    // Byte 92 still says 2 and the letters are still in the image, so it is the version alone that
    // takes the suffix away.
    copy.SetValues(reinterpret_cast<const char*>(image));
    EXPECT_EQ(nullptr, copy.getCorrelatorSuffix());
}
