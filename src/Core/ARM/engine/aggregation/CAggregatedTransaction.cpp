/*
 * Collects completed transactions with a common key into counts, times and metrics, and moves the
 * result to and from its binary record. The constructor takes key, names and metric definitions
 * from the first transaction and then adds it; AddTransaction passes further ones to VData.
 * RecordBytes lays out the record, which ToFile and CheckpointToFile hand to the data file
 * manager, and FromFile reads the same layout back. ToFile also has WriteInstances append the
 * fastest and slowest instance to a separate file, unless UnwrittenCopies finds none due.
 */
#include "engine/aggregation/CAggregatedTransaction.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <sstream>

#include "engine/aggregation/AggregationKey.h"
#include "engine/model/BigEndian.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/data/CDataFileManager.h"
#include "engine/server/CIDServerManager.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/debug/VaktErrors.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

constexpr int kComp = VAKT_COMP_COLLECTION;
const char kFromFile[] = "CAggregatedTransaction::FromFile()";
const char kToFile[] = "CAggregatedTransaction::ToFile()";

// A plain function around the member call, so that it can stand in for a TMetaDataLookup pointer.
long ServerLookup(long classID, arm_user_data101_t& out) {
    return CIDServerManager::GetInstance()->GetTransactionClassMetaData(classID, out);
}

// Null stands for ServerLookup. Atomic, so that the lookup can be replaced while another thread is
// in UpdateInfo.
std::atomic<CAggregatedTransaction::TMetaDataLookup> gLookup{nullptr};

uint64_t Millis(const CzelTimestamp& t) {
    CzelUnsigned64 ms = t.GetMilliseconds();
    // The high half is widened before the shift; shifted as a 32-bit value, it would be lost.
    return (uint64_t(ms.GetHigh()) << 32) | ms.GetLow();
}

uint32_t Capped(uint64_t ms) { return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(ms); }

CzelTimestamp FromMillis(uint64_t ms) {
    // 2345 ms become 2 s and 345000000 ns. The product is at most 999000000 and so fits 32 bits.
    return CzelTimestamp(static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000000u);
}

// A negative part keeps its two's complement in the unsigned field.
uint32_t AsField(double v) { return static_cast<uint32_t>(static_cast<int64_t>(v)); }

}  // namespace

void CAggregatedTransaction::SetMetaDataLookup(TMetaDataLookup lookup) { gLookup.store(lookup); }

CAggregatedTransaction::CAggregatedTransaction(const CCompletedTransaction& record, const long* limits,
                                               bool violated, bool discovery) {
    VData.setDiscovery(discovery);
    // Has to come before AddTransaction, which hands the metric definitions filled in here on to
    // VData.
    UpdateInfo(record);
    AddTransaction(record, limits, violated);
}

CAggregatedTransaction& CAggregatedTransaction::operator=(const CAggregatedTransaction& other) {
    if (this != &other) {
        VData = other.VData;
        VInfo = other.VInfo;
    }
    return *this;
}

long CAggregatedTransaction::AddTransaction(const CCompletedTransaction& record, const long* limits, bool violated) {
    long rc = VData.AddTransaction(record, limits, VInfo.VMetrics, violated);
    if (rc != 0) CzelErrorManager::AddFunction("CAggregatedTransaction::AddTransaction()");
    return rc;
}

