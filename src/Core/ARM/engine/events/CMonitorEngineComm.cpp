#include "CMonitorEngineComm.h"

#include <cstring>

#include "CArmCorrelator.h"
#include "CCompletedTransaction.h"
#include "CEUInfo.h"

CMonitorEngineComm::CMonitorEngineComm(unsigned short port) : VSocket(port)
{
    CEUInfo::GetEndPointUTF8(VHostName, kHostNameSize);
    VHostName[kHostNameSize - 1] = '\0';
    VSocket.Connect();
}

CMonitorEngineComm::~CMonitorEngineComm()
{
    if (VSocket.Connected()) {
        VSocket.Disconnect();
    }
}

bool CMonitorEngineComm::NotifyPerformanceViolation(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyResultCodeViolation(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyPerformanceViolationRecovery(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyResultCodeViolationRecovery(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyNewEdge(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyDataUpload(const char*, const char*) { return false; }
bool CMonitorEngineComm::NotifyShutdown(int) { return false; }
bool CMonitorEngineComm::NotifyDataRollupFileNotFound(uint32_t) { return false; }
bool CMonitorEngineComm::NotifyStartedUp() { return false; }
bool CMonitorEngineComm::IsAlive() { return false; }
bool CMonitorEngineComm::NotifyPerformanceViolation2(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyResultCodeViolation2(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyPerformanceViolationRecovery2(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyResultCodeViolationRecovery2(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyNewEdge2(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyTransStart(CCompletedTransaction*) { return false; }
bool CMonitorEngineComm::NotifyTransComplete(CCompletedTransaction*) { return false; }

void getUUIDBytes(const CArmCorrelator*, bool, unsigned char out[24])
{
    std::memset(out, 0, 24);
}
