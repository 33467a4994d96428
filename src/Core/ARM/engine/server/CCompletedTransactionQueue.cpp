#include "engine/server/CCompletedTransactionQueue.h"

#include "engine/data/CRequestJournal.h"
#include "engine/data/CDataFileManager.h"

void CCompletedTransactionQueue::DumpState(const char* pad) const {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  HasSpace? [%d] IsEmpty [%d] IsFull [%d]", pad,
                    HasSpace() ? 1 : 0, IsEmpty() ? 1 : 0, IsFull() ? 1 : 0);
}

namespace {
// Records a thread holds until its Release: staged in the journal, written
// with one write(2) and then queued.
thread_local bool tHolding = false;
// Records whose entry waits for room on the disk: held, not aggregated,
// since a checkpoint must not count what a kill would have its client send
// again. Past this many a record is counted lost instead.
constexpr size_t kHeldWhileBehind = 65536;
constexpr long kReleaseWaitMs = 10000;
constexpr size_t kReleasedAtMost = 1024;
long droppedLogged = 0;  // under the journal's lock
}  // namespace

void CCompletedTransactionQueue::HoldOnThisThread(bool hold) {
    if (!hold) Release();
    tHolding = hold;
}

long CCompletedTransactionQueue::AddCompletedTransaction(CCompletedTransaction&& record, long timeout) {
    std::mutex& mutex = CRequestJournal::Get().Mutex();
    TSlot slot;
    {
        std::lock_guard<std::mutex> lock(mutex);
        slot = Filled(std::move(record));
    }
    const long rc = AddCompletedTransaction(slot, timeout);
    if (slot) {
        std::lock_guard<std::mutex> lock(mutex);
        Recycle(&slot, &slot + 1);
    }
    return rc;
}

long CCompletedTransactionQueue::AddCompletedTransaction(TSlot& slot, long timeout) {
    CRequestJournal& journal = CRequestJournal::Get();
    if (!journal.IsOpen()) {
        {
            std::lock_guard<std::mutex> lock(journal.Mutex());
            if (tHolding) {
                // Without a journal a turn's records still wake the reader
                // once, and are held only while the queue has room for every
                // one: no put waits or is refused later that would not have
                // been now.
                if (VHeld.size() < kHeldAtMost && Count() + VHeld.size() < Capacity()) {
                    VHeld.push_back(std::move(slot));
                    slot = SpareLocked();
                    return 0;
                }
                ReleaseLocked();
            }
        }
        // The wait for room holds no lock of the journal's; the ring gives
        // back the object its slot held.
        return Traced(Ring().SwapIn(slot, timeout), kAdd);
    }
    // Producers hold the journal's lock: records are numbered in the queue's
    // order, and with room seen the Add cannot fail, so nothing is
    // journaled that the reader never gets.
    std::lock_guard<std::mutex> lock(journal.Mutex());
    const bool journaled = slot->get_VCorrelator() != nullptr;
    if (journaled && (tHolding || !ReleaseLocked())) {
        // Held (this thread's turn, or behind a write that waits for room).
        if (HoldLocked(slot) && tHolding && VHeld.size() >= kHeldAtMost) ReleaseLocked();
        return 0;
    }
    if (!journaled) ReleaseLocked();
    const long room = WaitForRoom(timeout);
    if (room != 0) return room;
    if (journaled && journal.AppendUnlocked(*slot) != 0) {
        VHeld.push_back(std::move(slot));
        slot = SpareLocked();
        return 0;
    }
    return PutLocked(slot, -1);
}

CCompletedTransactionQueue::TSlot CCompletedTransactionQueue::SpareLocked() {
    if (VSpares.empty()) return nullptr;
    TSlot slot = std::move(VSpares.back());
    VSpares.pop_back();
    return slot;
}

CCompletedTransactionQueue::TSlot CCompletedTransactionQueue::Filled(CCompletedTransaction&& record) {
    TSlot slot = SpareLocked();
    if (!slot) return std::make_unique<CCompletedTransaction>(std::move(record));
    *slot = std::move(record);
    return slot;
}

void CCompletedTransactionQueue::Recycle(TSlot* first, TSlot* last) {
    for (; first != last && VSpares.size() < kSparesKept; ++first)
        if (*first) VSpares.push_back(std::move(*first));
}

long CCompletedTransactionQueue::PutLocked(TSlot& slot, long timeout) {
    return Traced(Ring().SwapIn(slot, timeout), kAdd);
}

long CCompletedTransactionQueue::Get(CCompletedTransaction& record, long timeout) {
    TSlot slot;
    const long rc = Traced(Ring().SwapOut(slot, timeout), kGet);
    if (rc == 0) record = std::move(*slot);
    return rc;
}

bool CCompletedTransactionQueue::HoldLocked(TSlot& slot) {
    if (VHeld.size() >= kHeldWhileBehind) {
        // Neither journaled nor held: counted where the operator sees it,
        // and the next requested upload says so.
        CDataFileManager::GetInstance()->RecordLost();
        if (droppedLogged++ % 1000 == 0)
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "CCompletedTransactionQueue: [%zu] records wait for the journal: [%ld] more lost", VHeld.size(),
                            droppedLogged);
        return false;
    }
    CRequestJournal::Get().StageUnlocked(*slot);
    VHeld.push_back(std::move(slot));
    slot = SpareLocked();
    return true;
}

bool CCompletedTransactionQueue::Release() {
    CRequestJournal& journal = CRequestJournal::Get();
    std::lock_guard<std::mutex> lock(journal.Mutex());
    return ReleaseLocked();
}

// Journaled before the reader may see them: its instance record of one is
// never on disk without its entry. False while some stay held: the journal
// cannot write them (a full disk), or more were written than one call
// hands on (a request thread after a full disk must not wait for the reader
// to take them all); what made them is not acknowledged yet.
bool CCompletedTransactionQueue::ReleaseLocked() {
    if (VHeld.empty()) return true;
    CRequestJournal& journal = CRequestJournal::Get();
    const bool open = journal.IsOpen();
    if (open) journal.Flush();
    const uint64_t unwritten = open ? journal.FirstUnwrittenUnlocked() : UINT64_MAX;
    size_t due = 0;
    while (due < VHeld.size() && due < kReleasedAtMost && (!open || VHeld[due]->get_VJournalSeq() < unwritten)) ++due;
    // Handed over together: the reader is woken once a batch. One bound
    // for the whole batch, for a reader that stopped: what is not queued
    // then is in the journal, replayed at the next start.
    long waitMs = kReleaseWaitMs;
    while (due > 0) {
        const size_t moved = Ring().SwapSome(VHeld.begin(), VHeld.begin() + static_cast<std::ptrdiff_t>(due));
        Recycle(&*VHeld.begin(), &*VHeld.begin() + moved);
        VHeld.pop_front(moved);
        due -= moved;
        if (due == 0 || WaitForRoom(waitMs) == 0) continue;
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "CCompletedTransactionQueue: the reader takes nothing: [%llu] left to the journal",
                        static_cast<unsigned long long>(VHeld.front()->get_VJournalSeq()));
        waitMs = 0;
        VHeld.pop_front();
        --due;
    }
    return VHeld.empty();
}
