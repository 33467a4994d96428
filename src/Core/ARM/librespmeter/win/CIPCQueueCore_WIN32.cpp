/*
 * Opens an existing keyed queue in Windows shared memory and moves fixed-size records through it.
 * The area holds a header, then the heads, one per owner, then as many item slots. Items are
 * linked by byte offsets from the header, which hold wherever a process maps the area; 0 ends a
 * list. A put moves a slot from the free list to a head's chain and a get moves it back, both
 * under the shared memory's lock. That lock is let go while a caller sleeps, on its head's
 * semaphore for a record or on the event for space.
 */
#include "librespmeter/win/CIPCQueueCore_WIN32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "librespmeter/win/CIPCUtils_WIN32.h"
#include "librespmeter/core/ClientTrace.h"
#include "librespmeter/win/WinErrors_WIN32.h"

namespace {

constexpr const char kConstructLabel[] = "CIPCQueue<T>::CIPCQueue(const char*,bool)";
constexpr const char kInitLabel[] = "CIPCQueue_WIN32::implInitialize";
constexpr const char kGetLabel[] = "CIPCQueue::PrivateGet()";
constexpr const char kChannelLabel[] = "CIPCQueue::OpenChannel()";
constexpr const char kPutLabel[] = "CIPCQueue::PrivatePut()";
constexpr const char kStateLabel[] = "CIPCQueue::SetState()";
// A waiter looks at the creator's liveness this often.
constexpr long kSliceMs = 100;
constexpr size_t kHeaderSize = sizeof(TIPCKeyedQueueHeader);

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsFree(const TIPCHeadItem_WIN32& h)
{
    return h.owner.processId == NULL_IPC_ID.processId && h.owner.threadId == NULL_IPC_ID.threadId;
}

}  // namespace

CIPCQueueCore_WIN32::CIPCQueueCore_WIN32(const char* name, bool remove, size_t recordSize)
    : VRemove(remove), VRecordSize(recordSize)
{
    wcDebugf("%s ENTER, name[%s] remove[%d]\n", kConstructLabel, name != nullptr ? name : "", remove ? 1 : 0);
    VSharedMemory = std::make_unique<CzelSharedMemory_WIN32>(name);
    const long result = VSharedMemory->GetInitResult();
    // A vanished creator does not stop the opening by itself; the queue's state decides further
    // down.
    if (result != 0 && result != ZEL_SHM_CREATOR_GONE) {
        wcDebugf("%s - ERROR -VSharedMemory->GetInitResult() = %ld\n", kConstructLabel, result);
    } else {
        CIPCUtils_WIN32::createIPCName(name, nullptr, kNameLength, VName);
        VInitialized = implInitialize(recordSize);
        if (VInitialized && VHeader->state != IPCQUEUE_OPEN) {
            // A queue being stopped or removed is not one to wait on.
            Release();
        }
    }
    if (!VInitialized) {
        wcDebugf("%s ERROR - VInitialized == 0\n", kConstructLabel);
        Release();
    }
    wcDebugf("%s EXIT, name[%s] remove[%d] VInitialized[%d]\n", kConstructLabel, name != nullptr ? name : "",
             remove ? 1 : 0, VInitialized ? 1 : 0);
}

CIPCQueueCore_WIN32::~CIPCQueueCore_WIN32()
{
    Release();
}

// A failure returns with the handles opened so far still in place; the constructor's Release
// closes them.
bool CIPCQueueCore_WIN32::implInitialize(size_t recordSize)
{
    char eventName[kNameLength + 2];
    std::snprintf(eventName, sizeof eventName, "%s.e", VName);
    VEvent = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, eventName);
    if (VEvent == nullptr) {
        wcDebugf("%s, OpenEvent for name[%s] failed[%d]", kInitLabel, eventName, static_cast<int>(::GetLastError()));
        return false;
    }
    // The number of heads follows from the size of the area. The cap lets it fit VHeads, an
    // unsigned short.
    const size_t heads = std::min<size_t>(IPCKeyedQueueHeads_WIN32(VSharedMemory->GetSize(), recordSize), 0xFFFF);
    if (heads == 0) {
        return false;
    }
    VSemaphores.assign(heads, nullptr);
    for (size_t i = 0; i < heads; ++i) {
        char semaphoreName[kNameLength + 8];
        // The index is appended in hex: with VName "Q", head 10 has the semaphore "Qa".
        std::snprintf(semaphoreName, sizeof semaphoreName, "%s%x", VName, static_cast<unsigned>(i));
        VSemaphores[i] = ::OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, semaphoreName);
        if (VSemaphores[i] == nullptr) {
            wcDebugf("%s, OpenSemaphore for name[%s] failed[%d]", kInitLabel, semaphoreName,
                     static_cast<int>(::GetLastError()));
            return false;
        }
    }
    VHeads = static_cast<unsigned short>(heads);
    auto* area = static_cast<unsigned char*>(VSharedMemory->GetAddress());
    VHeader = reinterpret_cast<TIPCKeyedQueueHeader*>(area);
    VHeadArea = reinterpret_cast<TIPCHeadItem_WIN32*>(area + kHeaderSize);
    VItemArea = area + kHeaderSize + heads * sizeof(TIPCHeadItem_WIN32);
    return true;
}

