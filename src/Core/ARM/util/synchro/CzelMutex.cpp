/*
 * Wraps a default pthread mutex and turns its results into error codes. The constructor sets
 * VInitialized only if both the thread library and the mutex start, and Lock, Unlock and TryLock
 * refuse to work without it. Their failures are recorded with CzelErrorManager as well as
 * returned.
 */
#include "util/synchro/CzelMutex.h"

#include <cerrno>

#include "util/debug/CzelErrorManager.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"

namespace {
long Fail(long code, const char* label) {
    CzelErrorManager::SetError(code, label);
    return code;
}
}  // namespace

CzelMutex::CzelMutex() {
    if (CzelThreadLibrary::EnsureInitialized() != 0) return;
    VInitialized = pthread_mutex_init(&VMutex, nullptr) == 0;
}

CzelMutex::~CzelMutex() {
    if (VInitialized) pthread_mutex_destroy(&VMutex);
}

bool CzelMutex::IsInitialized() const { return VInitialized; }

long CzelMutex::Lock() {
    if (!VInitialized) return Fail(ZEL_MUTEX_NOT_INITIALIZED, "CzelMutex::Lock()");
    if (pthread_mutex_lock(&VMutex) != 0) return Fail(ZEL_MUTEX_LOCK_FAILED, "CzelMutex::Lock()");
    return 0;
}

long CzelMutex::Unlock() {
    if (!VInitialized) return Fail(ZEL_MUTEX_NOT_INITIALIZED, "CzelMutex::Unlock()");
    if (pthread_mutex_unlock(&VMutex) != 0)
        return Fail(ZEL_MUTEX_UNLOCK_FAILED, "CzelMutex::Unlock()");
    return 0;
}

long CzelMutex::TryLock() {
    if (!VInitialized) return Fail(ZEL_MUTEX_NOT_INITIALIZED, "CzelMutex::TryLock()");
    const int rc = pthread_mutex_trylock(&VMutex);
    if (rc == 0) return 0;
    // A busy mutex is also recorded as an error, but its own code lets callers tell it from a
    // failed lock.
    if (rc == EBUSY) return Fail(ZEL_MUTEX_BUSY, "CzelMutex::TryLock()");
    return Fail(ZEL_MUTEX_LOCK_FAILED, "CzelMutex::TryLock()");
}
