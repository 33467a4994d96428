/*
 * Starts, stops and fronts the engine's ARM request server. Initialize gathers the singletons,
 * opens the channel, starts the request thread and raises VInitialized, then runs a cleanup that
 * was asked for too early. Shutdown unwinds this: the thread goes first, then the cleanup worker
 * and the raw transaction processor. Queries on classes, instances and lists go to the CIDServer
 * singleton, whereas saving, status, cleanup and the correlation switches act only once
 * VInitialized is up. VMutex serialises the singleton's creation and the start.
 */
#include "engine/server/CIDServerManager.h"

#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/server/CCompletedTransactionQueue.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/server/CIDServer.h"
#include "engine/model/CleanupTimeouts.h"
#include "engine/server/CRawTransactionProcessor.h"
#include "engine/server/CRawTransactionQueue.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/server/QueueSizeSetting.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {
const char kInit[] = "CIDServerManager::Initialize";
const char kInternals[] = "ENGINE::INTERNALS";
// How long the stop waits for "CIDSrvMan" to end: its turn never waits on a
// client, so this bounds a handler stuck in the engine itself.
constexpr long kJoinBoundMs = 1500;

// Only the word "true" in either case counts as set: "TRUE" gives true, "yes" or "1" gives false.
bool ReadFlag(const char* key) {
    char value[256];
    ReadEngineSetting(kInternals, key, "true", value);
    return strcasecmp(value, "true") == 0;
}
}  // namespace

// A function-local static is built on first use, so the mutex exists even when another static
// initialiser asks for the instance.
CzelMutex& CIDServerManager::VMutex() {
    static CzelMutex mutex;
    return mutex;
}

// The pointer is tested under the lock, so two threads arriving together cannot each create a
// manager.
CIDServerManager* CIDServerManager::GetInstance() {
    static CIDServerManager* instance = nullptr;
    ZelScopedLock lock(VMutex());
    if (instance == nullptr) instance = new CIDServerManager();
    return instance;
}

CIDServerManager::CIDServerManager() : CzelThread("CIDSrvMan") {}

// Returns 0 when the server is up, also on a repeated call. VMutex is held to the end, so a second
// caller waits and then takes the early return if the first one raised VInitialized.
long CIDServerManager::Initialize() {
    ZelScopedLock lock(VMutex());
    if (VInitialized.load()) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s - ALREADY Initialized. rc = %d", kInit, 0);
        return 0;
    }
    long rc = 0;
    VIDServer = CIDServer::GetInstance();
    if (VIDServer == nullptr) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s - CIDServer not init", kInit);
        return VAKT_GENERIC_ERROR;
    }
    // A missing GenerateCorrelator was written back: that is no failure.
    VIDServer->Initialize();
    // The channel has to be open before the thread that serves it starts. On a failure here
    // VInitialized stays down and a later call tries again.
    rc = IPCInitialize();
    if (rc == 0) {
        // Done before Start, because the test fields are plain members that the new thread would
        // otherwise read while they are written.
        ReadTestFailure();
        the_CRawTransactionQueue = CRawTransactionQueue::GetInstance();
        the_CCompletedTransactionQueue = CCompletedTransactionQueue::GetInstance();
        VRawTransactionProcessor = CRawTransactionProcessor::GetInstance();
        if (VRawTransactionProcessor != nullptr) {
            rc = Start();
            if (rc == 0) rc = VRawTransactionProcessor->Initialize();
            // Must precede RunPendingCleanup, which returns false as long as this flag is down.
            VInitialized.store(true);
            if (RunPendingCleanup())
                CzelLog::LogMsg(127, VAKT_LOG_MAX, "Cleanup Manager. Cleanup method invoked.");
        } else {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s - CRawTransactionProcessor not init", kInit);
            rc = VAKT_GENERIC_ERROR;
        }
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s - Server thread started %ld", kInit, rc);
    } else {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s - IPCInitialize FAILED. rc = %ld", kInit, rc);
    }
    return rc;
}

namespace {
// Set by a test engine's own main before the start; the product engine never does.
std::atomic<int32_t> g_failType{0};
std::atomic<long> g_failCode{0};
}  // namespace

// The code is stored before the type and read after it, so a reader that sees a type switched on
// also finds its code. A code of 0 switches the failure off: type 3 with code 0 stores type 0.
void CIDServerManager::SetRequestFailure(int32_t type, long code) {
    g_failCode.store(code);
    g_failType.store(code != 0 ? type : 0);
}

