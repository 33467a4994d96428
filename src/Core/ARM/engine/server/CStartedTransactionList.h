// The started ARM 2.0 transactions by start handle (ascending), so that a
// stop finds its start at the same cost however many are open; used by
// "RawTProc" only, so neither the list nor its entries take a lock.
#ifndef CSTARTED_TRANSACTION_LIST_H
#define CSTARTED_TRANSACTION_LIST_H

#include <cstdint>
#include <map>

#include "engine/model/CCompletedTransaction.h"
#include "util/misc/CEngineObject.h"
#include "engine/model/CRawTransaction.h"
#include "engine/model/CStartedTransaction.h"

class CStartedTransactionList : public CEngineObject {
public:
    CStartedTransactionList() = default;
    ~CStartedTransactionList() override = default;

    long AddTransaction(const CRawTransaction& start);
    long UpdateTransaction(const CRawTransaction& update);
    long StopTransaction(int type, const CRawTransaction& stop, CCompletedTransaction& out);
    long UpdateExtendedMetrics(const CRawTransaction& associate);
    // Drops the entry of the record's start handle without a completed record.
    long RemoveTransaction(const CRawTransaction& record);
    // Drops entries silent for longer than the transaction timeout.
    long Cleanup();
    long Cleanup(uint32_t timeoutSeconds);

    unsigned long Count() const { return static_cast<unsigned long>(VStartedList.size()); }
    void dump(int indent, bool frame) override;

private:
    using Entries = std::map<int32_t, CStartedTransaction>;
    // The entry of the record's start handle; -3208 (and the error set under
    // label) when none is open.
    long Find(const CRawTransaction& record, Entries::iterator& at, const char* label);

    Entries VStartedList;
};

#endif
