// Records IPC failures on the calling thread's error stack.
#ifndef IPC_ERROR_RECORD_H
#define IPC_ERROR_RECORD_H

#if __has_include("CzelErrorManager.h")
#include "CzelErrorManager.h"
inline long ipcSetError(long code, const char* label)
{
    CzelErrorManager::SetError(code, label);
    return code;
}
inline void ipcAddFunction(const char* label)
{
    CzelErrorManager::AddFunction(label);
}
#else
inline long ipcSetError(long code, const char*)
{
    return code;
}
inline void ipcAddFunction(const char*) {}
#endif

#endif