void CIDServerManager::ReadTestFailure() {
    VTestFailType = g_failType.load();
    VTestFailCode = g_failCode.load();
    if (VTestFailType != 0)
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "%s - test: requests of type[%d] fail with [%ld]", kInit, VTestFailType, VTestFailCode);
}

// Returns 0 on each path. Without a finished start there is no thread to stop, but the channel may
// already be claimed, so it is closed all the same.
long CIDServerManager::Shutdown() {
    static const char kFn[] = "CIDServerManager::Shutdown";
    if (!VInitialized.load()) {
        CzelLog::DebugMsg(VAKT_COMP_ARMSERVER, "%s - ServerManager NOT initialized. rc = %d", kFn, 0);
        DestroyIPC();
        return 0;
    }
    TArmStatMsg stats;
    VIDServer->GetStats(stats);
    LogStatistics(stats);

    // The stop is the engine's own flag and wake-up: no client can hold it up.
    PleaseFinish();
    // Comes after PleaseFinish, so that a loop woken by this call can already see the flag.
    VChannel.Stop();
    // Bounded: whatever "CIDSrvMan" is stuck in, the engine still stops.
    const int64_t deadline = CzelTimeUtil::MonotonicMs() + kJoinBoundMs;
    // Looks at the state every 10 ms, so about 150 times at most in 1500 ms. The monotonic clock
    // keeps a change of the system time from stretching or cutting the wait.
    while (GetState() == THREAD_STARTED && CzelTimeUtil::MonotonicMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The state is asked once more, since the thread may have ended between the last look and the
    // deadline.
    const bool ended = GetState() != THREAD_STARTED;
    if (ended) {
        // Joined only when the thread has ended: joining a stuck one would wait without limit and
        // defeat the bound above.
        Join();
    } else {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s - request server did not end in %ld ms: left behind",
                        kFn, kJoinBoundMs);
    }
    // Follows the request thread, because that thread calls AskCleanup; once it has ended, no
    // client's request can hand the worker a new run.
    VCleanupWorker.Stop();
    // "RawTProc" ends after "CIDSrvMan", which may still hand it records.
    if (VRawTransactionProcessor != nullptr) VRawTransactionProcessor->Shutdown();
    // A thread left behind may still be inside the channel; its files go
    // anyway, so that no client finds an endpoint nobody serves.
    if (ended)
        DestroyIPC();
    else
        VChannel.RemoveFiles();
    return 0;
}

void CIDServerManager::DestroyIPC() { VChannel.Close(); }

uint16_t CIDServerManager::GetAppToEngIPCSize() { return ReadQueueSizeSetting("IPCAppToEngSize", 1250); }
bool CIDServerManager::GetAppToEngIPCDestroyFlag() { return ReadFlag("IPCAppToEngDestroy"); }
bool CIDServerManager::GetAppToEngIPCOverflowFlag() { return ReadFlag("IPCAppToEngOverflow"); }
uint16_t CIDServerManager::GetEngToAppIPCSize() { return ReadQueueSizeSetting("IPCEngToAppSize", 500); }
bool CIDServerManager::GetEngToAppIPCDestroyFlag() { return ReadFlag("IPCEngToAppDestroy"); }
bool CIDServerManager::GetEngToAppIPCOverflowFlag() { return ReadFlag("IPCEngToAppOverflow"); }

long CIDServerManager::CorrelationInit() {
    char value[256];
    // A non-zero result returns 1 before value is looked at, so the buffer need not have been
    // filled.
    if (CEUPropertyManager::GetValue("ENGINE::CORRELATION", "GenerateCorrelator", value, "true") != 0) return 1;
    return strcasecmp(value, "true") == 0 ? 1 : 0;
}

uint32_t CIDServerManager::HoursMinutesToSeconds(const char* text, const char* defaultText) {
    // The leading :: picks the free function; without it the method would call itself.
    return ::HoursMinutesToSeconds(text, defaultText);
}

uint32_t CIDServerManager::GetAppCleanupTimeout() { return AppCleanupTimeoutSeconds(); }

uint32_t CIDServerManager::GetTranCleanupTimeout() { return TranCleanupTimeoutSeconds(); }

