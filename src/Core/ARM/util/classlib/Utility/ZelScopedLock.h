// Holds a CzelMutex for a scope, so every path out of a container
// operation releases what it took.
#ifndef ZEL_SCOPED_LOCK_H
#define ZEL_SCOPED_LOCK_H

#include "util/synchro/CzelMutex.h"

class ZelScopedLock {
public:
    explicit ZelScopedLock(CzelMutex& mutex) : VMutex(mutex), VCode(mutex.Lock()) {}
    ~ZelScopedLock()
    {
        if (VCode == 0) {
            VMutex.Unlock();
        }
    }

    ZelScopedLock(const ZelScopedLock&) = delete;
    ZelScopedLock& operator=(const ZelScopedLock&) = delete;

    // 0 when the mutex is held, else the lock's code.
    long Code() const { return VCode; }

private:
    CzelMutex& VMutex;
    long VCode;
};

#endif
