/*
 * Wraps pthread keys and thread names in calls that start the library on first use. A single
 * call_once runs DoInitialize, which makes the name key, names the calling thread and starts
 * CzelErrorManager, which calls back here for a key of its own. SetKeyValue and GetKeyValue accept
 * only keys marked in gKeyCreated. Names are stored as bare pointers, so their characters must
 * outlive the time they are set.
 */
#include "util/classlib/zelThreads/CzelThreadLibrary.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "util/debug/CzelErrorManager.h"
#include "util/classlib/zelThreads/CzelThread.h"

std::atomic<bool> CzelThreadLibrary::VInitialized{false};
unsigned CzelThreadLibrary::VTNameKey = 0;

namespace {

static_assert(sizeof(pthread_key_t) <= sizeof(unsigned), "keys travel as unsigned");

std::once_flag gOnce;
long gInitResult = 0;
// Lets the initialising thread pass EnsureInitialized while it is still inside call_once; without
// it the callback from CzelErrorManager would enter call_once again and deadlock. Being
// thread_local, it does not let other threads through early.
thread_local bool tInitializing = false;

// Keys made by CreateNewKey: the system cannot tell a stale key from a live one.
std::atomic<bool> gKeyCreated[PTHREAD_KEYS_MAX];

char gMainThreadName[CzelThreadLibrary::kNameSize] = "Main Thread";

bool KeyValid(unsigned key) {
    // The range test comes first because it guards the array index.
    return key < PTHREAD_KEYS_MAX && gKeyCreated[key].load(std::memory_order_acquire);
}

}  // namespace

namespace {
// The key and the flag come in as pointers because they are private statics of the class, out of
// reach for a free function.
long DoInitialize(unsigned* nameKey, std::atomic<bool>* ready) {
    tInitializing = true;
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0 || key >= PTHREAD_KEYS_MAX) {
        tInitializing = false;
        return ZEL_THREAD_KEY_CREATE_FAILED;
    }
    gKeyCreated[key].store(true, std::memory_order_release);
    *nameKey = key;
    pthread_setspecific(key, gMainThreadName);
    const long rc = CzelErrorManager::Initialize();
    // Set once the name key exists and the error manager has been tried, even if that failed:
    // Initialize then reports the failure, while EnsureInitialized returns 0.
    ready->store(true, std::memory_order_release);
    tInitializing = false;
    return rc;
}
}  // namespace

long CzelThreadLibrary::Initialize() {
    bool ran = false;
    std::call_once(gOnce, [&] {
        ran = true;
        gInitResult = DoInitialize(&VTNameKey, &VInitialized);
    });
    // Only the call whose lambda ran gets the real result. Later ones get
    // ZEL_THREAD_ALREADY_INITIALIZED even if that run failed, since call_once does not repeat it.
    return ran ? gInitResult : ZEL_THREAD_ALREADY_INITIALIZED;
}

long CzelThreadLibrary::EnsureInitialized() {
    if (VInitialized.load(std::memory_order_acquire) || tInitializing) return 0;
    Initialize();
    // The flag decides, not Initialize's code, because another thread may have done the work.
    // After a failed key creation there is no retry, and later calls keep returning
    // ZEL_THREAD_LIB_INIT_FAILED.
    return VInitialized.load(std::memory_order_acquire) ? 0 : ZEL_THREAD_LIB_INIT_FAILED;
}

bool CzelThreadLibrary::IsInitialized() { return VInitialized.load(std::memory_order_acquire); }

long CzelThreadLibrary::CreateNewKey(unsigned* key, void (*destructor)(void*)) {
    if (EnsureInitialized() != 0) return ZEL_THREAD_LIB_INIT_FAILED;
    pthread_key_t k;
    // Failures here are returned without SetError, as the error manager calls this function during
    // its own start-up, before it can record anything.
    if (key == nullptr || pthread_key_create(&k, destructor) != 0) return ZEL_THREAD_KEY_CREATE_FAILED;
    if (k >= PTHREAD_KEYS_MAX) {
        // A key beyond the table could not be marked as valid, so it is given back to the system.
        pthread_key_delete(k);
        return ZEL_THREAD_KEY_CREATE_FAILED;
    }
    gKeyCreated[k].store(true, std::memory_order_release);
    *key = k;
    return 0;
}

