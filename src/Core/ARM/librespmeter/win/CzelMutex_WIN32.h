// Process-private lock on an unnamed system mutex.
#ifndef CZEL_MUTEX_WIN32_H
#define CZEL_MUTEX_WIN32_H

#include "Windows/win32/Win32Api.h"

class CzelMutex_WIN32 {
public:
    // Readies the thread library first; without it, or without the system
    // mutex, the object stays uninitialised.
    CzelMutex_WIN32();
    ~CzelMutex_WIN32();

    CzelMutex_WIN32(const CzelMutex_WIN32&) = delete;
    CzelMutex_WIN32& operator=(const CzelMutex_WIN32&) = delete;

    bool IsInitialized() const { return VMutex != nullptr; }
    // Waits without limit; a mutex abandoned by a dead thread counts as taken.
    long Lock();
    long Unlock();

private:
    HANDLE VMutex = nullptr;
};

#endif
