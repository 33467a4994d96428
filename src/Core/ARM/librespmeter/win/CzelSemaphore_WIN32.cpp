/*
 * Opens an existing named system semaphore and waits on it or signals it; it does not create one.
 * The constructor turns the base name into the system name and tries to open it, and a failure is
 * kept as a null VSemaphore, which Wait, TryWait and Post check before use. Their failures go
 * through winSetError, which records the code on the thread's error stack and hands it back.
 */
#include "librespmeter/win/CzelSemaphore_WIN32.h"

#include <cstdint>

#include "librespmeter/win/CIPCUtils_WIN32.h"
#include "librespmeter/core/ClientTrace.h"
#include "librespmeter/win/WinErrors_WIN32.h"

namespace {

constexpr int kNameLength = 128;
constexpr const char kOpenLabel[] = "CzelSemaphore_WIN32::implOpen";
constexpr const char kDestroyLabel[] = "CzelSemaphore_WIN32::implDestroy";

}  // namespace

CzelSemaphore_WIN32::CzelSemaphore_WIN32(const char* name)
{
    implOpen(name);
}

CzelSemaphore_WIN32::~CzelSemaphore_WIN32()
{
    implDestroy();
}

bool CzelSemaphore_WIN32::implOpen(const char* name)
{
    wcDebugf("%s ENTER", kOpenLabel);
    char full[kNameLength];
    CIPCUtils_WIN32::createIPCName(name, nullptr, kNameLength, full);
    wcDebugf("%s Semaphore name [%s]", kOpenLabel, full);
    // SYNCHRONIZE is the right the waits need and SEMAPHORE_MODIFY_STATE the one Post needs.
    VSemaphore = ::OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, full);
    int rc = 0;
    if (VSemaphore == nullptr) {
        rc = static_cast<int>(::GetLastError());
        wcDebugf("implOpen: Failed [%d] on OpenSemaphore", rc);
    }
    wcDebugf("%s EXIT [%d]", kOpenLabel, rc);
    return VSemaphore != nullptr;
}

void CzelSemaphore_WIN32::implDestroy()
{
    if (VSemaphore != nullptr && !::CloseHandle(VSemaphore)) {
        wcDebugf("%s, ERROR, failed[%d] on call to CloseHandle for handle[%ld]", kDestroyLabel,
                 static_cast<int>(::GetLastError()), static_cast<long>(reinterpret_cast<intptr_t>(VSemaphore)));
    }
    VSemaphore = nullptr;
}

long CzelSemaphore_WIN32::Wait(long timeout)
{
    if (VSemaphore == nullptr) {
        return winSetError(ZEL_SEM_NOT_INITIALIZED, "CzelSemaphore::Wait()");
    }
    // Zero means no limit here, so a poll has to go through TryWait. A timeout of 50 waits up to
    // 50 ms; -1 converts to 0xFFFFFFFF, which is INFINITE too.
    const DWORD rc = ::WaitForSingleObject(VSemaphore, timeout == 0 ? INFINITE : static_cast<DWORD>(timeout));
    if (rc == WAIT_OBJECT_0) {
        return 0;
    }
    return winSetError(rc == WAIT_TIMEOUT ? ZEL_SEM_TIMED_OUT : ZEL_SEM_WAIT_FAILED, "CzelSemaphore::Wait()");
}

long CzelSemaphore_WIN32::TryWait()
{
    if (VSemaphore == nullptr) {
        return winSetError(ZEL_SEM_NOT_INITIALIZED, "CzelSemaphore::TryWait()");
    }
    const DWORD rc = ::WaitForSingleObject(VSemaphore, 0);
    if (rc == WAIT_OBJECT_0) {
        return 0;
    }
    return winSetError(rc == WAIT_TIMEOUT ? ZEL_SEM_BUSY : ZEL_SEM_WAIT_FAILED, "CzelSemaphore::TryWait()");
}

long CzelSemaphore_WIN32::Post(long count)
{
    if (VSemaphore == nullptr) {
        return winSetError(ZEL_SEM_NOT_INITIALIZED, "CzelSemaphore::Post()");
    }
    // A post that would pass the maximum adds nothing at all, not even part of count.
    if (::ReleaseSemaphore(VSemaphore, static_cast<LONG>(count), nullptr)) {
        return 0;
    }
    const long code = ::GetLastError() == ERROR_TOO_MANY_POSTS ? ZEL_SEM_MAX_EXCEEDED : ZEL_SEM_POST_FAILED;
    return winSetError(code, "CzelSemaphore::Post()");
}
