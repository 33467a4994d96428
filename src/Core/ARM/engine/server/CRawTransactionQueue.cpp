#include "CRawTransactionQueue.h"

void CRawTransactionQueue::DumpState(const char* pad) const {
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  HasSpace [%d] QueueSize[%d]", pad, HasSpace() ? 1 : 0,
                    static_cast<int>(GetRawTransactionQueueSize()));
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  IsEmpty [%d] IsFull [%d]", pad, IsEmpty() ? 1 : 0,
                    IsFull() ? 1 : 0);
}
