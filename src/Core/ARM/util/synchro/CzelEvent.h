// Wait-and-signal object. Auto mode (1): a Signal releases one Wait and is
// kept until a Wait takes it. Manual mode (any other value): stays
// signalled until Reset or Pulse.
#ifndef CZEL_EVENT_H
#define CZEL_EVENT_H

#include <pthread.h>

#include <cstdint>

#include "util/synchro/CzelMutex.h"

enum TEventMode : int32_t {
    EVENT_MANUAL = 0,
    EVENT_AUTO = 1,
};

class CzelEvent {
public:
    CzelEvent();
    CzelEvent(TEventMode mode, bool signalled);
    // Plain mode numbers as callers write them: 1 auto, anything else manual.
    CzelEvent(int mode, bool signalled) : CzelEvent(static_cast<TEventMode>(mode), signalled) {}
    ~CzelEvent();

    CzelEvent(const CzelEvent&) = delete;
    CzelEvent& operator=(const CzelEvent&) = delete;

    bool IsInitialized() const;
    long Wait();
    // -132 when the time runs out before a signal.
    long Wait(long milliseconds);
    long Signal();
    // Releases the waiters of this moment (one in auto mode, all in manual
    // mode) and leaves the event clear.
    long Pulse();
    long Reset();

private:
    long WaitUntil(const struct timespec* deadline, const char* label);

    TEventMode VMode;
    bool VInitialized = false;
    pthread_cond_t VCond;
    CzelMutex VMutex;  // the signalled state, with VCond
    bool VSignalled = false;
    // Pulse bookkeeping: waiters blocked now, auto pulses not yet taken,
    // and the generation that manual pulses advance.
    uint32_t VWaiters = 0;
    uint32_t VPulseTokens = 0;
    uint64_t VGeneration = 0;
};

#endif