// Without a correlator there is no key: -4 is returned and VInfo stays as it was. If the metadata
// lookup fails, its code is returned with key and names already set and the metric definitions
// untouched.
long CAggregatedTransaction::UpdateInfo(const CCompletedTransaction& record) {
    const CArmCorrelator* c = record.get_VCorrelator();
    if (c == nullptr) {
        CzelErrorManager::AddFunction("CAggregatedTransaction::UpdateInfo()");
        return -4;
    }
    // Without a parent correlator the transaction is the root: own equals origin, and parent gets
    // the none value. With one, the parent key is built from the parent's host and class but
    // carries this transaction's policy ID.
    TAggregationKey key = MakeAggregationKey(*c, record.get_VParentCorrelator());
    VInfo.VOriginUUID = key.origin;
    VInfo.VParentUUID = key.parent;
    VInfo.VOwnUUID = key.own;
    VInfo.VTransactionName = record.get_VTransactionName();
    VInfo.VUserID = record.get_VUserName();
    VInfo.VApplicationName = record.get_VApplicationName();
    VInfo.SetDetail(record.get_VTransactionDetail() != nullptr ? record.get_VTransactionDetail() : "");
    VInfo.VPolicyID = c->get_VPolicyID();
    VInfo.VKey[0] = static_cast<uint32_t>(record.get_VTransClassID());
    VInfo.VKey[1] = static_cast<uint32_t>(-2733);

    arm_user_data101_t meta;
    // Cleared so that whatever the lookup leaves unset reads as an absent metric.
    std::memset(&meta, 0, sizeof meta);
    TMetaDataLookup lookup = gLookup.load();
    long rc = (lookup != nullptr ? lookup : ServerLookup)(record.get_VTransClassID(), meta);
    if (rc != 0) return rc;
    for (int i = 0; i < CTransactionInfo::kMetrics; ++i) {
        TMetricMetaData& m = VInfo.VMetrics[i];
        // The flags count from the top bit down: metric 0 is tested with 0x80, metric 2 with 0x20.
        const bool present = (meta.flags[1] & (0x80u >> i)) != 0;
        const int32_t type = meta.meta[i].type;
        std::memset(m.name, 0, sizeof m.name);
        // A type outside 1 to 6 is handled like an absent metric: type 0 and an empty name.
        if (present && type >= 1 && type <= 6) {
            m.type = static_cast<uint32_t>(type);
            std::memcpy(m.name, meta.meta[i].name, sizeof meta.meta[i].name);
            // Writes one byte behind the copied name, so m.name must be at least one byte longer
            // than the name in the metadata.
            m.name[sizeof meta.meta[i].name] = '\0';
        } else {
            m.type = 0;
        }
    }
    return 0;
}

// Aborted transactions alone do not count as new data.
bool CAggregatedTransaction::ContainsNewData() const {
    return VData.VGood != 0 || VData.VFailed != 0 || VData.VViolations != 0;
}

// FromFile reads these fields in exactly this order and width. A change here needs the same change
// there, and a new kVersion so that records in the former layout are refused instead of misread.
std::string CAggregatedTransaction::RecordBytes(long hour, char partial) {
    std::ostringstream out;
    be::Write16(out, kVersion);
    VInfo.VOriginUUID.ToFile(out);
    VInfo.VParentUUID.ToFile(out);
    VInfo.VOwnUUID.ToFile(out);
    be::Write32(out, static_cast<uint32_t>(VInfo.VPolicyID));
    be::WriteText(out, VInfo.VApplicationName.get_name());
    be::WriteText(out, VInfo.VTransactionName.get_name());
    be::WriteText(out, VInfo.GetDetail());
    be::WriteText(out, VInfo.VUserID.get_name());
    const uint32_t minimum = Capped(Millis(VData.VMinimum));
    const uint32_t maximum = Capped(Millis(VData.VMaximum));
    // The mean over the good transactions only, cut to whole milliseconds; with none it is 0,
    // which avoids a division by zero. 1000 ms over 3 good ones give 333, from which FromFile can
    // rebuild only 999 ms. CAggregateState therefore saves the exact total separately.
    const uint32_t average =
        VData.VGood == 0 ? 0 : static_cast<uint32_t>(static_cast<double>(Millis(VData.VTotal)) / VData.VGood);
    // Violations are left out, being a count of their own. The good count is not written; FromFile
    // gets it back by subtracting failed and aborted from this total.
    const uint32_t total = VData.VGood + VData.VFailed + VData.VAborted;
    be::Write32(out, static_cast<uint32_t>(VData.VPatternID));
    be::Write32(out, minimum);
    be::Write32(out, maximum);
    be::Write32(out, average);
    be::Write32(out, total);
    be::Write32(out, VData.VFailed);
    be::Write32(out, VData.VAborted);
    be::Write32(out, VData.VViolations);
    be::Write32(out, static_cast<uint32_t>(hour));
    be::Write32(out, kTimespanMinutes);
    be::Write8(out, static_cast<uint8_t>(partial));
    // Free slots are written too, so the number of entries is fixed. Each entry takes 13 bytes: a
    // valid flag, then type, whole part and fraction with 4 bytes each.
    be::Write32(out, static_cast<uint32_t>(CTransactionData::kSlots));
    for (int i = 0; i < CTransactionData::kSlots; ++i) {
        CUserMetricData* m = VData.VUserData[i].get();
        const bool valid = m != nullptr && m->GetType() != 0 && m->HasData();
        const double value = valid ? m->GetAggregatedValue() : 0.0;
        // Cuts toward zero, so both parts keep the sign. 2.5 is stored as 2 and 50000000; -2.5
        // gives -2 and -50000000, with the -2 stored as 0xFFFFFFFE.
        const double whole = std::trunc(value);
        be::Write8(out, valid ? 1 : 0);
        // The type is kept even if the slot has no data yet; only the value fields are then zero.
        be::Write32(out, m != nullptr ? m->GetType() : 0);
        be::Write32(out, valid ? AsField(whole) : 0);
        be::Write32(out, valid ? AsField((value - whole) * 100000000.0) : 0);
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Agg PatternID  [%d]", kToFile, VData.VPatternID);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Minimum tx ms  [%u]", kToFile, minimum);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Maximum tx ms  [%u]", kToFile, maximum);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Average tx ms  [%u]", kToFile, average);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Total trxs     [%u]", kToFile, total);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Bad trxs       [%u]", kToFile, VData.VFailed);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Aborted trxs   [%u]", kToFile, VData.VAborted);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Violation count[%u]", kToFile, VData.VViolations);
    return out.str();
}

