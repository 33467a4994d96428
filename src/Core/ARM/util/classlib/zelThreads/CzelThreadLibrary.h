// Process-wide thread support: thread-local keys, the calling thread's
// name and id, yielding and joining. Initialises itself on first use.
#ifndef CZEL_THREAD_LIBRARY_H
#define CZEL_THREAD_LIBRARY_H

#include <atomic>

#include "util/debug/VaktErrors.h"

class CzelThread;

class CzelThreadLibrary {
public:
    CzelThreadLibrary() = delete;

    // Size of a thread-name buffer: 33 characters and the NUL.
    static constexpr int kNameSize = 34;

    // -101 when already done; otherwise names the calling thread
    // "Main Thread" and readies the error manager.
    static long Initialize();
    static bool IsInitialized();
    // destructor, when given, runs on a thread's non-null value as the thread ends.
    static long CreateNewKey(unsigned* key, void (*destructor)(void*) = nullptr);
    static long SetKeyValue(unsigned key, void* value);
    static long GetKeyValue(unsigned key, void** value);
    static long JoinAll(CzelThread** threads, int count);
    // buffer holds kNameSize characters; -114 when the thread has no name.
    static long GetCurrentThreadName(char* buffer);
    // The kernel thread id (gettid).
    static long GetCurrentThreadID(unsigned* id);
    static bool SameThreadIDs(unsigned a, unsigned b);
    static long GiveWay();
    // The name pointer stored for the calling thread, or null.
    static char* GetThreadName();
    // Stores the pointer itself, not a copy.
    static void SetThreadName(const char* name);

    // Runs Initialize once; 0 when the library is ready (also while the
    // initialising thread is still inside it), else the failure.
    static long EnsureInitialized();

private:
    static std::atomic<bool> VInitialized;
    static unsigned VTNameKey;
};

#endif
