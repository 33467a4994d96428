// The started ARM 2.0 transactions, found by start handle; used by
// "RawTProc" only. The list and its handling come with the ARM 2.0
// handlers: until then it keeps no entry, so every lookup reports -3208.
#ifndef CSTARTED_TRANSACTION_LIST_H
#define CSTARTED_TRANSACTION_LIST_H

#include "CCompletedTransaction.h"
#include "CEngineObject.h"
#include "CRawTransaction.h"

class CStartedTransactionList : public CEngineObject {
public:
    CStartedTransactionList() = default;
    ~CStartedTransactionList() override = default;

    long AddTransaction(const CRawTransaction& start);
    long UpdateTransaction(const CRawTransaction& update);
    long StopTransaction(int type, const CRawTransaction& stop, CCompletedTransaction& out);
    long UpdateExtendedMetrics(const CRawTransaction& associate);
    long Cleanup();

    void dump(int indent, bool frame) override;
};

#endif
