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

namespace {

// The tokens of the queue locks the calling thread holds: a holder taken
// over must never use the token of the one that holds the word now.
struct THold {
    const uint32_t* word = nullptr;
    uint32_t token = 0;
};
constexpr int kHolds = 4;
thread_local THold tHolds[kHolds];

void Remember(const uint32_t* word, uint32_t token)
{
    THold* free = nullptr;
    for (THold& hold : tHolds) {
        if (hold.word == word) {
            hold.token = token;
            return;
        }
        if (hold.word == nullptr && free == nullptr) {
            free = &hold;
        }
    }
    if (free != nullptr) {
        *free = THold{word, token};
    }
}

uint32_t TokenOf(const uint32_t* word)
{
    for (const THold& hold : tHolds) {
        if (hold.word == word) {
            return hold.token;
        }
    }
    return 0;
}

void Forget(const uint32_t* word)
{
    for (THold& hold : tHolds) {
        if (hold.word == word) {
            hold = THold{};
        }
    }
}

}  // namespace

long long CIPCQueueBase::OwnDeadline() const
{
    return ipcsysv::NowMs() + VLockBoundMs;
}

long CIPCQueueBase::LockQueue(long long deadlineMs)
{
    if (VLock == nullptr) {
        return ZEL_SHM_NOT_INITIALIZED;
    }
    uint32_t token = 0;
    const long long own = VCreator ? ipcsysv::NowMs() + kCreatorLockWaitMs : OwnDeadline();
    const long long deadline = deadlineMs != kOwnBound && deadlineMs < own ? deadlineMs : own;
    // Nobody takes the creator's lock over while it lives: it takes the lock
    // marked, in one swap.
    const CIPCSharedLock::Result got = CIPCSharedLock::Lock(VLock, &VLockSpin, deadline,
                                                            VCreator ? kCreatorLockBoundMs : -1, token,
                                                            VCreator ? CIPCSharedLock::kStoring : 0);
    if (got == CIPCSharedLock::TIMED_OUT) {
        return IPCQUEUE_LOCK_TIMEOUT;
    }
    Remember(VLock, token);
    if (got == CIPCSharedLock::TAKEN_OVER) {
        CIPCTrace::Log(1, "CIPCQueue - the queue lock stayed taken %ld ms: taken over, its holder fenced off",
                       kCreatorLockBoundMs);
    } else if (got == CIPCSharedLock::TAKEN_FROM_DEAD) {
        // The holder died inside, anywhere between two stores (or was taken
        // for one that did): the structure is put right before use.
        if (BeginStores() != 0) {
            Forget(VLock);
            return IPCQUEUE_LOCK_LOST;
        }
        RepairAfterOwnerDied();
    }
    return 0;
}

bool CIPCQueueBase::TryLockQueue()
{
    uint32_t token = 0;
    if (VLock == nullptr || !CIPCSharedLock::TryLock(VLock, token)) {
        return false;
    }
    Remember(VLock, token);
    return true;
}

long CIPCQueueBase::BeginStores()
{
    if (VLock != nullptr && CIPCSharedLock::BeginStores(VLock, TokenOf(VLock))) {
        return 0;
    }
    return IPCQUEUE_LOCK_LOST;
}

void CIPCQueueBase::ReleaseStuckLock()
{
    if (!VCreator || VLock == nullptr) {
        return;
    }
    const long long now = ipcsysv::NowMs();
    const long long last = VLookedAt;
    VLookedAt = now;
    if (CIPCSharedLock::Holder(VLock) == 0) {
        VBusySince = 0;
        return;
    }
    // Looks far apart (the creator stood still) prove nothing of the holder.
    if (VBusySince == 0 || now - last > CIPCSharedLock::kStillMs) {
        VBusySince = now;
        return;
    }
    uint32_t token = 0;
    const CIPCSharedLock::Result got =
        CIPCSharedLock::TakeOverIfDue(VLock, now - VBusySince, kCreatorLockBoundMs, token);
    if (got == CIPCSharedLock::TIMED_OUT) {
        return;
    }
    VBusySince = 0;
    Remember(VLock, token);
    if (got == CIPCSharedLock::TAKEN_FROM_DEAD && BeginStores() == 0) {
        RepairAfterOwnerDied();
    }
    UnlockQueue();
}

long CIPCQueueBase::UnlockQueue()
{
    if (VLock == nullptr) {
        return ZEL_SHM_NOT_INITIALIZED;
    }
    // A holder taken over after it stored everything has nothing to undo.
    CIPCSharedLock::Unlock(VLock, TokenOf(VLock));
    Forget(VLock);
    return 0;
}

long CIPCQueueBase::Enter(const char* label, long long deadlineMs)
{
    if (!VInitialized) {
        return ipcSetError(IPCQUEUE_NOT_INITIALIZED, label);
    }
    long rc = LockQueue(deadlineMs);
    if (rc != 0) {
        ipcAddFunction(label);
    }
    return rc;
}

long CIPCQueueBase::Relock(bool& held, long long deadlineMs)
{
    long rc = LockQueue(deadlineMs);
    held = rc == 0;
    if (rc != 0 && rc != IPCQUEUE_LOCK_TIMEOUT && rc != IPCQUEUE_LOCK_LOST && LoadState() == IPCQUEUE_DESTROYED) {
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
