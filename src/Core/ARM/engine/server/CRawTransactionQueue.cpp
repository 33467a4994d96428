#include "engine/server/CRawTransactionQueue.h"

#include <utility>

namespace {
constexpr size_t kHeldAtMost = 64;
// Room was there when each was held; only another producer (the cleanup
// record) can take it meanwhile.
constexpr long kReleaseWaitMs = 5000;
}  // namespace

void CRawTransactionQueue::DumpState(const char* pad) const {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  HasSpace [%d] QueueSize[%d]", pad, HasSpace() ? 1 : 0,
                    static_cast<int>(GetRawTransactionQueueSize()));
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  IsEmpty [%d] IsFull [%d]", pad, IsEmpty() ? 1 : 0,
                    IsFull() ? 1 : 0);
}

long CRawTransactionQueue::AddRawTransaction(CRawTransaction&& record, long timeout) {
    record.set_VOrigin(CurrentRequestOrigin());
    // Counted before it is queued, so a mark taken after a request covers
    // it; one that is not queued is done at once.
    VAdded.fetch_add(1);
    if (Holding()) {
        if (VHeld.size() < kHeldAtMost && Count() + VHeld.size() < Capacity()) {
            VHeld.push_back(std::move(record));
            return 0;
        }
        Release();
    }
    const long rc = timeout < 0 ? Add(std::move(record), nullptr) : Add(std::move(record), timeout, nullptr);
    if (rc != 0) Finished();
    return rc;
}

void CRawTransactionQueue::HoldOnThisThread(bool hold) {
    if (!hold) {
        if (Holding()) Release();
        VHolder.store(std::thread::id(), std::memory_order_relaxed);
        return;
    }
    VHeld.reserve(kHeldAtMost);
    VHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CRawTransactionQueue::Release() {
    if (!Holding()) return;
    while (!VHeld.empty()) {
        const size_t moved = AddSome(VHeld.begin(), VHeld.end());
        VHeld.erase(VHeld.begin(), VHeld.begin() + static_cast<std::ptrdiff_t>(moved));
        if (VHeld.empty() || WaitForRoom(kReleaseWaitMs) == 0) continue;
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "CRawTransactionQueue: the processor takes nothing: [%zu] records dropped", VHeld.size());
        Finished(VHeld.size());
        VHeld.clear();
    }
}
