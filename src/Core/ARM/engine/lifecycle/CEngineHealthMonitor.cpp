/*
 * Runs the engine's shutdown on a thread of its own, so whoever asks for it need not carry it out.
 * Shutdown records the code and reason, raises the flag and wakes Run, which then calls DoShutdown
 * to stop the parts through CEngineParts. The code decides the ending: 0 lets the thread finish so
 * that a joining caller continues, while any other value ends the process from here. GetInstance
 * can be called from several threads, and only the one that publishes the monitor starts it.
 */
#include "engine/lifecycle/CEngineHealthMonitor.h"

#include <csignal>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/lifecycle/CEngineParts.h"
#include "util/log/CzelLog.h"
#include "engine/lifecycle/SettingChecks.h"

namespace {
std::atomic<CEngineHealthMonitor*> gInstance{nullptr};
const char kRun[] = "CEngineHealthMonitor::Run()";
const char kDo[] = "CEngineHealthMonitor::DoShutdown()";
constexpr int kAll = 127;
}  // namespace

CEngineHealthMonitor::CEngineHealthMonitor() : CzelThread("HealthMonitor") {}

CEngineHealthMonitor* CEngineHealthMonitor::Existing() { return gInstance.load(); }

CEngineHealthMonitor* CEngineHealthMonitor::GetInstance() {
    CEngineHealthMonitor* monitor = gInstance.load();
    if (monitor != nullptr) return monitor;
    monitor = new (std::nothrow) CEngineHealthMonitor();
    if (monitor == nullptr) {
        // With no monitor there can be no ordered stop, so the process ends at once without
        // running static destructors.
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "Failed to start Health Monitor. Emergency Shutdown.");
        _exit(1);
    }
    CEngineHealthMonitor* expected = nullptr;
    // When two threads race, the exchange fails for the later one and puts the winner's pointer in
    // expected. The loser deletes its own monitor, which was never started.
    if (!gInstance.compare_exchange_strong(expected, monitor)) {
        delete monitor;
        return expected;
    }
    monitor->Start();
    return monitor;
}

bool CEngineHealthMonitor::SignalShutdown(int sig, const char* name) {
    CEngineHealthMonitor* monitor = GetInstance();
    if (monitor == nullptr) return false;
    monitor->Shutdown(sig, name);
    return true;
}

void CEngineHealthMonitor::Shutdown(long code, const char* reason) {
    VExitCode.store(code);
    VReason.store(reason != nullptr ? reason : "UNKNOWN");
    // Must come after the two stores above: the release pairs with the acquire in
    // ShutdownRequested, so a Run that sees the flag also sees this code and reason.
    VShutdownRequested.store(true, std::memory_order_release);
    VWake.Signal();
}

void CEngineHealthMonitor::Run() {
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s BEGIN", kRun);
    while (!ShutdownRequested()) VWake.Wait(1000);
    const long code = VExitCode.load();
    if (code != 0) {
        // SIGTERM and SIGINT are the operator's stop, not a fault.
        const bool stop = code == SIGTERM || code == SIGINT;
        // The choice affects only the log texts: SIGTERM, like an error code, still goes through
        // DoShutdown and ends in _exit with its number.
        if (stop) {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "Stop [%s][%ld] received.", VReason.load(), code);
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "Performing shutdown.");
        } else {
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "Error [%s][%ld] Occurred.", VReason.load(), code);
            CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "Performing Emergency shutdown.");
        }
        DoShutdown();
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, stop ? "Shutdown completed." : "Emergency shutdown completed.");
        CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s END, ErrorCode[%ld]", kRun, code);
        // Other threads may still run (a broadcaster past its budget):
        // static destructors must not run under them. The log writes each
        // line through to its file; the data files were closed above.
        std::fflush(nullptr);
        // The parent process sees only the low eight bits of the code, so -1 shows as 255.
        _exit(static_cast<int>(code));
    }
    DoShutdown();
    CzelLog::LogMsg(kAll, VAKT_LOG_MIN, "%s END, ErrorCode[%ld]\n\n\n\n", kRun, code);
}

void CEngineHealthMonitor::DoShutdown() {
    CEngineParts& parts = CEngineParts::Get();
    CzelLog::LogMsg(kAll, VAKT_LOG_MED, "%s BEGIN ", kDo);
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Shutdown engine sequence started.");
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Calling Timer shutdown");
    // The scheduler goes first because its timer drives the cleanup, which calls into the request
    // server stopped next.
    parts.StopTimeScheduler();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Calling ARM Server shutdown");
    parts.StopRequestServer();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Calling Collection Manager shutdown");
    parts.StopCollectionManager();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Calling Cleanup Manager shutdown");
    parts.StopCleanupManager();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Calling CEUDataFilesManager::Close()");
    // Comes after the collection manager's stop, which joins the completed-transaction reader.
    parts.CloseDataFiles();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Calling CEUDataFilesManager::CloseRawFiles()");
    parts.CloseRawFiles();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Calling Command Line Interface shutdown");
    parts.StopCommandServer();
    WithdrawRootDirectory();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Calling EventBroadcaster shutdown");
    // Listeners can still be served up to this point, so the broadcaster is stopped late and is
    // given the exit code, 0 for a normal stop.
    parts.StopEventBroadcaster(static_cast<int>(VExitCode.load()));
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Cleaning up policies and thresholds.");
    // Deletes the policy and threshold singletons, so it stays last, after the request, collection
    // and command parts have been stopped.
    parts.DeletePoliciesAndThresholds();
    CzelLog::LogMsg(kAll, VAKT_LOG_MAX, "Shutdown engine sequence finished.");
    CzelLog::LogMsg(kAll, VAKT_LOG_MED, "%s END ", kDo);
}
