// The engine's ARM registry owner: the ARM 2.0 application and
// transaction-class registries, the ARM 4.0 trees, the instance-sequence
// cache and the handle generators. One singleton, built on first use.
#ifndef CID_SERVER_H
#define CID_SERVER_H

#include <atomic>
#include <memory>

#include "engine/model/CArm4ID.h"
#include "engine/model/CArmApplicationList.h"
#include "engine/model/CArmTransactionClassList.h"
#include "util/misc/CEngineObject.h"
#include "engine/model/CIDArm4Generator.h"
#include "engine/model/CIDGenerator.h"
#include "engine/server/CIDServerArm4Texts.h"
#include "engine/server/CIDServerStartPins.h"
#include "util/synchro/CzelMutex.h"
#include "util/vakttime/CzelTimestamp.h"
#include "util/classlib/IPC/IPCIdentifier.h"
#include "engine/model/TArmMessage.h"
#include "engine/model/TArmName.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "util/classlib/Utility/TzelSortedList.h"
#include "arm.h"

class CRawTransactionQueue;
class CStartedTransaction;
class CArmTransactionInstance;
class CCompletedTransaction;
class CUUID;

class CIDServer : public CEngineObject {
public:
    static CIDServer* GetInstance();
    static CzelMutex& VMutex();  // creation; the cleanup's hand-over and the save of the registries

    ~CIDServer() override;
    CIDServer(const CIDServer&) = delete;
    CIDServer& operator=(const CIDServer&) = delete;

    // Reads the correlation switch; a missing key is written back and
    // counts as success.
    long Initialize();
    void SetStatus() { (void)Initialize(); }
    // A cleanup record for "RawTProc", then SaveLists.
    void Cleanup();

    long GetStats(TArmStatMsg& out) const;
    void ZeroStats();
    static bool GetAgentCorrelationStatus() { return true; }
    bool GetAgentAggregationStatus() const { return true; }
    bool GetAgentCollectionStatus() const { return true; }
    bool GetAgentTracingStatus() const { return true; }
    bool CorrelationEnabled() const { return VAgentCorrelationStatus; }

    static bool CorrelatorRequested(const arm_user_data1_t& data, long size);
    static bool CorrelatorPassed(const arm_user_data1_t& data, long size);
    static bool ApplicationTraceRequested(const arm_user_data1_t& data, long size);
    static bool AgentTraceRequested(const arm_user_data1_t& data, long size);
    static void GetCurrentTTimestamp(TArmTime& out);
    bool RawTxQueueHasSpace() const;

    long EnableApplicationCorrelation(const TArmName& app);
    long DisableApplicationCorrelation(const TArmName& app);
    long ListApplications(const TArmName& name, const TArmName& user, TzelSortedList<CArmApplication>& out);
    long ListTransactions(const CArmApplication& app, TzelSortedList<CArmTransactionClass>& out);
    long ListTransactions(const CArmApplication& app, const TArmName& tran,
                          TzelSortedList<CArmTransactionClass>& out);
    long GetTransactionClassData(const TArmName& app, const TArmName& user, const TArmName& tran,
                                 CArmTransactionClass& out);

    // The ARM call handlers, one per request type.
    long arm_init(const char* name, const char* user, unsigned short* status);
    long arm_getid(long appId, char* tranName, char* tranDetail, long flags,
                   const arm_user_data101_t& metaData, long metaDataSize);
    long arm_end(long appId, long flags, char* data, long dataSize);
    long arm_start(long classId, long flags, const arm_user_data1_t& userData, long dataSize,
                   const CzelTimestamp& startTime, _TIPCIdentifier sender, bool& correlatorPresent,
                   arm_app_correlator_t& correlator, int64_t startedAtNs = 0);
    long arm_update(long startHandle, long flags, const TArmUpdateBuffer& buffer, long dataSize,
                    const CzelTimestamp& time);
    long arm_stop(long startHandle, long status, long flags, const arm_user_data1_t& userData,
                  long dataSize, const CzelTimestamp& stopTime, _TIPCIdentifier sender, int64_t stoppedAtNs = 0);
    long arm_completeTransaction(long classId, long responseMs, long status, const CzelTimestamp& time,
                                 _TIPCIdentifier sender);
    long arm_completeTransactionInstance(long startHandle, long responseMs, long status,
                                         const CzelTimestamp& time, _TIPCIdentifier sender);
    long arm_transactionReport(long classId, long flags, const arm_user_data1_t& userData, long dataSize,
                               long firstSeconds, long firstNanoseconds, long status, long secondSeconds,
                               long secondNanoseconds, _TIPCIdentifier sender, bool& correlatorPresent,
                               arm_app_correlator_t& correlator);
    long arm_transactionInstanceReport(long startHandle, long flags, const arm_user_data1_t& userData,
                                       long dataSize, long firstSeconds, long firstNanoseconds, long status,
                                       long secondSeconds, long secondNanoseconds, _TIPCIdentifier sender);
    long arm_associateMetricData(long startHandle, char* data, long length);
    long arm_register_application(const TArm4RegisterApplication& msg, TArmReplyMessage& reply);
    long arm_register_metric(const TArm4RegisterMetric& msg, TArmReplyMessage& reply);
    long arm_register_transaction(const TArm4RegisterTransaction& msg, TArmReplyMessage& reply);
    long arm_start_application(const TArm4StartApplication& msg, TArmReplyMessage& reply);
    long arm_stop_application(const TArm4StopApplication& msg, TArmReplyMessage& reply);
    long arm_destroy_application(const TArm4DestroyApplication& msg, TArmReplyMessage& reply);
    long arm_start_transaction(const TArm4StartTransaction& msg, TArmReplyMessage& reply,
                               const _TIPCIdentifier& sender, bool announce);
    long arm_stop_transaction(const TArm4StopTransaction& msg, TArmReplyMessage& reply,
                              const _TIPCIdentifier& sender);
    long arm_update_transaction(const TArm4UpdateTransaction& msg, TArmReplyMessage& reply);
    long arm_discard_transaction(const TArm4DiscardTransaction& msg, TArmReplyMessage& reply);
    long arm_generate_correlator(const TArm4GenerateCorrelator& msg, TArmReplyMessage& reply,
                                 const _TIPCIdentifier& sender);
    long arm_report_transaction(const TArm4ReportTransaction& msg, TArmReplyMessage& reply,
                                const _TIPCIdentifier& sender);

