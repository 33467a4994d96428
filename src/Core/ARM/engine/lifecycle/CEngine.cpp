/*
 * Brings the managers up through CEngineParts and then parks the calling thread on the engine's
 * own event. After the scheduler, each required step runs only while rc is 0, so a failure skips
 * the rest. Both normal and fatal stops are handed to the health monitor, whose thread does the
 * actual shutdown.
 */
#include "engine/lifecycle/CEngine.h"

#include <pthread.h>

#include <atomic>

#include "engine/lifecycle/CEngineHealthMonitor.h"
#include "engine/lifecycle/CEngineParts.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"
#include "engine/lifecycle/EngineStartup.h"
#include "engine/model/TArmMessage.h"

namespace {
const char kInit[] = "CEngine::Initialize()";
CEngine* gInstance = nullptr;
pthread_t gMainThread;
// The exchange in ManageError lets just one caller through, so only the first fatal code reaches
// the monitor from there.
std::atomic<bool> gErrorHanded{false};

// Adds Initialize to the error trail on failure and passes the code through unchanged.
long Failed(long rc) {
    if (rc != 0) CzelErrorManager::AddFunction(kInit);
    return rc;
}
}  // namespace

// Starts unsignalled, so the Wait in Initialize sleeps until a Signal.
CEngine::CEngine() : CzelEvent(EVENT_AUTO, false) {}

CEngine* CEngine::GetInstance() {
    if (gInstance == nullptr) {
        gMainThread = pthread_self();
        gInstance = new CEngine();
    }
    return gInstance;
}

long CEngine::Initialize() {
    CEngineParts& parts = CEngineParts::Get();
    // Step 1 never stops the start.
    Failed(parts.WriteParameterDefaults());

    long rc = parts.StartTimeScheduler();
    if (rc != 0) {
        CzelErrorManager::AddFunction(kInit);
        CzelLog::LogMsg(127, VAKT_LOG_MIN, "%s, ERROR: CTimeScheduler::Setup failed [%ld]", kInit, rc);
    }
    if (rc == 0) rc = Failed(parts.StartCleanupManager());
    if (rc == 0) {
        // A failed load is only logged and leaves rc at 0, so the engine starts without it. The
        // step must stay ahead of the request server, because it also restores the policies that
        // requests need.
        const long loaded = parts.LoadExistingAggregates();
        if (loaded != 0)
            CzelLog::LogMsg(VAKT_COMP_COLLECTION, VAKT_LOG_MIN,
                            "%s, CTransactionQueueReader::LoadExistingAggregates failed[%ld]", kInit, loaded);
    }
    if (rc == 0) rc = Failed(parts.StartRequestServer());
    if (rc == 0) rc = Failed(parts.StartCollectionManager());
    if (rc == 0) rc = Failed(parts.StartCommandServer());
    if (rc == 0) rc = Failed(parts.StartDataFiles());

    // This creates the monitor unless an early signal already did. Without a running monitor
    // nothing could carry out a shutdown, so rc becomes -1 even if every manager started.
    CEngineHealthMonitor* monitor = CEngineHealthMonitor::GetInstance();
    if (monitor == nullptr || monitor->GetState() != THREAD_STARTED) rc = -1;
    CzelLog::LogMsg(127, VAKT_LOG_MIN, "Engine initialized with return code: %ld", rc);

    if (rc == 0) {
        parts.AnnounceStartedUp();
        Wait();
    }
    return rc;
}

bool CEngine::IsRunning() { return EngineRequestQueueAlive(); }

long CEngine::Shutdown() {
    // With code 0 the monitor's Run returns instead of ending the process, so Join comes back once
    // the sequence is done.
    CEngineHealthMonitor* monitor = CEngineHealthMonitor::GetInstance();
    monitor->Shutdown(0, "NORMAL");
    monitor->Join();
    return 0;
}

void CEngine::ManageError(int component, long code) {
    CzelLog::WriteStackDump(component);
    if (gErrorHanded.exchange(true)) return;
    CEngineHealthMonitor* monitor = CEngineHealthMonitor::GetInstance();
    monitor->Shutdown(code, "ERROR");
    // A worker returns: the shutdown joins it, so it must not wait for the
    // shutdown, and waking main would let it exit 0 before the monitor
    // exits with the code.
    if (gInstance == nullptr || !pthread_equal(pthread_self(), gMainThread)) return;
    // With a non-zero code the monitor ends the process during this Join; Signal is for a code of
    // 0.
    monitor->Join();
    gInstance->Signal();
}

void CEngine::StopEngine() { Signal(); }

int CEngine::setLogLevel(int level) {
    TVAKTLogInfo* info = LogInfo();
    if (info == nullptr) return 1;
    // Read by every thread's log calls without a lock.
    __atomic_store_n(&info->level, static_cast<int32_t>(level), __ATOMIC_RELAXED);
    return 0;
}
