#include "CIPCQueueCore.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/ipc.h>
#include <sys/sem.h>

#include "CIPCUtils.h"
#include "IPCErrorRecord.h"
#include "IPCPausePoint.h"
#include "IPCSysV.h"
#include "IPCTrace.h"

namespace {

constexpr int kSetNameSize = 123;
constexpr long kSliceMs = 200;  // how often a waiter looks at the other side
const char kOpenLabel[] = "CIPCQueue<T>::CIPCQueue(const char*,bool)";

const char* setLabel()
{
    return CIPCTrace::ClientWording() ? "CIPCQueue_LINUX::implInitialize" : "CIPCQueue_SOLARIS::implInitiailze";
}

bool sameId(const _TIPCIdentifier& a, const _TIPCIdentifier& b)
{
    return a.processId == b.processId && a.threadId == b.threadId;
}

}  // namespace

CIPCQueueCore::CIPCQueueCore(const char* name, unsigned short items, bool remove, size_t recordSize, int mode)
    : VRemove(remove), VRecordSize(recordSize), VItemSize(IPCQueueItemSize(recordSize))
{
    CIPCTrace::Log(3, "entering CIPCQueue<T>::CIPCQueue(const char*, unsigned short, bool) - name = %s, items = %d",
                   name, items);
    if (items == 0 || recordSize == 0) {
        return;
    }
    // The set first: an opener that finds the block's creator alive then
    // also finds this creator's set, never the one it replaced.
    VItems = items;
    if (!implInitialize(name, items, mode)) {
        return;
    }
    VSharedMemory = std::make_unique<CzelSharedMemory>(name, IPCKeyedQueueBlockSize(recordSize, items), remove, mode);
    if (VSharedMemory->GetInitResult() != 0) {
        CIPCTrace::Log(1, "CIPCQueue<T>::CIPCQueue() - ERROR -VSharedMemory->GetInitResult() = %d\n",
                       static_cast<int>(VSharedMemory->GetInitResult()));
        DestroySet();
        DetachBlock();
        return;
    }
    if (!Attach()) {
        DestroySet();
        DetachBlock();
        return;
    }
    CIPCTrace::Log(3, "CIPCQueue<T>::CIPCQueue() - VInitialized != 0");
    // Set up under the block's own lock; from then on the queue lock serves.
    if (VSharedMemory->Lock() != 0 || !AttachLock(IPCKeyedQueueLockOffset(recordSize, items), true)) {
        VSharedMemory->Unlock();
        DestroySet();
        DetachBlock();
        return;
    }
    VHeader->count = 0;
    VHeader->headsClaimed = 0;
    VHeader->version = IPC_ARM_VERSION;
    VHeader->spaceSleepers = 0;
    VHeader->reserved = 0;
    VHeader->freeList = VItemsOffset;
    for (unsigned i = 0; i < items; ++i) {
        const uint32_t offset = VItemsOffset + static_cast<uint32_t>(i * VItemSize);
        SetNext(offset, i + 1 < items ? offset + static_cast<uint32_t>(VItemSize) : 0);
        TIPCHeadItem* head = Head(i);
        std::memset(head, 0, sizeof(*head));
        head->owner = NULL_IPC_ID;
    }
    VHeader->state = IPCQUEUE_OPEN;
    VSharedMemory->Unlock();
    VCreator = true;
    VInitialized = true;
    CIPCTrace::Log(3, "exiting CIPCQueue<T>::CIPCQueue(const char*, unsigned short, bool) - name = %s, items = %d",
                   name, items);
}