// The instances are written even when the record failed, so one error does not hold up the other
// file. If both fail, the record's error is returned.
long CAggregatedTransaction::ToFile(long hour, char partial, bool kept) {
    CDataFileManager* files = CDataFileManager::GetInstance();
    long rc = files->replaceWhole(CDataFileManager::KIND_AGGREGATE, VInfo.VPolicyID, VInfo.VOriginUUID,
                                  VInfo.VParentUUID, VInfo.VOwnUUID, hour, RecordBytes(hour, partial));
    long instances = WriteInstances(hour, kept);
    return rc != 0 ? rc : instances;
}

// Gives 0, 1 or 2. When fastest and slowest are the same instance, as after a single transaction,
// it counts once and the mark on the slowest copy decides.
long CAggregatedTransaction::UnwrittenCopies() const {
    const CCompletedTransaction* fastest = VData.VFastest.get();
    const CCompletedTransaction* slowest = VData.VSlowest.get();
    if (fastest != nullptr && slowest != nullptr && *fastest == *slowest) return slowest->get_VWasWritten() ? 0 : 1;
    long n = 0;
    for (const CCompletedTransaction* tx : {fastest, slowest})
        if (tx != nullptr && !tx->get_VWasWritten()) ++n;
    return n;
}

// Writes the record alone, with the partial flag 1. The instance copies keep their marks, so those
// still due wait for a later ToFile.
long CAggregatedTransaction::CheckpointToFile(long hour) {
    return CDataFileManager::GetInstance()->replaceWhole(CDataFileManager::KIND_AGGREGATE, VInfo.VPolicyID,
                                                         VInfo.VOriginUUID, VInfo.VParentUUID, VInfo.VOwnUUID, hour,
                                                         RecordBytes(hour, 1));
}

