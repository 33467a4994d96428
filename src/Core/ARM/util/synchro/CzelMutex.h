// Process-private, non-recursive lock.
#ifndef CZEL_MUTEX_H
#define CZEL_MUTEX_H

#include <pthread.h>

#include "util/debug/VaktErrors.h"

class CzelMutex {
public:
    CzelMutex();
    ~CzelMutex();

    CzelMutex(const CzelMutex&) = delete;
    CzelMutex& operator=(const CzelMutex&) = delete;

    bool IsInitialized() const;
    long Lock();
    long Unlock();
    // -124 when another holder has it.
    long TryLock();

private:
    friend class CzelEvent;  // waits on VMutex with its condition variable

    bool VInitialized = false;
    pthread_mutex_t VMutex;
};

#endif