CIPCQueueCore::CIPCQueueCore(const char* name, bool remove, size_t recordSize)
    : VRemove(remove), VRecordSize(recordSize), VItemSize(IPCQueueItemSize(recordSize))
{
    CIPCTrace::Log(3, "%s ENTER - name = %s\n", kOpenLabel, name);
    VSharedMemory = std::make_unique<CzelSharedMemory>(name, remove);
    const long init = VSharedMemory->GetInitResult();
    if (init != 0 && init != ZEL_SHM_CREATOR_GONE) {
        CIPCTrace::Log(1, "%s - ERROR -VSharedMemory->GetInitResult() = %d\n", kOpenLabel, static_cast<int>(init));
        DetachBlock();
        return;
    }
    // The item count comes from the block: refuse one that is no whole
    // number of our heads and slots.
    const unsigned long size = VSharedMemory->GetSize();
    const size_t per = sizeof(TIPCHeadItem) + VItemSize;
    const size_t fixed = sizeof(TIPCKeyedQueueHeader) + IPC_QUEUE_LOCK_AREA;
    const size_t items = size > fixed && recordSize > 0 ? (size - fixed) / per : 0;
    if (items == 0 || items > 0xffff || IPCKeyedQueueBlockSize(recordSize, items) != size ||
        !AttachLock(IPCKeyedQueueLockOffset(recordSize, items), false)) {
        CIPCTrace::Log(1, "%s - ERROR -VSharedMemory->GetInitResult() = %d\n", kOpenLabel, static_cast<int>(ZEL_SHM_OPEN_FAILED));
        DetachBlock();
        return;
    }
    VItems = static_cast<unsigned short>(items);
    if (!implInitialize(name, 0, 0) || !Attach()) {
        CIPCTrace::Log(1, "%s - ERROR - VInitialized == 0", kOpenLabel);
        DetachBlock();
        return;
    }
    // A creator built for another layout or wake-up protocol.
    const uint32_t version = __atomic_load_n(&VHeader->version, __ATOMIC_ACQUIRE);
    if (version != IPC_ARM_VERSION) {
        CIPCTrace::Log(1, "%s - ERROR - queue version %u, expected %u", kOpenLabel, static_cast<unsigned>(version),
                       static_cast<unsigned>(IPC_ARM_VERSION));
        VSemSet = -1;
        DetachBlock();
        return;
    }
    CIPCTrace::Log(3, "%s - VInitialized != 0", kOpenLabel);
    VInitialized = true;
    if (LoadState() != IPCQUEUE_OPEN) {
        CIPCTrace::Log(3, "%s - *VQueueState != IPCQUEUE_OPEN", kOpenLabel);
        CIPCTrace::Log(3, "%s - VInitialized != 0", kOpenLabel);
        if (VRemove) {
            // A queue its creator left behind closed: dispose of it.
            CIPCTrace::Log(3, "%s - VRemove != 0", kOpenLabel);
            SetState(IPCQUEUE_DESTROYED);
            if (LockQueue() == 0) {
                DestroySet();
                UnlockQueue();
            } else {
                DestroySet();
            }
        }
        VInitialized = false;
        DetachBlock();
        return;
    }
    CIPCTrace::Log(3, "%s EXIT - name = %s\n", kOpenLabel, name);
}

CIPCQueueCore::~CIPCQueueCore()
{
    // Its last posts go out while the set is still there.
    VWaker.reset();
    if (VInitialized && VRemove) {
        SetState(IPCQUEUE_DESTROYED);
        if (LockQueue() == 0) {
            DestroySet();
            UnlockQueue();
        } else {
            DestroySet();
        }
    }
    DetachBlock();
}

void CIPCQueueCore::DestroySet()
{
    if (VSemSet >= 0 && VRemove) {
        ::semctl(VSemSet, 0, IPC_RMID);
    }
    VSemSet = -1;
}

bool CIPCQueueCore::implInitialize(const char* name, unsigned short items, int mode)
{
    const char* label = setLabel();
    const bool client = CIPCTrace::ClientWording();
    char full[kSetNameSize];
    CIPCUtils::createIPCName(name, nullptr, kSetNameSize, full);
    CIPCTrace::Log(3, "%s ENTER - name = %s, items = %d", label, full, items);
    if (items > 0) {
        ipcsysv::EnsureKeyFile(full);
    }
    key_t key = ::ftok(full, IPC_QUEUE_SET_ID);
    if (key == -1) {
        CIPCTrace::Log(1, "%s - ERROR - ftok errno = %d", label, errno);
        return false;
    }
    if (items == 0) {
        VSemSet = ::semget(key, 2, 0);
        if (VSemSet < 0) {
            CIPCTrace::Log(1, "%s - ERROR - semget get semaphore id errno = %d", label, errno);
            return false;
        }
        // Every head needs its wake-up semaphore in the set.
        if (ipcsysv::SetSize(VSemSet) < VItems + IPCQ_SEM_HEAD0) {
            CIPCTrace::Log(1, "%s - ERROR - semget get semaphore id errno = %d", label, EINVAL);
            VSemSet = -1;
            return false;
        }
        CIPCTrace::Log(3, "%s EXIT - name = %s, items = %d", label, full, items);
        return true;
    }
    const int nsems = items + IPCQ_SEM_HEAD0;
    // A set left by an earlier creator (of any size) is removed first.
    VSemSet = ipcsysv::CreateFreshSet(key, nsems, mode);
    if (VSemSet < 0) {
        if (client) {
            CIPCTrace::Log(1, "%s - ERROR - semget IPC_CREAT errno = %d, sem_num = %d", label, errno, nsems);
        } else {
            CIPCTrace::Log(1, "%s - ERROR - semget IPC_CREAT errno = %d", label, errno);
        }
        return false;
    }
    std::vector<unsigned short> zeros(static_cast<size_t>(nsems), 0);
    ipcsysv::semun arg;
    arg.array = zeros.data();
    if (::semctl(VSemSet, 0, SETALL, arg) < 0) {
        CIPCTrace::Log(1, "%s - ERROR - semctl SETALL errno = %d", label, errno);
        DestroySet();
        return false;
    }
    struct sembuf mark = {IPCQ_SEM_CREATOR, 1, SEM_UNDO};
    if (ipcsysv::SemOp(VSemSet, &mark, 1) < 0) {
        CIPCTrace::Log(1, "%s - ERROR - semop Semaphore #0 initialization errno = %d", label, errno);
        DestroySet();
        return false;
    }
    CIPCTrace::Log(3, "%s EXIT - name = %s, items = %d", label, full, items);
    return true;
}

