/*
 * Keeps the state word of a queue's shared block and remembers when its creator has gone. The
 * creator trusts its private copy and rewrites the shared word from it, while openers read the
 * shared word directly.
 */
#include "CIPCQueueBase.h"

#include <ctime>

#include "IPCErrorRecord.h"
#include "IPCErrors.h"
#include "IPCQueueLayout.h"
#include "IPCSysV.h"
#include "IPCTrace.h"

namespace {

constexpr size_t kStateOffset = 8;
static_assert(offsetof(TIPCRingQueueHeader, state) == kStateOffset, "state word");
static_assert(offsetof(TIPCKeyedBlockHeader, state) == kStateOffset, "state word");

uint32_t* stateWord(const CzelSharedMemory& block)
{
    return reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(block.GetAddress()) + kStateOffset);
}

}  // namespace

bool CIPCQueueBase::CreatorAlive() const
{
    // The remembered answer comes first, so a creator once found gone costs no further query.
    if (!VInitialized || CreatorSeenGone()) {
        return false;
    }
    if (VSharedMemory->CreatorAlive()) {
        return true;
    }
    VCreatorGone.store(true, std::memory_order_relaxed);
    return false;
}

void CIPCQueueBase::DetachBlock()
{
    VSharedMemory.reset();
}

long CIPCQueueBase::Enter(const char* label) const
{
    if (!VInitialized) {
        return ipcSetError(IPCQUEUE_NOT_INITIALIZED, label);
    }
    return 0;
}

// Needs the block attached: stateWord follows the pointer unchecked, so this must not run after
// DetachBlock.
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
    // The private copy goes first: a QueueState call between the two stores then writes the new
    // state to the block, where the reverse order would let it put the old one back.
    VOwnState.store(state);
    __atomic_store_n(stateWord(*VSharedMemory), state, __ATOMIC_RELEASE);
}
