#include "CIPCSimpleQueueCore.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "CIPCSharedLock.h"
#include "IPCErrorRecord.h"
#include "IPCPausePoint.h"
#include "IPCSysV.h"
#include "IPCTrace.h"

namespace {

constexpr long kSliceMs = 200;  // how often a blocked writer looks at the reader
const char kCreateLabel[] = "CIPCSimpleQueue<T>::CIPCSimpleQueue (const char *, unsigned short)";

std::string objectName(const char* base, const char* suffix)
{
    return std::string(base != nullptr ? base : "") + suffix;
}

}  // namespace

CIPCSimpleQueueCore::CIPCSimpleQueueCore(const char* name, unsigned short slots, size_t recordSize)
    : VRecordSize(recordSize)
{
    CIPCTrace::Log(3, "entering %s - name = %s, items = %d", kCreateLabel, name, slots);
    const std::string ovr = objectName(name, "_ovr");
    CIPCTrace::Log(3, "Attempt to create a semaphore w/ name[%s]", ovr.c_str());
    bool ok = false;
    VOverflowSem = std::make_unique<CzelSemaphore>(ovr.c_str(), 0, CzelSemaphore::kMaxCount);
    if (!VOverflowSem->IsInitialized()) {
        CIPCTrace::Log(1, "Failed to create a semaphore w/ name[%s]", ovr.c_str());
    } else {
        CIPCTrace::Log(3, "%s - VOverflowSem->IsInitialized()", kCreateLabel);
        VEmptySem = std::make_unique<CzelSemaphore>(objectName(name, "_emp").c_str(), 0, CzelSemaphore::kMaxCount);
        if (VEmptySem->IsInitialized() && slots > 0 && recordSize > 0) {
            CIPCTrace::Log(3, "%s - VEmptySem->IsInitialized()", kCreateLabel);
            VSlots = slots;
            VSharedMemory = std::make_unique<CzelSharedMemory>(objectName(name, "_mem").c_str(),
                                                               IPCSimpleQueueBlockSize(recordSize, slots), true);
            if (VSharedMemory->GetInitResult() == 0) {
                CIPCTrace::Log(3, "%s - VSharedMemory->GetInitResult()", kCreateLabel);
                VHeader = static_cast<TIPCSimpleQueueHeader*>(VSharedMemory->GetAddress());
                // Set up under the block's own lock; then the queue lock serves.
                if (VSharedMemory->Lock() == 0) {
                    std::memset(VHeader, 0, VSharedMemory->GetSize());
                    VHeader->version = IPC_ARM_VERSION;
                    VHeader->state = IPCQUEUE_OPEN;
                    VHeader->aliveSet = static_cast<uint32_t>(VSharedMemory->SetId());
                    ok = AttachLock(IPCSimpleQueueLockOffset(recordSize, slots), true);
                    ok = VSharedMemory->Unlock() == 0 && ok;
                }
            }
        }
    }
    if (ok) {
        VCreator = true;
        VInitialized = true;
    } else {
        CIPCTrace::Log(1, "%s - VInitialized == 0", kCreateLabel);
        Release();
    }
    CIPCTrace::Log(3, "exiting %s - name = %s, items = %d", kCreateLabel, name, slots);
}