bool CIPCQueueCore::Attach()
{
    VBase = static_cast<unsigned char*>(VSharedMemory->GetAddress());
    VHeader = reinterpret_cast<TIPCKeyedQueueHeader*>(VBase);
    VItemsOffset = static_cast<uint32_t>(sizeof(TIPCKeyedQueueHeader) + VItems * sizeof(TIPCHeadItem));
    return VBase != nullptr;
}

TIPCHeadItem* CIPCQueueCore::Head(unsigned index) const
{
    return reinterpret_cast<TIPCHeadItem*>(VBase + sizeof(TIPCKeyedQueueHeader) + index * sizeof(TIPCHeadItem));
}

unsigned CIPCQueueCore::ClaimedHeads() const
{
    return VHeader->headsClaimed < VItems ? VHeader->headsClaimed : VItems;
}

bool CIPCQueueCore::ValidItem(uint32_t offset) const
{
    // Offsets come from shared memory: inside the item area, on a slot.
    return offset >= VItemsOffset && offset < VItemsOffset + VItems * VItemSize &&
           (offset - VItemsOffset) % VItemSize == 0;
}

uint32_t CIPCQueueCore::NextOf(uint32_t offset) const
{
    uint32_t next;
    std::memcpy(&next, VBase + offset + IPCQueueItemNextOffset(VRecordSize), sizeof(next));
    return next;
}

void CIPCQueueCore::SetNext(uint32_t offset, uint32_t next)
{
    std::memcpy(VBase + offset + IPCQueueItemNextOffset(VRecordSize), &next, sizeof(next));
}

long CIPCQueueCore::PostHead(unsigned index, int n)
{
    struct sembuf op = {static_cast<unsigned short>(IPCQ_SEM_HEAD0 + index), static_cast<short>(n), 0};
    // At its maximum the semaphore holds wake-ups enough already (posts to
    // a sleeper that died and never took them).
    return ipcsysv::SemOp(VSemSet, &op, 1) == 0 || errno == ERANGE ? 0 : -1;
}

long CIPCQueueCore::PostSpace()
{
    struct sembuf op = {IPCQ_SEM_OVERFLOW, 1, 0};
    return ipcsysv::SemOp(VSemSet, &op, 1) == 0 || errno == ERANGE ? 0 : -1;
}

bool CIPCQueueCore::SpaceReady() const
{
    return __atomic_load_n(&VHeader->count, __ATOMIC_ACQUIRE) < VItems || LoadState() != IPCQUEUE_OPEN;
}

long CIPCQueueCore::ResetHead(unsigned index, const _TIPCIdentifier& owner)
{
    if (ipcsysv::SetVal(VSemSet, IPCQ_SEM_HEAD0 + static_cast<int>(index), 0) < 0) {
        return IPCQUEUE_HEAD_SEM_CREATE_FAILED;
    }
    TIPCHeadItem* head = Head(index);
    head->state = IPCHEAD_IDLE;
    head->waiters = 0;
    head->sleepers = 0;
    head->first = 0;
    head->owner = owner;
    return 0;
}

// Puts every item of the head back on the free list.
long CIPCQueueCore::FreeHeadItems(TIPCHeadItem* head, long& freed)
{
    freed = 0;
    uint32_t offset = head->first;
    while (offset != 0) {
        if (!ValidItem(offset) || freed >= VItems) {
            return IPCQUEUE_CORRUPT;
        }
        const uint32_t next = NextOf(offset);
        SetNext(offset, VHeader->freeList);
        VHeader->freeList = offset;
        ++freed;
        offset = next;
    }
    head->first = 0;
    VHeader->count = static_cast<uint16_t>(VHeader->count > freed ? VHeader->count - freed : 0);
    return 0;
}

bool CIPCQueueCore::UnreadTooLong(const TIPCHeadItem& head) const
{
    if (head.first == 0 || VUnreadBoundMs < 0) {
        return false;
    }
    const uint32_t age = static_cast<uint32_t>(ipcsysv::NowMs()) - head.putMs;
    return age < 0x80000000u && static_cast<long long>(age) > VUnreadBoundMs;
}

