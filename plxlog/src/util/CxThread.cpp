// Threads.
#include "plxlog/src/util/CxThread.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

extern "C" {

// Wraps POSIX threads behind numeric ids and turns pthread error codes into CxStatus values.
// Creating and joining use the pthread handle as the id.
PLxBool CxHasThreadSupport(void) { return 1; }

// The kernel thread id: unlike the pthread handle it is a real, printable id.
CxThreadID CxThreadGetCurrentID(void) { return static_cast<CxThreadID>(gettid()); }

CxStatus CxThreadCreate(CxThreadID* id, size_t stackSize, CxThreadFn fn, void* arg) {
    if (!id || !fn) return cxStatusPosix(EINVAL);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return cxStatusPosix(rc);
    // A size of 0 keeps the platform's default; a size the system refuses skips the creation and
    // is reported below.
    if (stackSize > 0) rc = pthread_attr_setstacksize(&attr, stackSize);
    pthread_t t;
    if (rc == 0) rc = pthread_create(&t, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) return cxStatusPosix(rc);
    *id = static_cast<CxThreadID>(t);
    return cxStatusOk();
}

// Takes an id stored by CxThreadCreate; the kernel id from CxThreadGetCurrentID is not a pthread
// handle.
CxStatus CxThreadJoin(CxThreadID id) {
    int rc = pthread_join(static_cast<pthread_t>(id), nullptr);
    return rc ? cxStatusPosix(rc) : cxStatusOk();
}

void CxThreadYield(void) {}

void CxThreadSleep(int32_t milliseconds) {
    if (milliseconds < 500) return;
    // 1499 gives 1 and 1500 gives 2. A signal can end sleep early, so the loop continues with the
    // seconds it returns.
    unsigned int seconds = static_cast<unsigned int>((static_cast<int64_t>(milliseconds) + 500) / 1000);
    while (seconds > 0) seconds = sleep(seconds);
}

}  // extern "C"
