/*
 * Puts fixed-size records into a ring held in a shared memory block, with every change of the ring
 * made under the block's lock. The constructor opens two semaphores and the block, and sets
 * VOpened last, which the other calls check before they touch the header. A put on a full ring
 * counts itself in waitingWriters, gives up the lock and waits in slices, then looks at state and
 * count again. SetState uses the waiting counts to decide how many posts wake the sleepers.
 */
#include "librespmeter/win/CIPCSimpleQueueCore_WIN32.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "librespmeter/win/WinErrors_WIN32.h"

namespace {

constexpr const char kPutLabel[] = "CIPCSimpleQueue<T>::PrivatePut()";
constexpr const char kStateLabel[] = "CIPCSimpleQueue<T>::SetState()";
// Bounds how long a waiting put can miss the creator's death; it does not limit the whole wait.
constexpr long kSliceMs = 100;
// More posts than a semaphore can count are never needed to wake everyone.
constexpr uint32_t kMaxWake = 32766;

// For header words read without the block lock; the acquire pairs with the release store of the
// state word in SetState.
uint32_t Load(const uint32_t& word)
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

}  // namespace

CIPCSimpleQueueCore_WIN32::CIPCSimpleQueueCore_WIN32(const char* name, size_t recordSize) : VRecordSize(recordSize)
{
    const std::string base = name != nullptr ? name : "";
    VOverflow = std::make_unique<CzelSemaphore_WIN32>((base + "_ovr").c_str());
    if (!VOverflow->IsInitialized()) {
        return;
    }
    VEmpty = std::make_unique<CzelSemaphore_WIN32>((base + "_emp").c_str());
    if (!VEmpty->IsInitialized()) {
        return;
    }
    VSharedMemory = std::make_unique<CzelSharedMemory_WIN32>((base + "_mem").c_str());
    // Room for at least one record is required, so VSlots is never 0 where the ring indexes are
    // taken modulo it.
    if (!VSharedMemory->IsInitialized() || VSharedMemory->GetSize() < sizeof(TIPCSimpleQueueHeader) + recordSize) {
        return;
    }
    auto* area = static_cast<unsigned char*>(VSharedMemory->GetAddress());
    VHeader = reinterpret_cast<TIPCSimpleQueueHeader*>(area);
    VSlotArea = area + sizeof(TIPCSimpleQueueHeader);
    // The slot count comes from the mapped size: 1000 bytes after the header and records of 300
    // give 3 slots, the last 100 bytes staying unused.
    VSlots = static_cast<unsigned short>(
        std::min<size_t>((VSharedMemory->GetSize() - sizeof(TIPCSimpleQueueHeader)) / recordSize, 0xFFFF));
    VOpened = true;
}

bool CIPCSimpleQueueCore_WIN32::IsInitialized() const
{
    return VOpened && Load(VHeader->state) == IPCQUEUE_OPEN;
}

bool CIPCSimpleQueueCore_WIN32::IsReadyForIO() const
{
    return VOpened && Load(VHeader->readyForIO) != 0;
}

unsigned long CIPCSimpleQueueCore_WIN32::GetArmVersion() const
{
    return VOpened ? Load(VHeader->version) : 0;
}

// The caller holds the block lock and has seen count below VSlots, so the slot written is free.
long CIPCSimpleQueueCore_WIN32::PutLocked(const void* record, bool first)
{
    TIPCSimpleQueueHeader& h = *VHeader;
    // Written by other processes: indexes are bounded before use.
    if (h.count > VSlots || h.head >= VSlots || h.tail >= VSlots) {
        return IPCQUEUE_CORRUPT;
    }
    unsigned slot = h.tail;
    if (first) {
        // Steps back one slot with wrap-around: with 8 slots and head 0, (0 + 8 - 1) % 8 is 7.
        // Adding VSlots first keeps the value from going negative.
        h.head = static_cast<uint16_t>((h.head + VSlots - 1) % VSlots);
        slot = h.head;
    } else {
        h.tail = static_cast<uint16_t>((h.tail + 1) % VSlots);
    }
    std::memcpy(VSlotArea + static_cast<size_t>(slot) * VRecordSize, record, VRecordSize);
    // Only the step from 0 to 1 posts; a put onto a queue that already holds records leaves the
    // semaphore alone.
    if (++h.count == 1) {
        return VEmpty->Post(1);
    }
    return 0;
}

long CIPCSimpleQueueCore_WIN32::PrivatePut(const void* record, bool first)
{
    if (!VOpened) {
        return winSetError(IPCQUEUE_NOT_INITIALIZED, kPutLabel);
    }
    long rc = VSharedMemory->Lock();
    if (rc != 0) {
        return winAddFunction(rc, kPutLabel);
    }
    for (;;) {
        if (VHeader->state != IPCQUEUE_OPEN) {
            rc = IPCQUEUE_NOT_OPEN;
            break;
        }
        if (VHeader->count < VSlots) {
            rc = PutLocked(record, first);
            break;
        }
        if (!VOverflowWait) {
            rc = IPCQUEUE_FULL;
            break;
        }
        // Counted while the lock is still held, so SetState sees this writer. The lock must then
        // go, or nobody could take a record out and make room.
        ++VHeader->waitingWriters;
        VSharedMemory->Unlock();
        const DWORD waited = ::WaitForSingleObject(VOverflow->Handle(), kSliceMs);
        const bool alive = VSharedMemory->CreatorAlive();
        rc = VSharedMemory->Lock();
        // The lock is not held here, so this returns directly instead of breaking to the Unlock
        // below.
        if (rc != 0) {
            return winAddFunction(rc, kPutLabel);
        }
        // The count is unsigned and shared, so it is not taken below 0, where it would wrap.
        if (VHeader->waitingWriters > 0) {
            --VHeader->waitingWriters;
        }
        // A timeout is no error: with the creator alive the loop tests state and count again.
        if ((waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) || !alive) {
            rc = IPCQUEUE_NOT_OPEN;
            break;
        }
    }
    VSharedMemory->Unlock();
    return rc == 0 ? 0 : winSetError(rc, kPutLabel);
}

long CIPCSimpleQueueCore_WIN32::SetState(unsigned long state)
{
    if (!VOpened) {
        return winSetError(IPCQUEUE_NOT_INITIALIZED, kStateLabel);
    }
    long rc = VSharedMemory->Lock();
    if (rc != 0) {
        return winAddFunction(rc, kStateLabel);
    }
    __atomic_store_n(&VHeader->state, static_cast<uint32_t>(state), __ATOMIC_RELEASE);
    if (state == IPCQUEUE_STOPPING || state == IPCQUEUE_DESTROYED) {
        // With 3 writers waiting, 3 posts go out; each woken put finds the state no longer open
        // and returns IPCQUEUE_NOT_OPEN.
        const uint32_t readers = std::min(VHeader->waitingReaders, kMaxWake);
        const uint32_t writers = std::min(VHeader->waitingWriters, kMaxWake);
        if (readers > 0) {
            rc = VEmpty->Post(static_cast<long>(readers));
        }
        if (rc == 0 && writers > 0) {
            rc = VOverflow->Post(static_cast<long>(writers));
        }
    }
    VSharedMemory->Unlock();
    return rc == 0 ? 0 : winAddFunction(rc, kStateLabel);
}
