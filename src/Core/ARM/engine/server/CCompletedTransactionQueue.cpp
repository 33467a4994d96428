#include "CCompletedTransactionQueue.h"

#include "CRequestJournal.h"

void CCompletedTransactionQueue::DumpState(const char* pad) const {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  HasSpace? [%d] IsEmpty [%d] IsFull [%d]", pad,
                    HasSpace() ? 1 : 0, IsEmpty() ? 1 : 0, IsFull() ? 1 : 0);
}

long CCompletedTransactionQueue::AddCompletedTransaction(CCompletedTransaction&& record, long timeout) {
    CRequestJournal& journal = CRequestJournal::Get();
    if (!journal.IsOpen()) return timeout < 0 ? Add(std::move(record), kAdd) : Add(std::move(record), timeout, kAdd);
    // Producers hold the journal's lock: with room seen here the Add cannot
    // fail, so nothing is journaled that the reader never gets.
    std::lock_guard<std::mutex> lock(journal.Mutex());
    const long room = WaitForRoom(timeout);
    if (room != 0) return room;
    journal.AppendUnlocked(record);
    return Add(std::move(record), kAdd);
}
