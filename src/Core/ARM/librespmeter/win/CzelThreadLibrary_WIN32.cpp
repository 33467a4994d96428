/*
 * Hands out thread-local storage slots and reads and writes them, setting itself up on first use.
 * Initialize does its work once under InitMutex, sets gInitialized when it has a slot, and then
 * starts the error manager. The key functions call EnsureInitialized first, so their callers need
 * no explicit start.
 */
#include "librespmeter/win/CzelThreadLibrary_WIN32.h"

#include <atomic>

#include "librespmeter/win/CzelErrorManager_WIN32.h"
#include "util/debug/VaktErrors.h"
#include "Windows/win32/Win32Api.h"

namespace {

std::mutex& InitMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::atomic<bool> gInitialized{false};
bool gTried = false;  // under InitMutex
DWORD gNameSlot = TLS_OUT_OF_INDEXES;
// The thread that runs Initialize may use the library from inside it.
thread_local bool tInitializing = false;

char gMainThreadName[] = "Main Thread";

}  // namespace

long CzelThreadLibrary_WIN32::Initialize()
{
    std::lock_guard<std::mutex> lock(InitMutex());
    if (gTried) {
        return ZEL_THREAD_ALREADY_INITIALIZED;
    }
    // Set before the slot is asked for, so a failed attempt is final: EnsureInitialized then keeps
    // returning ZEL_THREAD_LIB_INIT_FAILED until ResetForTest.
    gTried = true;
    const DWORD slot = ::TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) {
        return ZEL_THREAD_KEY_CREATE_FAILED;
    }
    gNameSlot = slot;
    ::TlsSetValue(slot, gMainThreadName);
    tInitializing = true;
    // Must come before the error manager starts: a call back into the library from there then
    // passes EnsureInitialized instead of locking InitMutex a second time on the thread that holds
    // it.
    gInitialized.store(true);
    const long rc = CzelErrorManager_WIN32::Initialize();
    tInitializing = false;
    return rc;
}

bool CzelThreadLibrary_WIN32::IsInitialized()
{
    return gInitialized.load();
}

long CzelThreadLibrary_WIN32::EnsureInitialized()
{
    if (gInitialized.load() || tInitializing) {
        return 0;
    }
    Initialize();
    return gInitialized.load() ? 0 : ZEL_THREAD_LIB_INIT_FAILED;
}

long CzelThreadLibrary_WIN32::CreateNewKey(unsigned* key)
{
    if (EnsureInitialized() != 0) {
        return ZEL_THREAD_LIB_INIT_FAILED;
    }
    const DWORD slot = ::TlsAlloc();
    if (key == nullptr || slot == TLS_OUT_OF_INDEXES) {
        return ZEL_THREAD_KEY_CREATE_FAILED;
    }
    *key = slot;
    return 0;
}

long CzelThreadLibrary_WIN32::SetKeyValue(unsigned key, void* value)
{
    if (EnsureInitialized() != 0) {
        return ZEL_THREAD_LIB_INIT_FAILED;
    }
    return ::TlsSetValue(key, value) ? 0 : ZEL_THREAD_KEY_SET_FAILED;
}

long CzelThreadLibrary_WIN32::GetKeyValue(unsigned key, void** value)
{
    if (EnsureInitialized() != 0) {
        return ZEL_THREAD_LIB_INIT_FAILED;
    }
    if (value == nullptr) {
        return ZEL_THREAD_KEY_GET_FAILED;
    }
    *value = ::TlsGetValue(key);
    // Null can be a stored value or a failure. TlsGetValue sets the last error to ERROR_SUCCESS
    // when it succeeds, which tells the two apart.
    if (*value == nullptr && ::GetLastError() != ERROR_SUCCESS) {
        return ZEL_THREAD_KEY_GET_FAILED;
    }
    return 0;
}

const char* CzelThreadLibrary_WIN32::GetThreadName()
{
    void* name = nullptr;
    return GetKeyValue(gNameSlot, &name) == 0 ? static_cast<const char*>(name) : nullptr;
}

void CzelThreadLibrary_WIN32::ResetForTest()
{
    std::lock_guard<std::mutex> lock(InitMutex());
    CzelErrorManager_WIN32::ResetForTest();
    if (gNameSlot != TLS_OUT_OF_INDEXES) {
        ::TlsFree(gNameSlot);
    }
    gNameSlot = TLS_OUT_OF_INDEXES;
    gTried = false;
    gInitialized.store(false);
}
