/*
 * Keeps a running summary for each transaction class and writes the summaries to the day's files
 * on request. ConsumeTransaction adds to the live map; FlushData moves the new data into a
 * snapshot under the mutex, writes it with the mutex free so that transactions keep flowing, then
 * hands the file positions back to the live entries. Shutdown closes the intake and waits on
 * VFlushDone for a running flush before it clears the map.
 */
#include "engine/aggregation/CTransactionAggregator.h"

#include <cstring>

#include "engine/data/CEUDataFilesManager.h"
#include "engine/settings/CEUInfo.h"
#include "engine/data/CExtendedTransactionInfo.h"
#include "engine/data/CollectionCodes.h"
#include "util/debug/CzelErrorManager.h"
#include "engine/data/DailyFileCodes.h"
#include "util/debug/VaktErrors.h"
#include "util/vakttime/VaktTime.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {

constexpr const char* kFlush = "CTransactionAggregator::FlushData()";

void Describe(CTransactionInfo& info, const CCompletedTransaction& tx) {
    info.VTransactionName = tx.get_VTransactionName();
    info.SetDetail(tx.get_VTransactionDetail());
    info.VUserID = tx.get_VUserName();
    info.VApplicationName = tx.get_VApplicationName();
    info.VKey[0] = static_cast<uint32_t>(tx.get_VTransClassID());
    info.VKey[1] = static_cast<uint32_t>(VAKT_IDNOTVALID);
    for (int i = 0; i < CTransactionInfo::kMetrics; ++i) {
        TMetricMetaData& m = info.VMetrics[i];
        const int32_t type = tx.get_VMetricType(i);
        // Cleared before the check, so a slot without a metric holds defaults, not leftovers.
        m = TMetricMetaData{};
        if (type == CArmTransactionInstance::kNoMetric || type <= 0) continue;
        m.type = static_cast<uint32_t>(type);
        std::strncpy(m.name, tx.get_VMetricName(i).get_name(), 44);
    }
}

}  // namespace

long CTransactionAggregator::ConsumeTransaction(const CCompletedTransaction& tx, const long* limits) {
    ZelScopedLock lock(VMutex);
    if (lock.Code() != 0) return lock.Code();
    if (!VAccepting) return COLL_NOT_ACCEPTING;
    auto found = VTransactionList.find(tx.get_VTransClassID());
    // The first transaction of a class supplies the description; later ones only add to the data.
    if (found == VTransactionList.end()) {
        found = VTransactionList.emplace(tx.get_VTransClassID(), TAggregate{}).first;
        Describe(found->second.info, tx);
    }
    TAggregate& a = found->second;
    a.data.AddTransaction(tx, limits, a.info.VMetrics, false);
    return 0;
}

size_t CTransactionAggregator::NumOfAggregates() {
    ZelScopedLock lock(VMutex);
    return VTransactionList.size();
}

long CTransactionAggregator::CopyData() {
    for (auto& entry : VTransactionList) {
        TAggregate& live = entry.second;
        // A class with no good, failed or aborted transactions since the last flush gets no
        // record.
        if (!live.ContainsNewData()) continue;
        VBackupList.push_back(live);
        live.data.ResetData();
    }
    return 0;
}

long CTransactionAggregator::FlushData(CCollectionInfo info, CCollectionDataStorageInfo storage,
                                       CTimeScheduleInfo schedule) {
    const long now = vakt_time(nullptr);
    const int limits = info.CountLimits();
    char today[9];
    CEUInfo::GetTodayString(today, now);
    if (!CEUDataFilesManager::CheckSumFilesOpenDate(today)) {
        const long rc = CEUDataFilesManager::CreateFiles(today, true, false);
        if (rc != 0) {
            CzelErrorManager::AddFunction(kFlush);
            return rc;
        }
    }
    {
        ZelScopedLock lock(VMutex);
        if (lock.Code() != 0) return lock.Code();
        if (!VAccepting) {
            CzelErrorManager::SetError(COLL_NOT_ACCEPTING, kFlush);
            return COLL_NOT_ACCEPTING;
        }
        CopyData();
        // Reset under the same lock that checked VAccepting: a Shutdown either closed the intake
        // first and this flush has returned, or it comes later and finds the event unsignalled.
        VFlushDone.Reset();
    }
    long rc = 0;
    bool accepting;
    {
        ZelScopedLock lock(VMutex);
        accepting = VAccepting;
    }
    for (TAggregate& a : VBackupList) {
        // Read once before the loop: a Shutdown that closed the intake by then stops the writing,
        // a later one waits for the whole loop.
        if (!accepting) break;
        rc = WriteAggregate(a, now, limits, today, info, storage, schedule);
        if (rc != 0) break;
    }
    CEUDataFilesManager::FlushData();
    CEUDataFilesManager::FlushInfo();
    // Positions learnt by this flush go back to the live aggregates, so the
    // next flush continues their chains.
    {
        ZelScopedLock lock(VMutex);
        for (TAggregate& a : VBackupList) {
            // The class ID survives the trip through the unsigned key: -5 is stored as 4294967291
            // and converts back to -5.
            auto live = VTransactionList.find(static_cast<int32_t>(a.info.VKey[0]));
            if (live == VTransactionList.end()) continue;
            // Only the records go back, not the whole aggregate, because the live data may already
            // count transactions that arrived during the writing.
            live->second.info.GetRecord() = a.info.GetRecord();
            live->second.data.GetRecord() = a.data.GetRecord();
        }
        VBackupList.clear();
    }
    // Signalled only after the snapshot is merged and cleared, since a waiting Shutdown then
    // empties the map. A failure here replaces an earlier write code.
    const long signal = VFlushDone.Signal();
    if (signal != 0) rc = signal;
    if (rc != 0) CzelErrorManager::AddFunction(kFlush);
    return rc;
}