// A second call returns at once because the first resets VSharedMemory, so the destructor may
// follow a Release made in the constructor.
void CIPCQueueCore_WIN32::Release()
{
    if (!VSharedMemory) {
        return;
    }
    // Only an object opened with remove ends the queue for others. The state is set before the
    // waiters are woken, so they find it when they get the lock.
    if (VInitialized && VRemove && VSharedMemory->Lock() == 0) {
        VHeader->state = IPCQUEUE_DESTROYED;
        implAwakenAll();
        VSharedMemory->Unlock();
    }
    const bool locked = VSharedMemory->IsInitialized() && VSharedMemory->Lock() == 0;
    for (size_t i = 0; i < VSemaphores.size(); ++i) {
        if (VSemaphores[i] != nullptr) {
            ::CloseHandle(VSemaphores[i]);
        }
        if (VInitialized && VRemove) {
            Head(static_cast<unsigned>(i)).state = IPCHEAD_WIN32_CLOSED;
        }
    }
    VSemaphores.clear();
    if (VEvent != nullptr) {
        ::CloseHandle(VEvent);
        VEvent = nullptr;
    }
    if (locked) {
        VSharedMemory->Unlock();
    }
    // The header, head and item pointers lead into this memory and are cleared with it;
    // VInitialized then makes Enter refuse later calls.
    VSharedMemory.reset();
    VInitialized = false;
    VHeader = nullptr;
    VHeadArea = nullptr;
    VItemArea = nullptr;
    VHeads = 0;
}

// On 0 the caller holds the shared memory's lock and has to unlock it; on any other result it does
// not hold it.
long CIPCQueueCore_WIN32::Enter(const char* label)
{
    if (!VInitialized) {
        return winSetError(IPCQUEUE_NOT_INITIALIZED, label);
    }
    const long rc = VSharedMemory->Lock();
    return rc == 0 ? 0 : winAddFunction(rc, label);
}

// Turns a link into an address only if it hits the start of one of the VHeads slots. With items
// from offset 1000, slots of 100 bytes and 4 heads, 1000, 1100, 1200 and 1300 pass, while 0, 1050
// and 1400 give null. That is why 0 can end a list.
unsigned char* CIPCQueueCore_WIN32::Item(uint32_t offset) const
{
    const size_t slot = IPCQueueItemSize(VRecordSize);
    const size_t start = static_cast<size_t>(VItemArea - reinterpret_cast<unsigned char*>(VHeader));
    if (offset < start || (offset - start) % slot != 0 || (offset - start) / slot >= VHeads) {
        return nullptr;
    }
    return reinterpret_cast<unsigned char*>(VHeader) + offset;
}

// Returns a reference into the item, for reading and for relinking; item must be a non-null result
// of Item.
uint32_t& CIPCQueueCore_WIN32::NextOf(unsigned char* item) const
{
    return *reinterpret_cast<uint32_t*>(item + IPCQueueItemNextOffset(VRecordSize));
}