CIPCSimpleQueueCore::CIPCSimpleQueueCore(const char* name, size_t recordSize) : VRecordSize(recordSize)
{
    VOverflowSem = std::make_unique<CzelSemaphore>(objectName(name, "_ovr").c_str());
    if (!VOverflowSem->IsInitialized()) {
        CIPCTrace::Log(1, "CIPCSimpleQueue Failed on VOverflowSem\n");
        Release();
        return;
    }
    VEmptySem = std::make_unique<CzelSemaphore>(objectName(name, "_emp").c_str());
    if (!VEmptySem->IsInitialized()) {
        CIPCTrace::Log(1, "CIPCSimpleQueue Failed on the empty queue wait sem");
        Release();
        return;
    }
    VSharedMemory = std::make_unique<CzelSharedMemory>(objectName(name, "_mem").c_str(), false);
    const long init = VSharedMemory->GetInitResult();
    const unsigned long size = VSharedMemory->GetSize();
    const size_t fixed = sizeof(TIPCSimpleQueueHeader) + IPC_QUEUE_LOCK_AREA;
    const size_t slots = size > fixed && recordSize > 0 ? (size - fixed) / recordSize : 0;
    // The slot count is derived from the block: a block that is no whole
    // number of our records belongs to another record type or is damaged.
    if ((init != 0 && init != ZEL_SHM_CREATOR_GONE) || slots == 0 || slots > 0xffff ||
        IPCSimpleQueueBlockSize(recordSize, slots) != size ||
        !AttachLock(IPCSimpleQueueLockOffset(recordSize, slots), false)) {
        CIPCTrace::Log(1, "CIPCSimpleQueue Failed on the shared memory");
        Release();
        return;
    }
    // Semaphores opened just before a restarted reader replaced them belong
    // to the reader that is gone: its successor never sees their posts.
    if (VEmptySem->Value() < 0 || VOverflowSem->Value() < 0) {
        CIPCTrace::Log(1, "CIPCSimpleQueue Failed on the empty queue wait sem");
        Release();
        return;
    }
    VSlots = static_cast<unsigned short>(slots);
    VHeader = static_cast<TIPCSimpleQueueHeader*>(VSharedMemory->GetAddress());
    const uint32_t state = LoadState();
    if (state != IPCQUEUE_OPEN) {
        CIPCTrace::Log(1, "CIPCSimpleQueue VQueueState is bad");
        CIPCTrace::Log(1, "CIPCSimpleQueue VQueueState value(%d) and supposed to be IPCQUEUE_OPEN(%d)",
                       static_cast<int>(state), static_cast<int>(IPCQUEUE_OPEN));
        Release();
        return;
    }
    VInitialized = true;
}

CIPCSimpleQueueCore::~CIPCSimpleQueueCore()
{
    if (VInitialized && VCreator) {
        Cleanup();
        SetState(IPCQUEUE_DESTROYED);
    }
    Release();
}

void CIPCSimpleQueueCore::Release()
{
    VInitialized = false;
    VHeader = nullptr;
    DetachBlock();
    VEmptySem.reset();
    VOverflowSem.reset();
}

unsigned char* CIPCSimpleQueueCore::Slot(unsigned index) const
{
    return reinterpret_cast<unsigned char*>(VHeader) + sizeof(TIPCSimpleQueueHeader) + index * VRecordSize;
}

static_assert(offsetof(TIPCSimpleQueueHeader, count) == 0 && offsetof(TIPCSimpleQueueHeader, wakePending) == 6,
              "the indices are the first eight bytes of the header");

CIPCSimpleQueueCore::TIndices CIPCSimpleQueueCore::LoadIndices() const
{
    TIndices indices;
    std::memcpy(&indices, VHeader, sizeof(indices));
    return indices;
}