long CzelThreadLibrary::SetKeyValue(unsigned key, void* value) {
    if (EnsureInitialized() != 0) return ZEL_THREAD_LIB_INIT_FAILED;
    static const char kLabel[] = "CzelThreadLibrary::SetKeyValue()";
    if (!KeyValid(key)) {
        CzelErrorManager::SetError(ZEL_THREAD_KEY_INVALID, kLabel);
        return ZEL_THREAD_KEY_INVALID;
    }
    if (pthread_setspecific(key, value) != 0) {
        CzelErrorManager::SetError(ZEL_THREAD_KEY_SET_FAILED, kLabel);
        return ZEL_THREAD_KEY_SET_FAILED;
    }
    return 0;
}

// A thread that has stored nothing under a valid key gets null and a return of 0, so callers must
// test the value as well as the code.
long CzelThreadLibrary::GetKeyValue(unsigned key, void** value) {
    if (EnsureInitialized() != 0) return ZEL_THREAD_LIB_INIT_FAILED;
    static const char kLabel[] = "CzelThreadLibrary::GetKeyValue()";
    if (!KeyValid(key)) {
        CzelErrorManager::SetError(ZEL_THREAD_KEY_INVALID, kLabel);
        return ZEL_THREAD_KEY_INVALID;
    }
    if (value == nullptr) {
        CzelErrorManager::SetError(ZEL_THREAD_KEY_GET_FAILED, kLabel);
        return ZEL_THREAD_KEY_GET_FAILED;
    }
    *value = pthread_getspecific(key);
    return 0;
}

long CzelThreadLibrary::JoinAll(CzelThread** threads, int count) {
    if (EnsureInitialized() != 0) return ZEL_THREAD_LIB_INIT_FAILED;
    if (threads == nullptr) return 0;
    for (int i = 0; i < count; ++i) {
        if (threads[i] == nullptr) continue;
        // Threads are joined in array order, and the first failure ends the loop with the later
        // ones not joined.
        const long rc = threads[i]->Join();
        if (rc != 0) {
            CzelErrorManager::AddFunction("CzelThreadLibrary::JoinAll()");
            return rc;
        }
    }
    return 0;
}

long CzelThreadLibrary::GetCurrentThreadName(char* buffer) {
    if (EnsureInitialized() != 0) return ZEL_THREAD_LIB_INIT_FAILED;
    const char* name = GetThreadName();
    if (name == nullptr) {
        CzelErrorManager::SetError(ZEL_THREAD_NO_NAME, "CzelThreadLibrary::GetCurrentThreadName()");
        return ZEL_THREAD_NO_NAME;
    }
    // A null buffer is allowed and merely asks whether the thread has a name.
    if (buffer != nullptr) {
        const size_t n = strnlen(name, kNameSize - 1);
        std::memcpy(buffer, name, n);
        buffer[n] = '\0';
    }
    return 0;
}

long CzelThreadLibrary::GetCurrentThreadID(unsigned* id) {
    if (EnsureInitialized() != 0) return ZEL_THREAD_LIB_INIT_FAILED;
    if (id != nullptr) *id = static_cast<unsigned>(gettid());
    return 0;
}

bool CzelThreadLibrary::SameThreadIDs(unsigned a, unsigned b) { return a == b; }

long CzelThreadLibrary::GiveWay() {
    if (EnsureInitialized() != 0) return ZEL_THREAD_LIB_INIT_FAILED;
    sched_yield();
    return 0;
}

char* CzelThreadLibrary::GetThreadName() {
    // The name key exists only once the library is up: start it before
    // reading the key, or the first call in a process reads a stale key.
    if (EnsureInitialized() != 0) return nullptr;
    void* value = nullptr;
    if (GetKeyValue(VTNameKey, &value) != 0) return nullptr;
    return static_cast<char*>(value);
}

void CzelThreadLibrary::SetThreadName(const char* name) {
    if (EnsureInitialized() != 0) return;
    // The cast is needed only because keys carry void*. Passing null leaves the thread without a
    // name, and GetCurrentThreadName then returns ZEL_THREAD_NO_NAME.
    SetKeyValue(VTNameKey, const_cast<char*>(name));
}
