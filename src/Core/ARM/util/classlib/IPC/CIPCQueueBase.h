// What both queue forms share: the shared block, its lock, the state word
// (at offset 8 of either header) and the creator's liveness.
#ifndef CIPC_QUEUE_BASE_H
#define CIPC_QUEUE_BASE_H

#include <cstdint>
#include <memory>

#include "CzelSharedMemory.h"

class CIPCQueueBase {
public:
    bool IsInitialized() const { return VInitialized; }
    bool CreatorAlive() const { return VInitialized && VSharedMemory->CreatorAlive(); }

protected:
    CIPCQueueBase() = default;
    ~CIPCQueueBase() = default;

    // Checks the object and takes the block's lock; failures carry the label.
    long Enter(const char* label);
    // After a wait: takes the lock again; held tells whether it is. A queue
    // destroyed meanwhile (its sets removed) answers -284, not the lock failure.
    long Relock(bool& held);
    // Releases the lock when held; the first failure is recorded and returned.
    long Leave(long rc, bool held, const char* label);
    uint32_t LoadState() const;
    void StoreState(uint32_t state);

    bool VInitialized = false;
    std::unique_ptr<CzelSharedMemory> VSharedMemory;
};

#endif