// Needs the lock. Looks for the head that id owns and, with claim, takes one for it if there is
// none: a free head while headsClaimed is below VHeads, after that an idle one without items or
// waiters, whose former owner loses it. If none qualifies the result is IPCQUEUE_FULL.
long CIPCQueueCore_WIN32::FindHead(const _TIPCIdentifier& id, bool claim, unsigned& head)
{
    for (unsigned i = 0; i < VHeads; ++i) {
        if (CIPCUtils_WIN32::sameIPCIdentifiers(Head(i).owner, id)) {
            head = i;
            return 0;
        }
    }
    if (!claim) {
        return IPCQUEUE_NO_HEAD;
    }
    // VHeads stands for "none found"; any other value ends the search loops at the first hit.
    unsigned taken = VHeads;
    if (VHeader->headsClaimed >= VHeads) {
        for (unsigned i = 0; i < VHeads && taken == VHeads; ++i) {
            const TIPCHeadItem_WIN32& h = Head(i);
            if (h.waiters == 0 && h.first == 0 && h.state == IPCHEAD_WIN32_IDLE) {
                taken = i;
            }
        }
    } else {
        for (unsigned i = 0; i < VHeads && taken == VHeads; ++i) {
            if (IsFree(Head(i))) {
                taken = i;
            }
        }
        if (taken < VHeads) {
            // Counts first claims only; a head taken over from another owner leaves it unchanged.
            ++VHeader->headsClaimed;
        }
    }
    if (taken == VHeads) {
        return IPCQUEUE_FULL;
    }
    TIPCHeadItem_WIN32& h = Head(taken);
    head = taken;
    // Waiters still counted on a free head are released first, because their count is cleared
    // below.
    if (h.waiters > 0) {
        const long rc = implResetWait(taken, h.waiters);
        if (rc != 0) {
            h.owner = id;
            return rc;
        }
    }
    h.first = 0;
    h.waiters = 0;
    h.state = IPCHEAD_WIN32_IDLE;
    h.owner = id;
    return 0;
}

// Releases the head's semaphore count times. count must be above 0, since ReleaseSemaphore refuses
// 0; the callers test waiters first. The waiters field is left for the woken threads to lower.
long CIPCQueueCore_WIN32::implResetWait(unsigned head, long count)
{
    if (head >= VSemaphores.size() || !::ReleaseSemaphore(VSemaphores[head], static_cast<LONG>(count), nullptr)) {
        return IPCQUEUE_HEAD_SEM_FAILED;
    }
    return 0;
}

// Needs the lock, with the new state already stored. The event wakes threads waiting for space,
// the semaphores those waiting for records.
long CIPCQueueCore_WIN32::implAwakenAll()
{
    if (!::SetEvent(VEvent)) {
        return IPCQUEUE_WAKE_WRITERS_FAILED;
    }
    for (unsigned i = 0; i < VHeads; ++i) {
        if (Head(i).waiters > 0 && implResetWait(i, Head(i).waiters) != 0) {
            return IPCQUEUE_HEAD_SEM_FAILED;
        }
    }
    return 0;
}

// Called without the lock. A negative timeout waits as long as the creator lives. With 250 ms the
// sleeps last at most 100, 100 and 50 ms, and then the wait fails.
long CIPCQueueCore_WIN32::WaitSlices(unsigned head, long timeoutMs, long long started)
{
    for (;;) {
        long slice = kSliceMs;
        if (timeoutMs >= 0) {
            const long long left = timeoutMs - (NowMs() - started);
            // A timeout of 0 ends here without a look at the semaphore.
            if (left <= 0) {
                return IPCQUEUE_WAIT_FAILED;
            }
            slice = static_cast<long>(std::min<long long>(slice, left));
        }
        const DWORD rc = ::WaitForSingleObject(VSemaphores[head], static_cast<DWORD>(slice));
        if (rc == WAIT_OBJECT_0) {
            return 0;
        }
        if (rc != WAIT_TIMEOUT || !VSharedMemory->CreatorAlive()) {
            return IPCQUEUE_NOT_OPEN;
        }
    }
}

// Needs the lock and a head whose first is not 0. Copies the oldest linked record out and pushes
// its slot onto the free list.
long CIPCQueueCore_WIN32::TakeItem(TIPCHeadItem_WIN32& head, void* record)
{
    unsigned char* item = Item(head.first);
    if (item == nullptr) {
        head.first = 0;  // a damaged link is dropped, not followed
        return IPCQUEUE_CORRUPT;
    }
    std::memcpy(record, item, VRecordSize);
    const uint32_t offset = head.first;
    const uint32_t next = NextOf(item);
    // A next link that hits no slot becomes 0, which covers the normal end and a damaged link
    // alike. It was read beforehand because the same field now links the free list.
    head.first = Item(next) != nullptr ? next : 0;
    NextOf(item) = VHeader->freeList;
    VHeader->freeList = offset;
    // Noted before the count drops, as putters sleep only while the queue is full. With 4 heads, a
    // take at count 4 sets the event, one at count 3 does not.
    const bool wasFull = VHeader->count >= VHeads;
    if (VHeader->count > 0) {
        --VHeader->count;
    }
    // A channel stays one: its key keeps addressing it.
    if (head.waiters == 0 && head.state != IPCHEAD_WIN32_CHANNEL) {
        head.state = IPCHEAD_WIN32_IDLE;
    }
    if (wasFull && !::SetEvent(VEvent)) {
        return IPCQUEUE_WAKE_WRITERS_FAILED;
    }
    return 0;
}

