// The local registry of the ARM 4.0 client library: the applications,
// started instances and transaction classes this process registered, built
// from the engine's own model classes so that their IDs are the engine's.
// Registrations answer from here at once; when the engine answers that it
// does not know one of them, the re-sending operations replay it.
//
// Every public operation takes VMutex once for its whole run and calls only
// unlocked internals: the lock prefers writers, so a nested read lock while
// a writer waits would never be granted.
#ifndef CARM4_API_PROCESSOR_H
#define CARM4_API_PROCESSOR_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/model/CArm4Application.h"
#include "engine/model/CArm4ApplicationInstance.h"
#include "engine/model/CArm4TransactionClass.h"
#include "engine/model/CIDArm4Generator.h"
#include "librespmeter/core/CzelRWMutex.h"
#include "util/classlib/IPC/IPCIdentifier.h"
#include "engine/model/TArmMessage.h"
#include "util/classlib/Trees/TSAVLTree.h"
#include "arm4.h"

class CArm4APIProcessor : public CIDArm4Generator {
public:
    // The specified bounds of the three lists; none is applied, as every
    // entry there is still in use (see the constructor).
    static constexpr long kMaxApplications = 1000;
    static constexpr long kMaxInstances = 2000;
    static constexpr long kMaxTransactions = 10000;

    static CArm4APIProcessor* GetInstance();

    CArm4APIProcessor();
    ~CArm4APIProcessor();
    CArm4APIProcessor(const CArm4APIProcessor&) = delete;
    CArm4APIProcessor& operator=(const CArm4APIProcessor&) = delete;

    // Fill reply as the engine would: result in rc, ID or handle at byte 8.
    int arm_register_application(const TArm4RegisterApplication& payload, TArmReplyMessage& reply);
    int arm_start_application(const TArm4StartApplication& payload, TArmReplyMessage& reply);
    int arm_register_transaction(const TArm4RegisterTransaction& payload, TArmReplyMessage& reply);
    int arm_register_metric(const TArm4RegisterMetric& payload, TArmReplyMessage& reply);
    int arm_stop_application(const TArm4StopApplication& payload, TArmReplyMessage& reply);
    int arm_destroy_application(const TArm4DestroyApplication& payload, TArmReplyMessage& reply);

    int resendApplicationRegistration(const arm_id_t& applicationID, const _TIPCIdentifier& identifier);
    int resendApplicationRegistration(int64_t startHandle, const _TIPCIdentifier& identifier);
    int resendApplicationInstance(int64_t startHandle, const _TIPCIdentifier& identifier);
    int resendTransactionRegistration(const arm_id_t& transactionID, int64_t startHandle,
                                      const _TIPCIdentifier& identifier);
    // What a start, report or correlator generation re-sends after the
    // engine answered engineResult (-50001, -50002 or -50000), under one
    // lock: the result of the class re-send, or engineResult when there is
    // nothing to re-send. 0 means: post the request once more.
    int resendForTransaction(int engineResult, const arm_id_t& transactionID, int64_t startHandle,
                             const _TIPCIdentifier& identifier);

    bool isXJTApp(int64_t startHandle);

    // What an engine that never met this process needs before a request
    // naming the instance and class: the application, its metrics, the
    // instance and the class, as they would be sent again (what is not
    // known here is left out).
    void registrationsFor(int64_t startHandle, const arm_id_t& transactionID, std::vector<TArmMessage>& out);

    // Post and wait when the reply's data is not needed.
    static int PostAndGet(const TArmMessage& message, const _TIPCIdentifier& identifier);
    // Post and wait; when the engine does not know the application, re-send
    // its registration and post once more.
    static int PostResendingApplication(const TArmMessage& message, const _TIPCIdentifier& identifier,
                                        const arm_id_t& applicationID);

    // The next instance number; distinct across threads.
    int64_t NextInstanceNumber();

    // Tests: what the registry holds.
    long ApplicationCount() { return VARM4ApplicationList->getSize(); }
    long InstanceCount() { return VArm4ApplicationInstanceList->getSize(); }
    long TransactionCount() { return VArm4TransactionList->getSize(); }

private:
    // One stored object told to the engine again: a prepared message of the
    // type from the caller's identifier, filled, posted and waited for.
    static int Resend(int type, TArmMessage& message, const _TIPCIdentifier& identifier,
                      const std::function<void(TArmMessage&)>& fill);
    int resendApplicationUnlocked(const arm_id_t& applicationID, const _TIPCIdentifier& identifier);
    int resendMetricUnlocked(const CUUID& applicationID, const CArm4MetricMeta& definition,
                             const _TIPCIdentifier& identifier);
    int resendApplicationByHandleUnlocked(int64_t startHandle, const _TIPCIdentifier& identifier);
    int resendInstanceUnlocked(int64_t startHandle, const _TIPCIdentifier& identifier);
    int resendTransactionUnlocked(const arm_id_t& transactionID, int64_t startHandle,
                                  const _TIPCIdentifier& identifier);
    void removeInstancesOf(const CUUID& applicationID);
    void removeTransactionsOf(const CUUID& applicationID);

    static CzelRWMutex& Mutex();

    std::mutex VCounterMutex;
    std::unique_ptr<TSAVLTree> VARM4ApplicationList;
    std::unique_ptr<TSAVLTree> VArm4ApplicationInstanceList;
    std::unique_ptr<TSAVLTree> VArm4TransactionList;
};

// "0x" and two upper-case hexadecimal digits per byte.
void ToHex(const unsigned char* bytes, char* text, int count);

#endif
