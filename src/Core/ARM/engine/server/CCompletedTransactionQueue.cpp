#include "CCompletedTransactionQueue.h"

#include "CRequestJournal.h"

void CCompletedTransactionQueue::DumpState(const char* pad) const {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  HasSpace? [%d] IsEmpty [%d] IsFull [%d]", pad,
                    HasSpace() ? 1 : 0, IsEmpty() ? 1 : 0, IsFull() ? 1 : 0);
}

long CCompletedTransactionQueue::AddCompletedTransaction(CCompletedTransaction&& record, long timeout) {
    CRequestJournal& journal = CRequestJournal::Get();
    if (!journal.IsOpen()) return timeout < 0 ? Add(std::move(record), kAdd) : Add(std::move(record), timeout, kAdd);
    std::lock_guard<std::mutex> lock(journal.Mutex());
    journal.AppendUnlocked(record);
    return timeout < 0 ? Add(std::move(record), kAdd) : Add(std::move(record), timeout, kAdd);
}
