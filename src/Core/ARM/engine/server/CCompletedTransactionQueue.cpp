#include "CCompletedTransactionQueue.h"

#include <string>

#include "CzelLog.h"
#include "QueueSizeSetting.h"
#include "ZelScopedLock.h"

CzelMutex& CCompletedTransactionQueue::VMutex() {
    static CzelMutex mutex;
    return mutex;
}

uint16_t CCompletedTransactionQueue::GetCompletedTransactionQueueSize() {
    return ReadQueueSizeSetting("CompletedTransactionQueueSize", 250);
}

CCompletedTransactionQueue* CCompletedTransactionQueue::GetInstance() {
    static CCompletedTransactionQueue* instance = nullptr;
    ZelScopedLock lock(VMutex());
    if (instance == nullptr) {
        instance = new CCompletedTransactionQueue(GetCompletedTransactionQueueSize());
        if (instance->Capacity() == 0)
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "CCompletedTransactionQueue::GetInstance - queue storage not allocated");
    }
    return instance;
}

CCompletedTransactionQueue::CCompletedTransactionQueue(unsigned long capacity) : VQueue(capacity) {}

long CCompletedTransactionQueue::AddCompletedTransaction(const CCompletedTransaction& record) {
    long rc = VQueue.Put(record);
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CCompletedTransactionQueue::AddCompletedTransaction rc=%ld", rc);
    return rc;
}

long CCompletedTransactionQueue::AddCompletedTransaction(const CCompletedTransaction& record,
                                                         long timeout) {
    long rc = VQueue.Put(record, timeout);
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CCompletedTransactionQueue::AddCompletedTransaction rc=%ld", rc);
    return rc;
}

long CCompletedTransactionQueue::GetCompletedTransaction(CCompletedTransaction& record) {
    long rc = VQueue.Get(record);
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CCompletedTransactionQueue::GetCompletedTransaction rc=%ld", rc);
    return rc;
}

void CCompletedTransactionQueue::dump(int indent, bool frame) {
    static const char kFn[] = "CCompletedTransactionQueue::dump()";
    const std::string pad = IndentText(indent);
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s ENTER", pad.c_str(), kFn);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  HasSpace? [%d] IsEmpty [%d] IsFull [%d]",
                    pad.c_str(), HasSpace() ? 1 : 0, VQueue.IsEmpty() ? 1 : 0, VQueue.IsFull() ? 1 : 0);
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s EXIT", pad.c_str(), kFn);
}
