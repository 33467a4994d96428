// What both queue forms share: the shared block, the state word (at offset 8
// of either header) and the creator's liveness. There is no queue lock: the
// forms move records through slots (QUEUE-PROTOCOL.md).
#ifndef CIPC_QUEUE_BASE_H
#define CIPC_QUEUE_BASE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "CIPCSpinWait.h"
#include "CzelSharedMemory.h"
#include "IPCQueueLayout.h"

class CIPCQueueBase {
public:
    // A deadline of 0: the queue's own bound, from now.
    static constexpr long long kOwnBound = 0;

    bool IsInitialized() const { return VInitialized; }
    // Asks the creator's mark in the semaphore set (a system call). A
    // creator once found gone stays gone: a new one makes a new set.
    bool CreatorAlive() const;
    bool CreatorSeenGone() const { return VCreatorGone.load(std::memory_order_relaxed); }

protected:
    CIPCQueueBase() = default;
    virtual ~CIPCQueueBase() = default;

    // Releases the block.
    void DetachBlock();
    // Checks the object; failures carry the label.
    long Enter(const char* label) const;
    // The shared word as it stands (any process may have written it).
    uint32_t LoadState() const;
    // The queue's state: for the creator its own, kept privately (a foreign
    // value found in the shared word is logged and put right); for others
    // the shared word.
    uint32_t QueueState();
    void StoreState(uint32_t state);
    bool VInitialized = false;
    bool VCreator = false;
    std::unique_ptr<CzelSharedMemory> VSharedMemory;
    mutable std::atomic<bool> VCreatorGone{false};

private:
    std::atomic<uint32_t> VOwnState{0};
    std::atomic<uint32_t> VForeignStates{0};
};

#endif