    // Removes an ARM 4.0 application's instances (with their started
    // transactions) and its transaction classes; 0.
    long handleApplicationRemoved(const CUUID& appId);
    // Announces a started ARM 4.0 transaction to start listeners.
    void broadcastStartedTrans(CStartedTransaction* started);

    // The application and transaction texts of an ARM 4.0 record.
    void mergeProperties(CCompletedTransaction& record);
    // The names and both property lists of an ARM 4.0 instance; the
    // arrays (null for a count of 0) go to the caller. -50000 for an
    // unregistered class, else 0.
    long GetTransactionInstanceData(const CArmTransactionInstance* instance, TArmName& appName,
                                    TArmName& appGroup, TArmName& appInstance, TArmName& userName,
                                    TArmName& transName, long* appCount, TArmName** appNames,
                                    TArmName** appValues, long* transCount, TArmName** transNames,
                                    TArmName** transValues);
    CCompletedTransaction getCompletedTrans(CStartedTransaction* started, bool useEdgePolicy);

    // Description-string blocks: built into a new[] array the caller frees.
    bool getEMInfo(CCompletedTransaction* record, bool check, char** block, int* length);
    bool getEMInfo(CStartedTransaction* started, char** block, int* length);
    bool getEMInfo(CArmTransactionInstance* instance, const arm_id_t& classId, long long instanceHandle,
                   char** block, int* length);
    void saveHUATStrings(CCompletedTransaction* record);
    void saveHUATStrings(CStartedTransaction* started);
    void saveHUATStrings(CArmTransactionInstance* instance, const arm_id_t& classId, long long instanceHandle);

    long GetApplicationNames(long appId, TArmName& name, TArmName& user);
    long GetTransactionClass(long classId, CArmTransactionClass& out);
    long GetTransactionClassPtr(long classId, CArmTransactionClass** out);
    long GetTransactionClassMetaData(long classId, arm_user_data101_t& out);
    long GetTransactionInstanceData(long classId, TArmName& appName, TArmName& user,
                                    TArmName& tranName, char** detail);
    // Drops idle ARM 2.0 applications and rewrites their file.
    long SaveLists();

    CArmApplicationList* GetArmApplicationList() { return the_CArmApplicationList.get(); }
    CArmTransactionClassList* GetArmTransactionClassList() {
        return the_CArmTransactionClassList.get();
    }

    void dump(int indent, bool framed) override;

    // Written by the handlers on the request thread only.
    TArmStatMsg VStatistics{};
    bool VAgentCorrelationStatus = true;
    bool VAgentTracingStatus = true;
    bool VAgentAggregationStatus = true;
    bool VAgentCollectionStatus = true;
    long VRawQueueTimeout = 5000;
    CIDGenerator VIDGenerator;
    CIDArm4Generator VArm4IDGenerator;
    std::unique_ptr<TSAVLTree> VARM4ApplicationList;
    std::unique_ptr<TSAVLTree> VArm4ApplicationInstanceList;
    std::unique_ptr<TSAVLTree> VArm4TransactionList;
    std::unique_ptr<TSAVLTree> VArm4StartedTransactionList;
    std::unique_ptr<TSAVLTree> VInstanceSequenceCache;
    // Moves after each ARM 4.0 registration call that may have changed the
    // three lists above: the texts kept in VArm4Texts are as old as it.
    std::atomic<uint64_t> VArm4Changes{0};
    CIDServerArm4Texts VArm4Texts;
    // What starts found in the three registries above; dropped as each
    // ARM 4.0 registration call begins.
    std::unique_ptr<CIDServerStartPins> VStartPins;

private:
    CIDServer();

    std::unique_ptr<CArmApplicationList> the_CArmApplicationList;
    std::unique_ptr<CArmTransactionClassList> the_CArmTransactionClassList;
    CRawTransactionQueue* the_CRawTransactionQueue = nullptr;
};

#endif