void CIPCSimpleQueueCore::StoreIndices(const TIndices& indices)
{
    uint64_t word;
    std::memcpy(&word, &indices, sizeof(word));
    // What went before (the record) is in place before the one store that
    // publishes it; the block is page-aligned, so the store is a single one.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    __atomic_store_n(reinterpret_cast<uint64_t*>(VHeader), word, __ATOMIC_RELEASE);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

uint16_t CIPCSimpleQueueCore::QueuedNow() const
{
    return __atomic_load_n(&VHeader->count, __ATOMIC_ACQUIRE);
}

CIPCSimpleQueueCore::TIndices CIPCSimpleQueueCore::Bounded() const
{
    // Written by other processes: never index with an unchecked word.
    TIndices indices = LoadIndices();
    indices.head = static_cast<uint16_t>(indices.head % VSlots);
    indices.tail = static_cast<uint16_t>(indices.tail % VSlots);
    if (indices.count > VSlots) {
        indices.count = VSlots;
    }
    return indices;
}

void CIPCSimpleQueueCore::RepairAfterOwnerDied()
{
    // Every change is one store, so only the bounds can be off; the tail
    // follows from head and count.
    TIndices indices = Bounded();
    indices.tail = static_cast<uint16_t>((indices.head + indices.count) % VSlots);
    StoreIndices(indices);
    CIPCTrace::Log(1, "CIPCSimpleQueue<T> - a holder of the queue lock died: %d records kept",
                   static_cast<int>(indices.count));
}

long CIPCSimpleQueueCore::Put(const void* record)
{
    if (!VInitialized) {
        return ipcSetError(IPCQUEUE_NOT_INITIALIZED, "CIPCSimpleQueue<T>::Put()");
    }
    long rc = SharedPut(record, false, kOwnBound);
    if (rc != 0) {
        ipcAddFunction("CIPCSimpleQueue<T>::Put()");
    }
    return rc;
}

long CIPCSimpleQueueCore::PutFirst(const void* record)
{
    if (!VInitialized) {
        return ipcSetError(IPCQUEUE_NOT_INITIALIZED, "CIPCSimpleQueue<T>::PutFirst()");
    }
    long rc = SharedPut(record, true, kOwnBound);
    if (rc != 0) {
        ipcAddFunction("CIPCSimpleQueue<T>::PutFirst()");
    }
    return rc;
}

long CIPCSimpleQueueCore::PrivatePut(const void* record, bool first)
{
    if (!VInitialized) {
        return ipcSetError(IPCQUEUE_NOT_INITIALIZED, "CIPCSimpleQueue<T>::PrivatePut()");
    }
    return SharedPut(record, first, kOwnBound);
}

long CIPCSimpleQueueCore::PutBefore(const void* record, bool first, long long deadlineMs, bool waitForRoom)
{
    if (!VInitialized) {
        return ipcSetError(IPCQUEUE_NOT_INITIALIZED, "CIPCSimpleQueue<T>::PrivatePut()");
    }
    // Room is waited for only until a deadline.
    return SharedPut(record, first, deadlineMs, waitForRoom && deadlineMs != kOwnBound);
}

long CIPCSimpleQueueCore::PutWaiting(const void* record, long waitMs)
{
    // Rounded up: a wait is never given up before its bound.
    return PutBefore(record, false, ipcsysv::NowMs() + (waitMs > 0 ? waitMs : 0) + 1, true);
}

// Called with the lock held and the queue full.
long CIPCSimpleQueueCore::WaitForSpace(bool& held, long long deadlineMs, bool waitForRoom)
{
    while (Bounded().count >= VSlots) {
        if (!VOverflowWait && !waitForRoom) {
            return IPCQUEUE_FULL;
        }
        if (deadlineMs != kOwnBound && ipcsysv::NowMs() >= deadlineMs) {
            return IPCQUEUE_FULL;
        }
        UnlockQueue();
        held = false;
        long long spinStart = 0;
        const bool spun = VSpaceSpin.Spin(
            [this] { return QueuedNow() < VSlots || LoadState() != IPCQUEUE_OPEN; }, spinStart);
        long relockRc = Relock(held, deadlineMs);
        if (!held) {
            return relockRc;
        }
        if (spun || Bounded().count < VSlots || QueueState() != IPCQUEUE_OPEN) {
            if (QueueState() != IPCQUEUE_OPEN) {
                return IPCQUEUE_NOT_OPEN;
            }
            continue;
        }
        // Counted under the lock: the reader's next get sees the sleeper.
        long rc = BeginStores();
        if (rc != 0) {
            return rc;
        }
        VHeader->waitingWriters++;
        UnlockQueue();
        held = false;
        long waitRc;
        for (;;) {
            const long long left = deadlineMs != kOwnBound ? deadlineMs - ipcsysv::NowMs() : kSliceMs;
            waitRc = VOverflowSem->TimedWait(left < 1 ? 1 : left < kSliceMs ? static_cast<long>(left) : kSliceMs);
            if (waitRc != ZEL_SEM_BUSY) {
                break;
            }
            // Nobody makes room once the reader is gone.
            if (LoadState() != IPCQUEUE_OPEN || !VSharedMemory->CreatorAlive()) {
                waitRc = IPCQUEUE_NOT_OPEN;
                break;
            }
            // Room whose wake-up went to a writer that died meanwhile.
            if (QueuedNow() < VSlots) {
                waitRc = 0;
                break;
            }
            // The call's bound is up.
            if (deadlineMs != kOwnBound && ipcsysv::NowMs() >= deadlineMs) {
                waitRc = IPCQUEUE_FULL;
                break;
            }
        }
        VSpaceSpin.Slept(spinStart);
        rc = Relock(held, deadlineMs);
        if (!held) {
            return rc;
        }
        rc = BeginStores();
        if (rc != 0) {
            return rc;
        }
        if (VHeader->waitingWriters > 0) {
            VHeader->waitingWriters--;
        }
        if (waitRc != 0) {
            return waitRc == IPCQUEUE_NOT_OPEN || waitRc == IPCQUEUE_FULL ? waitRc
                                                                          : ipcSetError(waitRc, "CIPCQueue::CheckOverflow()");
        }
        if (QueueState() != IPCQUEUE_OPEN) {
            return IPCQUEUE_NOT_OPEN;
        }
    }
    return 0;
}

long CIPCSimpleQueueCore::SharedPut(const void* record, bool first, long long deadlineMs, bool waitForRoom)
{
    long rc = LockQueue(deadlineMs);
    if (rc != 0) {
        ipcAddFunction("CIPCSimpleQueue<T>::PrivatePut()");
        return rc;
    }
    bool held = true;
    rc = QueueState() != IPCQUEUE_OPEN ? IPCQUEUE_NOT_OPEN : WaitForSpace(held, deadlineMs, waitForRoom);
    bool wakeReader = false;
    if (rc == 0) {
        TIndices next = Bounded();
        unsigned slot;
        if (!first) {
            slot = next.tail;
            next.tail = static_cast<uint16_t>((next.tail + 1) % VSlots);
        } else {
            if (next.count > 0) {
                next.head = static_cast<uint16_t>(next.head == 0 ? VSlots - 1 : next.head - 1);
            } else {
                next.tail = static_cast<uint16_t>((next.tail + 1) % VSlots);
            }
            slot = next.head;
        }
        next.count++;
        if (next.count == 1) {
            // Wake the reader only when one waits and no wake-up is pending.
            wakeReader = VHeader->waitingReaders > 0 && next.wakePending == 0;
            if (wakeReader) {
                next.wakePending = 1;
            }
        }
        // Everything is decided and nothing stored: a writer stopped here
        // and taken over finds its mark refused and stores nothing.
        ipcpause::Reach(ipcpause::kSimplePutLocked);
        rc = BeginStores();
        if (rc == 0) {
            std::memcpy(Slot(slot), record, VRecordSize);
            StoreIndices(next);
            if (next.count >= VSlots) {
                while (VOverflowSem->TryWait() == 0) {
                }
            }
        } else {
            wakeReader = false;
        }
    }
    if (held) {
        long unlockRc = UnlockQueue();
        if (unlockRc != 0) {
            rc = unlockRc;
        }
    }
    // Woken outside the lock, so the reader does not wake only to wait for it.
    if (wakeReader) {
        ipcpause::Reach(ipcpause::kSimplePutBeforeWake);
        long postRc = VEmptySem->PostExclusive();
        if (rc == 0) {
            rc = postRc;
        }
    }
    if (rc == IPCQUEUE_FULL) {
        ipcAddFunction("CIPCSimpleQueue<T>::PrivatePut()");
    } else if (rc != 0) {
        ipcSetError(rc, "CIPCSimpleQueue<T>::PrivatePut()");
    }
    return rc;
}

long CIPCSimpleQueueCore::Get(void* record, long timeout)
{
    long rc = Enter("CIPCSimpleQueue<T>::Get()");
    if (rc != 0) {
        return rc;
    }
    bool held = true;
    rc = SharedGet(record, timeout, held);
    if (held) {
        long unlockRc = UnlockQueue();
        if (unlockRc != 0) {
            rc = unlockRc;
        }
    }
    if (rc != 0) {
        ipcAddFunction("CIPCSimpleQueue<T>::Get()");
    }
    return rc;
}

long CIPCSimpleQueueCore::Wakeups(uint32_t claimed, const CzelSemaphore& sem)
{
    // Nobody claims to wait (every get on a busy queue): no system call.
    if (claimed == 0) {
        return 0;
    }
    // One more than asleep: a waiter that counted itself and is on its way
    // into the sleep.
    const long need = sem.Sleepers() + 1;
    const long n = claimed < static_cast<uint32_t>(need) ? static_cast<long>(claimed) : need;
    return n < CzelSemaphore::kMaxCount ? n : CzelSemaphore::kMaxCount;
}

// The timeout is not used: the wait lasts until a record comes. What other
// processes wrote in the block never fails the get: only the queue's own
// state (closed by its creator) or its removed semaphores do.
long CIPCSimpleQueueCore::SharedGet(void* record, long, bool& held)
{
    for (;;) {
        KeepAlive();
        const uint32_t state = QueueState();
        if (state == IPCQUEUE_DESTROYED) {
            return ipcSetError(IPCQUEUE_NOT_OPEN, "CIPCSimpleQueue<T>::PrivateGet()");
        }
        TIndices next = Bounded();
        if (next.count > 0) {
            long rc = BeginStores();
            if (rc != 0) {
                return rc;
            }
            std::memcpy(record, Slot(next.head), VRecordSize);
            next.head = static_cast<uint16_t>((next.head + 1) % VSlots);
            next.count--;
            if (next.count == 0) {
                // Empty: the next records go to the first slots again, whose
                // lines both sides still hold in their caches (a ring walk
                // through every slot misses on each record).
                next.head = 0;
                next.tail = 0;
            }
            StoreIndices(next);
            uint32_t* reads = ReadsWord();
            __atomic_store_n(reads, __atomic_load_n(reads, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
            // At most one pending wake-up per writer asleep, on every get.
            // A post that fails (a count another process set) costs a writer
            // no more than a slice of its wait.
            const long writers = Wakeups(VHeader->waitingWriters, *VOverflowSem);
            if (writers > 0) {
                int pending = VOverflowSem->Value();
                if (pending >= 0 && pending < writers) {
                    VOverflowSem->PostExclusive();
                }
            }
            return 0;
        }
        if (state != IPCQUEUE_OPEN) {
            return ipcSetError(IPCQUEUE_NOT_OPEN, "CIPCSimpleQueue<T>::PrivateGet()");
        }
        // A request soon after the last one is taken without a sleep.
        UnlockQueue();
        held = false;
        long long spinStart = 0;
        const bool spun =
            VReadSpin.Spin([this] { return QueuedNow() > 0 || LoadState() != IPCQUEUE_OPEN; }, spinStart);
        long relockRc = Relock(held);
        if (!held) {
            return relockRc;
        }
        if (spun || Bounded().count > 0 || QueueState() != IPCQUEUE_OPEN) {
            continue;
        }
        // Counted under the lock: a put after this sees the reader and posts.
        long rc = BeginStores();
        if (rc != 0) {
            return rc;
        }
        VHeader->waitingReaders++;
        UnlockQueue();
        held = false;
        long waitRc;
        for (;;) {
            waitRc = VEmptySem->TimedWait(kSliceMs);
            if (waitRc != ZEL_SEM_BUSY) {
                break;
            }
            KeepAlive();
            // A writer that died before its wake-up leaves its record (and
            // the pending mark) behind: the slices find both. A lock taken
            // while nothing comes may be held by a writer that stays: the
            // relock takes it over in time.
            if (QueuedNow() > 0 || LoadState() != IPCQUEUE_OPEN || CIPCSharedLock::Holder(VLock) != 0) {
                waitRc = 0;
                break;
            }
            if (VIdleCheck) {
                VIdleCheck();
            }
        }
        VReadSpin.Slept(spinStart);
        rc = Relock(held);
        if (!held) {
            return rc;
        }
        rc = BeginStores();
        if (rc != 0) {
            return rc;
        }
        VHeader->wakePending = 0;
        if (VHeader->waitingReaders > 0) {
            VHeader->waitingReaders--;
        }
        if (waitRc != 0) {
            return ipcSetError(waitRc, "CIPCSimpleQueue<T>::PrivateGet()");
        }
    }
}

long CIPCSimpleQueueCore::SetState(unsigned long state)
{
    long rc = Enter("CIPCSimpleQueue<T>::SetState()");
    if (rc != 0) {
        return rc;
    }
    rc = BeginStores();
    if (rc != 0) {
        UnlockQueue();
        return rc;
    }
    StoreState(static_cast<uint32_t>(state));
    long postRc = 0;
    if (state == IPCQUEUE_STOPPING || state == IPCQUEUE_DESTROYED) {
        // Those not asleep yet find the state within a slice.
        const long readers = Wakeups(VHeader->waitingReaders, *VEmptySem);
        const long writers = Wakeups(VHeader->waitingWriters, *VOverflowSem);
        if (readers > 0) {
            postRc = VEmptySem->Post(readers);
        }
        if (postRc == 0 && writers > 0) {
            postRc = VOverflowSem->Post(writers);
        }
    }
    rc = UnlockQueue();
    if (rc == 0) {
        rc = postRc;
    }
    if (rc != 0) {
        ipcSetError(rc, "CIPCSimpleQueue<T>::SetState()");
    }
    return rc;
}

long CIPCSimpleQueueCore::Cleanup()
{
    long rc = Enter("CIPCSimpleQueue<T>::Cleanup()");
    if (rc != 0) {
        return rc;
    }
    rc = BeginStores();
    if (rc != 0) {
        UnlockQueue();
        return rc;
    }
    VHeader->count = 0;
    VHeader->head = 0;
    VHeader->tail = 0;
    VEmptySem->TryWait();
    VHeader->wakePending = 0;
    long postRc = 0;
    const long writers = Wakeups(VHeader->waitingWriters, *VOverflowSem);
    if (writers > 0) {
        postRc = VOverflowSem->Post(writers);
    }
    rc = UnlockQueue();
    if (rc == 0) {
        rc = postRc;
    }
    if (rc != 0) {
        ipcSetError(rc, "CIPCSimpleQueue<T>::Cleanup()");
    }
    return rc;
}

void CIPCSimpleQueueCore::SetReadyForIO(bool ready)
{
    if (VHeader != nullptr) {
        KeepAlive();
        __atomic_store_n(&VHeader->readyForIO, ready ? 1u : 0u, __ATOMIC_RELEASE);
    }
}

void CIPCSimpleQueueCore::KeepAlive()
{
    if (VCreator) {
        __atomic_store_n(&VHeader->aliveMs, static_cast<uint32_t>(ipcsysv::NowMs()), __ATOMIC_RELAXED);
    }
}

bool CIPCSimpleQueueCore::CreatorAliveRecently() const
{
    if (!VInitialized || CreatorSeenGone()) {
        return false;
    }
    // Any process may write the word: a forged recent value only makes a
    // writer post; its reply wait asks the system before it sleeps.
    const uint32_t mark = __atomic_load_n(&VHeader->aliveMs, __ATOMIC_RELAXED);
    const uint32_t age = static_cast<uint32_t>(ipcsysv::NowMs()) - mark;
    const bool ours = __atomic_load_n(&VHeader->aliveSet, __ATOMIC_RELAXED) ==
                      static_cast<uint32_t>(VSharedMemory->SetId());
    if (mark != 0 && age <= IPC_ALIVE_FRESH_MS && ours) {
        return true;
    }
    return CreatorAlive();
}

bool CIPCSimpleQueueCore::IsReadyForIO() const
{
    return VHeader != nullptr && __atomic_load_n(&VHeader->readyForIO, __ATOMIC_ACQUIRE) > 0;
}

unsigned long CIPCSimpleQueueCore::GetArmVersion() const
{
    return VHeader != nullptr ? __atomic_load_n(&VHeader->version, __ATOMIC_ACQUIRE) : 0;
}

uint32_t* CIPCSimpleQueueCore::ReadsWord() const
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(VLock) + IPC_SIMPLE_READS_OFFSET);
}

uint32_t CIPCSimpleQueueCore::AliveMark() const
{
    return VHeader != nullptr ? __atomic_load_n(&VHeader->aliveMs, __ATOMIC_RELAXED) : 0;
}

uint32_t CIPCSimpleQueueCore::ReadMark() const
{
    return VHeader != nullptr && VLock != nullptr ? __atomic_load_n(ReadsWord(), __ATOMIC_ACQUIRE) : 0;
}
