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
#include "IPCSharedWords.h"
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

uint64_t Pack(const _TIPCIdentifier& id)
{
    uint64_t word;
    std::memcpy(&word, &id, sizeof(word));
    return word;
}

_TIPCIdentifier Unpack(uint64_t word)
{
    _TIPCIdentifier id;
    std::memcpy(&id, &word, sizeof(id));
    return id;
}

const uint64_t kUnowned = Pack(NULL_IPC_ID);

// The owner word of a head being taken back: no receiver's id, and the
// taker's process in place of the thread.
constexpr uint32_t kReclaiming = 0xfffffffeu;
uint64_t ReclaimMark()
{
    return Pack(_TIPCIdentifier{kReclaiming, ipcsysv::SelfIdentifier().processId});
}

using ipcword::Decrement;

}  // namespace

CIPCQueueCore::CIPCQueueCore(const char* name, unsigned short items, bool remove, size_t recordSize, int mode)
    : VRemove(remove), VRecordSize(recordSize), VHeadSize(IPCReplyHeadSize(recordSize))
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
    if (VSharedMemory->GetInitResult() != 0 || VSharedMemory->GetAddress() == nullptr) {
        CIPCTrace::Log(1, "CIPCQueue<T>::CIPCQueue() - ERROR -VSharedMemory->GetInitResult() = %d\n",
                       static_cast<int>(VSharedMemory->GetInitResult()));
        DestroySet();
        DetachBlock();
        return;
    }
    CIPCTrace::Log(3, "CIPCQueue<T>::CIPCQueue() - VInitialized != 0");
    // Set up under the block's own lock, before the state opens it.
    if (VSharedMemory->Lock() != 0) {
        DestroySet();
        DetachBlock();
        return;
    }
    VBase = static_cast<unsigned char*>(VSharedMemory->GetAddress());
    VHeader = reinterpret_cast<TIPCKeyedBlockHeader*>(VBase);
    std::memset(VBase, 0, VSharedMemory->GetSize());
    VHeader->version = IPC_ARM_VERSION;
    VHeader->heads = items;
    for (unsigned i = 0; i < items; ++i) {
        TIPCReplyHead* head = Head(i);
        head->owner = kUnowned;
        head->sequence = IPCSlotWord(0, IPCREPLY_EMPTY);
    }
    unsigned char* ring = VBase + IPCKeyedRingOffset(recordSize, items);
    CIPCSlotRing::Initialise(&VHeader->first, ring, 1, recordSize);
    CIPCSlotRing::Initialise(&VHeader->ring, ring + IPCRingSlotSize(recordSize), items, recordSize);
    Attach();
    __atomic_store_n(&VHeader->state, static_cast<uint32_t>(IPCQUEUE_OPEN), __ATOMIC_RELEASE);
    VSharedMemory->Unlock();
    VCreator = true;
    VInitialized = true;
    CIPCTrace::Log(3, "exiting CIPCQueue<T>::CIPCQueue(const char*, unsigned short, bool) - name = %s, items = %d",
                   name, items);
}

