// "HealthMonitor": waits for a stop request and then stops the engine's
// parts in a fixed order; with a non-zero code it ends the process itself.
#ifndef CENGINE_HEALTH_MONITOR_H
#define CENGINE_HEALTH_MONITOR_H

#include <atomic>

#include "util/synchro/CzelEvent.h"
#include "util/classlib/zelThreads/CzelThread.h"

class CEngineHealthMonitor : public CzelThread {
public:
    // Creates and starts the monitor on the first call.
    static CEngineHealthMonitor* GetInstance();
    // The monitor if it exists, else null (never creates it).
    static CEngineHealthMonitor* Existing();

    // A monitor that is not started, for tests of the shutdown sequence.
    CEngineHealthMonitor();
    ~CEngineHealthMonitor() override = default;

    // Stores the code and the reason and raises the flag; returns at once.
    void Shutdown(long code, const char* reason);
    bool ShutdownRequested() const { return VShutdownRequested.load(std::memory_order_acquire); }
    long ExitCode() const { return VExitCode.load(); }
    const char* Reason() const { return VReason.load(); }

    // The signal thread's hand-over: Shutdown(sig, name) on the monitor,
    // created and started here when the signal came during start-up.
    static bool SignalShutdown(int sig, const char* name);

    void Run() override;
    void DoShutdown();

private:
    std::atomic<long> VExitCode{0};
    std::atomic<const char*> VReason{"UNKNOWN"};
    std::atomic<bool> VShutdownRequested{false};
    // Wakes the once-a-second poll early when the flag is raised.
    CzelEvent VWake{EVENT_AUTO, false};
};

#endif
