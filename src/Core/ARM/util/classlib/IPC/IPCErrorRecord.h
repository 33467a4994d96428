// Records IPC failures on the calling thread's error stack.
#ifndef IPC_ERROR_RECORD_H
#define IPC_ERROR_RECORD_H

#include "util/debug/CzelErrorManager.h"

inline long ipcSetError(long code, const char* label)
{
    CzelErrorManager::SetError(code, label);
    return code;
}

inline void ipcAddFunction(const char* label)
{
    CzelErrorManager::AddFunction(label);
}

#endif
