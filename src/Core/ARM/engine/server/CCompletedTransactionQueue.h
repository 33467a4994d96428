// Every finished transaction on its way to "CTQueue Reader": one bounded
// FIFO of completed records, sized once from the property file. A record
// handed over as an rvalue is moved once, into an object of the queue's,
// which then goes by pointer: held, queued and read in place, and given back
// to be filled again, so that no record is copied, allocated or freed on
// its way.
#ifndef CCOMPLETED_TRANSACTION_QUEUE_H
#define CCOMPLETED_TRANSACTION_QUEUE_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/model/CCompletedTransaction.h"
#include "engine/server/THeldRecords.h"
#include "engine/server/TTransactionQueue.h"

class CCompletedTransactionQueue
    : public TTransactionQueue<CCompletedTransactionQueue, CCompletedTransaction,
                               std::unique_ptr<CCompletedTransaction>> {
public:
    // A record of the queue's; null where none was made yet.
    using TSlot = std::unique_ptr<CCompletedTransaction>;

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
    // The record filled in an object of the caller's, which the queue
    // takes; slot then holds an object to fill next (null: none to spare),
    // or still the record where it was refused or counted lost.
    long AddCompletedTransaction(TSlot& slot, long timeout = -1);
    long GetCompletedTransaction(CCompletedTransaction& record) { return Get(record, -1); }
    // Waits at most timeout ms: kNoneCame when none came.
    static constexpr long kNoneCame = TzelQueue<TSlot>::kTimedOut;
    long GetCompletedTransaction(CCompletedTransaction& record, long timeout) { return Get(record, timeout); }
    // Up to max records in the queue's order, in one take; how many (0:
    // none came within timeout ms, below 0 without limit). Each out[i]
    // gives back the record it held, which the reader is done with, and
    // takes one to work on in place.
    size_t GetCompletedTransactions(TSlot* out, size_t max, long timeout) {
        return Ring().SwapOut(out, max, timeout);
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
    // Staged and held, slot given a spare; false (counted lost, slot left
    // as it is) when too many wait already.
    bool HoldLocked(TSlot& slot);
    // Under the journal's lock: the record moved into an object of the queue's.
    TSlot Filled(CCompletedTransaction&& record);
    // Under the journal's lock: an object to fill, null when none is spare.
    TSlot SpareLocked();
    // Under the journal's lock: queued, waiting for room as Put does; slot
    // then holds the object the ring gave back.
    long PutLocked(TSlot& slot, long timeout);
    long Get(CCompletedTransaction& record, long timeout);
    // Under the journal's lock: objects a put got back, kept to be filled again.
    void Recycle(TSlot* first, TSlot* last);
    // Held by a thread in its turn, at most, before they go together.
    static constexpr size_t kHeldAtMost = 64;
    THeldRecords<TSlot> VHeld{kHeldAtMost};  // under the journal's lock, in its order
    // Objects to fill, under the journal's lock as the held ones. What a
    // burst made beyond the bound is freed.
    static constexpr size_t kSparesKept = 2 * kHeldAtMost;
    std::vector<TSlot> VSpares;

    static constexpr const char* kAdd = "CCompletedTransactionQueue::AddCompletedTransaction";
    static constexpr const char* kGet = "CCompletedTransactionQueue::GetCompletedTransaction";
};

#endif