CIPCQueueCore::CIPCQueueCore(const char* name, bool remove, size_t recordSize)
    : VRemove(remove), VRecordSize(recordSize), VHeadSize(IPCReplyHeadSize(recordSize))
{
    CIPCTrace::Log(3, "%s ENTER - name = %s\n", kOpenLabel, name);
    VSharedMemory = std::make_unique<CzelSharedMemory>(name, remove);
    const long init = VSharedMemory->GetInitResult();
    if (init != 0 && init != ZEL_SHM_CREATOR_GONE) {
        CIPCTrace::Log(1, "%s - ERROR -VSharedMemory->GetInitResult() = %d\n", kOpenLabel, static_cast<int>(init));
        DetachBlock();
        return;
    }
    // The head count comes from the block: refuse one that is no whole
    // number of our heads and slots.
    const unsigned long size = VSharedMemory->GetSize();
    const size_t slot = IPCRingSlotSize(recordSize);
    const size_t fixed = sizeof(TIPCKeyedBlockHeader) + slot;
    const size_t items = size > fixed && recordSize > 0 ? (size - fixed) / (VHeadSize + slot) : 0;
    if (items == 0 || items > 0xffff || IPCKeyedQueueBlockSize(recordSize, items) != size ||
        VSharedMemory->GetAddress() == nullptr) {
        CIPCTrace::Log(1, "%s - ERROR -VSharedMemory->GetInitResult() = %d\n", kOpenLabel, static_cast<int>(ZEL_SHM_OPEN_FAILED));
        DetachBlock();
        return;
    }
    VItems = static_cast<unsigned short>(items);
    VBase = static_cast<unsigned char*>(VSharedMemory->GetAddress());
    VHeader = reinterpret_cast<TIPCKeyedBlockHeader*>(VBase);
    if (!implInitialize(name, 0, 0)) {
        CIPCTrace::Log(1, "%s - ERROR - VInitialized == 0", kOpenLabel);
        DetachBlock();
        return;
    }
    // A creator built for another layout or protocol.
    const uint32_t version = ipcword::Load(&VHeader->version);
    if (version != IPC_ARM_VERSION) {
        CIPCTrace::Log(1, "%s - ERROR - queue version %u, expected %u", kOpenLabel, static_cast<unsigned>(version),
                       static_cast<unsigned>(IPC_ARM_VERSION));
        VSemSet = -1;
        DetachBlock();
        return;
    }
    Attach();
    CIPCTrace::Log(3, "%s - VInitialized != 0", kOpenLabel);
    VInitialized = true;
    if (LoadState() != IPCQUEUE_OPEN) {
        CIPCTrace::Log(3, "%s - *VQueueState != IPCQUEUE_OPEN", kOpenLabel);
        CIPCTrace::Log(3, "%s - VInitialized != 0", kOpenLabel);
        if (VRemove) {
            // A queue its creator left behind closed: dispose of it.
            CIPCTrace::Log(3, "%s - VRemove != 0", kOpenLabel);
            SetState(IPCQUEUE_DESTROYED);
            DestroySet();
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
        DestroySet();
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

void CIPCQueueCore::PostWakeupsFromOwnThread()
{
    if (VInitialized && VSemSet >= 0 && !VWaker) {
        VWaker = std::make_unique<CIPCWakeThread>(VSemSet);
    }
}

void CIPCQueueCore::Attach()
{
    unsigned char* ring = VBase + IPCKeyedRingOffset(VRecordSize, VItems);
    VFirst.Attach(&VHeader->first, ring, 1, VRecordSize);
    VRing.Attach(&VHeader->ring, ring + IPCRingSlotSize(VRecordSize), VItems, VRecordSize);
}

TIPCReplyHead* CIPCQueueCore::Head(unsigned index) const
{
    return reinterpret_cast<TIPCReplyHead*>(VBase + sizeof(TIPCKeyedBlockHeader) + index * VHeadSize);
}

unsigned char* CIPCQueueCore::HeadRecord(unsigned index) const
{
    return reinterpret_cast<unsigned char*>(Head(index) + 1);
}

bool CIPCQueueCore::HeadFull(unsigned index) const
{
    return IPCSlotPhase(ipcword::Load(&Head(index)->sequence)) == IPCREPLY_FULL;
}

bool CIPCQueueCore::StillOurs(uint64_t owner, unsigned index) const
{
    return index < VItems && ipcword::Load(&Head(index)->owner) == owner;
}

long CIPCQueueCore::ScanHeads(uint64_t owner, unsigned& index) const
{
    for (unsigned i = 0; i < VItems; ++i) {
        if (ipcword::Load(&Head(i)->owner) == owner) {
            index = i;
            return 0;
        }
    }
    return IPCQUEUE_NO_HEAD;
}

bool CIPCQueueCore::TakeHead(unsigned index, uint64_t owner, uint64_t newOwner, bool dropRecord)
{
    TIPCReplyHead* head = Head(index);
    if (ipcword::Load(&head->owner) != owner || !ipcword::Swap(&head->owner, owner, newOwner)) {
        return false;
    }
    // The slot's count moves on, so that a receiver that had this head
    // before and resumes never takes a record of the new owner's. A record
    // there for a live owner (or being written for it) stays its own.
    for (uint64_t seen = ipcword::Load(&head->sequence);;) {
        if (!dropRecord && IPCSlotPhase(seen) != IPCREPLY_EMPTY) {
            ipcword::Swap(&head->owner, newOwner, owner);
            return false;
        }
        if (ipcword::Swap(&head->sequence, seen, IPCSlotWord(IPCSlotPosition(seen) + 1, IPCREPLY_EMPTY))) {
            break;
        }
        seen = ipcword::Load(&head->sequence);
    }
    __atomic_store_n(&head->state, static_cast<uint32_t>(IPCHEAD_IDLE), __ATOMIC_RELAXED);
    __atomic_store_n(&head->waiters, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&head->sleepers, 0u, __ATOMIC_RELAXED);
    ipcsysv::SetVal(VSemSet, IPCQ_SEM_HEAD0 + static_cast<int>(index), 0);
    return true;
}

long CIPCQueueCore::ClaimFree(uint64_t owner, unsigned& index)
{
    for (unsigned i = 0; i < VItems; ++i) {
        if (!TakeHead(i, kUnowned, owner, true)) {
            continue;
        }
        uint32_t claimed = ipcword::Load(&VHeader->headsClaimed);
        while (claimed < i + 1 && !__atomic_compare_exchange_n(&VHeader->headsClaimed, &claimed, i + 1, false,
                                                               __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        }
        index = i;
        return 0;
    }
    return IPCQUEUE_FULL;
}

// A head whose live owner neither waits on it nor has a record there: it
// asks again for one at its next call.
long CIPCQueueCore::TakeIdle(uint64_t owner, unsigned& index)
{
    for (unsigned i = 0; i < VItems; ++i) {
        const TIPCReplyHead* head = Head(i);
        const uint64_t old = ipcword::Load(&head->owner);
        if (old == kUnowned || old == owner || Unpack(old).processId == kReclaiming ||
            ipcword::Load(&head->state) != IPCHEAD_IDLE || ipcword::Load(&head->waiters) > 0 || ipcword::Load(&head->sleepers) > 0 ||
            IPCSlotPhase(ipcword::Load(&head->sequence)) != IPCREPLY_EMPTY ||
            ipcsysv::WaitingCount(VSemSet, IPCQ_SEM_HEAD0 + static_cast<int>(i)) != 0) {
            continue;
        }
        if (TakeHead(i, old, owner, false)) {
            index = i;
            return 0;
        }
    }
    return IPCQUEUE_FULL;
}

long CIPCQueueCore::FindHead(const _TIPCIdentifier& id, bool claim, unsigned& index)
{
    const uint64_t owner = Pack(id);
    if (owner == kUnowned) {
        return IPCQUEUE_NO_HEAD;
    }
    {
        std::lock_guard<std::mutex> lock(VHeadCacheMutex);
        auto it = VHeadCache.find(owner);
        if (it != VHeadCache.end() && StillOurs(owner, it->second)) {
            index = it->second;
            return 0;
        }
    }
    long rc = ScanHeads(owner, index);
    if (rc != 0 && claim) {
        rc = ClaimFree(owner, index);
        if (rc != 0 && ReclaimDeadHeads() > 0) {
            rc = ClaimFree(owner, index);
        }
        if (rc != 0) {
            rc = TakeIdle(owner, index);
        }
    }
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(VHeadCacheMutex);
        if (VHeadCache.size() > 4u * VItems) {
            VHeadCache.clear();
        }
        VHeadCache[owner] = index;
    }
    return rc;
}

bool CIPCQueueCore::FullTwin(uint64_t owner, unsigned& index)
{
    for (unsigned i = 0; i < VItems; ++i) {
        if (i != index && ipcword::Load(&Head(i)->owner) == owner && HeadFull(i)) {
            // From now on both sides use the one that holds the record.
            Decrement(&Head(index)->sleepers);
            Decrement(&Head(index)->waiters);
            TakeHead(index, owner, kUnowned, false);
            index = i;
            __atomic_add_fetch(&Head(i)->waiters, 1u, __ATOMIC_SEQ_CST);
            __atomic_add_fetch(&Head(i)->sleepers, 1u, __ATOMIC_SEQ_CST);
            LastHead() = TLastHead{this, owner, i};
            std::lock_guard<std::mutex> lock(VHeadCacheMutex);
            VHeadCache[owner] = i;
            return true;
        }
    }
    return false;
}

long CIPCQueueCore::ClaimHead(const _TIPCIdentifier& id)
{
    if (!VInitialized) {
        return IPCQUEUE_NOT_INITIALIZED;
    }
    unsigned index = 0;
    return LookUpHead(id, index);
}

long CIPCQueueCore::ChannelHead(long key, unsigned& index) const
{
    if (key < 0 || key >= VItems || ipcword::Load(&Head(static_cast<unsigned>(key))->state) != IPCHEAD_CHANNEL) {
        return IPCQUEUE_BAD_KEY;
    }
    index = static_cast<unsigned>(key);
    return 0;
}

bool CIPCQueueCore::UnreadTooLong(const TIPCReplyHead& head) const
{
    if (IPCSlotPhase(ipcword::Load(&head.sequence)) != IPCREPLY_FULL || VUnreadBoundMs < 0) {
        return false;
    }
    const uint32_t age = static_cast<uint32_t>(ipcsysv::NowMs()) - ipcword::Load(&head.putMs);
    return age < 0x80000000u && static_cast<long long>(age) > VUnreadBoundMs;
}

bool CIPCQueueCore::Reclaim(unsigned index, uint64_t owner)
{
    // What lay there is dropped: nobody will read it.
    const uint64_t mark = ReclaimMark();
    if (!TakeHead(index, owner, mark, true)) {
        return false;
    }
    ipcword::Swap(&Head(index)->owner, mark, kUnowned);
    return true;
}

// Heads whose owning thread has ended, or whose record lay unread past the
// reply bound while nobody waits on it: it will never be read. A head whose
// live owner is counted as waiting is never taken back: a waiter stopped
// for long still owns it when it resumes.
int CIPCQueueCore::ReclaimDeadHeads()
{
    int reclaimed = 0;
    for (unsigned i = 0; i < VItems; ++i) {
        const TIPCReplyHead* head = Head(i);
        const uint64_t owner = ipcword::Load(&head->owner);
        if (owner == kUnowned || ipcword::Load(&head->state) == IPCHEAD_CHANNEL) {
            continue;
        }
        const _TIPCIdentifier id = Unpack(owner);
        if (id.processId == kReclaiming) {
            // Being taken back by a party that may have stopped there: only
            // a taker that is gone leaves it to another.
            if (ipcsysv::PartyAlive(_TIPCIdentifier{id.threadId, 0})) {
                continue;
            }
        } else if (ipcsysv::PartyAlive(id) &&
                   (ipcword::Load(&head->waiters) > 0 || ipcword::Load(&head->sleepers) > 0 || !UnreadTooLong(*head))) {
            continue;
        }
        if (ipcsysv::WaitingCount(VSemSet, IPCQ_SEM_HEAD0 + static_cast<int>(i)) != 0) {
            continue;
        }
        if (Reclaim(i, owner)) {
            ++reclaimed;
        }
    }
    return reclaimed;
}

long CIPCQueueCore::Elements(int& n)
{
    long rc = Enter("CIPCQueue::Elements()");
    if (rc != 0) {
        return rc;
    }
    unsigned count = VRing.Queued();
    for (unsigned i = 0; i < VItems; ++i) {
        count += HeadFull(i) ? 1 : 0;
    }
    n = static_cast<int>(count);
    return 0;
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
        __atomic_store_n(&Head(index)->state, static_cast<uint32_t>(IPCHEAD_CHANNEL), __ATOMIC_RELEASE);
        if (key != nullptr) {
            *key = static_cast<long>(index);
        }
    } else {
        ipcSetError(rc, "CIPCQueue::OpenChannel()");
    }
    return rc;
}

long CIPCQueueCore::WaitForRoom(const std::function<bool()>& room, long long deadline)
{
    long long spinStart = 0;
    const bool spun = VSpaceSpin.Spin([&] {
        ipcpause::Reach(ipcpause::kKeyedPutSpaceSpinning);
        return room() || LoadState() != IPCQUEUE_OPEN;
    }, spinStart);
    if (spun) {
        return 0;
    }
    // Counted before the last look: a reader that makes room after it sees
    // the sleeper and posts.
    __atomic_add_fetch(&VHeader->spaceSleepers, 1u, __ATOMIC_SEQ_CST);
    ipcpause::Reach(ipcpause::kKeyedPutSpaceSleeping);
    long rc = 0;
    for (;;) {
        if (room() || LoadState() != IPCQUEUE_OPEN) {
            break;
        }
        const long long left = deadline - ipcsysv::NowMs();
        if (left <= 0) {
            rc = IPCQUEUE_FULL;
            break;
        }
        struct sembuf op = {IPCQ_SEM_OVERFLOW, -1, 0};
        if (ipcsysv::SemTimedOp(VSemSet, &op, 1, left < kSliceMs ? left : kSliceMs) != 0 && errno != EAGAIN) {
            rc = IPCQUEUE_OVERFLOW_WAIT_FAILED;
            break;
        }
    }
    Decrement(&VHeader->spaceSleepers);
    VSpaceSpin.Slept(spinStart);
    if (rc == 0 && LoadState() != IPCQUEUE_OPEN) {
        rc = IPCQUEUE_NOT_OPEN;
    }
    return rc;
}

void CIPCQueueCore::PassRoomOn()
{
    if (__atomic_load_n(&VHeader->spaceSleepers, __ATOMIC_SEQ_CST) > 0) {
        PostSpace();
    }
}

void CIPCQueueCore::WakeHead(unsigned index)
{
    ipcpause::Reach(ipcpause::kKeyedPutBeforeWake);
    // On one CPU the other thread only adds a switch to the wake-up.
    const bool handed =
        VWaker && !CIPCSpinWait::OneCpu() && VWaker->Post(static_cast<unsigned short>(IPCQ_SEM_HEAD0 + index));
    if (!handed) {
        PostHead(index, 1);
    }
}

long CIPCQueueCore::PutOnHead(unsigned index, uint64_t owner, const void* record, bool replace)
{
    // The creator's threads take turns on a head: the word takes one writer.
    std::lock_guard<std::mutex> turn(VPutTurns[index % kPutTurns]);
    TIPCReplyHead* head = Head(index);
    const long long deadline = ipcsysv::NowMs() + kPieceWaitMs;
    uint64_t count = 0;
    for (int tries = 0;; ++tries) {
        const uint64_t seen = ipcword::Load(&head->sequence);
        const uint64_t phase = IPCSlotPhase(seen);
        if (phase == IPCREPLY_FULL && !replace) {
            // The receiver has not taken the last piece yet.
            if (!VOverflowWait) {
                return IPCQUEUE_FULL;
            }
            const long rc = WaitForRoom([this, index] { return !HeadFull(index); }, deadline);
            if (rc != 0) {
                return rc;
            }
            continue;
        }
        // Empty, unread and to be replaced, or marked as being written by a
        // writer that is not there (the creator alone writes here).
        count = IPCSlotPosition(seen) + 1;
        if (ipcword::Swap(&head->sequence, seen, IPCSlotWord(count, IPCREPLY_WRITING))) {
            // The head may have passed to another receiver before the swap.
            if (ipcword::Load(&head->owner) != owner) {
                ipcword::Swap(&head->sequence, IPCSlotWord(count, IPCREPLY_WRITING), IPCSlotWord(count, IPCREPLY_EMPTY));
                return IPCQUEUE_NO_HEAD;
            }
            break;
        }
        if (tries > 64) {
            return IPCQUEUE_CORRUPT;
        }
    }
    unsigned char* into = HeadRecord(index);
    const auto* from = static_cast<const unsigned char*>(record);
    const size_t half = VRecordSize / 2;
    std::memcpy(into, from, half);
    ipcpause::Reach(ipcpause::kReplyPutCopy);
    std::memcpy(into + half, from + half, VRecordSize - half);
    __atomic_store_n(&head->putMs, static_cast<uint32_t>(ipcsysv::NowMs()), __ATOMIC_RELAXED);
    // A receiver that swapped the word meanwhile (a forger) gets nothing
    // half written: the word says full only after the copy.
    if (!ipcword::Swap(&head->sequence, IPCSlotWord(count, IPCREPLY_WRITING), IPCSlotWord(count, IPCREPLY_FULL))) {
        return IPCQUEUE_CORRUPT;
    }
    // Published before the look at the sleepers, who count themselves
    // before their last look at the slot: one of the two sees the other.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (ipcword::Load(&head->sleepers) > 0) {
        WakeHead(index);
    }
    return 0;
}

long CIPCQueueCore::PutOnChannel(unsigned index, const void* record, bool first)
{
    CIPCSlotRing& ring = first ? VFirst : VRing;
    const long long deadline = ipcsysv::NowMs() + kOverflowWaitMs;
    long rc;
    for (;;) {
        rc = ring.TryPut(record);
        if (rc != IPCQUEUE_FULL || !VOverflowWait || ipcsysv::NowMs() >= deadline) {
            break;
        }
        rc = WaitForRoom([&ring] { return ring.RoomLikely(); }, deadline);
        if (rc != 0) {
            break;
        }
    }
    if (rc != 0) {
        return rc;
    }
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (ipcword::Load(&VHeader->channelAsleep) != 0) {
        uint32_t idle = 0;
        if (__atomic_compare_exchange_n(&VHeader->wakePending, &idle, 1u, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED)) {
            WakeHead(index);
        }
    }
    return 0;
}

long CIPCQueueCore::PrivatePut(const _TIPCIdentifier& id, long key, const void* record, bool first, bool replace)
{
    long rc = Enter("CIPCQueue::PrivatePut()");
    if (rc != 0) {
        return rc;
    }
    unsigned index = 0;
    if (QueueState() != IPCQUEUE_OPEN) {
        rc = IPCQUEUE_NOT_OPEN;
    } else if (key == -1) {
        for (int tries = 0; tries < 3; ++tries) {
            rc = FindHead(id, true, index);
            if (rc == 0) {
                rc = PutOnHead(index, Pack(id), record, replace);
            }
            // A head that passed to another receiver meanwhile, or a word
            // another process wrote over the record being written.
            if (rc != IPCQUEUE_NO_HEAD && rc != IPCQUEUE_CORRUPT) {
                break;
            }
        }
    } else {
        rc = ChannelHead(key, index);
        if (rc == 0) {
            rc = PutOnChannel(index, record, first);
        }
    }
    if (rc != 0) {
        ipcSetError(rc, "CIPCQueue::PrivatePut()");
    }
    return rc;
}

bool CIPCQueueCore::SpinAhead(const _TIPCIdentifier& id, long long& spinStart)
{
    spinStart = 0;
    const TLastHead& last = LastHead();
    if (!VInitialized || last.queue != this || last.owner != Pack(id) || last.index >= VItems) {
        return false;
    }
    return SpinOnHead(last.index, spinStart);
}

bool CIPCQueueCore::SpinOnHead(unsigned index, long long& spinStart)
{
    unsigned round = 0;
    return VWaitSpin.Spin([this, index, &round] {
        ipcpause::Reach(ipcpause::kKeyedGetSpinning);
        // The state lives in the header's line, which others write: it is
        // looked at only now and then.
        return HeadFull(index) || (++round % 32 == 0 && LoadState() != IPCQUEUE_OPEN);
    }, spinStart);
}

CIPCQueueCore::TLastHead& CIPCQueueCore::LastHead()
{
    thread_local TLastHead last;
    return last;
}

long CIPCQueueCore::LookUpHead(const _TIPCIdentifier& id, unsigned& index)
{
    const uint64_t owner = Pack(id);
    TLastHead& last = LastHead();
    if (last.queue == this && last.owner == owner && StillOurs(owner, last.index)) {
        index = last.index;
        return 0;
    }
    const long rc = FindHead(id, true, index);
    if (rc == 0) {
        last = TLastHead{this, owner, index};
    }
    return rc;
}

long CIPCQueueCore::PrivateGet(const _TIPCIdentifier& id, long key, long timeoutMs, void* record)
{
    long rc = Enter("CIPCQueue::PrivateGet()");
    if (rc != 0) {
        return rc;
    }
    if (key == -1) {
        rc = GetFromHead(id, timeoutMs, record);
    } else {
        unsigned index = 0;
        rc = ChannelHead(key, index);
        if (rc == 0) {
            rc = GetFromChannel(index, timeoutMs, record);
        }
    }
    if (rc != 0) {
        ipcSetError(rc, "CIPCQueue::PrivateGet()");
    }
    return rc;
}

long CIPCQueueCore::GetFromHead(const _TIPCIdentifier& id, long timeoutMs, void* record)
{
    // One deadline for the whole call.
    const long long deadline = timeoutMs >= 0 ? ipcsysv::NowMs() + timeoutMs : 0;
    const uint64_t owner = Pack(id);
    // A reply that comes within the spin, on the head this thread's last
    // get found, is taken at once.
    long long spinStart = 0;
    bool spinLeft = true;
    if (timeoutMs != 0 && !SpinAhead(id, spinStart)) {
        spinLeft = spinStart == 0;
    }
    unsigned index = 0;
    long rc = LookUpHead(id, index);
    bool counted = false;
    TIPCReplyHead* head = nullptr;
    while (rc == 0) {
        if (!StillOurs(owner, index)) {
            // Taken back while this thread was away (stopped, say).
            counted = false;
            rc = LookUpHead(id, index);
            continue;
        }
        head = Head(index);
        const uint64_t seen = ipcword::Load(&head->sequence);
        if (IPCSlotPhase(seen) == IPCREPLY_FULL) {
            std::memcpy(record, HeadRecord(index), VRecordSize);
            ipcpause::Reach(ipcpause::kReplyGetCopy);
            // Taken only if nothing changed while it was copied, and the
            // head is still this receiver's.
            if (StillOurs(owner, index) && ipcword::Swap(&head->sequence, seen, IPCSlotWord(IPCSlotPosition(seen), IPCREPLY_EMPTY))) {
                PassRoomOn();
                break;
            }
            continue;
        }
        if (QueueState() != IPCQUEUE_OPEN) {
            rc = IPCQUEUE_NOT_OPEN;
            break;
        }
        if (timeoutMs >= 0 && ipcsysv::NowMs() >= deadline) {
            rc = IPCQUEUE_WAIT_FAILED;
            break;
        }
        if (!counted) {
            // Waiting keeps the head ours: it is never taken back meanwhile.
            __atomic_add_fetch(&head->waiters, 1u, __ATOMIC_SEQ_CST);
            __atomic_store_n(&head->state, static_cast<uint32_t>(IPCHEAD_WAITING), __ATOMIC_RELAXED);
            counted = true;
            continue;
        }
        // A spin ahead that found nothing was this wait's spin.
        const bool spun = spinLeft && SpinOnHead(index, spinStart);
        spinLeft = false;
        if (spun) {
            continue;
        }
        // Counted before the last look: a put after it sees the sleeper and posts.
        __atomic_add_fetch(&head->sleepers, 1u, __ATOMIC_SEQ_CST);
        ipcpause::Reach(ipcpause::kKeyedGetSleeping);
        long waitRc = 0;
        if (!HeadFull(index)) {
            waitRc = SleepOnHead(index, owner, timeoutMs, deadline);
            head = Head(index);
        }
        Decrement(&head->sleepers);
        VWaitSpin.Slept(spinStart);
        spinLeft = false;
        if (LoadState() == IPCQUEUE_DESTROYED) {
            rc = IPCQUEUE_NOT_OPEN;
            break;
        }
        // What is already here can still be taken, also from a closing queue.
        if (waitRc != 0 && !(StillOurs(owner, index) && HeadFull(index))) {
            rc = waitRc;
        }
    }
    if (counted && head != nullptr && StillOurs(owner, index)) {
        Decrement(&head->waiters);
        if (ipcword::Load(&head->waiters) == 0) {
            uint32_t waiting = IPCHEAD_WAITING;
            __atomic_compare_exchange_n(&head->state, &waiting, static_cast<uint32_t>(IPCHEAD_IDLE), false,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED);
        }
    }
    return rc;
}

long CIPCQueueCore::GetFromChannel(unsigned index, long timeoutMs, void* record)
{
    const long long deadline = timeoutMs >= 0 ? ipcsysv::NowMs() + timeoutMs : 0;
    bool deep = false;
    for (;;) {
        const CIPCSlotRing::TTake took = CIPCSlotRing::TakeFirstOf(VFirst, VRing, record, deep);
        deep = false;
        if (took == CIPCSlotRing::TTake::Taken) {
            PassRoomOn();
            return 0;
        }
        const bool writing = took == CIPCSlotRing::TTake::Writing;
        if (QueueState() != IPCQUEUE_OPEN && !writing) {
            return IPCQUEUE_NOT_OPEN;
        }
        if (timeoutMs >= 0 && ipcsysv::NowMs() >= deadline) {
            return IPCQUEUE_WAIT_FAILED;
        }
        __atomic_store_n(&VHeader->channelAsleep, 1u, __ATOMIC_RELAXED);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        long waitRc = 0;
        if (!CIPCSlotRing::NewsAtReader(VFirst, VRing, writing)) {
            if (writing) {
                VRing.WatchClaimsAhead();
            }
            const long slice = writing ? CIPCSlotRing::kAbandonMs / (4 * CIPCSlotRing::kAbandonLooks) : kSliceMs;
            long long left = timeoutMs >= 0 ? deadline - ipcsysv::NowMs() : slice;
            if (left > slice) {
                left = slice;
            }
            struct sembuf op = {static_cast<unsigned short>(IPCQ_SEM_HEAD0 + index), -1, 0};
            if (ipcsysv::SemTimedOp(VSemSet, &op, 1, left < 1 ? 1 : left) != 0) {
                waitRc = errno == EAGAIN ? 1 : -1;
            }
        }
        __atomic_store_n(&VHeader->channelAsleep, 0u, __ATOMIC_RELAXED);
        __atomic_store_n(&VHeader->wakePending, 0u, __ATOMIC_RELEASE);
        if (waitRc < 0) {
            return LoadState() == IPCQUEUE_DESTROYED ? IPCQUEUE_NOT_OPEN : IPCQUEUE_WAIT_FAILED;
        }
        deep = waitRc > 0 && !writing;
    }
}

// Sleeps on the head's semaphore in slices that look at the block: a record
// whose wake-up was lost, or a creator that ended, ends the wait.
long CIPCQueueCore::SleepOnHead(unsigned& index, uint64_t owner, long timeoutMs, long long deadline)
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
        if (HeadFull(index)) {
            return 0;
        }
        // A creator that asked for the head at the same time as this
        // receiver may have claimed another for it: its record is there.
        if (FullTwin(owner, index)) {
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

long CIPCQueueCore::SetState(unsigned long state)
{
    if (!VInitialized) {
        return IPCQUEUE_NOT_INITIALIZED;
    }
    StoreState(static_cast<uint32_t>(state));
    if (state == IPCQUEUE_STOPPING || state == IPCQUEUE_DESTROYED) {
        return WakeAll();
    }
    return 0;
}

bool CIPCQueueCore::HasRecordFor(const _TIPCIdentifier& id)
{
    unsigned index = 0;
    return VInitialized && FindHead(id, false, index) == 0 && HeadFull(index);
}

long CIPCQueueCore::Discard(const _TIPCIdentifier& id)
{
    if (!VInitialized) {
        return IPCQUEUE_NOT_INITIALIZED;
    }
    unsigned index = 0;
    if (FindHead(id, false, index) != 0) {
        return 0;
    }
    TIPCReplyHead* head = Head(index);
    const uint64_t seen = ipcword::Load(&head->sequence);
    if (IPCSlotPhase(seen) != IPCREPLY_FULL ||
        !ipcword::Swap(&head->sequence, seen, IPCSlotWord(IPCSlotPosition(seen), IPCREPLY_EMPTY))) {
        return 0;
    }
    // With nobody asleep on the head, what its semaphore holds are wake-ups
    // nobody will take: they go with the record.
    if (ipcword::Load(&head->sleepers) == 0) {
        ipcsysv::SetVal(VSemSet, IPCQ_SEM_HEAD0 + static_cast<int>(index), 0);
    }
    PassRoomOn();
    return 1;
}
