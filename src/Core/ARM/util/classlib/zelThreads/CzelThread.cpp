/*
 * Runs a subclass's Run on a pthread that is created during construction but held at VStartEvent
 * until Start. The new thread publishes its id, registers an error record and its name, and then
 * waits; Start moves VState from THREAD_CREATED to THREAD_STARTED and signals the event. Join and
 * the destructor share VJoinLock and VJoined, so the system thread is joined only once.
 */
#include "util/classlib/zelThreads/CzelThread.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#ifdef _WIN32
#include "util/posix_win32/Posix_WIN32.h"
#endif

#include "util/debug/CzelErrorManager.h"

namespace {
// Records the code for the calling thread and hands it back, so a method can refuse in a single
// return statement.
long Fail(long code, const char* label) {
    CzelErrorManager::SetError(code, label);
    return code;
}
}  // namespace

CzelThread::CzelThread() : CzelThread("Unnamed") {}

CzelThread::CzelThread(const char* name) : VStartEvent(EVENT_MANUAL, false) {
    const char* given = name != nullptr ? name : "Unnamed";
    // At most kNameSize - 1 characters are kept, leaving room for the NUL: a name of 40 characters
    // is cut to its first 33.
    const size_t n = strnlen(given, sizeof(VName) - 1);
    std::memcpy(VName, given, n);
    VName[n] = '\0';
    Create();
}

void CzelThread::Create() {
    // The early returns leave VState at its initial THREAD_FAILED and VCreated false, which is how
    // later calls learn that there is no thread.
    if (CzelThreadLibrary::EnsureInitialized() != 0) return;
    if (!VStartEvent.IsInitialized()) return;
    // The new thread may run before this call returns, while the subclass is still under
    // construction. The gate in start_routine keeps it from the virtual Run, so Start must wait
    // until the whole object is built.
    if (pthread_create(&VHandle, nullptr, &CzelThread::start_routine, this) != 0) return;
    VCreated = true;
    VState.store(THREAD_CREATED, std::memory_order_release);
}

CzelThread::~CzelThread() {
    if (!VCreated) return;
    std::lock_guard<std::mutex> guard(VJoinLock);
    if (VJoined) return;
    if (pthread_equal(pthread_self(), VHandle)) {
        // Deleted from its own Run: nobody is left to join it.
        pthread_detach(VHandle);
        return;
    }
    if (VState.load(std::memory_order_acquire) == THREAD_CREATED) {
        // Never started: release the gate without running.
        VNoRun.store(true, std::memory_order_release);
    }
    // Without this signal a thread that was never started would stay at the gate and the join
    // below would not return. VNoRun is set beforehand so that the woken thread sees it and skips
    // Run.
    VStartEvent.Signal();
    pthread_join(VHandle, nullptr);
    VJoined = true;
}

void* CzelThread::start_routine(void* arg) {
    CzelThread* self = static_cast<CzelThread*>(arg);
    self->VID.store(static_cast<uint32_t>(gettid()), std::memory_order_relaxed);
    // The release store makes the id written above visible to GetID, which waits for this flag
    // before it reads VID.
    self->VIDPublished.store(true, std::memory_order_release);
    CzelErrorManager::RegisterThread();
    CzelThreadLibrary::SetThreadName(self->VName);
    const bool gateOpen = self->VStartEvent.Wait() == 0;
    if (gateOpen && !self->VNoRun.load(std::memory_order_acquire)) self->Run();
    self->VState.store(THREAD_ENDED, std::memory_order_release);
    // The name key holds a pointer into this object, so it is cleared before the thread ends. The
    // error record goes after it, so that a failure here can still be recorded.
    CzelThreadLibrary::SetThreadName(nullptr);
    CzelErrorManager::UnregisterThread();
    return nullptr;
}

const char* CzelThread::GetName() const { return VName; }

