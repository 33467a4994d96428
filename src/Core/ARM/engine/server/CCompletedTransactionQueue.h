// Every finished transaction on its way to "CTQueue Reader": one bounded
// FIFO of completed records, sized once from the property file.
#ifndef CCOMPLETED_TRANSACTION_QUEUE_H
#define CCOMPLETED_TRANSACTION_QUEUE_H

#include <cstdint>

#include "CCompletedTransaction.h"
#include "CEngineObject.h"
#include "CzelMutex.h"
#include "TzelQueue.h"

class CCompletedTransactionQueue : public CEngineObject {
public:
    static CCompletedTransactionQueue* GetInstance();
    static CzelMutex& VMutex();
    // ENGINE::INTERNALS CompletedTransactionQueueSize, default 250 (0 gives 250).
    static uint16_t GetCompletedTransactionQueueSize();

    // A queue of its own, for tests of its users.
    explicit CCompletedTransactionQueue(unsigned long capacity);
    ~CCompletedTransactionQueue() override = default;
    CCompletedTransactionQueue(const CCompletedTransactionQueue&) = delete;
    CCompletedTransactionQueue& operator=(const CCompletedTransactionQueue&) = delete;

    long AddCompletedTransaction(const CCompletedTransaction& record);
    long AddCompletedTransaction(const CCompletedTransaction& record, long timeout);
    long GetCompletedTransaction(CCompletedTransaction& record);
    bool HasSpace() const { return !VQueue.IsFull(); }
    bool IsEmpty() const { return VQueue.IsEmpty(); }
    unsigned long Capacity() const { return VQueue.GetCapacity(); }
    void Cleanup() {}

    void dump(int indent, bool frame) override;

private:
    TzelQueue<CCompletedTransaction> VQueue;
};

#endif