// Heads whose owning thread has ended, or whose records lay unread past the
// reply bound while nobody waits on them: they will never be read. A head
// whose live owner is counted as waiting is never freed: a waiter stopped
// for long still owns it when it resumes.
int CIPCQueueCore::ReclaimDeadHeads()
{
    const bool wasFull = VHeader->count >= VItems;
    std::vector<unsigned> gone;
    const unsigned claimed = ClaimedHeads();
    for (unsigned i = 0; i < claimed; ++i) {
        const TIPCHeadItem* head = Head(i);
        if (head->state == IPCHEAD_CHANNEL || sameId(head->owner, NULL_IPC_ID)) {
            continue;
        }
        if (ipcsysv::PartyAlive(head->owner) &&
            (head->waiters > 0 || head->sleepers > 0 || !UnreadTooLong(*head))) {
            continue;
        }
        if (ipcsysv::WaitingCount(VSemSet, IPCQ_SEM_HEAD0 + static_cast<int>(i)) != 0) {
            continue;
        }
        gone.push_back(i);
    }
    if (gone.empty() || BeginStores() != 0) {
        return 0;
    }
    int reclaimed = 0;
    for (unsigned i : gone) {
        long freed = 0;
        if (FreeHeadItems(Head(i), freed) != 0 || ResetHead(i, NULL_IPC_ID) != 0) {
            continue;
        }
        ++reclaimed;
    }
    if (wasFull && VHeader->count < VItems && VHeader->spaceSleepers > 0) {
        PostSpace();
    }
    return reclaimed;
}

// Rebuilds what a holder that died between two stores may have left half
// done: each slot on exactly one head's list or on the free list, and the
// count of what the heads hold. Queued records stay; a slot taken and not
// yet linked, or unlinked and not yet freed, is free again.
void CIPCQueueCore::RepairAfterOwnerDied()
{
    std::vector<bool> used(VItems, false);
    unsigned queued = 0;
    unsigned cut = 0;
    for (unsigned i = 0; i < VItems; ++i) {
        TIPCHeadItem* head = Head(i);
        uint32_t previous = 0;
        uint32_t offset = head->first;
        while (offset != 0) {
            const size_t slot = ValidItem(offset) ? (offset - VItemsOffset) / VItemSize : VItems;
            if (slot >= VItems || used[slot]) {
                // A bad link, or a slot already on a list: the list ends here.
                if (previous == 0) {
                    head->first = 0;
                } else {
                    SetNext(previous, 0);
                }
                ++cut;
                break;
            }
            used[slot] = true;
            ++queued;
            previous = offset;
            offset = NextOf(offset);
        }
    }
    uint32_t freeList = 0;
    for (unsigned i = VItems; i-- > 0;) {
        if (!used[i]) {
            const uint32_t offset = VItemsOffset + static_cast<uint32_t>(i * VItemSize);
            SetNext(offset, freeList);
            freeList = offset;
        }
    }
    VHeader->freeList = freeList;
    const bool wasFull = VHeader->count >= VItems;
    VHeader->count = static_cast<uint16_t>(queued);
    if (queued < VItems && (VHeader->spaceSleepers > 0 || wasFull)) {
        PostSpace();
    }
    CIPCTrace::Log(1, "CIPCQueue - a holder of the queue lock died: %d records kept, %d lists cut",
                   static_cast<int>(queued), static_cast<int>(cut));
}

long CIPCQueueCore::FindHead(const _TIPCIdentifier& id, bool claim, unsigned& index)
{
    const unsigned claimed = ClaimedHeads();
    for (unsigned i = 0; i < claimed; ++i) {
        if (sameId(Head(i)->owner, id)) {
            index = i;
            return 0;
        }
    }
    if (!claim) {
        return IPCQUEUE_NO_HEAD;
    }
    for (int pass = 0; pass < 2; ++pass) {
        if (VHeader->headsClaimed < VItems) {
            for (unsigned i = 0; i < VItems; ++i) {
                if (sameId(Head(i)->owner, NULL_IPC_ID)) {
                    long rc = BeginStores();
                    if (rc != 0) {
                        return rc;
                    }
                    VHeader->headsClaimed++;
                    index = i;
                    return ResetHead(i, id);
                }
            }
        }
        for (unsigned i = 0; i < claimed; ++i) {
            const TIPCHeadItem* head = Head(i);
            if (head->waiters == 0 && head->sleepers == 0 && head->first == 0 && head->state == IPCHEAD_IDLE) {
                long rc = BeginStores();
                if (rc != 0) {
                    return rc;
                }
                index = i;
                return ResetHead(i, id);
            }
        }
        if (pass == 0 && ReclaimDeadHeads() == 0) {
            break;
        }
    }
    return IPCQUEUE_FULL;
}

long CIPCQueueCore::ChannelHead(long key, unsigned& index) const
{
    if (key < 0 || key >= VItems || Head(static_cast<unsigned>(key))->state != IPCHEAD_CHANNEL) {
        return IPCQUEUE_BAD_KEY;
    }
    index = static_cast<unsigned>(key);
    return 0;
}

long CIPCQueueCore::Elements(int& n)
{
    long rc = Enter("CIPCQueue::Elements()");
    if (rc != 0) {
        return rc;
    }
    n = VHeader->count;
    return UnlockQueue();
}

