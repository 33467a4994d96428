/*
 * Wraps an unnamed Windows mutex whose handle, VMutex, is made in the constructor, tested by Lock
 * and Unlock, and closed in the destructor.
 */
#include "librespmeter/win/CzelMutex_WIN32.h"

#include "librespmeter/win/CzelThreadLibrary_WIN32.h"
#include "librespmeter/win/WinErrors_WIN32.h"

CzelMutex_WIN32::CzelMutex_WIN32()
{
    if (CzelThreadLibrary_WIN32::EnsureInitialized() != 0) {
        return;
    }
    VMutex = ::CreateMutexA(nullptr, FALSE, nullptr);
}

CzelMutex_WIN32::~CzelMutex_WIN32()
{
    if (VMutex != nullptr) {
        ::CloseHandle(VMutex);
    }
}

long CzelMutex_WIN32::Lock()
{
    if (VMutex == nullptr) {
        return winSetError(ZEL_MUTEX_NOT_INITIALIZED, "CzelMutex::Lock()");
    }
    const DWORD rc = ::WaitForSingleObject(VMutex, INFINITE);
    // An abandoned mutex now belongs to this thread, so it must be reported as locked for the
    // caller to release it.
    if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) {
        return winSetError(ZEL_MUTEX_LOCK_FAILED, "CzelMutex::Lock()");
    }
    return 0;
}

long CzelMutex_WIN32::Unlock()
{
    if (VMutex == nullptr) {
        return winSetError(ZEL_MUTEX_NOT_INITIALIZED, "CzelMutex::Unlock()");
    }
    // Fails when the calling thread is not the owner.
    if (!::ReleaseMutex(VMutex)) {
        return winSetError(ZEL_MUTEX_UNLOCK_FAILED, "CzelMutex::Unlock()");
    }
    return 0;
}