long CIDServerManager::GetTransactionClassMetaData(long classId, arm_user_data101_t& out) {
    // Asks the singleton and not VIDServer, so this and the queries below do not depend on
    // Initialize having set the member.
    return CIDServer::GetInstance()->GetTransactionClassMetaData(classId, out);
}

long CIDServerManager::GetTransactionInstanceData(long classId, TArmName& appName,
                                                  TArmName& appUser, TArmName& tranName,
                                                  char** detail) {
    return CIDServer::GetInstance()->GetTransactionInstanceData(classId, appName, appUser,
                                                                tranName, detail);
}

long CIDServerManager::GetTransactionClassData(const TArmName& app, const TArmName& user, const TArmName& tran,
                                               CArmTransactionClass& out) {
    return CIDServer::GetInstance()->GetTransactionClassData(app, user, tran, out);
}

long CIDServerManager::ListApplications(const TArmName& name, const TArmName& user,
                                        TzelSortedList<CArmApplication>& out) {
    return CIDServer::GetInstance()->ListApplications(name, user, out);
}

long CIDServerManager::ListTransactions(const CArmApplication& app, TzelSortedList<CArmTransactionClass>& out) {
    return CIDServer::GetInstance()->ListTransactions(app, out);
}

long CIDServerManager::ListTransactions(const CArmApplication& app, const TArmName& tran,
                                        TzelSortedList<CArmTransactionClass>& out) {
    return CIDServer::GetInstance()->ListTransactions(app, tran, out);
}

// False does not mean that the cleanup is lost: the mark waits for Initialize, or another thread
// has just taken it.
bool CIDServerManager::Cleanup() {
    // Marked first: whichever of this call and Initialize sees both the
    // mark and the server up runs it, exactly once.
    VCleanupPending.store(true);
    return RunPendingCleanup();
}

void CIDServerManager::AskCleanup() {
    // The mark has to be set before the worker is asked, because its task is RunPendingCleanup,
    // which does nothing without one.
    VCleanupPending.store(true);
    VCleanupWorker.Ask();
}

bool CIDServerManager::RunPendingCleanup() {
    // The order of the tests matters: while the server is not up, the exchange is skipped and the
    // mark survives. The exchange lets one caller take the mark, so two asks before a run make one
    // run. As it is cleared before the work begins, an ask that comes during a cleanup leaves a
    // new mark.
    if (!VInitialized.load() || !VCleanupPending.exchange(false)) return false;
    VIDServer->Cleanup();
    return true;
}

void CIDServerManager::SaveLists() {
    // Initialize sets VIDServer before it raises the flag, so testing the flag also guards the
    // pointer, here and in the methods below.
    if (VInitialized.load()) VIDServer->SaveLists();
}

void CIDServerManager::SetStatus() {
    if (VInitialized.load()) VIDServer->SetStatus();
}

long CIDServerManager::EnableApplicationCorrelation(const TArmName& app) {
    return VInitialized.load() ? VIDServer->EnableApplicationCorrelation(app) : VAKT_GENERIC_ERROR;
}

long CIDServerManager::DisableApplicationCorrelation(const TArmName& app) {
    return VInitialized.load() ? VIDServer->DisableApplicationCorrelation(app) : VAKT_GENERIC_ERROR;
}

void CIDServerManager::dump(int indent, bool framed) {
    static const char kFn[] = "CIDServerManager::dump()";
    // The indent is capped at 99, so 150 gives the padding of 99. The string stays a named local
    // because p points into it.
    const std::string pad = IndentText(indent < 100 ? indent : 99);
    const char* p = pad.c_str();
    if (framed) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s, ENTER", p, kFn);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  Channel info ...", p);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s    Open         [%d]", p, VChannel.IsOpen() ? 1 : 0);
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s    Connections  [%d]", p, VChannel.Connections());
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s    Dropped      [%ld]", p, VChannel.DroppedReplies());
    // The pointers are tested rather than VInitialized, so a dump also works before the start or
    // after one that failed halfway.
    if (VRawTransactionProcessor != nullptr)
        VRawTransactionProcessor->dump(indent + 2, true);
    else
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  VRawTransactionProcessor is NULL", p);
    if (VIDServer != nullptr)
        VIDServer->dump(indent + 2, true);
    else
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s  VIDServer is NULL", p);
    if (framed) CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s%s, EXIT", p, kFn);
}
