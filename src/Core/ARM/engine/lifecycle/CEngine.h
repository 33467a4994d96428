// The engine singleton: the event the main thread sleeps on while the
// engine runs, the ordered start-up of every manager, and the ways to stop.
#ifndef CENGINE_H
#define CENGINE_H

#include "util/synchro/CzelEvent.h"

class CEngine : public CzelEvent {
public:
    // No lock: main makes the first call before any other thread exists.
    static CEngine* GetInstance();

    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;

    // Starts every manager in order and waits until a stop; 0 after a stop
    // request, or the first failing manager's code at once.
    long Initialize();
    // True while an engine accepts connections on the request channel.
    static bool IsRunning();
    // Normal shutdown: the health monitor's ordered shutdown with code 0.
    long Shutdown();
    // A fatal error: the code goes to the health monitor once, which ends
    // the process with it. Called from main it waits for that end; from any
    // other thread it returns at once, since the shutdown joins that thread.
    static void ManageError(int component, long code);
    void StopEngine();
    int setLogLevel(int level);

private:
    CEngine();
};

#endif
