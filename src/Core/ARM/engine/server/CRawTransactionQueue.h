// The ARM 2.0 hand-over from the request thread to "RawTProc": one bounded
// FIFO of raw transaction records, sized once from the property file.
#ifndef CRAW_TRANSACTION_QUEUE_H
#define CRAW_TRANSACTION_QUEUE_H

#include <cstdint>

#include "CEngineObject.h"
#include "CRawTransaction.h"
#include "CzelMutex.h"
#include "TzelQueue.h"

class CRawTransactionQueue : public CEngineObject {
public:
    static CRawTransactionQueue* GetInstance();
    static CzelMutex& VMutex();
    // ENGINE::INTERNALS RawTransactionQueueSize, default 500 (0 gives 500).
    static uint16_t GetRawTransactionQueueSize();

    // A queue of its own, for tests of its users.
    explicit CRawTransactionQueue(unsigned long capacity);
    ~CRawTransactionQueue() override = default;
    CRawTransactionQueue(const CRawTransactionQueue&) = delete;
    CRawTransactionQueue& operator=(const CRawTransactionQueue&) = delete;

    long AddRawTransaction(const CRawTransaction& record);
    long AddRawTransaction(const CRawTransaction& record, long timeout);
    long GetRawTransaction(CRawTransaction& record);
    bool HasSpace() const { return !VQueue.IsFull(); }
    bool IsEmpty() const { return VQueue.IsEmpty(); }
    unsigned long Capacity() const { return VQueue.GetCapacity(); }
    void Cleanup() {}

    void dump(int indent, bool frame) override;

private:
    TzelQueue<CRawTransaction> VQueue;
};

#endif
