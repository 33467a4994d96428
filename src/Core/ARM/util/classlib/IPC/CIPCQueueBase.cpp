#include "CIPCQueueBase.h"

#include "IPCErrorRecord.h"
#include "IPCErrors.h"
#include "IPCQueueLayout.h"

namespace {

constexpr size_t kStateOffset = 8;
static_assert(offsetof(TIPCSimpleQueueHeader, state) == kStateOffset, "state word");
static_assert(offsetof(TIPCKeyedQueueHeader, state) == kStateOffset, "state word");

uint32_t* stateWord(const CzelSharedMemory& block)
{
    return reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(block.GetAddress()) + kStateOffset);
}

}  // namespace

long CIPCQueueBase::Enter(const char* label)
{
    if (!VInitialized) {
        return ipcSetError(IPCQUEUE_NOT_INITIALIZED, label);
    }
    long rc = VSharedMemory->Lock();
    if (rc != 0) {
        ipcAddFunction(label);
    }
    return rc;
}

long CIPCQueueBase::Relock(bool& held)
{
    long rc = VSharedMemory->Lock();
    held = rc == 0;
    if (rc != 0 && LoadState() == IPCQUEUE_DESTROYED) {
        return IPCQUEUE_NOT_OPEN;
    }
    return rc;
}

long CIPCQueueBase::Leave(long rc, bool held, const char* label)
{
    if (held) {
        long unlockRc = VSharedMemory->Unlock();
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

void CIPCQueueBase::StoreState(uint32_t state)
{
    __atomic_store_n(stateWord(*VSharedMemory), state, __ATOMIC_RELEASE);
}
