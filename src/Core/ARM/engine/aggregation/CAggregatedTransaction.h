// The hourly summary of one aggregation key: counts, extremes and total of
// the response times, violations, aggregated metrics, the transaction's
// description and copies of its fastest and slowest instance. Written as
// the "Aggregate.agg" record of the hour and read back after a restart.
#ifndef CAGGREGATED_TRANSACTION_H
#define CAGGREGATED_TRANSACTION_H

#include <istream>
#include <string>

#include "engine/data/CTransactionData.h"
#include "engine/data/CTransactionInfo.h"
#include "arm.h"

class CCompletedTransaction;

class CAggregatedTransaction {
public:
    static constexpr uint16_t kVersion = 3;
    static constexpr uint32_t kTimespanMinutes = 60;
    // The longest fields a record may carry.
    static constexpr uint16_t kMaxAppName = 128;
    static constexpr uint16_t kMaxTransName = 3620;
    static constexpr uint16_t kMaxDetail = 128;
    static constexpr uint16_t kMaxUserName = 32;

    // Where the metric definitions of a transaction class come from: the
    // request server, or a lookup a test installs (null restores it).
    typedef long (*TMetaDataLookup)(long classID, arm_user_data101_t& out);
    static void SetMetaDataLookup(TMetaDataLookup lookup);

    CAggregatedTransaction() = default;
    CAggregatedTransaction(const CCompletedTransaction& record, const long* limits, bool violated, bool discovery);
    CAggregatedTransaction(const CAggregatedTransaction& other) = default;
    CAggregatedTransaction& operator=(const CAggregatedTransaction& other);
    ~CAggregatedTransaction() = default;

    CTransactionData& GetData() { return VData; }
    const CTransactionData& GetData() const { return VData; }
    CTransactionInfo& GetInfo() { return VInfo; }
    const CTransactionInfo& GetInfo() const { return VInfo; }

    long AddTransaction(const CCompletedTransaction& record, const long* limits, bool violated);
    // 0, -4 without a correlator, or the metric-definition lookup's error.
    long UpdateInfo(const CCompletedTransaction& record);
    bool ContainsNewData() const;

    // The record bytes as written to "Aggregate.agg".
    std::string RecordBytes(long hour, char partial);
    // Replaces the hour's "Aggregate.agg" with this record and appends the
    // extreme instances to "Instance.raw"; 0, or the error of a lost write.
    // kept: the caller writes the aggregate again later, so copies the disk
    // refused wait for that write; else they are counted not written.
    long ToFile(long hour, char partial, bool kept = true);
    // The copies of the extremes not written yet (one when both are one).
    long UnwrittenCopies() const;
    // The partial record alone, as a checkpoint: no instance copies.
    long CheckpointToFile(long hour);
    // 0; -249 for a bad stream, a wrong version or a damaged record (a field
    // past its limit, too many metrics, a record cut short), nothing kept.
    long FromFile(std::istream& in);

private:
    long WriteInstances(long hour, bool kept);

    CTransactionData VData;
    CTransactionInfo VInfo;
};

#endif