long CIPCQueueCore::OpenChannel(const _TIPCIdentifier& id, long* key)
{
    long rc = Enter("CIPCQueue::OpenChannel()");
    if (rc != 0) {
        return rc;
    }
    unsigned index = 0;
    rc = FindHead(id, true, index);
    if (rc == 0) {
        rc = BeginStores();
    }
    if (rc == 0) {
        Head(index)->state = IPCHEAD_CHANNEL;
        if (key != nullptr) {
            *key = static_cast<long>(index);
        }
    }
    long unlockRc = UnlockQueue();
    if (rc == 0) {
        rc = unlockRc;
    }
    if (rc != 0) {
        ipcSetError(rc, "CIPCQueue::OpenChannel()");
    }
    return rc;
}

// With the lock held and the queue full: waits, bounded, for a free slot;
// slept tells whether the writer slept (it then passes on a wake-up).
long CIPCQueueCore::WaitForSpace(bool& held, bool& slept)
{
    const long long deadline = ipcsysv::NowMs() + kOverflowWaitMs;
    while (VHeader->count >= VItems) {
        if (ReclaimDeadHeads() > 0 && VHeader->count < VItems) {
            break;
        }
        if (!VOverflowWait) {
            return IPCQUEUE_FULL;
        }
        UnlockQueue();
        held = false;
        long long spinStart = 0;
        const bool spun = VSpaceSpin.Spin([this] {
            ipcpause::Reach(ipcpause::kKeyedPutSpaceSpinning);
            return SpaceReady();
        }, spinStart);
        long rc = Relock(held);
        if (!held) {
            return rc;
        }
        long waitRc = 0;
        if (!spun && VHeader->count >= VItems && QueueState() == IPCQUEUE_OPEN) {
            // Counted under the lock: a reader that frees a slot after this
            // sees the sleeper and posts.
            rc = BeginStores();
            if (rc != 0) {
                return rc;
            }
            VHeader->spaceSleepers++;
            UnlockQueue();
            held = false;
            slept = true;
            ipcpause::Reach(ipcpause::kKeyedPutSpaceSleeping);
            waitRc = SleepForSpace(deadline);
            VSpaceSpin.Slept(spinStart);
            rc = Relock(held);
            if (!held) {
                return rc;
            }
            rc = BeginStores();
            if (rc != 0) {
                return rc;
            }
            if (VHeader->spaceSleepers > 0) {
                VHeader->spaceSleepers--;
            }
        }
        if (QueueState() != IPCQUEUE_OPEN) {
            return IPCQUEUE_NOT_OPEN;
        }
        if (waitRc == IPCQUEUE_FULL) {
            // Time is up: one last look for heads of ended readers.
            if (ReclaimDeadHeads() > 0 && VHeader->count < VItems) {
                break;
            }
            return IPCQUEUE_FULL;
        }
        if (waitRc != 0) {
            return waitRc;
        }
    }
    return 0;
}

long CIPCQueueCore::SleepForSpace(long long deadline)
{
    for (;;) {
        const long long left = deadline - ipcsysv::NowMs();
        if (left <= 0) {
            return IPCQUEUE_FULL;
        }
        struct sembuf op = {IPCQ_SEM_OVERFLOW, -1, 0};
        if (ipcsysv::SemTimedOp(VSemSet, &op, 1, left < kSliceMs ? left : kSliceMs) == 0) {
            return 0;
        }
        if (errno != EAGAIN) {
            return IPCQUEUE_OVERFLOW_WAIT_FAILED;
        }
        // Room whose wake-up was lost with a party that died.
        if (SpaceReady()) {
            return 0;
        }
    }
}

