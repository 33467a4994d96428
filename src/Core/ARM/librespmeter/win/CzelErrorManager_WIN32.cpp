/*
 * Keeps one error stack per thread, found through a thread-local slot that Initialize creates once
 * for the process. SetError and AddFunction fetch the calling thread's stack and make it on first
 * use, so threads need not call NewThread themselves. The slot only borrows the address, while
 * tOwned owns the object.
 */
#include "librespmeter/win/CzelErrorManager_WIN32.h"

#include <atomic>
#include <memory>
#include <new>

#include "librespmeter/win/CzelThreadLibrary_WIN32.h"
#include "util/debug/VaktErrors.h"
#include "Windows/win32/Win32Api.h"

namespace {

// True only while gSlot holds a created key; gSlot must not be used before this is set.
std::atomic<bool> gReady{false};
unsigned gSlot = 0;
// Frees the thread's stack when the thread ends; the slot holds its address.
thread_local std::unique_ptr<CzelErrorStack> tOwned;

// The calling thread's stack, made on first use.
long OwnStack(CzelErrorStack** stack)
{
    if (CzelThreadLibrary_WIN32::EnsureInitialized() != 0 || !gReady.load()) {
        return ZEL_ERR_NOT_READY;
    }
    if (CzelErrorManager_WIN32::GetStack(stack) == 0) {
        return 0;
    }
    const long rc = CzelErrorManager_WIN32::NewThread();
    if (rc != 0) {
        return rc;
    }
    return CzelErrorManager_WIN32::GetStack(stack);
}

}  // namespace

long CzelErrorManager_WIN32::Initialize()
{
    if (gReady.load()) {
        return 0;
    }
    unsigned slot = 0;
    const long rc = CzelThreadLibrary_WIN32::CreateNewKey(&slot);
    if (rc != 0) {
        return rc;
    }
    // The slot is stored before the flag, so a thread that sees gReady true also sees the valid
    // slot.
    gSlot = slot;
    gReady.store(true);
    // The initialising thread gets its stack here; a later NewThread call from it returns
    // ZEL_ERR_THREAD_HAS_STACK.
    return NewThread();
}

long CzelErrorManager_WIN32::NewThread()
{
    void* value = nullptr;
    const long rc = CzelThreadLibrary_WIN32::GetKeyValue(gSlot, &value);
    if (rc != 0) {
        return rc;
    }
    if (value != nullptr) {
        return ZEL_ERR_THREAD_HAS_STACK;
    }
    tOwned.reset(new (std::nothrow) CzelErrorStack());
    // If the slot cannot take the address, the new stack is freed again, so tOwned and the slot
    // agree.
    if (!tOwned || CzelThreadLibrary_WIN32::SetKeyValue(gSlot, tOwned.get()) != 0) {
        tOwned.reset();
        return ZEL_ERR_KEY_STORE_FAILED;
    }
    return 0;
}

long CzelErrorManager_WIN32::GetStack(CzelErrorStack** stack)
{
    if (!gReady.load()) {
        return ZEL_ERR_NO_STACK;
    }
    void* value = nullptr;
    const long rc = CzelThreadLibrary_WIN32::GetKeyValue(gSlot, &value);
    if (rc != 0) {
        return rc;
    }
    // An empty slot means this thread has no stack yet; nothing is created here, that is left to
    // OwnStack.
    if (value == nullptr) {
        return ZEL_ERR_NO_STACK;
    }
    *stack = static_cast<CzelErrorStack*>(value);
    return 0;
}

long CzelErrorManager_WIN32::SetError(long code, const char* label)
{
    CzelErrorStack* stack = nullptr;
    const long rc = OwnStack(&stack);
    if (rc != 0) {
        return rc;
    }
    stack->SetErrorCode(code, label);
    // Returns 0 once the code is recorded, not the code itself.
    return 0;
}

long CzelErrorManager_WIN32::AddFunction(const char* label)
{
    CzelErrorStack* stack = nullptr;
    const long rc = OwnStack(&stack);
    if (rc != 0) {
        return rc;
    }
    return stack->AddFunction(label);
}

void CzelErrorManager_WIN32::ResetForTest()
{
    // Only the calling thread's stack is freed; tests reset from one thread.
    if (gReady.load()) {
        // The slot is cleared before tOwned frees the stack, so it never holds a dangling address.
        CzelThreadLibrary_WIN32::SetKeyValue(gSlot, nullptr);
        ::TlsFree(gSlot);
    }
    tOwned.reset();
    gReady.store(false);
}
