// Sums a collection's completed transactions per transaction class and, on
// each trigger of the collection's schedule, writes what arrived since the
// last trigger to the day's summary files.
#ifndef CTRANSACTION_AGGREGATOR_H
#define CTRANSACTION_AGGREGATOR_H

#include <cstdint>
#include <fstream>
#include <map>
#include <vector>

#include "engine/data/CCollectionDataStorageInfo.h"
#include "engine/data/CCollectionInfo.h"
#include "engine/model/CCompletedTransaction.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "engine/data/CTransactionData.h"
#include "engine/data/CTransactionInfo.h"
#include "util/synchro/CzelEvent.h"
#include "util/synchro/CzelMutex.h"

class CTransactionAggregator {
public:
    // The summary of one transaction class: its description and its data.
    struct TAggregate {
        CTransactionInfo info;
        CTransactionData data;
        bool ContainsNewData() const { return data.VGood + data.VFailed + data.VAborted != 0; }
    };

    CTransactionAggregator() = default;

    long ConsumeTransaction(const CCompletedTransaction& tx, const long* limits);
    long FlushData(CCollectionInfo info, CCollectionDataStorageInfo storage, CTimeScheduleInfo schedule);
    long Shutdown(bool final);
    long FromFile(std::ifstream&) { return 0; }
    long ToFile(std::ofstream&) { return 0; }

    size_t NumOfAggregates();

private:
    // With VMutex held: the aggregates with new data copied into the
    // snapshot, their live data cleared.
    long CopyData();
    long WriteAggregate(TAggregate& a, long now, int limits, const char* today, CCollectionInfo& info,
                        CCollectionDataStorageInfo& storage, CTimeScheduleInfo& schedule);

    std::map<int32_t, TAggregate> VTransactionList;
    std::vector<TAggregate> VBackupList;
    CzelMutex VMutex;
    CzelEvent VFlushDone{EVENT_MANUAL, true};
    bool VAccepting = true;
};

#endif
