// What both queue forms share: the shared block, the queue lock, the state word
// (at offset 8 of either header) and the creator's liveness.
#ifndef CIPC_QUEUE_BASE_H
#define CIPC_QUEUE_BASE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include <pthread.h>

#include "CIPCSharedLock.h"
#include "CIPCSpinWait.h"
#include "CzelSharedMemory.h"
#include "IPCQueueLayout.h"

class CIPCQueueBase {
public:
    // How long the creator lets the queue lock stay taken (not seen free)
    // before it takes it over, fenced (CIPCSharedLock.h).
    static constexpr long kCreatorLockBoundMs = 2000;
    // The creator's longest wait for the lock: past it the call fails, so
    // that a holder stopped while storing never holds the creator for good.
    static constexpr long kCreatorLockWaitMs = (CIPCSharedLock::kStoringBounds + 1) * kCreatorLockBoundMs;
    // A deadline of 0: the queue's own bound, from now.
    static constexpr long long kOwnBound = 0;

    bool IsInitialized() const { return VInitialized; }
    // Asks the creator's mark in the semaphore set (a system call). A
    // creator once found gone stays gone: a new one makes a new set.
    bool CreatorAlive() const;
    bool CreatorSeenGone() const { return VCreatorGone.load(std::memory_order_relaxed); }
    // An opener's bound on a wait for the queue lock (default: the reply
    // bound); past it the call fails with IPCQUEUE_LOCK_TIMEOUT.
    void SetLockBound(long ms) { VLockBoundMs = ms; }
    // The creator's look, without a wait, at a lock nobody asked it for: a
    // word not seen free at any look for kCreatorLockBoundMs is taken over
    // by the rules of a wait.
    // Called while the creator is idle, so that a lock left taken does not
    // wait for the creator's next use of the queue.
    void ReleaseStuckLock();

protected:
    CIPCQueueBase() = default;
    virtual ~CIPCQueueBase() = default;

    // Called with the lock held when its last holder died holding it: puts
    // the queue's structure right again.
    virtual void RepairAfterOwnerDied() {}

    // Points the queue lock at offset in the block; the creator also sets it up.
    bool AttachLock(size_t offset, bool initialise);
    bool AttachLockAt(size_t offset);
    bool ReinitialiseLock();
    // Releases the block; the lock goes with it.
    void DetachBlock();
    // deadlineMs (of ipcsysv::NowMs) bounds an opener's wait; the creator
    // waits at most kCreatorLockWaitMs.
    long LockQueue(long long deadlineMs = kOwnBound);
    // Takes the lock only when it is free just now.
    bool TryLockQueue();
    // The holder's mark before its first store in the block: 0, or
    // IPCQUEUE_LOCK_LOST when the lock was taken over (store nothing then).
    long BeginStores();
    long UnlockQueue();
    // Checks the object and takes the block's lock; failures carry the label.
    long Enter(const char* label, long long deadlineMs = kOwnBound);
    // After a wait: takes the lock again; held tells whether it is. A queue
    // destroyed meanwhile (its sets removed) answers -284, not the lock failure.
    long Relock(bool& held, long long deadlineMs = kOwnBound);
    // An opener's deadline for a call that starts now.
    long long OwnDeadline() const;
    // Releases the lock when held; the first failure is recorded and returned.
    long Leave(long rc, bool held, const char* label);
    // The shared word as it stands (any process may have written it).
    uint32_t LoadState() const;
    // The queue's state: for the creator its own, kept privately (a foreign
    // value found in the shared word is logged and put right); for others
    // the shared word.
    uint32_t QueueState();
    void StoreState(uint32_t state);
    bool VInitialized = false;
    bool VCreator = false;  // the creator's locks take over from a holder that stays
    std::unique_ptr<CzelSharedMemory> VSharedMemory;
    uint32_t* VLock = nullptr;  // the CIPCSharedLock word
    mutable std::atomic<bool> VCreatorGone{false};
    // Holders keep the lock for a microsecond or two: a locker that finds
    // it taken looks again for a while before it sleeps behind the holder.
    CIPCSpinWait VLockSpin{500, 4000, 20000};

private:
    std::atomic<uint32_t> VOwnState{0};
    long long VBusySince = 0;  // the idle look's first sight of the word taken
    long long VLookedAt = 0;   // its last look
    std::atomic<uint32_t> VForeignStates{0};
    long VLockBoundMs = IPC_REPLY_BOUND_MS;
};

#endif