long CIPCQueueCore::PrivatePut(const _TIPCIdentifier& id, long key, const void* record, bool first)
{
    long rc = Enter("CIPCQueue::PrivatePut()");
    if (rc != 0) {
        return rc;
    }
    bool held = true;
    bool slept = false;
    unsigned index = 0;
    if (QueueState() != IPCQUEUE_OPEN) {
        rc = IPCQUEUE_NOT_OPEN;
    } else {
        rc = WaitForSpace(held, slept);
        if (held && rc == 0) {
            rc = key == -1 ? FindHead(id, true, index) : ChannelHead(key, index);
        }
    }
    bool wakeReader = false;
    bool wakeWriter = false;
    if (held && rc == 0) {
        TIPCHeadItem* head = Head(index);
        uint32_t last = 0;
        if (!first && head->first != 0) {
            uint32_t offset = head->first;
            unsigned steps = 0;
            for (;;) {
                if (!ValidItem(offset) || ++steps > VItems) {
                    CIPCTrace::Log(1, "%s : Circular Queue Detected. Shutting down.", "CIPCQueue::PrivatePut()");
                    rc = IPCQUEUE_CORRUPT;
                    break;
                }
                const uint32_t next = NextOf(offset);
                if (next == 0) {
                    last = offset;
                    break;
                }
                offset = next;
            }
        }
        const uint32_t slot = VHeader->freeList;
        if (rc == 0 && !ValidItem(slot)) {
            rc = IPCQUEUE_CORRUPT;
        }
        if (rc == 0) {
            // Slot and link are chosen and nothing is stored: a writer
            // stopped here and taken over finds its mark refused.
            ipcpause::Reach(ipcpause::kKeyedPutSlotTaken);
            ipcpause::Reach(ipcpause::kKeyedPutLinked);
            rc = BeginStores();
        }
        if (rc == 0) {
            VHeader->freeList = NextOf(slot);
            std::memcpy(VBase + slot, record, VRecordSize);
            // The record is whole before a link makes it visible (also to a
            // receiver spinning on the head without the lock).
            std::atomic_thread_fence(std::memory_order_release);
            if (first || head->first == 0) {
                SetNext(slot, head->first);
                __atomic_store_n(&head->first, slot, __ATOMIC_RELEASE);
            } else {
                SetNext(slot, 0);
                SetNext(last, slot);
            }
            ipcpause::Reach(ipcpause::kKeyedPutStored);
            head->putMs = static_cast<uint32_t>(ipcsysv::NowMs());
            VHeader->count++;
            // Read under the lock that sleepers count themselves under: a
            // receiver not counted yet sees the record before it sleeps.
            wakeReader = head->sleepers > 0;
            wakeWriter = slept && VHeader->count < VItems && VHeader->spaceSleepers > 0;
            if (VHeader->count >= VItems && VHeader->spaceSleepers == 0 &&
                ipcsysv::SetVal(VSemSet, IPCQ_SEM_OVERFLOW, 0) < 0) {
                rc = IPCQUEUE_OVERFLOW_RESET_FAILED;
            }
        }
    }
    rc = Leave(rc, held, "CIPCQueue::PrivatePut()");
    // Woken outside the lock, so the receiver does not wake only to wait for it.
    if (wakeReader) {
        ipcpause::Reach(ipcpause::kKeyedPutBeforeWake);
        // On one CPU the other thread only adds a switch to the wake-up.
        const bool handed = VWaker && !CIPCSpinWait::OneCpu() &&
                            VWaker->Post(static_cast<unsigned short>(IPCQ_SEM_HEAD0 + index));
        if (!handed && PostHead(index, 1) != 0 && rc == 0) {
            rc = ipcSetError(IPCQUEUE_CORRUPT, "CIPCQueue::PrivatePut()");
        }
    }
    // Room is left that another sleeping writer may take.
    if (wakeWriter && PostSpace() != 0 && rc == 0) {
        rc = ipcSetError(IPCQUEUE_WAKE_WRITERS_FAILED, "CIPCQueue::PrivatePut()");
    }
    return rc;
}

bool CIPCQueueCore::SpinAhead(const _TIPCIdentifier& id, long long& spinStart)
{
    spinStart = 0;
    const TLastHead& last = LastHead();
    if (!VInitialized || last.queue != this || !sameId(last.id, id) || last.index >= VItems) {
        return false;
    }
    return SpinOnHead(last.index, spinStart);
}

bool CIPCQueueCore::SpinOnHead(unsigned index, long long& spinStart)
{
    unsigned round = 0;
    return VWaitSpin.Spin([this, index, &round] {
        ipcpause::Reach(ipcpause::kKeyedGetSpinning);
        // Every put and get writes the header's cache line: a spinner
        // looks at the state there only now and then.
        return __atomic_load_n(&Head(index)->first, __ATOMIC_ACQUIRE) != 0 ||
               (++round % 32 == 0 && LoadState() != IPCQUEUE_OPEN);
    }, spinStart);
}

CIPCQueueCore::TLastHead& CIPCQueueCore::LastHead()
{
    thread_local TLastHead last;
    return last;
}

bool CIPCQueueCore::StillOurs(const _TIPCIdentifier& id, long key, unsigned index) const
{
    const TIPCHeadItem* head = Head(index);
    return key == -1 ? sameId(head->owner, id) : head->state == IPCHEAD_CHANNEL;
}

long CIPCQueueCore::LookUpHead(const _TIPCIdentifier& id, long key, unsigned& index)
{
    const long rc = key == -1 ? FindHead(id, true, index) : ChannelHead(key, index);
    if (rc == 0 && key == -1) {
        LastHead() = TLastHead{this, id, index};
    }
    return rc;
}

