/*
 * Keeps the server's registries behind one object for the whole process: the application and
 * transaction class lists, and size-bounded trees for ARM 4 applications, instances, transactions
 * and starts. Many methods only pass a request on to one of the two lists; the others combine
 * them, test flag bits of the correlation data or keep statistics. GetInstance builds the object
 * from the configured sizes, and Initialize then settles the correlator setting from the property
 * file. Cleanup queues a last record and then has the lists saved.
 */
#include "engine/server/CIDServer.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "engine/settings/CEUInfo.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/policies/CThreshholdManager.h"
#include "engine/model/CRawTransaction.h"
#include "engine/server/CRawTransactionQueue.h"
#include "engine/server/CServerRegistryLookup.h"
#include "util/log/CzelLog.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {
// In place before main in every program that links the server.
[[maybe_unused]] const bool kRegistriesAnswerLookups = InstallServerRegistryLookup();

std::unique_ptr<TSAVLTree> Bounded(long maxSize, long removeCount) {
    auto tree = std::make_unique<TSAVLTree>(0, false);
    tree->setMaxSize(maxSize);
    tree->setRemoveCount(removeCount);
    return tree;
}
}  // namespace

// A static inside the function is built at its first use, so the mutex exists even for a caller
// that runs during static initialization.
CzelMutex& CIDServer::VMutex() {
    static CzelMutex mutex;
    return mutex;
}

// The lock is taken on each call, not just the first, and it is not recursive: code that holds
// VMutex must use the pointer it has and not call this.
CIDServer* CIDServer::GetInstance() {
    static CIDServer* instance = nullptr;
    ZelScopedLock lock(VMutex());
    if (instance == nullptr) instance = new CIDServer();
    return instance;
}

CIDServer::CIDServer()
    : the_CArmApplicationList(std::make_unique<CArmApplicationList>()),
      the_CArmTransactionClassList(std::make_unique<CArmTransactionClassList>()),
      the_CRawTransactionQueue(CRawTransactionQueue::GetInstance()) {
    ZeroStats();
    // A starting value only: Initialize sets the correlation status again from the
    // GenerateCorrelator property.
    VAgentCorrelationStatus = GetAgentCorrelationStatus();
    VAgentTracingStatus = GetAgentTracingStatus();
    VAgentCollectionStatus = GetAgentCollectionStatus();
    VAgentAggregationStatus = GetAgentAggregationStatus();
    // The application, instance and transaction trees share the transaction class cache settings,
    // so a change to those resizes all three. The sequence cache and the started transactions have
    // settings of their own.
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
    // Built last because it is handed references to three of the trees above.
    VStartPins = std::make_unique<CIDServerStartPins>(*VArm4TransactionList, *VARM4ApplicationList,
                                                      *VArm4ApplicationInstanceList);
}

// The order is spelled out so that VStartPins goes before the trees it was given, whatever order
// the members are declared in.
CIDServer::~CIDServer() {
    VStartPins.reset();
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

// Joins the class's own data with the names of the application it belongs to. A detail text is
// allocated here and is the caller's to release with delete[]; it may be set even when the final
// name lookup fails. Where the class has no detail, *detail is left as it was, so the caller
// should set it to null first.
long CIDServer::GetTransactionInstanceData(long classId, TArmName& appName, TArmName& user,
                                           TArmName& tranName, char** detail) {
    CArmTransactionClass cls;
    long rc = GetTransactionClass(classId, cls);
    if (rc != 0) return rc;
    tranName = cls.VTransName;
    if (detail != nullptr && cls.VTransDetail[0] != '\0') {
        // The length stops one short of the array, so a text that fills it without a terminator is
        // cut and not read past. For "abc", n is 3 and four bytes are allocated.
        size_t n = strnlen(cls.VTransDetail, sizeof cls.VTransDetail - 1);
        *detail = new char[n + 1];
        std::memcpy(*detail, cls.VTransDetail, n);
        (*detail)[n] = '\0';
    }
    return GetApplicationNames(cls.VApplicationID, appName, user);
}

long CIDServer::SaveLists() {
    // Held through the whole Cleanup of the lists, so a GetInstance from another thread waits
    // until the save is over, and one made from inside it would deadlock.
    ZelScopedLock lock(VMutex());
    return the_CArmApplicationList->Cleanup(*the_CArmTransactionClassList);
}

void CIDServer::dump(int indent, bool framed) {
    static const char kFn[] = "CIDServer::dump";
    // Only the text of the padding is capped: an indent of 120 pads this method's lines by 99,
    // while the nested dumps get 122.
    const std::string pad = IndentText(indent < 100 ? indent : 99);
    if (framed) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s, ENTER", pad.c_str(), kFn);
    the_CArmApplicationList->dump(indent + 2, true);
    the_CArmTransactionClassList->dump(indent + 2, true);
    if (CEdgePolicyManager* policies = CEdgePolicyManager::GetInstance())
        policies->dump(indent + 2, true);
    else
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  Pointer to CEdgePolicyManager singleton is NULL",
                        pad.c_str());
    if (CThreshholdManager* thresholds = CThreshholdManager::GetInstance())
        thresholds->dump(indent + 2, true);
    else
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  Pointer to CThreshholdManager singleton is NULL",
                        pad.c_str());
    if (framed) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s, EXIT", pad.c_str(), kFn);
}

