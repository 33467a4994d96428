// The engine's ARM request server: the thread "CIDSrvMan" owns the request
// channel (every client's connection), takes the requests in turn, hands
// each to its handler in the ID server and answers on the connection it
// came on.
#ifndef CID_SERVER_MANAGER_H
#define CID_SERVER_MANAGER_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/server/CArmChannelServer.h"
#include "engine/server/CBackgroundTask.h"
#include "util/misc/CEngineObject.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/zelThreads/CzelThread.h"
#include "engine/model/TArmMessage.h"
#include "engine/model/TArmName.h"
#include "util/classlib/Utility/TzelSortedList.h"
#include "arm.h"

class CArmApplication;
class CArmTransactionClass;
class CCompletedTransactionQueue;
class CIDServer;
class CRawTransactionProcessor;
class CRawTransactionQueue;

class CIDServerManager : public CzelThread, public CEngineObject {
public:
    static CIDServerManager* GetInstance();
    static CzelMutex& VMutex();  // the instance's creation, its start and stop

    CIDServerManager(const CIDServerManager&) = delete;
    CIDServerManager& operator=(const CIDServerManager&) = delete;

    long Initialize();
    // Logs the statistics, stops the loop, joins it and removes the
    // channel's socket and lock files.
    long Shutdown();
    void PleaseFinish() { VPleaseFinish.store(true); }

    void Run() override;
    // One request taken from a client: processed, its reply in reply unless
    // answer is cleared; 0, or the engine's failure code.
    long YetAnotherMessage(const TArmMessage& msg, TArmReplyMessage& reply, bool& answer);
    long ProcessMessage(const TArmMessage& msg, TArmReplyMessage& reply);
    long ProcessEngineRequest(const TArmMessage& msg, TArmReplyMessage& reply);

    // Takes the channel's lock early: false when a live engine holds it.
    bool ClaimChannel();
    // Why the last claim or open refused the channel's directory or files
    // (another user's): empty when it did not.
    const std::string& ChannelProblem() const { return VChannel.Problem(); }
    long IPCInitialize();
    void DestroyIPC();
    void FlushIPCQueues() {}
    CArmChannelServer& Channel() { return VChannel; }

    // Configuration (ENGINE::INTERNALS unless said otherwise).
    uint16_t GetAppToEngIPCSize();
    const char* GetAppToEngIPCName() const { return "/var/vakt/controls_ae.vakt"; }
    bool GetAppToEngIPCDestroyFlag();
    bool GetAppToEngIPCOverflowFlag();
    uint16_t GetEngToAppIPCSize();
    const char* GetEngToAppIPCName() const { return "/var/vakt/controls_ea.vakt"; }
    bool GetEngToAppIPCDestroyFlag();
    bool GetEngToAppIPCOverflowFlag();
    // ENGINE::CLEANUP ApplicationTimeout ("168:00") in seconds.
    uint32_t GetAppCleanupTimeout();
    // ENGINE::CLEANUP TransactionTimeout ("01:00") in seconds.
    uint32_t GetTranCleanupTimeout();
    // ENGINE::CORRELATION GenerateCorrelator as 0 or 1; missing counts as 1.
    long CorrelationInit();
    // Seconds of an hours ":" minutes text; a text with other characters
    // or without ":" at index 1 or more is taken as defaultText.
    static uint32_t HoursMinutesToSeconds(const char* text, const char* defaultText);

    long Call_GetStats(TArmReplyMessage& reply);
    long Call_Shutdown();
    long Call_arm_getICUDirectory(const TArmMessage& msg, TArmReplyMessage& reply);

    long GetTransactionClassMetaData(long classId, arm_user_data101_t& out);
    long GetTransactionInstanceData(long classId, TArmName& appName, TArmName& appUser,
                                    TArmName& tranName, char** detail);
    long GetTransactionClassData(const TArmName& app, const TArmName& user, const TArmName& tran,
                                 CArmTransactionClass& out);
    long ListApplications(const TArmName& name, const TArmName& user, TzelSortedList<CArmApplication>& out);
    long ListTransactions(const CArmApplication& app, TzelSortedList<CArmTransactionClass>& out);
    long ListTransactions(const CArmApplication& app, const TArmName& tran,
                          TzelSortedList<CArmTransactionClass>& out);

    // Runs the cleanup now, or once the server is up when it is not yet
    // (a daily window that opens during a slow start is not lost); true
    // when it ran now.
    bool Cleanup();
    // The same from a client's request: handed to a worker thread (asks
    // while one is due make one run), so that no request waits on files.
    void AskCleanup();
    long CleanupRuns() const { return VCleanupWorker.Runs(); }
    void SaveLists();
    void SetStatus();
    long EnableApplicationCorrelation(const TArmName& app);
    long DisableApplicationCorrelation(const TArmName& app);

    // The lists of types 13 and 14: to the trace at the debug level, the
    // first 100 entries and how many more there were.
    static long PrintApplicationList(TzelSortedList<CArmApplication>& list);
    static long PrintTransactionClassList(TzelSortedList<CArmTransactionClass>& list);
    // The statistics block as the shutdown logs it.
    static void LogStatistics(const TArmStatMsg& stats);

    void dump(int indent, bool framed) override;

    bool IsInitialized() const { return VInitialized.load(); }

    // A seam for tests of the fatal-error path, set before the start:
    // requests of this type make their pass fail with this code.
    static void SetRequestFailure(int32_t type, long code);

private:
    CIDServerManager();

    void ReadTestFailure();
    bool RunPendingCleanup();

    CIDServer* VIDServer = nullptr;
    CRawTransactionProcessor* VRawTransactionProcessor = nullptr;
    CRawTransactionQueue* the_CRawTransactionQueue = nullptr;
    CCompletedTransactionQueue* the_CCompletedTransactionQueue = nullptr;
    std::atomic<bool> VPleaseFinish{false};
    std::atomic<bool> VInitialized{false};
    std::atomic<bool> VCleanupPending{false};
    bool VLastMessageFailed = false;
    CArmChannelServer VChannel;
    // Failures of requests in a row, and the last one's code ("CIDSrvMan").
    int VFailures = 0;
    long VFailureCode = 0;
    // Taken from SetRequestFailure at start-up (tests): requests of this
    // type make their pass fail with VTestFailCode.
    int32_t VTestFailType = 0;
    long VTestFailCode = 0;
    CBackgroundTask VCleanupWorker{[this] { RunPendingCleanup(); }};
};

#endif
