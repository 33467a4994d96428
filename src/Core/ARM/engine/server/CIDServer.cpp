#include "CIDServer.h"

#include <cstring>
#include <string>

#include "CEUInfo.h"
#include "CzelLog.h"
#include "ZelScopedLock.h"

namespace {
std::unique_ptr<TSAVLTree> Bounded(long maxSize, long removeCount) {
    auto tree = std::make_unique<TSAVLTree>(0, false);
    tree->setMaxSize(maxSize);
    tree->setRemoveCount(removeCount);
    return tree;
}
}  // namespace

CzelMutex& CIDServer::VMutex() {
    static CzelMutex mutex;
    return mutex;
}

CIDServer* CIDServer::GetInstance() {
    static CIDServer* instance = nullptr;
    ZelScopedLock lock(VMutex());
    if (instance == nullptr) instance = new CIDServer();
    return instance;
}

CIDServer::CIDServer()
    : the_CArmApplicationList(std::make_unique<CArmApplicationList>()),
      the_CArmTransactionClassList(std::make_unique<CArmTransactionClassList>()) {
    VARM4ApplicationList = Bounded(CEUInfo::GetTransClassCacheSize(),
                                   CEUInfo::GetTransClassCacheRemoveCount());
    VArm4ApplicationInstanceList = Bounded(CEUInfo::GetTransClassCacheSize(),
                                           CEUInfo::GetTransClassCacheRemoveCount());
    VArm4TransactionList = Bounded(CEUInfo::GetTransClassCacheSize(),
                                   CEUInfo::GetTransClassCacheRemoveCount());
    VInstanceSequenceCache = Bounded(CEUInfo::GetInstanceSequenceCacheSize(),
                                     CEUInfo::GetInstanceSequenceRemoveCount());
    VArm4StartedTransactionList = Bounded(CEUInfo::GetMaxStartedQueueSize(),
                                          CEUInfo::GetMaxStartedQueueRemoveCount());
}

CIDServer::~CIDServer() {
    the_CArmTransactionClassList.reset();
    the_CArmApplicationList.reset();
    VArm4StartedTransactionList.reset();
    VInstanceSequenceCache.reset();
    VArm4TransactionList.reset();
    VArm4ApplicationInstanceList.reset();
    VARM4ApplicationList.reset();
}

long CIDServer::GetApplicationNames(long appId, TArmName& name, TArmName& user) {
    return the_CArmApplicationList->GetApplicationNames(appId, name, user);
}

long CIDServer::GetTransactionClass(long classId, CArmTransactionClass& out) {
    return the_CArmTransactionClassList->GetTransactionClass(classId, out);
}

long CIDServer::GetTransactionClassPtr(long classId, CArmTransactionClass** out) {
    return the_CArmTransactionClassList->GetTransactionClassPtr(classId, out);
}

long CIDServer::GetTransactionClassMetaData(long classId, arm_user_data101_t& out) {
    return the_CArmTransactionClassList->GetTransactionClassMetaData(classId, out);
}

long CIDServer::GetTransactionInstanceData(long classId, TArmName& appName, TArmName& user,
                                           TArmName& tranName, char** detail) {
    CArmTransactionClass cls;
    long rc = GetTransactionClass(classId, cls);
    if (rc != 0) return rc;
    tranName = cls.VTransName;
    if (detail != nullptr && cls.VTransDetail[0] != '\0') {
        size_t n = strnlen(cls.VTransDetail, sizeof cls.VTransDetail - 1);
        *detail = new char[n + 1];
        std::memcpy(*detail, cls.VTransDetail, n);
        (*detail)[n] = '\0';
    }
    return GetApplicationNames(cls.VApplicationID, appName, user);
}

long CIDServer::SaveLists() {
    ZelScopedLock lock(VMutex());
    return the_CArmApplicationList->Cleanup(*the_CArmTransactionClassList);
}

void CIDServer::dump(int indent, bool framed) {
    static const char kFn[] = "CIDServer::dump";
    const std::string pad = IndentText(indent < 100 ? indent : 99);
    if (framed) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s, ENTER", pad.c_str(), kFn);
    the_CArmApplicationList->dump(indent + 2, true);
    the_CArmTransactionClassList->dump(indent + 2, true);
    if (framed) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s, EXIT", pad.c_str(), kFn);
}
