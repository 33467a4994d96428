#include "CIPCSimpleQueueCore.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "IPCErrorRecord.h"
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
                if (VSharedMemory->Lock() == 0) {
                    std::memset(VHeader, 0, VSharedMemory->GetSize());
                    VHeader->version = IPC_ARM_VERSION;
                    VHeader->state = IPCQUEUE_OPEN;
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
    const size_t header = sizeof(TIPCSimpleQueueHeader);
    // The slot count is derived from the block: a block that is no whole
    // number of our records belongs to another record type or is damaged.
    if ((init != 0 && init != ZEL_SHM_CREATOR_GONE) || recordSize == 0 || size < header + recordSize ||
        (size - header) % recordSize != 0 || (size - header) / recordSize > 0xffff) {
        CIPCTrace::Log(1, "CIPCSimpleQueue Failed on the shared memory");
        Release();
        return;
    }
    VSlots = static_cast<unsigned short>((size - header) / recordSize);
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
    VSharedMemory.reset();
    VEmptySem.reset();
    VOverflowSem.reset();
}

unsigned char* CIPCSimpleQueueCore::Slot(unsigned index) const
{
    return reinterpret_cast<unsigned char*>(VHeader) + sizeof(TIPCSimpleQueueHeader) + index * VRecordSize;
}

void CIPCSimpleQueueCore::BoundHeader()
{
    // Written by other processes: never index with an unchecked word.
    VHeader->head = static_cast<uint16_t>(VHeader->head % VSlots);
    VHeader->tail = static_cast<uint16_t>(VHeader->tail % VSlots);
    if (VHeader->count > VSlots) {
        VHeader->count = VSlots;
    }
}

long CIPCSimpleQueueCore::Put(const void* record)
{
    if (!VInitialized) {
        return ipcSetError(IPCQUEUE_NOT_INITIALIZED, "CIPCSimpleQueue<T>::Put()");
    }
    long rc = SharedPut(record, false);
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
    long rc = SharedPut(record, true);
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
    return SharedPut(record, first);
}

// Called with the lock held and the queue full.
long CIPCSimpleQueueCore::WaitForSpace(bool& held)
{
    while (VHeader->count >= VSlots) {
        if (!VOverflowWait) {
            return IPCQUEUE_FULL;
        }
        VHeader->waitingWriters++;
        VSharedMemory->Unlock();
        held = false;
        long waitRc;
        for (;;) {
            waitRc = VOverflowSem->TimedWait(kSliceMs);
            if (waitRc != ZEL_SEM_BUSY) {
                break;
            }
            // Nobody makes room once the reader is gone.
            if (LoadState() != IPCQUEUE_OPEN || !VSharedMemory->CreatorAlive()) {
                waitRc = IPCQUEUE_NOT_OPEN;
                break;
            }
        }
        long rc = Relock(held);
        if (!held) {
            return rc;
        }
        if (VHeader->waitingWriters > 0) {
            VHeader->waitingWriters--;
        }
        if (waitRc != 0) {
            return waitRc == IPCQUEUE_NOT_OPEN ? waitRc : ipcSetError(waitRc, "CIPCQueue::CheckOverflow()");
        }
        if (LoadState() != IPCQUEUE_OPEN) {
            return IPCQUEUE_NOT_OPEN;
        }
        BoundHeader();
    }
    return 0;
}

