// Records a collection's completed transactions one by one in the day's
// raw files: a raw data record on its class's chain, and one index entry
// per class and day pointing at the chain's first record.
#ifndef CTRANSACTION_TRACER_H
#define CTRANSACTION_TRACER_H

#include "engine/model/CCompletedTransaction.h"
#include "engine/data/CCompletedTxInfoItem.h"
#include "util/synchro/CzelEvent.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/Utility/TzelSortedList.h"

class CTransactionTracer {
public:
    CTransactionTracer();

    // The result is that of reopening the raw pair for a new day; write
    // failures go to the log and the error stack only.
    long ConsumeTransaction(const CCompletedTransaction& tx, TInstDataColl level, bool metric);
    long Shutdown(bool final);
    long ToFile(const CCompletedTransaction&) { return 0; }

    long WriteData(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric, TInstDataColl level,
                   TFilePosition previous);
    long WriteInfo(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric);
    long WriteDataAndInfo(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric,
                          TInstDataColl level);
    long WriteDataRecord(const CCompletedTransaction& tx, CCompletedTxInfoItem& item, bool metric,
                         TInstDataColl level);
    void UpdateTxList();
    static bool IsSameDate(const char* a, const char* b);

    unsigned long NumOfItems() const { return VItems.NumOfItem(); }

private:
    long Trace(const CCompletedTransaction& tx, TInstDataColl level, bool metric);

    bool VEnabled = true;
    TzelSortedList<CCompletedTxInfoItem> VItems;
    bool VReserved = true;
    CzelMutex VMutex;
    CzelEvent VIdle{EVENT_MANUAL, true};
    char VDay[9] = {};
};

#endif
