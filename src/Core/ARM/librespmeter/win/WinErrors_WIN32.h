// Codes of the Windows layer that the shared headers lack, and how its
// classes record a failure: on the calling thread's error stack, kept in a
// thread-local slot.
#ifndef WIN_ERRORS_WIN32_H
#define WIN_ERRORS_WIN32_H

#include "librespmeter/win/CzelErrorManager_WIN32.h"
#include "util/classlib/IPC/IPCErrors.h"
#include "util/debug/VaktErrors.h"

// A semaphore wait that ran out of time.
constexpr long ZEL_SEM_TIMED_OUT = -145;

inline long winSetError(long code, const char* label)
{
    CzelErrorManager_WIN32::SetError(code, label);
    return code;
}

inline long winAddFunction(long code, const char* label)
{
    CzelErrorManager_WIN32::AddFunction(label);
    return code;
}

#endif
