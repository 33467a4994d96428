// Every finished transaction on its way to "CTQueue Reader": one bounded
// FIFO of completed records, sized once from the property file. A record
// handed over as an rvalue is moved in, and the reader's get moves it out.
#ifndef CCOMPLETED_TRANSACTION_QUEUE_H
#define CCOMPLETED_TRANSACTION_QUEUE_H

#include <cstdint>
#include <utility>

#include "engine/model/CCompletedTransaction.h"
#include "engine/server/THeldRecords.h"
#include "engine/server/TTransactionQueue.h"

class CCompletedTransactionQueue
    : public TTransactionQueue<CCompletedTransactionQueue, CCompletedTransaction> {
public:
    static constexpr const char* kName = "CCompletedTransactionQueue";
    static constexpr const char* kSizeKey = "CompletedTransactionQueueSize";
    static constexpr uint16_t kDefaultSize = 250;

    // ENGINE::INTERNALS CompletedTransactionQueueSize, default 250 (0 gives 250).
    static uint16_t GetCompletedTransactionQueueSize() { return QueueSize(); }

    // A queue of its own, for tests of its users. Its reader does not spin:
    // the request thread releases a turn's records together, and spinning
    // between turns took the reader's thread more CPU than the records. It
    // naps instead: a turn's release then costs the request thread no
    // wake-up while the reader is busy, which was most of its kernel time.
    explicit CCompletedTransactionQueue(unsigned long capacity) : TTransactionQueue(capacity, false) {
        Nap(kReaderNapMs);
    }
    // How long the reader's records may wait for it while it is busy.
    static constexpr long kReaderNapMs = 1;

    // Each record is journaled first (CRequestJournal), in the queue's order.
    long AddCompletedTransaction(const CCompletedTransaction& record) {
        CCompletedTransaction copy(record);
        return AddCompletedTransaction(std::move(copy));
    }
    long AddCompletedTransaction(CCompletedTransaction&& record) { return AddCompletedTransaction(std::move(record), -1); }
    long AddCompletedTransaction(const CCompletedTransaction& record, long timeout) {
        CCompletedTransaction copy(record);
        return AddCompletedTransaction(std::move(copy), timeout);
    }
    // A timeout below 0 waits without a limit.
    long AddCompletedTransaction(CCompletedTransaction&& record, long timeout);
    long GetCompletedTransaction(CCompletedTransaction& record) { return Take(record, kGet); }
    // Waits at most timeout ms: kNoneCame when none came.
    static constexpr long kNoneCame = TzelQueue<CCompletedTransaction>::kTimedOut;
    long GetCompletedTransaction(CCompletedTransaction& record, long timeout) { return Take(record, timeout, kGet); }
    // Up to max records in the queue's order, in one take; how many (0:
    // none came within timeout ms, below 0 without limit).
    size_t GetCompletedTransactions(CCompletedTransaction* out, size_t max, long timeout) {
        return TakeSome(out, max, timeout);
    }
    // A thread that releases its records before it acknowledges what made
    // them lets them be held: their journal entries go in one write.
    void HoldOnThisThread(bool hold);
    // Journals and queues the records held; false while the journal cannot
    // be written (they stay held, tried again at the next Release).
    bool Release();

    void DumpState(const char* pad) const;

private:
    bool ReleaseLocked();
    // Staged and held; false (counted lost) when too many wait already.
    bool HoldLocked(CCompletedTransaction& record);
    // Held by a thread in its turn, at most, before they go together.
    static constexpr size_t kHeldAtMost = 64;
    THeldRecords<CCompletedTransaction> VHeld{kHeldAtMost};  // under the journal's lock, in its order

    static constexpr const char* kAdd = "CCompletedTransactionQueue::AddCompletedTransaction";
    static constexpr const char* kGet = "CCompletedTransactionQueue::GetCompletedTransaction";
};

#endif
