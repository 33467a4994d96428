#include "CIPCQueueBase.h"

#include <ctime>

#include "CIPCSharedLock.h"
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


}  // namespace

bool CIPCQueueBase::CreatorAlive() const
{
    if (!VInitialized || CreatorSeenGone()) {
        return false;
    }
    if (VSharedMemory->CreatorAlive()) {
        return true;
    }
    VCreatorGone.store(true, std::memory_order_relaxed);
    return false;
}

bool CIPCQueueBase::AttachLock(size_t offset, bool initialise)
{
    return AttachLockAt(offset) && (!initialise || ReinitialiseLock());
}

bool CIPCQueueBase::ReinitialiseLock()
{
    CIPCSharedLock::Initialise(VLock);
    return true;
}

bool CIPCQueueBase::AttachLockAt(size_t offset)
{
    if (offset + IPC_QUEUE_LOCK_AREA > VSharedMemory->GetSize() || offset % 8 != 0) {
        return false;
    }
    VLock = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(VSharedMemory->GetAddress()) + offset);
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
    if (CIPCSharedLock::Lock(VLock, &VLockSpin) == CIPCSharedLock::TAKEN_FROM_DEAD) {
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
    CIPCSharedLock::Unlock(VLock);
    return 0;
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
