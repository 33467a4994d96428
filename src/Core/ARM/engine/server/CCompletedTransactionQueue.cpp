#include "CCompletedTransactionQueue.h"

#include "CRequestJournal.h"

void CCompletedTransactionQueue::DumpState(const char* pad) const {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  HasSpace? [%d] IsEmpty [%d] IsFull [%d]", pad,
                    HasSpace() ? 1 : 0, IsEmpty() ? 1 : 0, IsFull() ? 1 : 0);
}

namespace {
// Records a thread holds until its Release: staged in the journal, written
// with one write(2) and then queued.
thread_local bool tHolding = false;
constexpr size_t kHeldAtMost = 64;
constexpr long kReleaseWaitMs = 10000;
}  // namespace

void CCompletedTransactionQueue::HoldOnThisThread(bool hold) {
    if (!hold) Release();
    tHolding = hold;
}

long CCompletedTransactionQueue::AddCompletedTransaction(CCompletedTransaction&& record, long timeout) {
    CRequestJournal& journal = CRequestJournal::Get();
    if (!journal.IsOpen()) return timeout < 0 ? Add(std::move(record), kAdd) : Add(std::move(record), timeout, kAdd);
    // Producers hold the journal's lock: records are numbered in the queue's
    // order, and with room seen the Add cannot fail, so nothing is
    // journaled that the reader never gets.
    std::lock_guard<std::mutex> lock(journal.Mutex());
    if (tHolding && record.get_VCorrelator() != nullptr) {
        journal.StageUnlocked(record);
        VHeld.push_back(std::move(record));
        if (VHeld.size() >= kHeldAtMost) ReleaseLocked();
        return 0;
    }
    ReleaseLocked();
    const long room = WaitForRoom(timeout);
    if (room != 0) return room;
    journal.AppendUnlocked(record);
    return Add(std::move(record), kAdd);
}

void CCompletedTransactionQueue::Release() {
    CRequestJournal& journal = CRequestJournal::Get();
    if (!journal.IsOpen()) return;
    std::lock_guard<std::mutex> lock(journal.Mutex());
    ReleaseLocked();
}

// Journaled before the reader may see them: its instance record of one is
// never on disk without its entry.
void CCompletedTransactionQueue::ReleaseLocked() {
    if (VHeld.empty()) return;
    if (const int rc = CRequestJournal::Get().Flush(); rc != 0)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "CCompletedTransactionQueue: journal not written [%d]", rc);
    // One bound for the whole batch, for a reader that stopped: what is not
    // queued then is in the journal, replayed at the next start.
    long waitMs = kReleaseWaitMs;
    for (CCompletedTransaction& record : VHeld) {
        if (WaitForRoom(waitMs) != 0) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "CCompletedTransactionQueue: the reader takes nothing: [%llu] left to the journal",
                            static_cast<unsigned long long>(record.get_VJournalSeq()));
            waitMs = 0;
            continue;
        }
        Add(std::move(record), kAdd);
    }
    VHeld.clear();
}
