#include "CIPCQueueBase.h"

#include <ctime>

#include "CIPCSharedLock.h"
#include "IPCErrorRecord.h"
#include "IPCErrors.h"
#include "IPCQueueLayout.h"
#include "IPCSysV.h"
#include "IPCTrace.h"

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
    const CIPCSharedLock::Result got = VCreator
        ? CIPCSharedLock::Lock(VLock, &VLockSpin, kCreatorLockBoundMs, true)
        : CIPCSharedLock::Lock(VLock, &VLockSpin, VLockBoundMs, false);
    if (got == CIPCSharedLock::TIMED_OUT) {
        return IPCQUEUE_LOCK_TIMEOUT;
    }
    if (got == CIPCSharedLock::TAKEN_FROM_DEAD) {
        // The holder died inside, anywhere between two stores (or stays
        // there, stopped: what it does later may garble its own record).
        RepairAfterOwnerDied();
    }
    return 0;
}

bool CIPCQueueBase::TryLockQueue()
{
    return VLock != nullptr && CIPCSharedLock::TryLock(VLock);
}

void CIPCQueueBase::ReleaseStuckLock()
{
    if (!VCreator || VLock == nullptr) {
        return;
    }
    const uint32_t word = __atomic_load_n(VLock, __ATOMIC_ACQUIRE);
    const uint32_t holder = word & CIPCSharedLock::kHolderMask;
    const long long now = ipcsysv::NowMs();
    if (holder == 0 || holder != VStuckHolder) {
        VStuckHolder = holder;
        VStuckSince = now;
        return;
    }
    if (now - VStuckSince < kCreatorLockBoundMs) {
        return;
    }
    VStuckHolder = 0;
    uint32_t expected = word;
    if (__atomic_compare_exchange_n(VLock, &expected, CIPCSharedLock::Self() | CIPCSharedLock::kWaiters, false,
                                    __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        RepairAfterOwnerDied();
        UnlockQueue();
    }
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
    if (rc != 0 && rc != IPCQUEUE_LOCK_TIMEOUT && LoadState() == IPCQUEUE_DESTROYED) {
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

uint32_t CIPCQueueBase::QueueState()
{
    const uint32_t shared = LoadState();
    if (!VCreator) {
        return shared;
    }
    const uint32_t own = VOwnState.load();
    if (shared != own) {
        // Another process wrote it: the word serves the openers, so it is
        // put right; logged on the 1st, 2nd, 4th, 8th ... time.
        const uint32_t n = VForeignStates.fetch_add(1) + 1;
        if ((n & (n - 1)) == 0) {
            CIPCTrace::Log(1, "CIPCQueue - foreign queue state %u replaced by %u (%u times)",
                           static_cast<unsigned>(shared), static_cast<unsigned>(own), static_cast<unsigned>(n));
        }
        __atomic_store_n(stateWord(*VSharedMemory), own, __ATOMIC_RELEASE);
    }
    return own;
}

void CIPCQueueBase::StoreState(uint32_t state)
{
    VOwnState.store(state);
    __atomic_store_n(stateWord(*VSharedMemory), state, __ATOMIC_RELEASE);
}
