#include "CCompletedTransactionQueue.h"

void CCompletedTransactionQueue::DumpState(const char* pad) const {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  HasSpace? [%d] IsEmpty [%d] IsFull [%d]", pad,
                    HasSpace() ? 1 : 0, IsEmpty() ? 1 : 0, IsFull() ? 1 : 0);
}
