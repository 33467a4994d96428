#include "CRawTransactionQueue.h"

#include <string>

#include "CzelLog.h"
#include "QueueSizeSetting.h"
#include "ZelScopedLock.h"

CzelMutex& CRawTransactionQueue::VMutex() {
    static CzelMutex mutex;
    return mutex;
}

uint16_t CRawTransactionQueue::GetRawTransactionQueueSize() {
    return ReadQueueSizeSetting("RawTransactionQueueSize", 500);
}

CRawTransactionQueue* CRawTransactionQueue::GetInstance() {
    static CRawTransactionQueue* instance = nullptr;
    ZelScopedLock lock(VMutex());
    if (instance == nullptr) {
        instance = new CRawTransactionQueue(GetRawTransactionQueueSize());
        if (instance->Capacity() == 0)
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "CRawTransactionQueue::GetInstance - queue storage not allocated");
    }
    return instance;
}

CRawTransactionQueue::CRawTransactionQueue(unsigned long capacity) : VQueue(capacity) {}

long CRawTransactionQueue::AddRawTransaction(const CRawTransaction& record) {
    return VQueue.Put(record);
}

long CRawTransactionQueue::AddRawTransaction(const CRawTransaction& record, long timeout) {
    return VQueue.Put(record, timeout);
}

long CRawTransactionQueue::GetRawTransaction(CRawTransaction& record) {
    return VQueue.Get(record);
}

void CRawTransactionQueue::dump(int indent, bool frame) {
    static const char kFn[] = "CRawTransactionQueue::dump()";
    const std::string pad = IndentText(indent);
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s ENTER", pad.c_str(), kFn);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  HasSpace [%d] QueueSize[%d]", pad.c_str(),
                    HasSpace() ? 1 : 0, static_cast<int>(GetRawTransactionQueueSize()));
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  IsEmpty [%d] IsFull [%d]", pad.c_str(),
                    VQueue.IsEmpty() ? 1 : 0, VQueue.IsFull() ? 1 : 0);
    if (frame) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s EXIT", pad.c_str(), kFn);
}