long CIDServer::Initialize() {
    static const char kSection[] = "ENGINE::CORRELATION";
    static const char kKey[] = "GenerateCorrelator";
    char value[256];
    // A nonzero return is taken as the property being absent. Correlation is then on in memory
    // even if writing the default fails, and the caller gets the result of that write.
    if (CEUPropertyManager::GetValue(kSection, kKey, value, "true") != 0) {
        // Writing the missing default back is a success: the request
        // queues are created only after this read.
        const long rc = CEUPropertyManager::SetValue(kSection, kKey, "true");
        VAgentCorrelationStatus = true;
        return rc;
    }
    // Case does not matter, but the word does: "TRUE" turns correlation on, while "yes" or "1"
    // turns it off.
    VAgentCorrelationStatus = strcasecmp(value, "true") == 0;
    return 0;
}

void CIDServer::Cleanup() {
    {
        // The put may wait its 5 s; the mutex is released before SaveLists
        // takes it again (it is not recursive).
        ZelScopedLock lock(VMutex());
        the_CRawTransactionQueue->AddRawTransaction(CRawTransaction(ARM_CLEANUPENGINE), VRawQueueTimeout);
    }
    // Runs whether or not the queue took the record, as the result of the put is not used.
    SaveLists();
    CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "CIDServer::Cleanup - Cleanup performed");
}

long CIDServer::GetStats(TArmStatMsg& out) const {
    // A raw copy of sizeof out bytes, so VStatistics has to keep the size and layout of
    // TArmStatMsg.
    std::memcpy(&out, &VStatistics, sizeof out);
    return 0;
}

void CIDServer::ZeroStats() { std::memset(&VStatistics, 0, sizeof VStatistics); }

// Format 1 is required because the flag bits are read by that layout. Bit 0x40 asks for a
// correlator and 0x80, tested below, says that one is passed in; they are independent, so flags[0]
// of 0xC0 answers true to both.
bool CIDServer::CorrelatorRequested(const arm_user_data1_t& data, long) {
    return data.format == 1 && (data.flags[0] & 0x40) != 0;
}

bool CIDServer::CorrelatorPassed(const arm_user_data1_t& data, long) {
    return data.format == 1 && (data.flags[0] & 0x80) != 0;
}

// Unlike the two correlator tests, this one does not look at the format, only at bit 0x10 and the
// size.
bool CIDServer::ApplicationTraceRequested(const arm_user_data1_t& data, long size) {
    return (data.flags[0] & 0x10) != 0 && size >= 1;
}

bool CIDServer::AgentTraceRequested(const arm_user_data1_t& data, long size) {
    // Byte 91 is counted from the start of the structure, not from its flags, so any change to the
    // layout of arm_user_data1_t moves the bit read here.
    return (reinterpret_cast<const unsigned char*>(&data)[91] & 0x80) != 0 && size >= 1;
}

void CIDServer::GetCurrentTTimestamp(TArmTime& out) {
    static CzelTimestamp now;
    now = CzelTimestamp::GetCurrentTimestamp();
    out.seconds = static_cast<int32_t>(now.GetSeconds());
    out.nanoseconds = static_cast<int32_t>(now.GetNanoseconds());
}

// The answer holds for the moment of the call only; where others also put records, a later put may
// still have to wait.
bool CIDServer::RawTxQueueHasSpace() const { return the_CRawTransactionQueue->HasSpace(); }

long CIDServer::EnableApplicationCorrelation(const TArmName& app) {
    return the_CArmApplicationList->EnableApplicationCorrelation(app);
}

long CIDServer::DisableApplicationCorrelation(const TArmName& app) {
    return the_CArmApplicationList->DisableApplicationCorrelation(app);
}

long CIDServer::ListApplications(const TArmName& name, const TArmName& user,
                                 TzelSortedList<CArmApplication>& out) {
    return the_CArmApplicationList->ListApplications(name, user, out);
}

long CIDServer::ListTransactions(const CArmApplication& app, TzelSortedList<CArmTransactionClass>& out) {
    return the_CArmTransactionClassList->ListTransactions(app, out);
}

long CIDServer::ListTransactions(const CArmApplication& app, const TArmName& tran,
                                 TzelSortedList<CArmTransactionClass>& out) {
    return the_CArmTransactionClassList->ListTransactions(app, tran, out);
}

long CIDServer::GetTransactionClassData(const TArmName& app, const TArmName& user, const TArmName& tran,
                                        CArmTransactionClass& out) {
    // Classes are kept by application id, so the two names are resolved first. An id below 1 means
    // no usable application: it is returned as it is, and out is not touched.
    const long appId = the_CArmApplicationList->GetApplicationID(app, user);
    if (appId < 1) return appId;
    return the_CArmTransactionClassList->GetTransactionClassData(appId, tran, out);
}
