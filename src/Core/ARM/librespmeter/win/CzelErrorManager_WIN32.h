// Per-thread error stacks kept in a thread-local slot of the thread library.
#ifndef CZEL_ERROR_MANAGER_WIN32_H
#define CZEL_ERROR_MANAGER_WIN32_H

#include "util/debug/CzelErrorStack.h"

class CzelErrorManager_WIN32 {
public:
    CzelErrorManager_WIN32() = delete;

    // Once (the thread library's Initialize runs it): the slot and the
    // calling thread's stack.
    static long Initialize();
    // -200 when the thread has a stack, -201 when it cannot be stored.
    static long NewThread();
    // -203 when the thread has none.
    static long GetStack(CzelErrorStack** stack);
    // Give the calling thread a stack when it has none; -204 when the
    // thread library cannot be initialised.
    static long SetError(long code, const char* label);
    static long AddFunction(const char* label);

    static void ResetForTest();
};

#endif
