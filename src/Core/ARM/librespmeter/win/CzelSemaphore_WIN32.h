// A named semaphore that the engine made, opened for wait and signal.
#ifndef CZEL_SEMAPHORE_WIN32_H
#define CZEL_SEMAPHORE_WIN32_H

#include "Windows/win32/Win32Api.h"

class CzelSemaphore_WIN32 {
public:
    // Opens the semaphore of the base name (built with length 128).
    explicit CzelSemaphore_WIN32(const char* name);
    ~CzelSemaphore_WIN32();

    CzelSemaphore_WIN32(const CzelSemaphore_WIN32&) = delete;
    CzelSemaphore_WIN32& operator=(const CzelSemaphore_WIN32&) = delete;

    bool IsInitialized() const { return VSemaphore != nullptr; }
    // timeout in milliseconds, 0 without limit; -145 when it ran out.
    long Wait(long timeout);
    // -142 when no count is there.
    long TryWait();
    // -144 beyond the maximum.
    long Post(long count);
    HANDLE Handle() const { return VSemaphore; }

private:
    bool implOpen(const char* name);
    void implDestroy();

    HANDLE VSemaphore = nullptr;
};

#endif
