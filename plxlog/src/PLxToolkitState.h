// State shared by the frame modules of the toolkit (not for applications).
#ifndef PLXTOOLKITSTATE_H
#define PLXTOOLKITSTATE_H

#include "plxlog/src/PLxToolkit.h"
#include "plxlog/src/PLxTypes.h"

// True while PLxCloseToolkit tears the objects down: releases then only
// count down and the close frees every record itself.
bool plxToolkitIsClosing(void);

// Marks a call that reads objects without the API mutex. PLxCloseToolkit
// waits for every call in flight before it frees the objects; a call that
// starts once the close has begun sees the toolkit closed and does nothing.
class PLxCallGuard {
public:
    PLxCallGuard();
    ~PLxCallGuard();
    PLxCallGuard(const PLxCallGuard&) = delete;
    PLxCallGuard& operator=(const PLxCallGuard&) = delete;
    bool Open() const { return VOpen; }

private:
    bool VOpen;
};

// Per-thread guard against unbounded re-entry (listener cycles, an error
// logger reporting its own handler's failure).
class PLxDepthGuard {
public:
    explicit PLxDepthGuard(int& depth) : VDepth(depth) { ++VDepth; }
    ~PLxDepthGuard() { --VDepth; }
    PLxDepthGuard(const PLxDepthGuard&) = delete;
    PLxDepthGuard& operator=(const PLxDepthGuard&) = delete;
    int Depth() const { return VDepth; }

private:
    int& VDepth;
};

// Runs fn under the API mutex; the fallback when it cannot be taken.
template <typename T, typename Fn>
T plxLocked(T fallback, Fn fn) {
    if (!plxAPIMutexLock()) return fallback;
    T result = fn();
    plxAPIMutexUnlock();
    return result;
}

template <typename Fn>
void plxLockedVoid(Fn fn) {
    if (!plxAPIMutexLock()) return;
    fn();
    plxAPIMutexUnlock();
}

// Deepest chain of forwarded events through listeners.
enum { PLX_MAX_FORWARD_DEPTH = 16 };

#endif
