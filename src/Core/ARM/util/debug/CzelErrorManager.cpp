/*
 * Keeps one CzelErrorStack per thread under a thread-local key, so threads record errors without a
 * lock between them. Calls that record or read go through ReadyStack, which starts the thread
 * library if needed and fetches the caller's record; that start-up calls back into Initialize.
 * Each CzelThread registers its record before Run and unregisters it afterwards. A thread with no
 * record gets ZEL_ERR_NO_STACK.
 */
#include "util/debug/CzelErrorManager.h"

#include <new>

#include "util/classlib/zelThreads/CzelThreadLibrary.h"

std::atomic<bool> CzelErrorManager::VInitialized{false};
unsigned CzelErrorManager::VKey = 0;

namespace {
// A thread that got a record without being a CzelThread (the first user of
// the library, a std::thread) never unregisters: free its record at exit.
void FreeStack(void* value) { delete static_cast<CzelErrorStack*>(value); }
}  // namespace

long CzelErrorManager::EnsureReady() {
    if (VInitialized.load(std::memory_order_acquire)) return 0;
    if (CzelThreadLibrary::EnsureInitialized() != 0) return ZEL_ERR_NOT_READY;
    // EnsureInitialized also returns 0 to the thread still inside start-up, when VKey may not be
    // set yet. Testing the flag again turns an error raised there into ZEL_ERR_NOT_READY.
    return VInitialized.load(std::memory_order_acquire) ? 0 : ZEL_ERR_NOT_READY;
}

long CzelErrorManager::ReadyStack(CzelErrorStack** stack) {
    const long rc = EnsureReady();
    return rc != 0 ? rc : GetStack(stack);
}

long CzelErrorManager::Initialize() {
    if (VInitialized.load(std::memory_order_acquire)) return 0;
    // Outside the thread library's own start-up this readies the library,
    // which calls back in here once.
    if (!CzelThreadLibrary::IsInitialized()) {
        const long rc = CzelThreadLibrary::EnsureInitialized();
        // If the callback has already done the work, going on would create a second key. With rc 0
        // and the flag still false, this is the start-up thread itself, which goes on to make the
        // key.
        if (rc != 0 || VInitialized.load(std::memory_order_acquire)) return rc;
    }
    unsigned key = 0;
    long rc = CzelThreadLibrary::CreateNewKey(&key, FreeStack);
    if (rc != 0) return rc;
    // Stored before NewThread, which reads it, and before the release store below, so a thread
    // that sees the flag also sees the key.
    VKey = key;
    rc = NewThread();
    // Set even when NewThread failed: the key exists, so other threads can still register, and rc
    // reports the failure.
    VInitialized.store(true, std::memory_order_release);
    return rc;
}

long CzelErrorManager::NewThread() {
    void* value = nullptr;
    long rc = CzelThreadLibrary::GetKeyValue(VKey, &value);
    if (rc != 0) return rc;
    // An existing record is kept, because storing a new one over it would leak the old.
    if (value != nullptr) return ZEL_ERR_THREAD_HAS_STACK;
    CzelErrorStack* stack = new (std::nothrow) CzelErrorStack();
    if (stack == nullptr) return VAKT_NO_MEMORY;
    // The key takes ownership only when the store succeeds; until then the record has to be
    // deleted here.
    if (CzelThreadLibrary::SetKeyValue(VKey, stack) != 0) {
        delete stack;
        return ZEL_ERR_KEY_STORE_FAILED;
    }
    return 0;
}

long CzelErrorManager::GetStack(CzelErrorStack** stack) {
    // Before Initialize VKey names no key of ours.
    if (!VInitialized.load(std::memory_order_acquire)) return ZEL_ERR_NO_STACK;
    void* value = nullptr;
    const long rc = CzelThreadLibrary::GetKeyValue(VKey, &value);
    if (rc != 0) return rc;
    if (value == nullptr) return ZEL_ERR_NO_STACK;
    *stack = static_cast<CzelErrorStack*>(value);
    return 0;
}

long CzelErrorManager::GetStack(CzelErrorStack& copy) {
    CzelErrorStack* stack = nullptr;
    const long rc = ReadyStack(&stack);
    if (rc != 0) return rc;
    copy = *stack;
    return 0;
}

long CzelErrorManager::SetError(long code, const char* label) {
    CzelErrorStack* stack = nullptr;
    const long rc = ReadyStack(&stack);
    if (rc != 0) return rc;
    stack->SetErrorCode(code, label);
    return 0;
}

long CzelErrorManager::AddFunction(const char* label) {
    CzelErrorStack* stack = nullptr;
    const long rc = ReadyStack(&stack);
    if (rc != 0) return rc;
    return stack->AddFunction(label);
}

long CzelErrorManager::GetError(long* code) {
    CzelErrorStack* stack = nullptr;
    const long rc = ReadyStack(&stack);
    if (rc != 0) return rc;
    if (code != nullptr) *code = stack->GetErrorCode();
    return 0;
}

long CzelErrorManager::GetStackDump(char* buffer, int size) {
    CzelErrorStack* stack = nullptr;
    const long rc = ReadyStack(&stack);
    if (rc != 0) return rc;
    stack->GetStackDump(buffer, size);
    return 0;
}

long CzelErrorManager::RegisterThread() {
    const long rc = EnsureReady();
    if (rc != 0) return rc;
    return NewThread();
}

long CzelErrorManager::UnregisterThread() {
    CzelErrorStack* stack = nullptr;
    // Uses GetStack rather than ReadyStack, so unregistering does not start the library.
    const long rc = GetStack(&stack);
    if (rc != 0) return rc;
    // Clear the key first: a failure is recorded on this very stack.
    if (CzelThreadLibrary::SetKeyValue(VKey, nullptr) != 0) return ZEL_ERR_KEY_CLEAR_FAILED;
    // With the key already null, FreeStack does not run for this record at thread exit; were it
    // still stored, it would be freed twice.
    delete stack;
    return 0;
}
