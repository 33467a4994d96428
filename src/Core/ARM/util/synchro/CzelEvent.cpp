/*
 * Builds an event from a condition variable and the mutex that guards all its changing state. Both
 * Wait forms end in WaitUntil, which loops until it finds a kept signal, a pulse or the deadline.
 * Signal leaves VSignalled set for later waiters, whereas Pulse clears it and reaches blocked
 * waiters through VPulseTokens (auto) or VGeneration (manual). Failures, time-outs included, are
 * recorded with CzelErrorManager and returned as codes; 0 is success.
 */
#include "util/synchro/CzelEvent.h"

#include <cerrno>
#include <ctime>

#include "util/debug/CzelErrorManager.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"

namespace {
long Fail(long code, const char* label) {
    CzelErrorManager::SetError(code, label);
    return code;
}

const char kWait[] = "CzelEvent::Wait()";
const char kTimedWait[] = "CzelEvent::Wait(long)";

// The mutex is only released by the condition wait while this object's
// own member mutex is held, so lock failures here are not expected.
class Guard {
public:
    // Remembers whether the lock was taken, so the destructor never unlocks a mutex it does not
    // hold. Check Locked() before touching the guarded state.
    explicit Guard(CzelMutex& m) : VMutex(m), VLocked(m.Lock() == 0) {}
    ~Guard() {
        if (VLocked) VMutex.Unlock();
    }
    bool Locked() const { return VLocked; }

private:
    CzelMutex& VMutex;
    bool VLocked;
};
}  // namespace

CzelEvent::CzelEvent() : CzelEvent(EVENT_AUTO, false) {}

// VInitialized turns true only after every step has succeeded; until then waits, signals, pulses
// and resets return ZEL_EVENT_NOT_INITIALIZED.
CzelEvent::CzelEvent(TEventMode mode, bool signalled) : VMode(mode), VSignalled(signalled) {
    if (CzelThreadLibrary::EnsureInitialized() != 0) return;
    if (!VMutex.IsInitialized()) return;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return;
    const bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
                    pthread_cond_init(&VCond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    VInitialized = ok;
}

CzelEvent::~CzelEvent() {
    // No thread may still be waiting here: destroying a condition variable in use is undefined.
    if (VInitialized) pthread_cond_destroy(&VCond);
}

bool CzelEvent::IsInitialized() const { return VInitialized; }

long CzelEvent::Wait() {
    if (!VInitialized) return Fail(ZEL_EVENT_NOT_INITIALIZED, kWait);
    return WaitUntil(nullptr, kWait);
}

long CzelEvent::Wait(long milliseconds) {
    if (!VInitialized) return Fail(ZEL_EVENT_NOT_INITIALIZED, kTimedWait);
    // A negative time acts as 0: a signal already kept is still taken, since WaitUntil checks the
    // state before it blocks.
    if (milliseconds < 0) milliseconds = 0;
    struct timespec deadline;
    // The deadline is read in the condition's own clock (CLOCK_MONOTONIC,
    // set at init), the one pthread compares it with: the seam's monotonic
    // clock is not promised to be that one on every form.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // pthread_cond_timedwait rejects nanoseconds of a full second or more. 1500 ms from 10.7 s
    // gives 11 s and 1,200,000,000 ns, carried to 12.2 s.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return WaitUntil(&deadline, kTimedWait);
}

long CzelEvent::WaitUntil(const struct timespec* deadline, const char* label) {
    Guard guard(VMutex);
    if (!guard.Locked()) return Fail(ZEL_EVENT_WAIT_FAILED, label);
    const bool autoMode = VMode == EVENT_AUTO;
    // A manual waiter leaves when the count differs from this copy, so a pulse given before this
    // Wait does not release it.
    const uint64_t generation = VGeneration;
    long rc = 0;
    ++VWaiters;
    for (;;) {
        if (VSignalled) {
            // Clearing the flag under the mutex lets one signal release one waiter only.
            if (autoMode) VSignalled = false;
            break;
        }
        if (autoMode ? VPulseTokens > 0 : VGeneration != generation) {
            if (autoMode) --VPulseTokens;
            break;
        }
        const int w = deadline == nullptr
                          ? pthread_cond_wait(&VCond, &VMutex.VMutex)
                          : pthread_cond_timedwait(&VCond, &VMutex.VMutex, deadline);
        if (w == ETIMEDOUT) {
            // A signal that came with the deadline still counts.
            if (VSignalled || (autoMode ? VPulseTokens > 0 : VGeneration != generation)) continue;
            rc = ZEL_EVENT_TIMEOUT;
            break;
        }
        // A wake without cause, or EINTR, goes round the loop and checks the state again.
        if (w != 0 && w != EINTR) {
            rc = ZEL_EVENT_WAIT_FAILED;
            break;
        }
    }
    --VWaiters;
    if (rc != 0) CzelErrorManager::SetError(rc, label);
    return rc;
}

long CzelEvent::Signal() {
    if (!VInitialized) return Fail(ZEL_EVENT_NOT_INITIALIZED, "CzelEvent::Signal()");
    Guard guard(VMutex);
    if (!guard.Locked()) return Fail(ZEL_EVENT_WAKE_FAILED, "CzelEvent::Signal()");
    VSignalled = true;
    // Only one waiter can take an auto signal, so waking one is enough; in manual mode all of them
    // may go.
    const int rc = VMode == EVENT_AUTO ? pthread_cond_signal(&VCond) : pthread_cond_broadcast(&VCond);
    if (rc != 0) return Fail(ZEL_EVENT_WAKE_FAILED, "CzelEvent::Signal()");
    return 0;
}

long CzelEvent::Pulse() {
    static const char kLabel[] = "CzelEvent::SignalAll()";
    if (!VInitialized) return Fail(ZEL_EVENT_NOT_INITIALIZED, kLabel);
    Guard guard(VMutex);
    if (!guard.Locked()) return Fail(ZEL_EVENT_WAKE_FAILED, kLabel);
    VSignalled = false;
    int rc = 0;
    if (VMode == EVENT_AUTO) {
        // One release for a waiter that is blocked now; none to keep otherwise.
        if (VWaiters > VPulseTokens) {
            ++VPulseTokens;
            rc = pthread_cond_signal(&VCond);
        }
    } else if (VWaiters > 0) {
        // Waiters that stored 4 now see 5 and leave, while a later Wait stores 5 and blocks.
        ++VGeneration;
        rc = pthread_cond_broadcast(&VCond);
    }
    if (rc != 0) return Fail(ZEL_EVENT_WAKE_FAILED, kLabel);
    return 0;
}

long CzelEvent::Reset() {
    if (!VInitialized) return Fail(ZEL_EVENT_NOT_INITIALIZED, "CzelEvent::Reset()");
    Guard guard(VMutex);
    if (!guard.Locked()) return Fail(ZEL_EVENT_WAIT_FAILED, "CzelEvent::Reset()");
    VSignalled = false;
    return 0;
}
