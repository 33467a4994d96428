// The thread library on thread-local storage slots: thread names and the
// keys the error manager and others keep per-thread values under.
#ifndef CZEL_THREAD_LIBRARY_WIN32_H
#define CZEL_THREAD_LIBRARY_WIN32_H

#include <mutex>

class CzelThreadLibrary_WIN32 {
public:
    CzelThreadLibrary_WIN32() = delete;

    // Once: -101 when already done, -103 when no slot is left; names the
    // calling thread "Main Thread" and readies the error manager.
    static long Initialize();
    static bool IsInitialized();
    // Initialize when it has not run; 0, or -102 when it failed.
    static long EnsureInitialized();
    // -103 when no slot is left.
    static long CreateNewKey(unsigned* key);
    // -105 when the value cannot be stored.
    static long SetKeyValue(unsigned key, void* value);
    // -116 when the read fails with a system error; an empty slot reads null.
    static long GetKeyValue(unsigned key, void** value);
    // The calling thread's name, or null.
    static const char* GetThreadName();

    // Tests: start over as in a new process (slots are freed).
    static void ResetForTest();
};

#endif
