// Plain mutex behind a handle word.
#include "plxlog/src/util/CxMutex.h"

#include <pthread.h>

#include <cerrno>
#include <new>

// Holds a pthread mutex on the heap behind a pointer, so that users of the handle need no pthread
// types. CxMutexCreate must come first; a null handle makes the other calls return EINVAL.
struct CxMutexImpl {
    pthread_mutex_t m;
};

extern "C" {

CxStatus CxMutexCreate(CxMutex* handle) {
    if (!handle) return cxStatusPosix(EINVAL);
    CxMutexImpl* impl = new (std::nothrow) CxMutexImpl;
    if (!impl) return cxStatusPosix(ENOMEM);
    // The pthread calls return their error number instead of setting errno, so rc goes straight
    // into the status.
    int rc = pthread_mutex_init(&impl->m, nullptr);
    if (rc != 0) {
        delete impl;
        *handle = nullptr;
        return cxStatusPosix(rc);
    }
    *handle = impl;
    return cxStatusOk();
}

CxStatus CxMutexLock(CxMutex* handle) {
    if (!handle || !*handle) return cxStatusPosix(EINVAL);
    int rc = pthread_mutex_lock(&(*handle)->m);
    return rc ? cxStatusPosix(rc) : cxStatusOk();
}

CxStatus CxMutexUnlock(CxMutex* handle) {
    if (!handle || !*handle) return cxStatusPosix(EINVAL);
    int rc = pthread_mutex_unlock(&(*handle)->m);
    return rc ? cxStatusPosix(rc) : cxStatusOk();
}

CxStatus CxMutexDestroy(CxMutex* handle) {
    if (!handle || !*handle) return cxStatusPosix(EINVAL);
    int rc = pthread_mutex_destroy(&(*handle)->m);
    // The memory goes and the handle becomes null even if the destroy call fails, so no thread may
    // still hold or await the mutex.
    delete *handle;
    *handle = nullptr;
    return rc ? cxStatusPosix(rc) : cxStatusOk();
}

}  // extern "C"
