// The started ARM 2.0 transactions, in ascending order of start handle;
// used by "RawTProc" only, so neither the list nor its entries take a lock.
#ifndef CSTARTED_TRANSACTION_LIST_H
#define CSTARTED_TRANSACTION_LIST_H

#include <cstdint>

#include "CCompletedTransaction.h"
#include "CEngineObject.h"
#include "CRawTransaction.h"
#include "CStartedTransaction.h"
#include "TzelSTSortedList.h"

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

    unsigned long Count() const { return VStartedList.NumOfItem(); }
    void dump(int indent, bool frame) override;

private:
    // The entry of the record's start handle, copied into found.
    long Find(const CRawTransaction& record, CStartedTransaction& found, const char* label);

    TzelSTSortedList<CStartedTransaction> VStartedList;
};

#endif