long CAggregatedTransaction::WriteInstances(long hour, bool kept) {
    CCompletedTransaction* fastest = VData.VFastest.get();
    CCompletedTransaction* slowest = VData.VSlowest.get();
    const long due = UnwrittenCopies();
    // Left before the lock is taken and the file opened, so a call with nothing due does not touch
    // the disk.
    if (due == 0) return 0;
    CDataFileManager* files = CDataFileManager::GetInstance();
    const auto lost = [&](const char* what) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, kept ? "%s, ERROR: %s, kept for the next write [%ld]"
                                                  : "%s, ERROR: %s, lost [%ld]",
                        kToFile, what, CDataFileManager::kRecordLost);
        // With kept, the marks stay unset, the next call tries again and nothing is counted.
        // Without it there is no next try, so the loss is counted once for each due copy.
        if (!kept)
            for (long i = 0; i < due; ++i) files->RecordLost();
        return CDataFileManager::kRecordLost;
    };
    // Held until the function returns, so that opening, appending and closing form one step for
    // others that take this mutex.
    ZelScopedLock tree(CDataFileManager::TreeMutex());
    // Opened for appending: unlike the aggregate record, which is replaced as a whole, instances
    // add up in the hour's file.
    std::ofstream* out = files->open(CDataFileManager::KIND_INSTANCE_RAW, VInfo.VPolicyID, VInfo.VOriginUUID,
                                     VInfo.VParentUUID, VInfo.VOwnUUID, hour,
                                     std::ios::out | std::ios::app | std::ios::binary);
    if (out == nullptr) return lost("no instance file for the instance records");
    // Written from copies: an instance counts as written once the file holds
    // it, so that a write the disk refused (cut off again) can be repeated.
    auto write = [out](const CCompletedTransaction& tx, unsigned char type) {
        // Setting the type and writing touch this copy only; the aggregate's own instance gets its
        // written mark further down.
        CCompletedTransaction copy(tx);
        copy.set_VTransType(type);
        copy.InfoToFile(*out, true);
        copy.DataToFile(*out, true);
    };
    const bool one = fastest != nullptr && slowest != nullptr && *fastest == *slowest;
    if (one) {
        // One instance that is both gets a single record with both flags, not two records. The
        // type is also set on the aggregate's own copy.
        slowest->set_VTransType(CCompletedTransaction::kFastest | CCompletedTransaction::kSlowest);
        write(*slowest, slowest->get_VTransType());
    } else {
        if (fastest != nullptr) {
            fastest->set_VTransType(CCompletedTransaction::kFastest);
            write(*fastest, CCompletedTransaction::kFastest);
        }
        if (slowest != nullptr) {
            slowest->set_VTransType(CCompletedTransaction::kSlowest);
            write(*slowest, CCompletedTransaction::kSlowest);
        }
    }
    // Buffered bytes can fail as late as the flush. Without it, good() could report success for
    // data the disk then refuses.
    out->flush();
    // Asked before the close, because the stream is given back there and not used again.
    const bool ok = out->good();
    files->close(out, !ok);
    if (!ok) return lost("instance records not written");
    // Both copies are marked, including the fastest when a single record stood for the two. An
    // earlier error return leaves the marks unset, which is what makes a repeat possible.
    for (CCompletedTransaction* tx : {fastest, slowest})
        if (tx != nullptr) tx->wasWritten();
    return 0;
}

namespace {

// Reads a text of at most max bytes; false for a longer one or a short stream.
bool ReadField(std::istream& in, uint16_t max, std::string& out, const char* what) {
    if (be::ReadText(in, max, out)) return true;
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, damaged record: the %s is cut short or longer than %u bytes", kFromFile,
                    what, static_cast<unsigned>(max));
    return false;
}

}  // namespace