long CzelThread::GetID(unsigned* id) {
    // Without a system thread nobody would publish an id, and the loop below would spin forever.
    if (VState.load(std::memory_order_acquire) == THREAD_FAILED)
        return Fail(ZEL_THREAD_BAD_STATE, "CzelThread::GetID()");
    // The new thread writes its own id first thing; wait until it has.
    while (!VIDPublished.load(std::memory_order_acquire)) sched_yield();
    if (id != nullptr) *id = VID.load(std::memory_order_relaxed);
    return 0;
}

long CzelThread::Start() {
    int32_t expected = THREAD_CREATED;
    // The exchange lets one caller through; a second Start, or one after the end, gets
    // ZEL_THREAD_BAD_STATE.
    if (!VState.compare_exchange_strong(expected, THREAD_STARTED, std::memory_order_acq_rel))
        return Fail(ZEL_THREAD_BAD_STATE, "CzelThread::Start()");
    const long rc = VStartEvent.Signal();
    if (rc != 0) CzelErrorManager::AddFunction("CzelThread::Start()");
    return rc;
}

long CzelThread::SetPriority(TThreadPriority /*priority*/) {
    const int32_t state = VState.load(std::memory_order_acquire);
    if (state == THREAD_ENDED || state == THREAD_FAILED)
        return Fail(ZEL_THREAD_BAD_STATE, "CzelThread::SetPriority()");
    return Fail(ZEL_THREAD_PRIORITY_NOT_SET, "CzelThread::SetPriority()");
}

long CzelThread::GetPriority(TThreadPriority* /*priority*/) {
    const int32_t state = VState.load(std::memory_order_acquire);
    if (state == THREAD_ENDED || state == THREAD_FAILED)
        return Fail(ZEL_THREAD_BAD_STATE, "CzelThread::GetPriority()");
    return Fail(VAKT_NOT_SUPPORTED, "CzelThread::GetPriority()");
}

long CzelThread::Join() {
    static const char kLabel[] = "CzelThread::Join()";
    if (VState.load(std::memory_order_acquire) == THREAD_FAILED || !VCreated)
        return Fail(ZEL_THREAD_BAD_STATE, kLabel);
    // Tested before the lock is taken: another thread may hold VJoinLock while it waits for this
    // one to end, and both would then hang.
    if (pthread_equal(pthread_self(), VHandle)) return Fail(ZEL_THREAD_JOIN_DEADLOCK, kLabel);
    std::lock_guard<std::mutex> guard(VJoinLock);
    if (VJoined) return 0;
    // Join does not open the gate, so on a thread not yet started it blocks until someone calls
    // Start.
    const int rc = pthread_join(VHandle, nullptr);
    if (rc == EDEADLK) return Fail(ZEL_THREAD_JOIN_DEADLOCK, kLabel);
    if (rc != 0) return Fail(ZEL_THREAD_JOIN_FAILED, kLabel);
    VJoined = true;
    return 0;
}

long CzelThread::Terminate() {
    int32_t expected = THREAD_STARTED;
    if (VState.compare_exchange_strong(expected, THREAD_ENDED, std::memory_order_acq_rel))
        return Fail(VAKT_NOT_SUPPORTED, "CzelThread::Terminate()");
    return Fail(ZEL_THREAD_BAD_STATE, "CzelThread::Terminate()");
}

long CzelThread::GiveWay() {
    if (VState.load(std::memory_order_acquire) != THREAD_STARTED)
        return Fail(ZEL_THREAD_BAD_STATE, "CzelThread::GiveWay()");
    if (static_cast<uint32_t>(gettid()) != VID.load(std::memory_order_relaxed))
        return Fail(ZEL_THREAD_NOT_OWN_THREAD, "CzelThread::GiveWay()");
    sched_yield();
    return 0;
}

TThreadState CzelThread::GetState() const {
    return static_cast<TThreadState>(VState.load(std::memory_order_acquire));
}