// Takes the next record for id, claiming a head if it has none. The chain is looked at before the
// state, so records already queued can still be fetched while the queue is stopping.
long CIPCQueueCore_WIN32::PrivateGet(const _TIPCIdentifier& id, long timeoutMs, void* record)
{
    long rc = Enter(kGetLabel);
    if (rc != 0) {
        return rc;
    }
    unsigned index = 0;
    rc = FindHead(id, true, index);
    // Taken once, so a wake-up that brings no record does not extend the time-out.
    const long long started = NowMs();
    while (rc == 0) {
        TIPCHeadItem_WIN32& head = Head(index);
        if (head.first != 0) {
            rc = TakeItem(head, record);
            break;
        }
        if (VHeader->state != IPCQUEUE_OPEN) {
            rc = IPCQUEUE_NOT_OPEN;
            break;
        }
        if (head.state != IPCHEAD_WIN32_CHANNEL) {
            head.state = IPCHEAD_WIN32_WAITING;
        }
        if (head.waiters < 0xFFFF) {
            ++head.waiters;
        }
        // A semaphore keeps a release that comes before the wait, so a put between this Unlock and
        // the sleep still wakes the thread.
        VSharedMemory->Unlock();
        const long waited = WaitSlices(index, timeoutMs, started);
        const long locked = VSharedMemory->Lock();
        // Without the lock neither the head nor Unlock may be touched, so this leaves the method
        // at once.
        if (locked != 0) {
            return winAddFunction(locked, kGetLabel);
        }
        if (head.waiters > 0) {
            --head.waiters;
        }
        // A failed wait, a time-out included, wins over a record that arrived in the meantime;
        // that record stays queued for the next get. With rc still 0 the loop looks again, and if
        // another waiter took the record it sleeps for the time left.
        if (waited != 0 || VHeader->state == IPCQUEUE_DESTROYED) {
            rc = waited != 0 ? waited : IPCQUEUE_NOT_OPEN;
        } else if (head.first == 0 && VHeader->state != IPCQUEUE_OPEN) {
            rc = IPCQUEUE_NOT_OPEN;
        } else if (head.state == IPCHEAD_WIN32_CLOSED) {
            rc = IPCQUEUE_NO_HEAD;
        }
        if (rc != 0 && head.waiters == 0 && head.state != IPCHEAD_WIN32_CHANNEL) {
            head.state = IPCHEAD_WIN32_IDLE;
        }
    }
    VSharedMemory->Unlock();
    return rc == 0 ? 0 : winSetError(rc, kGetLabel);
}

// Drops the records queued for id. Having no head is no error, and none is claimed for it.
long CIPCQueueCore_WIN32::Discard(const _TIPCIdentifier& id)
{
    if (!VInitialized) {
        return IPCQUEUE_NOT_INITIALIZED;
    }
    long rc = VSharedMemory->Lock();
    if (rc != 0) {
        return rc;
    }
    unsigned index = 0;
    if (FindHead(id, false, index) == 0) {
        TIPCHeadItem_WIN32& head = Head(index);
        // The size test in the loop keeps TakeItem from copying a larger record past this buffer.
        char scratch[IPC_CLI_MESSAGE_SIZE];
        // At most one item per slot: a looped chain cannot hold us here.
        for (unsigned n = 0; head.first != 0 && n < VHeads && VRecordSize <= sizeof scratch; ++n) {
            // Other results do not end the loop, because the item has already left the chain.
            if (TakeItem(head, scratch) == IPCQUEUE_CORRUPT) {
                break;
            }
        }
    }
    VSharedMemory->Unlock();
    return 0;
}

// The key is the index of id's head, which lets PrivatePut reach it without a search. TakeItem and
// PrivateGet leave the CHANNEL state alone, and FindHead takes over idle heads only, so the key
// stays valid between gets.
long CIPCQueueCore_WIN32::OpenChannel(const _TIPCIdentifier& id, long* key)
{
    long rc = Enter(kChannelLabel);
    if (rc != 0) {
        return rc;
    }
    unsigned index = 0;
    rc = FindHead(id, true, index);
    if (rc == 0) {
        Head(index).state = IPCHEAD_WIN32_CHANNEL;
        if (key != nullptr) {
            *key = static_cast<long>(index);
        }
    }
    VSharedMemory->Unlock();
    return rc == 0 ? 0 : winSetError(rc, kChannelLabel);
}

