// The ARM 2.0 hand-over from the request thread to "RawTProc": one bounded
// FIFO of raw transaction records, sized once from the property file.
#ifndef CRAW_TRANSACTION_QUEUE_H
#define CRAW_TRANSACTION_QUEUE_H

#include <cstdint>

#include "CRawTransaction.h"
#include "TTransactionQueue.h"

class CRawTransactionQueue : public TTransactionQueue<CRawTransactionQueue, CRawTransaction> {
public:
    static constexpr const char* kName = "CRawTransactionQueue";
    static constexpr const char* kSizeKey = "RawTransactionQueueSize";
    static constexpr uint16_t kDefaultSize = 500;

    // ENGINE::INTERNALS RawTransactionQueueSize, default 500 (0 gives 500).
    static uint16_t GetRawTransactionQueueSize() { return QueueSize(); }

    // A queue of its own, for tests of its users.
    explicit CRawTransactionQueue(unsigned long capacity) : TTransactionQueue(capacity) {}

    long AddRawTransaction(const CRawTransaction& record) { return Add(record, nullptr); }
    long AddRawTransaction(const CRawTransaction& record, long timeout) { return Add(record, timeout, nullptr); }
    long GetRawTransaction(CRawTransaction& record) { return Take(record, nullptr); }

    void DumpState(const char* pad) const;
};

#endif
