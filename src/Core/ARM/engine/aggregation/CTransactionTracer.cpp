/*
 * Appends completed transactions to the day's raw files and remembers, per transaction class,
 * where its records lie. ConsumeTransaction first brings the raw pair and the class list to the
 * current day, then hands the transaction to Trace, which picks the write path by what the list
 * and the index file know of the class. VMutex guards VEnabled, while VIdle tells Shutdown whether
 * a transaction is still being written.
 */
#include "engine/aggregation/CTransactionTracer.h"

#include <cstring>

#include "engine/data/CEUDataFilesManager.h"
#include "engine/settings/CEUInfo.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "engine/data/DailyFileCodes.h"
#include "util/classlib/Utility/ZelScopedLock.h"
#include "util/classlib/Utility/ZelUtilityErrors.h"
#include "util/vakttime/VaktTime.h"

namespace {
constexpr const char* kWriteError = "%s: Error writing transaction instance data. Return Code %d";
constexpr const char* kConsume = "CTransactionTracer::ConsumeTransaction()";
}  // namespace

CTransactionTracer::CTransactionTracer() { (void)VReserved; }

// Compares the first 8 characters, which is all a 9-byte day buffer holds before its terminator. A
// null matches nothing, and the empty VDay of a new tracer differs from a real day.
bool CTransactionTracer::IsSameDate(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strncmp(a, b, 8) == 0;
}

long CTransactionTracer::ConsumeTransaction(const CCompletedTransaction& tx, TInstDataColl level, bool metric) {
    char today[9];
    CEUInfo::GetTodayString(today, vakt_time(nullptr));
    long reopen = 0;
    if (!CEUDataFilesManager::CheckRawFilesOpenDate(today)) {
        reopen = CEUDataFilesManager::CreateFiles(today, false, true);
        if (reopen != 0) {
            CzelErrorManager::AddFunction(kConsume);
        } else {
            // With VDay set here, the date test below finds the same day and does not clear the
            // list a second time.
            std::memcpy(VDay, today, sizeof VDay);
            UpdateTxList();
        }
    }
    // Still differs when the raw pair was already open for today but VDay holds another day, and
    // when CreateFiles failed.
    if (!IsSameDate(VDay, today)) {
        UpdateTxList();
        std::memcpy(VDay, today, sizeof VDay);
    }
    if (reopen != 0) return reopen;
    {
        // The VEnabled test and the Reset share one hold of the lock: Shutdown either clears
        // VEnabled first and nothing is written, or finds VIdle reset and waits.
        ZelScopedLock lock(VMutex);
        if (lock.Code() != 0) return lock.Code();
        if (!VEnabled) return 0;
        VIdle.Reset();
    }
    const long rc = Trace(tx, level, metric);
    if (rc == 0) {
        CEUDataFilesManager::FlushRawInfo();
        CEUDataFilesManager::FlushRawData();
    }
    // Signalled after a failed write too, or Shutdown would wait forever.
    VIdle.Signal();
    if (rc != 0) {
        CzelErrorManager::AddFunction(kConsume);
        CzelLog::WriteStackDump(VAKT_COMP_COLLECTION);
    }
    return 0;
}

// A class in the list gets a data record, plus an index entry if today's is not written yet. A
// class found only in the index file gets a data record and joins the list. A class in neither
// gets both records.
long CTransactionTracer::Trace(const CCompletedTransaction& tx, TInstDataColl level, bool metric) {
    CCompletedTxInfoItem item(tx.get_VTransClassID());
    long rc = VItems.FindItem(item, item);
    if (rc == ZEL_LIST_NOT_FOUND) {
        rc = CEUDataFilesManager::FindTxInRawInfoFile(item, tx);
        if (rc == DAILY_NOT_FOUND) {
            rc = WriteDataAndInfo(tx, item, metric, level);
            if (rc == 0) {
                CEUDataFilesManager::FlushRawData();
                CEUDataFilesManager::FlushRawInfo();
            }
        } else if (rc == 0) {
            rc = WriteDataRecord(tx, item, metric, level);
            if (rc == 0) {
                CEUDataFilesManager::FlushRawData();
                item.VIndexWritten = true;
            }
        }
        // After a failed write the class stays out of the list, so its next transaction searches
        // the index file again.
        if (rc == 0) VItems.Insert(item);
        return rc;
    }
    if (rc != 0) return rc;
    rc = WriteData(tx, item, metric, level, kUnknownPosition);
    if (rc == 0) {
        CEUDataFilesManager::FlushRawData();
        // False after UpdateTxList: the class is known from an earlier day, so the record just
        // written starts today's chain.
        if (!item.VIndexWritten) {
            item.VFirstDataPosition = item.VLastDataPosition;
            if (WriteInfo(tx, item, metric) == 0) item.VIndexWritten = true;
            CEUDataFilesManager::FlushRawInfo();
        }
        VItems.Update(item, false);
    } else {
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MIN, kWriteError, kConsume, static_cast<int>(rc));
    }
    return rc;
}

long CTransactionTracer::WriteData(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric,
                                   TInstDataColl level, TFilePosition previous) {
    return CEUDataFilesManager::WriteRawData(tx, item, metric, level, previous);
}

long CTransactionTracer::WriteInfo(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric) {
    const long rc = CEUDataFilesManager::WriteRawInfo(tx, item, metric);
    if (rc == 0) CEUDataFilesManager::FlushRawInfo();
    return rc;
}

long CTransactionTracer::WriteDataAndInfo(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric,
                                          TInstDataColl level) {
    long rc = WriteData(tx, item, metric, level, kUnknownPosition);
    if (rc != 0) {
        CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MIN, kWriteError, "CTransactionTracer::WriteDataAndInfo()",
                        static_cast<int>(rc));
        return rc;
    }
    // The index entry needs the position of the first record, which is known only once the data is
    // written.
    item.VFirstDataPosition = item.VLastDataPosition;
    rc = WriteInfo(tx, item, metric);
    item.VIndexWritten = rc == 0;
    return rc;
}

long CTransactionTracer::WriteDataRecord(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric,
                                         TInstDataColl level) {
    if (IsKnown(item.VLastDataPosition)) return WriteData(tx, item, metric, level, kUnknownPosition);
    return WriteData(tx, item, metric, level, item.VFirstDataPosition);
}

// Keeps the classes but forgets their positions, so the next transaction of a listed class writes
// a new index entry through Trace.
void CTransactionTracer::UpdateTxList() {
    CCompletedTxInfoItem item;
    for (unsigned long i = 0; VItems.GetElement(item, i) == 0; ++i) {
        item.VIndexPosition = item.VFirstDataPosition = item.VLastDataPosition = kUnknownPosition;
        item.VIndexWritten = false;
        VItems.Update(item, false);
    }
}

// Turns new transactions away, waits for the running one, then empties the list. Unless final is
// set, the tracer accepts transactions again afterwards.
long CTransactionTracer::Shutdown(bool final) {
    {
        ZelScopedLock lock(VMutex);
        if (lock.Code() != 0) return lock.Code();
        VEnabled = false;
    }
    VIdle.Wait();
    const long rc = VItems.RemoveAll();
    ZelScopedLock lock(VMutex);
    VEnabled = !final;
    return rc;
}