// Chooses by what is known of the info record. Position unknown: look the key up in the file, then
// append or continue what is stored there. Position known but from another day: start anew in the
// open files. Same day: write the data alone.
long CTransactionAggregator::WriteAggregate(TAggregate& a, long now, int limits, const char* today,
                                            CCollectionInfo& info, CCollectionDataStorageInfo& storage,
                                            CTimeScheduleInfo& schedule) {
    CTransactionRecordInfo& I = a.info.GetRecord();
    CTransactionData& D = a.data;
    // Limits split the range into one more bucket than there are limits: 4 limits need 5 buckets.
    D.SetBucketsNumber(limits + 1);
    CExtendedTransactionInfo E(&a.info, &info, &storage, &schedule);
    long rc = 0;
    // Data goes first because the info record stores its position, known only after the write. The
    // unknown position set beforehand keeps the new data off any earlier chain. If the data write
    // fails, no info record is written.
    auto appendInfo = [&]() {
        D.GetRecord().SetPosition(kUnknownPosition);
        if ((rc = CEUDataFilesManager::Write(D, now, kUnknownPosition)) != 0) return;
        CEUDataFilesManager::FlushData();
        I.SetDate(today);
        I.SetDataPosition(D.GetRecord().GetPosition());
        I.SetInfoPosition(kUnknownPosition);
        rc = CEUDataFilesManager::Write(E);
    };
    if (!IsKnown(I.GetInfoPosition())) {
        CTransactionInfo storedInfo;
        // Only the key is filled in; the read looks the record up by it and supplies the rest.
        storedInfo.VKey[0] = a.info.VKey[0];
        storedInfo.VKey[1] = a.info.VKey[1];
        CCollectionInfo storedCollection;
        CCollectionDataStorageInfo storedStorage;
        CTimeScheduleInfo storedSchedule;
        CExtendedTransactionInfo stored(&storedInfo, &storedCollection, &storedStorage, &storedSchedule);
        rc = CEUDataFilesManager::Read(stored);
        if (rc == DAILY_NOT_FOUND) {
            appendInfo();
        } else if (rc == 0) {
            if (!IsKnown(D.GetRecord().GetPosition())) {
                // This aggregate has no position yet, so its data continues from the stored one
                // and the stored positions are adopted for later flushes.
                rc = CEUDataFilesManager::Write(D, now, storedInfo.GetRecord().GetDataPosition());
                I.SetDataPosition(storedInfo.GetRecord().GetDataPosition());
                I.SetInfoPosition(storedInfo.GetRecord().GetInfoPosition());
                I.SetDate(today);
            } else {
                rc = CEUDataFilesManager::Write(D, now, kUnknownPosition);
            }
            // The info record is rewritten only when it differs from the stored one, and it needs
            // a position: the branch that wrote without the stored position has not set one yet.
            if (rc == 0 && E.NeedUpdate(stored)) {
                CEUDataFilesManager::FlushData();
                if (!IsKnown(I.GetInfoPosition())) I.SetInfoPosition(storedInfo.GetRecord().GetInfoPosition());
                rc = CEUDataFilesManager::Update(E);
            }
        }
    } else if (!CEUDataFilesManager::CheckSumFilesOpenDate(I.GetDate())) {
        appendInfo();
    } else {
        rc = CEUDataFilesManager::Write(D, now, kUnknownPosition);
    }
    return rc;
}

long CTransactionAggregator::Shutdown(bool final) {
    {
        ZelScopedLock lock(VMutex);
        if (lock.Code() != 0) return lock.Code();
        VAccepting = false;
    }
    // Waited for without the mutex, which the running flush needs to hand back its positions;
    // holding it here would deadlock.
    VFlushDone.Wait();
    ZelScopedLock lock(VMutex);
    if (lock.Code() != 0) return lock.Code();
    VTransactionList.clear();
    // After a shutdown that is not final, the emptied aggregator takes transactions again.
    VAccepting = !final;
    return 0;
}
