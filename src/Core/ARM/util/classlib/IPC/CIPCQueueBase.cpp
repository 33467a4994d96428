#include "CIPCQueueBase.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include "IPCErrorRecord.h"
#include "IPCErrors.h"
#include "IPCQueueLayout.h"

namespace {

constexpr size_t kStateOffset = 8;
static_assert(offsetof(TIPCSimpleQueueHeader, state) == kStateOffset, "state word");
static_assert(offsetof(TIPCKeyedQueueHeader, state) == kStateOffset, "state word");

uint32_t* stateWord(const CzelSharedMemory& block)
{
    return reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(block.GetAddress()) + kStateOffset);
}

static_assert(sizeof(pthread_mutex_t) <= IPC_QUEUE_LOCK_AREA, "the lock fits its area");
constexpr int kLockCheckSeconds = 1;  // how often a blocked locker looks at the holder

}  // namespace

bool CIPCQueueBase::AttachLock(size_t offset, bool initialise)
{
    return AttachLockAt(offset) && (!initialise || ReinitialiseLock());
}

bool CIPCQueueBase::ReinitialiseLock()
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return false;
    }
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 && pthread_mutex_init(VLock, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

bool CIPCQueueBase::AttachLockAt(size_t offset)
{
    if (offset + IPC_QUEUE_LOCK_AREA > VSharedMemory->GetSize() || offset % 8 != 0) {
        return false;
    }
    VLock = reinterpret_cast<pthread_mutex_t*>(static_cast<unsigned char*>(VSharedMemory->GetAddress()) + offset);
    return true;
}

void CIPCQueueBase::DetachBlock()
{
    VLock = nullptr;
    VSharedMemory.reset();
}

long CIPCQueueBase::LockQueue()
{
    if (VLock == nullptr) {
        return ZEL_SHM_NOT_INITIALIZED;
    }
    int rc = pthread_mutex_trylock(VLock);
    long long spinStart = 0;
    if (rc == EBUSY) {
        VLockSpin.Spin([this, &rc] {
            // Try only once the word shows it free: no stores while it is held.
            if (__atomic_load_n(&VLock->__data.__lock, __ATOMIC_RELAXED) != 0) {
                return false;
            }
            rc = pthread_mutex_trylock(VLock);
            return rc != EBUSY;
        }, spinStart);
    }
    const bool slept = rc == EBUSY;
    bool holderDied = false;
    while (rc == EBUSY || rc == ETIMEDOUT) {
        struct timespec until;
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += kLockCheckSeconds;
        rc = pthread_mutex_clocklock(VLock, CLOCK_MONOTONIC, &until);
        if (rc != ETIMEDOUT) {
            break;
        }
        // The kernel hands on the lock of a holder that died with the block
        // mapped; one that had detached it first leaves it taken for good.
        const int owner = VLock->__data.__owner & 0x3fffffff;
        if (owner != 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            ReinitialiseLock();
            holderDied = true;
        }
    }
    if (slept) {
        VLockSpin.Slept(spinStart);
    }
    if (rc == EOWNERDEAD) {
        rc = pthread_mutex_consistent(VLock);
        holderDied = true;
    }
    if (rc != 0) {
        return ipcSetError(ZEL_SHM_LOCK_FAILED, "CzelSharedMemory::Lock()");
    }
    if (holderDied) {
        // The holder died inside, anywhere between two stores.
        RepairAfterOwnerDied();
    }
    return 0;
}

long CIPCQueueBase::UnlockQueue()
{
    if (VLock == nullptr) {
        return ZEL_SHM_NOT_INITIALIZED;
    }
    return pthread_mutex_unlock(VLock) == 0 ? 0 : ipcSetError(ZEL_SHM_UNLOCK_FAILED, "CzelSharedMemory::Unlock()");
}

long CIPCQueueBase::Enter(const char* label)
{
    if (!VInitialized) {
        return ipcSetError(IPCQUEUE_NOT_INITIALIZED, label);
    }
    long rc = LockQueue();
    if (rc != 0) {
        ipcAddFunction(label);
    }
    return rc;
}

long CIPCQueueBase::Relock(bool& held)
{
    long rc = LockQueue();
    held = rc == 0;
    if (rc != 0 && LoadState() == IPCQUEUE_DESTROYED) {
        return IPCQUEUE_NOT_OPEN;
    }
    return rc;
}

long CIPCQueueBase::Leave(long rc, bool held, const char* label)
{
    if (held) {
        long unlockRc = UnlockQueue();
        if (rc == 0) {
            rc = unlockRc;
        }
    }
    if (rc != 0) {
        ipcSetError(rc, label);
    }
    return rc;
}

uint32_t CIPCQueueBase::LoadState() const
{
    return __atomic_load_n(stateWord(*VSharedMemory), __ATOMIC_ACQUIRE);
}

void CIPCQueueBase::StoreState(uint32_t state)
{
    __atomic_store_n(stateWord(*VSharedMemory), state, __ATOMIC_RELEASE);
}
