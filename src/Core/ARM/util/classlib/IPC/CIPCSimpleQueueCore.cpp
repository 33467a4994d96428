#include "CIPCSimpleQueueCore.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "IPCErrorRecord.h"
#include "IPCPausePoint.h"
#include "IPCSharedWords.h"
#include "IPCSysV.h"
#include "IPCTrace.h"

namespace {

constexpr long kSliceMs = 200;  // how often a sleeping party looks at the block
// How often the reader looks at a slot a writer has claimed.
constexpr long kClaimSliceMs = CIPCSlotRing::kAbandonMs / (4 * CIPCSlotRing::kAbandonLooks);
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
                VHeader = static_cast<TIPCRingQueueHeader*>(VSharedMemory->GetAddress());
                // Set up under the block's own lock, before the state opens it.
                if (VSharedMemory->Lock() == 0) {
                    std::memset(VHeader, 0, VSharedMemory->GetSize());
                    VHeader->version = IPC_ARM_VERSION;
                    VHeader->slots = slots;
                    VHeader->aliveSet = static_cast<uint32_t>(VSharedMemory->SetId());
                    auto* base = reinterpret_cast<unsigned char*>(VHeader) + sizeof(TIPCRingQueueHeader);
                    CIPCSlotRing::Initialise(&VHeader->first, base, 1, recordSize);
                    CIPCSlotRing::Initialise(&VHeader->ring, base + IPCRingSlotSize(recordSize), slots, recordSize);
                    AttachRings();
                    __atomic_store_n(&VHeader->state, static_cast<uint32_t>(IPCQUEUE_OPEN), __ATOMIC_RELEASE);
                    ok = VSharedMemory->Unlock() == 0;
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
    const size_t fixed = sizeof(TIPCRingQueueHeader);
    const size_t whole = size > fixed && recordSize > 0 ? (size - fixed) / IPCRingSlotSize(recordSize) : 0;
    const size_t slots = whole > 1 ? whole - 1 : 0;
    // The slot count is derived from the block: a block that is no whole
    // number of our slots belongs to another record type or is damaged.
    if ((init != 0 && init != ZEL_SHM_CREATOR_GONE) || slots == 0 || slots > 0xffff ||
        IPCSimpleQueueBlockSize(recordSize, slots) != size) {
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
    VHeader = static_cast<TIPCRingQueueHeader*>(VSharedMemory->GetAddress());
    AttachRings();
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

void CIPCSimpleQueueCore::AttachRings()
{
    auto* base = reinterpret_cast<unsigned char*>(VHeader) + sizeof(TIPCRingQueueHeader);
    VFirst.Attach(&VHeader->first, base, 1, VRecordSize);
    VRing.Attach(&VHeader->ring, base + IPCRingSlotSize(VRecordSize), VSlots, VRecordSize);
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

long CIPCSimpleQueueCore::WaitForRoom(CIPCSlotRing& ring, long long deadlineMs)
{
    long long spinStart = 0;
    const bool spun =
        VSpaceSpin.Spin([this, &ring] { return ring.RoomLikely() || LoadState() != IPCQUEUE_OPEN; }, spinStart);
    if (spun) {
        return 0;
    }
    // Counted before the last look: a get after it sees the sleeper and posts.
    __atomic_add_fetch(&VHeader->waitingWriters, 1u, __ATOMIC_SEQ_CST);
    long rc = 0;
    for (;;) {
        if (ring.RoomLikely() || LoadState() != IPCQUEUE_OPEN) {
            break;
        }
        const long long left = deadlineMs - ipcsysv::NowMs();
        if (left <= 0) {
            rc = IPCQUEUE_FULL;
            break;
        }
        const long waitRc = VOverflowSem->TimedWait(left < kSliceMs ? static_cast<long>(left) : kSliceMs);
        if (waitRc != 0 && waitRc != ZEL_SEM_BUSY) {
            rc = ipcSetError(waitRc, "CIPCQueue::CheckOverflow()");
            break;
        }
        // Nobody makes room once the reader is gone.
        if (waitRc == ZEL_SEM_BUSY && !VSharedMemory->CreatorAlive()) {
            rc = IPCQUEUE_NOT_OPEN;
            break;
        }
    }
    ipcword::Decrement(&VHeader->waitingWriters);
    VSpaceSpin.Slept(spinStart);
    return rc;
}

long CIPCSimpleQueueCore::SharedPut(const void* record, bool first, long long deadlineMs, bool waitForRoom)
{
    const long long deadline = deadlineMs != kOwnBound ? deadlineMs : ipcsysv::NowMs() + IPC_REPLY_BOUND_MS;
    CIPCSlotRing& ring = first ? VFirst : VRing;
    long rc = 0;
    for (;;) {
        if (QueueState() != IPCQUEUE_OPEN) {
            rc = IPCQUEUE_NOT_OPEN;
            break;
        }
        rc = ring.TryPut(record);
        if (rc != IPCQUEUE_FULL) {
            break;
        }
        if ((!VOverflowWait && !waitForRoom) || ipcsysv::NowMs() >= deadline) {
            break;
        }
        rc = WaitForRoom(ring, deadline);
        if (rc != 0) {
            break;
        }
    }
    if (rc == 0) {
        WakeReader();
    } else if (rc == IPCQUEUE_FULL) {
        ipcAddFunction("CIPCSimpleQueue<T>::PrivatePut()");
    } else {
        ipcSetError(rc, "CIPCSimpleQueue<T>::PrivatePut()");
    }
    return rc;
}

void CIPCSimpleQueueCore::WakeReader()
{
    // Published before the look at the reader's mark, which it sets before
    // its last look at the slots: one of the two sees the other.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (__atomic_load_n(&VHeader->readerAsleep, __ATOMIC_RELAXED) == 0) {
        return;
    }
    uint32_t idle = 0;
    if (__atomic_compare_exchange_n(&VHeader->wakePending, &idle, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
        ipcpause::Reach(ipcpause::kSimplePutBeforeWake);
        VEmptySem->PostExclusive();
    }
}

long CIPCSimpleQueueCore::Get(void* record, long)
{
    long rc = Enter("CIPCSimpleQueue<T>::Get()");
    if (rc == 0) {
        rc = SharedGet(record);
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

void CIPCSimpleQueueCore::WakeWriters()
{
    // At most one pending wake-up per writer asleep. A post that fails (a
    // count another process set) costs a writer no more than a slice.
    const long writers = Wakeups(__atomic_load_n(&VHeader->waitingWriters, __ATOMIC_SEQ_CST), *VOverflowSem);
    if (writers > 0) {
        int pending = VOverflowSem->Value();
        if (pending >= 0 && pending < writers) {
            VOverflowSem->PostExclusive();
        }
    }
}

// The wait lasts until a record comes or the queue closes. What other
// processes wrote in the block never fails the get: only the queue's own
// state (closed by its creator) or its removed semaphores do.
long CIPCSimpleQueueCore::SharedGet(void* record)
{
    bool deep = false;
    for (;;) {
        KeepAlive();
        const uint32_t state = QueueState();
        if (state == IPCQUEUE_DESTROYED) {
            return ipcSetError(IPCQUEUE_NOT_OPEN, "CIPCSimpleQueue<T>::PrivateGet()");
        }
        const CIPCSlotRing::TTake took = CIPCSlotRing::TakeFirstOf(VFirst, VRing, record, deep);
        deep = false;
        if (took == CIPCSlotRing::TTake::Taken) {
            __atomic_store_n(&VHeader->reads, __atomic_load_n(&VHeader->reads, __ATOMIC_RELAXED) + 1,
                             __ATOMIC_RELEASE);
            WakeWriters();
            return 0;
        }
        const bool writing = took == CIPCSlotRing::TTake::Writing;
        if (state != IPCQUEUE_OPEN && !writing) {
            return ipcSetError(IPCQUEUE_NOT_OPEN, "CIPCSimpleQueue<T>::PrivateGet()");
        }
        // A request soon after the last one is taken without a sleep; a
        // claimed slot is looked at again as soon as it is published.
        auto news = [this, writing] { return CIPCSlotRing::NewsAtReader(VFirst, VRing, writing); };
        long long spinStart = 0;
        if (VReadSpin.Spin([this, &news] { return news() || LoadState() != IPCQUEUE_OPEN; }, spinStart)) {
            continue;
        }
        // Marked before the last look: a put after it sees the mark and posts.
        __atomic_store_n(&VHeader->readerAsleep, 1u, __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        long waitRc = 0;
        if (!news()) {
            // A claimed slot is looked at often: its writer publishes within
            // microseconds unless it stalls, and then the bound counts.
            if (writing) {
                VRing.WatchClaimsAhead();
            }
            waitRc = VEmptySem->TimedWait(writing ? kClaimSliceMs : kSliceMs);
        }
        __atomic_store_n(&VHeader->readerAsleep, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&VHeader->wakePending, 0u, __ATOMIC_RELEASE);
        VReadSpin.Slept(spinStart);
        if (waitRc == ZEL_SEM_BUSY) {
            // A slice ended: records behind a position nobody claims are
            // looked for, and the idle work gets its turn.
            deep = !writing;
            if (!writing && VIdleCheck) {
                VIdleCheck();
            }
        } else if (waitRc != 0) {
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
    StoreState(static_cast<uint32_t>(state));
    if (state == IPCQUEUE_STOPPING || state == IPCQUEUE_DESTROYED) {
        // Those not asleep yet find the state within a slice.
        const long readers = Wakeups(__atomic_load_n(&VHeader->readerAsleep, __ATOMIC_SEQ_CST), *VEmptySem);
        const long writers = Wakeups(__atomic_load_n(&VHeader->waitingWriters, __ATOMIC_SEQ_CST), *VOverflowSem);
        if (readers > 0) {
            rc = VEmptySem->Post(readers);
        }
        if (rc == 0 && writers > 0) {
            rc = VOverflowSem->Post(writers);
        }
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
    VFirst.DropPublished();
    VRing.DropPublished();
    VEmptySem->TryWait();
    __atomic_store_n(&VHeader->wakePending, 0u, __ATOMIC_RELEASE);
    const long writers = Wakeups(__atomic_load_n(&VHeader->waitingWriters, __ATOMIC_SEQ_CST), *VOverflowSem);
    if (writers > 0) {
        rc = VOverflowSem->Post(writers);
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

uint32_t CIPCSimpleQueueCore::AliveMark() const
{
    return VHeader != nullptr ? __atomic_load_n(&VHeader->aliveMs, __ATOMIC_RELAXED) : 0;
}

uint32_t CIPCSimpleQueueCore::ReadMark() const
{
    return VHeader != nullptr ? __atomic_load_n(&VHeader->reads, __ATOMIC_ACQUIRE) : 0;
}