long CIPCSimpleQueueCore::SharedPut(const void* record, bool first)
{
    long rc = VSharedMemory->Lock();
    if (rc != 0) {
        ipcAddFunction("CIPCSimpleQueue<T>::PrivatePut()");
        return rc;
    }
    bool held = true;
    BoundHeader();
    rc = VHeader->state != IPCQUEUE_OPEN ? IPCQUEUE_NOT_OPEN : WaitForSpace(held);
    bool wakeReader = false;
    if (rc == 0) {
        if (!first) {
            std::memcpy(Slot(VHeader->tail), record, VRecordSize);
            VHeader->tail = static_cast<uint16_t>((VHeader->tail + 1) % VSlots);
        } else {
            if (VHeader->count > 0) {
                VHeader->head = static_cast<uint16_t>(VHeader->head == 0 ? VSlots - 1 : VHeader->head - 1);
            } else {
                VHeader->tail = static_cast<uint16_t>((VHeader->tail + 1) % VSlots);
            }
            std::memcpy(Slot(VHeader->head), record, VRecordSize);
        }
        VHeader->count++;
        if (VHeader->count == 1) {
            // Wake the reader only when one waits and no wake-up is pending.
            const uint32_t readers = VHeader->waitingReaders;
            if (readers > 0) {
                int pending = VEmptySem->Value();
                wakeReader = pending >= 0 && static_cast<uint32_t>(pending) < readers;
            }
        } else if (VHeader->count >= VSlots) {
            while (VOverflowSem->TryWait() == 0) {
            }
        }
    }
    if (held) {
        long unlockRc = VSharedMemory->Unlock();
        if (unlockRc != 0) {
            rc = unlockRc;
        }
    }
    // Woken outside the lock, so the reader does not wake only to wait for it.
    if (wakeReader) {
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
        long unlockRc = VSharedMemory->Unlock();
        if (unlockRc != 0) {
            rc = unlockRc;
        }
    }
    if (rc != 0) {
        ipcAddFunction("CIPCSimpleQueue<T>::Get()");
    }
    return rc;
}

long CIPCSimpleQueueCore::SharedGet(void* record, long timeout, bool& held)
{
    for (;;) {
        BoundHeader();
        if (VHeader->state == IPCQUEUE_DESTROYED) {
            return ipcSetError(IPCQUEUE_NOT_OPEN, "CIPCSimpleQueue<T>::PrivateGet()");
        }
        if (VHeader->count > 0) {
            std::memcpy(record, Slot(VHeader->head), VRecordSize);
            VHeader->head = static_cast<uint16_t>((VHeader->head + 1) % VSlots);
            VHeader->count--;
            // At most one pending wake-up per waiting writer, on every get.
            const uint32_t writers = VHeader->waitingWriters;
            if (writers > 0) {
                int pending = VOverflowSem->Value();
                if (pending >= 0 && static_cast<uint32_t>(pending) < writers) {
                    long rc = VOverflowSem->Post(1);
                    if (rc != 0) {
                        return ipcSetError(rc, "CIPCSimpleQueue<T>::PrivateGet()");
                    }
                }
            }
            return 0;
        }
        if (VHeader->state != IPCQUEUE_OPEN) {
            return ipcSetError(IPCQUEUE_NOT_OPEN, "CIPCSimpleQueue<T>::PrivateGet()");
        }
        VHeader->waitingReaders++;
        VSharedMemory->Unlock();
        held = false;
        long waitRc = VEmptySem->Wait(timeout);
        long rc = Relock(held);
        if (!held) {
            return rc;
        }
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
    StoreState(static_cast<uint32_t>(state));
    long postRc = 0;
    if (state == IPCQUEUE_STOPPING || state == IPCQUEUE_DESTROYED) {
        if (VHeader->waitingReaders > 0) {
            postRc = VEmptySem->Post(std::min<long>(VHeader->waitingReaders, CzelSemaphore::kMaxCount));
        }
        if (postRc == 0 && VHeader->waitingWriters > 0) {
            postRc = VOverflowSem->Post(std::min<long>(VHeader->waitingWriters, CzelSemaphore::kMaxCount));
        }
    }
    rc = VSharedMemory->Unlock();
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
    VHeader->count = 0;
    VHeader->head = 0;
    VHeader->tail = 0;
    VEmptySem->TryWait();
    long postRc = 0;
    if (VHeader->waitingWriters > 0) {
        postRc = VOverflowSem->Post(std::min<long>(VHeader->waitingWriters, CzelSemaphore::kMaxCount));
    }
    rc = VSharedMemory->Unlock();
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
        __atomic_store_n(&VHeader->readyForIO, ready ? 1u : 0u, __ATOMIC_RELEASE);
    }
}

bool CIPCSimpleQueueCore::IsReadyForIO() const
{
    return VHeader != nullptr && __atomic_load_n(&VHeader->readyForIO, __ATOMIC_ACQUIRE) > 0;
}

unsigned long CIPCSimpleQueueCore::GetArmVersion() const
{
    return VHeader != nullptr ? __atomic_load_n(&VHeader->version, __ATOMIC_ACQUIRE) : 0;
}
