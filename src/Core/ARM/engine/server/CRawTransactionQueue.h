// The ARM 2.0 hand-over from the request thread to "RawTProc": one bounded
// FIFO of raw transaction records, sized once from the property file.
#ifndef CRAW_TRANSACTION_QUEUE_H
#define CRAW_TRANSACTION_QUEUE_H

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/model/CRawTransaction.h"
#include "engine/server/TTransactionQueue.h"

class CRawTransactionQueue : public TTransactionQueue<CRawTransactionQueue, CRawTransaction> {
public:
    static constexpr const char* kName = "CRawTransactionQueue";
    static constexpr const char* kSizeKey = "RawTransactionQueueSize";
    static constexpr uint16_t kDefaultSize = 500;

    // ENGINE::INTERNALS RawTransactionQueueSize, default 500 (0 gives 500).
    static uint16_t GetRawTransactionQueueSize() { return QueueSize(); }

    // A queue of its own, for tests of its users.
    explicit CRawTransactionQueue(unsigned long capacity) : TTransactionQueue(capacity) {}

    // Each record carries the request's origin on; Added counts those queued.
    long AddRawTransaction(const CRawTransaction& record) { return AddRawTransaction(record, -1); }
    long AddRawTransaction(const CRawTransaction& record, long timeout) {
        return AddRawTransaction(CRawTransaction(record), timeout);
    }
    long AddRawTransaction(CRawTransaction&& record, long timeout);
    long GetRawTransaction(CRawTransaction& record) { return Take(record, nullptr); }
    // Records queued, and records the processor is done with (in the same
    // order): a request is settled once Done reaches Added as it was then.
    uint64_t Added() const { return VAdded.load(); }
    uint64_t Done() const { return VDone.load(); }
    void Finished(uint64_t n = 1) { VDone.fetch_add(n); }
    // The one thread that releases its records before it acknowledges
    // what made them may hold them: a turn's records then cost the
    // processor one wake-up, not one each. Held only while the queue has
    // room for every one, so no put waits later that would not have then.
    void HoldOnThisThread(bool hold);
    // Queues what the holding thread held, in order.
    void Release();

    void DumpState(const char* pad) const;

private:
    bool Holding() const { return VHolder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    std::atomic<std::thread::id> VHolder{};
    std::vector<CRawTransaction> VHeld;  // the holder's own; reserved once, since a deque gives a record this large a node of its own
    std::atomic<uint64_t> VAdded{0};
    std::atomic<uint64_t> VDone{0};
};

#endif
