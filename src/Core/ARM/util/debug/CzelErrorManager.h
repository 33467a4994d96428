// Per-thread error records, reached through a thread-local key of the
// thread library, so recording a failure never takes a lock.
#ifndef CZEL_ERROR_MANAGER_H
#define CZEL_ERROR_MANAGER_H

#include <atomic>

#include "util/debug/CzelErrorStack.h"
#include "util/debug/VaktErrors.h"

class CzelErrorManager {
public:
    CzelErrorManager() = delete;

    // Once per process (done by CzelThreadLibrary::Initialize); later calls return 0.
    static long Initialize();
    static long SetError(long code, const char* label);
    static long AddFunction(const char* label);
    static long GetError(long* code);
    static long GetStackDump(char* buffer, int size);
    static long RegisterThread();
    static long UnregisterThread();
    static long GetStack(CzelErrorStack& copy);
    static long GetStack(CzelErrorStack** stack);
    static long NewThread();

private:
    static long EnsureReady();
    // EnsureReady, then the calling thread's record.
    static long ReadyStack(CzelErrorStack** stack);

    static std::atomic<bool> VInitialized;
    static unsigned VKey;
};

#endif
