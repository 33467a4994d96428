#include "engine/server/CRawTransactionQueue.h"

#include <utility>

void CRawTransactionQueue::DumpState(const char* pad) const {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  HasSpace [%d] QueueSize[%d]", pad, HasSpace() ? 1 : 0,
                    static_cast<int>(GetRawTransactionQueueSize()));
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  IsEmpty [%d] IsFull [%d]", pad, IsEmpty() ? 1 : 0,
                    IsFull() ? 1 : 0);
}

long CRawTransactionQueue::AddRawTransaction(CRawTransaction&& record, long timeout) {
    CRawTransaction queued(std::move(record));
    queued.set_VOrigin(CurrentRequestOrigin());
    // Counted before it is queued, so a mark taken after a request covers
    // it; one that is not queued is done at once.
    VAdded.fetch_add(1);
    const long rc = timeout < 0 ? Add(std::move(queued), nullptr) : Add(std::move(queued), timeout, nullptr);
    if (rc != 0) Finished();
    return rc;
}