long CIPCQueueCore::PrivateGet(const _TIPCIdentifier& id, long key, long timeoutMs, void* record)
{
    // One deadline for the whole call: the record's wait and every lock
    // wait end by it (an opener's lock waits also by its own bound).
    const long long start = ipcsysv::NowMs();
    const long long deadline = timeoutMs >= 0 ? start + timeoutMs : 0;
    long long lockDeadline = OwnDeadline();
    if (timeoutMs >= 0 && deadline < lockDeadline) {
        lockDeadline = deadline;
    }
    // A reply that comes within the spin, on the head this thread's last
    // get found, is taken with one lock instead of two. The head is looked
    // up again under the lock: one that has passed to another receiver
    // meanwhile costs only the spin.
    long long spinStart = 0;
    bool spinLeft = true;
    if (key == -1 && timeoutMs != 0 && !SpinAhead(id, spinStart)) {
        spinLeft = spinStart == 0;
    }
    long rc = Enter("CIPCQueue::PrivateGet()", lockDeadline);
    if (rc != 0) {
        return rc;
    }
    bool held = true;
    bool wakeWriter = false;
    bool counted = false;  // this call is in the head's waiters
    bool asleep = false;   // and in its sleepers
    unsigned index = 0;
    rc = LookUpHead(id, key, index);
    while (rc == 0) {
        TIPCHeadItem* head = Head(index);
        if (head->first != 0) {
            rc = TakeFirst(index, record, wakeWriter);
            break;
        }
        if (QueueState() != IPCQUEUE_OPEN) {
            rc = IPCQUEUE_NOT_OPEN;
            break;
        }
        if (timeoutMs >= 0 && ipcsysv::NowMs() >= deadline) {
            rc = IPCQUEUE_WAIT_FAILED;
            break;
        }
        // Waiting keeps the head ours while the lock is not held.
        if (!counted) {
            rc = BeginStores();
            if (rc != 0) {
                break;
            }
            if (key == -1) {
                head->state = IPCHEAD_WAITING;
            }
            head->waiters++;
            counted = true;
        }
        UnlockQueue();
        held = false;
        // A spin ahead that found nothing was this wait's spin.
        const bool spun = !asleep && spinLeft && SpinOnHead(index, spinStart);
        spinLeft = true;
        rc = Relock(held, lockDeadline);
        if (!held) {
            break;
        }
        // After every relock: a head that passed to another receiver while
        // this thread was away (stopped, say) is not ours to read or count.
        if (!StillOurs(id, key, index)) {
            counted = asleep = false;
            rc = LookUpHead(id, key, index);
            continue;
        }
        head = Head(index);
        if (spun || head->first != 0 || QueueState() != IPCQUEUE_OPEN) {
            continue;
        }
        if (!asleep) {
            // Counted under the lock: a put after this sees the sleeper and posts.
            rc = BeginStores();
            if (rc != 0) {
                break;
            }
            head->sleepers++;
            asleep = true;
        }
        UnlockQueue();
        held = false;
        ipcpause::Reach(ipcpause::kKeyedGetSleeping);
        const long waitRc = SleepOnHead(index, timeoutMs, deadline);
        VWaitSpin.Slept(spinStart);
        if (LoadState() == IPCQUEUE_DESTROYED) {
            return ipcSetError(IPCQUEUE_NOT_OPEN, "CIPCQueue::PrivateGet()");
        }
        rc = Relock(held, lockDeadline);
        if (!held) {
            break;
        }
        if (!StillOurs(id, key, index)) {
            counted = asleep = false;
            rc = waitRc != 0 ? waitRc : LookUpHead(id, key, index);
            continue;
        }
        // What is already here can still be taken, also from a closing queue.
        if (Head(index)->first == 0 && waitRc != 0) {
            rc = waitRc;
        }
    }
    if (held && (counted || asleep) && rc != IPCQUEUE_LOCK_LOST && StillOurs(id, key, index) && BeginStores() == 0) {
        TIPCHeadItem* head = Head(index);
        if (asleep && head->sleepers > 0) {
            head->sleepers--;
        }
        if (counted && head->waiters > 0) {
            head->waiters--;
        }
        if (key == -1 && head->waiters == 0 && head->state == IPCHEAD_WAITING) {
            head->state = IPCHEAD_IDLE;
        }
    }
    rc = Leave(rc, held, "CIPCQueue::PrivateGet()");
    if (wakeWriter && PostSpace() != 0 && rc == 0) {
        rc = ipcSetError(IPCQUEUE_WAKE_WRITERS_FAILED, "CIPCQueue::PrivateGet()");
    }
    return rc;
}

// Sleeps on the head's semaphore in slices that look at the block: a record
// whose writer died before posting, or a creator that ended, ends the wait.
long CIPCQueueCore::SleepOnHead(unsigned index, long timeoutMs, long long deadline)
{
    // Callers take the creator's liveness from a word it keeps current:
    // the system is asked once the wait is about to sleep.
    if (!CreatorAlive()) {
        return IPCQUEUE_NOT_OPEN;
    }
    for (;;) {
        long slice = kSliceMs;
        if (timeoutMs >= 0) {
            const long long left = deadline - ipcsysv::NowMs();
            if (left <= 0) {
                return IPCQUEUE_WAIT_FAILED;
            }
            slice = left < kSliceMs ? static_cast<long>(left) : kSliceMs;
        }
        struct sembuf op = {static_cast<unsigned short>(IPCQ_SEM_HEAD0 + index), -1, 0};
        if (ipcsysv::SemTimedOp(VSemSet, &op, 1, slice) == 0) {
            return 0;
        }
        if (errno != EAGAIN) {
            return IPCQUEUE_WAIT_FAILED;
        }
        if (__atomic_load_n(&Head(index)->first, __ATOMIC_ACQUIRE) != 0) {
            return 0;
        }
        // A reply never comes from a creator that has ended.
        if (LoadState() != IPCQUEUE_OPEN || !CreatorAlive()) {
            return IPCQUEUE_NOT_OPEN;
        }
        // Nor soon from one that makes no progress (stopped, say).
        if (VNoProgress && VNoProgress()) {
            return IPCQUEUE_NO_PROGRESS;
        }
    }
}

