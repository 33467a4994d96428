/*
 * Folds finished transactions into one period's counters, response times, histogram and averaged
 * metrics, and empties them for the next period. AddTransaction sorts by status first; only good
 * transactions go on to the times, buckets and metric slots. ResetData leaves the file record
 * alone, so the chain position outlives the period. Copies are deep: CopyFrom handles the
 * measurements, while the copy constructor and assignment carry the record bookkeeping.
 */
#include "engine/data/CTransactionData.h"

#include <algorithm>

#include "engine/model/CArmCorrelator.h"
#include "engine/data/CTransactionInfo.h"
#include "util/debug/VaktErrors.h"

namespace {
// Puts seconds above nanoseconds so that one integer comparison orders two times: 2 s 5 ns gives 2
// * 2^32 + 5, above 1 s 999999999 ns.
uint64_t AsWide(const CzelTimestamp& t) { return (uint64_t(t.GetSeconds()) << 32) | t.GetNanoseconds(); }
}  // namespace

CTransactionData::CTransactionData()
    : VPeriodStart(CzelTimestamp::GetCurrentTimestamp()), VRecordData(std::make_unique<CTransactionRecordData>()) {}

CTransactionData::CTransactionData(const CTransactionData& other)
    : VRecordData(std::make_unique<CTransactionRecordData>(*other.VRecordData)) {
    CopyFrom(other);
}

CTransactionData& CTransactionData::operator=(const CTransactionData& other) {
    if (this != &other) {
        CopyFrom(other);
        *VRecordData = *other.VRecordData;
    }
    return *this;
}

void CTransactionData::CopyFrom(const CTransactionData& o) {
    VPatternID = o.VPatternID;
    VMaximum = o.VMaximum;
    VMinimum = o.VMinimum;
    VTotal = o.VTotal;
    VGood = o.VGood;
    VFailed = o.VFailed;
    VAborted = o.VAborted;
    VViolations = o.VViolations;
    VPeriodStart = o.VPeriodStart;
    VReserved2 = o.VReserved2;
    VDiscovery = o.VDiscovery;
    VSlotCount = o.VSlotCount;
    VBucketCount = o.VBucketCount;
    // The count can be set to any number, so it is held to 0 to 7 before it bounds the copy; 20
    // would otherwise run past both arrays.
    const int copied = std::clamp<int>(o.VBucketCount, 0, kBuckets);
    std::copy(o.VBuckets, o.VBuckets + copied, VBuckets);
    VSlowest.reset(o.VSlowest ? new CCompletedTransaction(*o.VSlowest) : nullptr);
    VFastest.reset(o.VFastest ? new CCompletedTransaction(*o.VFastest) : nullptr);
    for (int i = 0; i < kSlots; ++i) VUserData[i].reset(o.VUserData[i] ? o.VUserData[i]->Clone() : nullptr);
}

long CTransactionData::AddTransaction(const CCompletedTransaction& tx, const long* limits,
                                      const TMetricMetaData* metrics, bool violation) {
    // The first transaction with a correlator names the pattern, whatever its status; ResetData
    // goes back to -1, so the next period picks it up anew.
    if (VPatternID == -1 && tx.get_VCorrelator() != nullptr) VPatternID = tx.get_VCorrelator()->get_VPatternID();
    const int32_t status = tx.get_VStatus();
    if (status == 1) {
        ++VAborted;
        return 0;
    }
    if (status != 0) {
        ++VFailed;
        return 0;
    }
    ++VGood;
    const CzelTimestamp& rt = tx.get_VResponseTime();
    VTotal = VTotal + rt;
    if (AsWide(rt) > AsWide(VMaximum)) {
        VMaximum = rt;
        if (!VDiscovery) {
            VSlowest = std::make_unique<CCompletedTransaction>(tx);
            VSlowest->notWritten();
        }
    }
    if (AsWide(rt) < AsWide(VMinimum)) {
        VMinimum = rt;
        if (!VDiscovery) {
            // A replay marks a record whose instance is on disk written: its
            // copy is still owed.
            VFastest = std::make_unique<CCompletedTransaction>(tx);
            VFastest->notWritten();
        }
    }
    // Limits are exclusive upper bounds: with 100, 200, 0 a time of 150 ms lands in bucket 1,
    // while 200 ms passes both and stops at the zero, bucket 2. A time past six non-zero limits
    // stays in bucket 6.
    if (limits != nullptr) {
        const uint32_t ms = static_cast<uint32_t>(rt.GetMilliseconds().GetLow());
        int bucket = 6;
        for (int i = 0; i < 6; ++i) {
            const uint32_t limit = static_cast<uint32_t>(limits[i]);
            if (limit == 0 || limit > ms) {
                bucket = i;
                break;
            }
        }
        ++VBuckets[bucket];
    }
    for (int i = 0; i < kSlots; ++i) {
        CUserMetricData* value = tx.get_VMetric(i);
        if (!tx.MetricExists(static_cast<uint16_t>(i)) || metrics == nullptr || metrics[i].type == 0 ||
            value == nullptr)
            continue;
        if (!VUserData[i]) {
            VUserData[i].reset(value->Clone());
        } else {
            VUserData[i]->Average(value->GetValue());
        }
    }
    if (violation) ++VViolations;
    return 0;
}

void CTransactionData::ResetData() {
    VMaximum = CzelTimestamp();
    VTotal = CzelTimestamp();
    VReserved1 = CzelTimestamp();
    VMinimum = CzelTimestamp(0xFFFFFFFFu, 0xFFFFFFFFu);
    VGood = VFailed = VAborted = VViolations = 0;
    VPatternID = -1;
    VSlowest.reset();
    VFastest.reset();
    VPeriodStart = CzelTimestamp::GetCurrentTimestamp();
    VBucketCount = kBuckets;
    VSlotCount = kSlots;
    std::fill(VBuckets, VBuckets + kBuckets, 0u);
    // The metric objects stay in place, so a slot filled in an earlier period goes on with
    // Average, not Clone.
    for (auto& slot : VUserData)
        if (slot) slot->ResetValue();
}

long CTransactionData::ToFile(std::ostream&, long) { return VAKT_GENERIC_ERROR; }