// Returns 0 and replaces this aggregate's contents, or returns an error and leaves them alone.
// After an error the stream may stand in the middle of the record, so a caller cannot count on
// finding the next one there.
long CAggregatedTransaction::FromFile(std::istream& in) {
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, ENTER", kFromFile);
    if (!in.good()) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "The input stream is bad, won't attempt to read it in");
        return VAKT_GENERIC_ERROR;
    }
    uint16_t version = 0;
    if (!be::Read16(in, version)) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "The input stream is bad, won't attempt to read it in");
        return VAKT_GENERIC_ERROR;
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Read in the version         [%d]", version);
    // Checked before any other field is read, since the layout behind it depends on the version.
    if (version != kVersion) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "Version from the file is bad[%d] should be[%d]", version, kVersion);
        return VAKT_GENERIC_ERROR;
    }
    // Everything is read into a scratch copy first: a damaged record leaves
    // this aggregate as it was.
    CTransactionInfo info;
    CTransactionData data;
    // The results are not looked at here: a stream that ends inside a UUID stays in its failed
    // state, and the read of the policy ID below then fails.
    info.VOriginUUID.FromFile(in);
    info.VParentUUID.FromFile(in);
    info.VOwnUUID.FromFile(in);
    uint32_t policy = 0;
    std::string app, trans, detail, user;
    uint32_t pattern = 0, minimum = 0, maximum = 0, average = 0, total = 0, bad = 0, aborted = 0, violations = 0;
    uint32_t hour = 0, timespan = 0, count = 0;
    uint8_t partial = 0;
    // The chain stops at the first failed read, so no later field is taken from a wrong position.
    // Each text has its own upper limit, which keeps a damaged length from being followed.
    bool ok = be::Read32(in, policy) && ReadField(in, kMaxAppName, app, "application name") &&
              ReadField(in, kMaxTransName, trans, "transaction name") &&
              ReadField(in, kMaxDetail, detail, "detail") && ReadField(in, kMaxUserName, user, "user name") &&
              be::Read32(in, pattern) && be::Read32(in, minimum) && be::Read32(in, maximum) &&
              be::Read32(in, average) && be::Read32(in, total) && be::Read32(in, bad) && be::Read32(in, aborted) &&
              be::Read32(in, violations) && be::Read32(in, hour) && be::Read32(in, timespan) &&
              be::Read8(in, partial) && be::Read32(in, count);
    // The order keeps the unsigned subtraction from wrapping: total - bad is reached only when bad
    // is not above total. With total 10, bad 3 and aborted 8, 8 exceeds 7 and the record is
    // refused; otherwise the good count below would wrap to 4294967295.
    if (ok && (count > static_cast<uint32_t>(CTransactionData::kSlots) || bad > total || aborted > total - bad)) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, damaged record: metrics count [%u] or counts out of range", kFromFile,
                        count);
        ok = false;
    }
    // The entries are read to check that they are complete and to move the stream past them; their
    // values are not taken over into data.
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint8_t valid = 0;
        uint32_t type = 0, whole = 0, fraction = 0;
        ok = be::Read8(in, valid) && be::Read32(in, type) && be::Read32(in, whole) && be::Read32(in, fraction);
        if (ok) CzelLog::LogMsg(kComp, VAKT_LOG_MAX, valid ? "  Metric[%u] is valid" : "  Metric[%u] is INVALID", i);
    }
    if (!ok || in.bad()) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, damaged or truncated aggregate record, dropped", kFromFile);
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, EXIT result[%ld]", kFromFile, VAKT_GENERIC_ERROR);
        return VAKT_GENERIC_ERROR;
    }
    info.VPolicyID = static_cast<int32_t>(policy);
    info.VApplicationName.set_name(app.c_str());
    info.VTransactionName.set_name(trans.c_str());
    info.SetDetail(detail.c_str());
    info.VUserID.set_name(user.c_str());
    data.VPatternID = static_cast<int32_t>(pattern);
    data.VMinimum = FromMillis(minimum);
    data.VMaximum = FromMillis(maximum);
    data.VFailed = bad;
    data.VAborted = aborted;
    // Cannot go below zero after the range check above: total 10, bad 3 and aborted 2 leave 5
    // good.
    data.VGood = total - bad - aborted;
    // Widened before multiplying, as the product can pass 32 bits: 5000 ms times 1000000
    // transactions are 5000000000 ms. The result is as coarse as the stored average until
    // CAggregateState::Apply puts in the exact total.
    data.VTotal = FromMillis(uint64_t(average) * data.VGood);
    data.VViolations = violations;
    data.VSlotCount = static_cast<int32_t>(count);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Read in policyID            [%d]", info.VPolicyID);
    if (LogInfo() != nullptr && LogInfo()->level == VAKT_LOG_MAX) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Read in App name            [%s]", app.c_str());
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Read in Trans name          [%s]", trans.c_str());
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Read in Trans detail        [%s]", detail.c_str());
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Read in User name           [%s]", user.c_str());
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Good trans count is then    [%u]", data.VGood);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Read in partial/full flag   [%d]", partial);
    // Reached only with a complete record. Metric definitions, metric values and instance copies
    // held before are replaced as well, though the record supplies none of them;
    // CAggregateState::Apply can restore them afterwards.
    VInfo = info;
    VData = data;
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, EXIT result[%d]", kFromFile, 0);
    return 0;
}