// With the lock held: takes the head's first record.
long CIPCQueueCore::TakeFirst(unsigned index, void* record, bool& wakeWriter)
{
    TIPCHeadItem* head = Head(index);
    const uint32_t item = head->first;
    if (!ValidItem(item)) {
        return IPCQUEUE_CORRUPT;
    }
    std::memcpy(record, VBase + item, VRecordSize);
    const uint32_t next = NextOf(item);
    // Copied, its unlink decided, nothing stored: a receiver stopped here
    // and taken over finds its mark refused, and the record stays queued.
    ipcpause::Reach(ipcpause::kKeyedGetUnlinked);
    long rc = BeginStores();
    if (rc != 0) {
        return rc;
    }
    head->first = next;
    SetNext(item, VHeader->freeList);
    VHeader->freeList = item;
    if (VHeader->count > 0) {
        VHeader->count--;
    }
    // The slot that ends a full queue goes to a writer asleep for one.
    wakeWriter = VHeader->count + 1 == VItems && VHeader->spaceSleepers > 0;
    return 0;
}

void CIPCQueueCore::PostWakeupsFromOwnThread()
{
    if (VInitialized && VSemSet >= 0 && !VWaker) {
        VWaker = std::make_unique<CIPCWakeThread>(VSemSet);
    }
}

long CIPCQueueCore::WakeAll()
{
    int writers = ipcsysv::WaitingCount(VSemSet, IPCQ_SEM_OVERFLOW);
    if (writers < 0) {
        return IPCQUEUE_WAITERS_READ_FAILED;
    }
    if (writers > 0) {
        struct sembuf op = {IPCQ_SEM_OVERFLOW, static_cast<short>(writers), 0};
        if (ipcsysv::SemOp(VSemSet, &op, 1) < 0) {
            return IPCQUEUE_WAKE_WRITERS_FAILED;
        }
    }
    for (unsigned i = 0; i < VItems; ++i) {
        int waiting = ipcsysv::WaitingCount(VSemSet, IPCQ_SEM_HEAD0 + static_cast<int>(i));
        if (waiting > 0 && PostHead(i, waiting) != 0) {
            return IPCQUEUE_HEAD_SEM_FAILED;
        }
    }
    return 0;
}

long CIPCQueueCore::SetState(unsigned long state)
{
    if (!VInitialized) {
        return IPCQUEUE_NOT_INITIALIZED;
    }
    long rc = LockQueue();
    if (rc != 0) {
        return rc;
    }
    rc = BeginStores();
    if (rc != 0) {
        UnlockQueue();
        return rc;
    }
    StoreState(static_cast<uint32_t>(state));
    long wakeRc = 0;
    if (state == IPCQUEUE_STOPPING || state == IPCQUEUE_DESTROYED) {
        wakeRc = WakeAll();
    }
    rc = UnlockQueue();
    return rc != 0 ? rc : wakeRc;
}

bool CIPCQueueCore::HasRecordFor(const _TIPCIdentifier& id)
{
    if (!VInitialized || !TryLockQueue()) {
        return false;
    }
    unsigned index = 0;
    const bool found = FindHead(id, false, index) == 0 && Head(index)->first != 0;
    UnlockQueue();
    return found;
}

long CIPCQueueCore::Discard(const _TIPCIdentifier& id)
{
    if (!VInitialized) {
        return IPCQUEUE_NOT_INITIALIZED;
    }
    long rc = LockQueue();
    if (rc != 0) {
        return rc;
    }
    unsigned index = 0;
    long freed = 0;
    const bool wasFull = VHeader->count >= VItems;
    rc = FindHead(id, false, index);
    if (rc == 0 && Head(index)->first != 0) {
        rc = BeginStores();
        TIPCHeadItem* head = Head(index);
        if (rc == 0) {
            rc = FreeHeadItems(head, freed);
        }
        // With nobody asleep on the head, what its semaphore holds are
        // wake-ups nobody will take: they go with the records.
        if (freed > 0 && head->sleepers == 0) {
            ipcsysv::SetVal(VSemSet, IPCQ_SEM_HEAD0 + static_cast<int>(index), 0);
        }
        if (wasFull && VHeader->count < VItems && VHeader->spaceSleepers > 0) {
            PostSpace();
        }
    }
    if (rc == IPCQUEUE_NO_HEAD) {
        rc = 0;
    }
    long unlockRc = UnlockQueue();
    if (rc == 0) {
        rc = unlockRc;
    }
    return rc != 0 ? rc : freed;
}