// Entered with the lock held. On return held is false only if taking the lock again failed, and
// the caller must not unlock then. The count is tested after each sleep, since another putter may
// have used the space first. With VOverflowWait off, a full queue is reported at once.
long CIPCQueueCore_WIN32::WaitForSpace(bool& held)
{
    const long long started = NowMs();
    while (VHeader->count >= VHeads) {
        const long long left = kOverflowWaitMs - (NowMs() - started);
        if (!VOverflowWait || left <= 0) {
            return IPCQUEUE_FULL;
        }
        VSharedMemory->Unlock();
        held = false;
        const DWORD waited = ::WaitForSingleObject(VEvent, static_cast<DWORD>(std::min<long long>(left, kSliceMs)));
        const long locked = VSharedMemory->Lock();
        if (locked != 0) {
            return locked;
        }
        held = true;
        if (waited == WAIT_FAILED) {
            return IPCQUEUE_OVERFLOW_WAIT_FAILED;
        }
        if (VHeader->state != IPCQUEUE_OPEN || (waited == WAIT_TIMEOUT && !VSharedMemory->CreatorAlive())) {
            return IPCQUEUE_NOT_OPEN;
        }
        if (waited == WAIT_OBJECT_0 && VHeader->count >= VHeads) {
            // A manual-reset event would keep every later wait from sleeping.
            ::ResetEvent(VEvent);
        }
    }
    return 0;
}

// Needs the lock. Puts the record behind the chain, or in front of it with first: A, B becomes A,
// B, N or N, A, B. The slot and the chain are checked before anything is changed, so
// IPCQUEUE_CORRUPT leaves the queue as it was.
long CIPCQueueCore_WIN32::LinkItem(TIPCHeadItem_WIN32& head, const void* record, bool first)
{
    const uint32_t slot = VHeader->freeList;
    unsigned char* item = Item(slot);
    if (item == nullptr) {
        return IPCQUEUE_CORRUPT;
    }
    // Points at the field that will hold the new slot: head.first for an empty chain or a put in
    // front, else the last item's next link.
    uint32_t* link = &head.first;
    // At most one item per slot: a looped chain is refused, not followed.
    for (unsigned n = 0; !first && *link != 0; ++n) {
        unsigned char* at = Item(*link);
        if (at == nullptr || n >= VHeads) {
            return IPCQUEUE_CORRUPT;
        }
        link = &NextOf(at);
    }
    VHeader->freeList = NextOf(item);
    std::memcpy(item, record, VRecordSize);
    NextOf(item) = first ? head.first : 0;
    *link = slot;
    ++VHeader->count;
    return 0;
}

// Key -1 finds the head by id and claims one if needed, so a record can be queued before its
// receiver first asks. Any other key must name a channel head, and id is then not used.
long CIPCQueueCore_WIN32::PrivatePut(const _TIPCIdentifier& id, long key, const void* record, bool first)
{
    long rc = Enter(kPutLabel);
    if (rc != 0) {
        return rc;
    }
    bool held = true;
    rc = VHeader->state != IPCQUEUE_OPEN ? IPCQUEUE_NOT_OPEN : WaitForSpace(held);
    unsigned index = 0;
    if (rc == 0) {
        if (key == -1) {
            rc = FindHead(id, true, index);
        } else if (key < 0 || key >= VHeads || Head(static_cast<unsigned>(key)).state != IPCHEAD_WIN32_CHANNEL) {
            rc = IPCQUEUE_BAD_KEY;
        } else {
            index = static_cast<unsigned>(key);
        }
    }
    if (rc == 0) {
        rc = LinkItem(Head(index), record, first);
    }
    // Under the lock the receiver counted itself before it began to wait.
    if (rc == 0 && Head(index).waiters > 0) {
        // One record wakes one waiter; the others go on sleeping.
        rc = implResetWait(index, 1);
    }
    if (held) {
        VSharedMemory->Unlock();
    }
    return rc == 0 ? 0 : winSetError(rc, kPutLabel);
}

// Stores the state as given. Stopping and destroyed also wake the sleepers, which see the new
// state once they get the lock.
long CIPCQueueCore_WIN32::SetState(unsigned long state)
{
    long rc = Enter(kStateLabel);
    if (rc != 0) {
        return rc;
    }
    VHeader->state = static_cast<uint32_t>(state);
    if (state == IPCQUEUE_STOPPING || state == IPCQUEUE_DESTROYED) {
        rc = implAwakenAll();
    }
    VSharedMemory->Unlock();
    return rc == 0 ? 0 : winSetError(rc, kStateLabel);
}
