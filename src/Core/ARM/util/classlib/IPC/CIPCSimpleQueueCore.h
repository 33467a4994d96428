// The record-size-independent body of CIPCSimpleQueue<T>: a bounded FIFO in
// a shared block written by many processes and read by one, through a slot
// ring and its put-first ring of one (layout in IPCQueueLayout.h, rules in
// QUEUE-PROTOCOL.md).
#ifndef CIPC_SIMPLE_QUEUE_CORE_H
#define CIPC_SIMPLE_QUEUE_CORE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "CzelSemaphore.h"
#include "CIPCQueueBase.h"
#include "CIPCSlotRing.h"
#include "IPCQueueLayout.h"

class CIPCSimpleQueueCore : public CIPCQueueBase {
public:
    // Creator side.
    CIPCSimpleQueueCore(const char* name, unsigned short slots, size_t recordSize);
    // Writer side: opens the existing queue.
    CIPCSimpleQueueCore(const char* name, size_t recordSize);
    ~CIPCSimpleQueueCore() override;

    CIPCSimpleQueueCore(const CIPCSimpleQueueCore&) = delete;
    CIPCSimpleQueueCore& operator=(const CIPCSimpleQueueCore&) = delete;

    void SetOverflowWait(bool wait) { VOverflowWait = wait; }
    // Called by a get on every slice of its sleep (the reader is idle).
    void SetIdleCheck(std::function<void()> check) { VIdleCheck = std::move(check); }
    unsigned short Slots() const { return VSlots; }

    long Put(const void* record);
    long PutFirst(const void* record);
    long PrivatePut(const void* record, bool first);
    // A put that ends by deadlineMs (of ipcsysv::NowMs) at the latest: one
    // bound for a whole call of which the put is one step. With waitForRoom
    // a full queue is waited on until then, whatever the overflow wait says:
    // IPCQUEUE_FULL when no room came in time. 0 means the record is
    // published and the reader will take it; IPCQUEUE_ABANDONED that the
    // reader gave its slot up first (nothing queued).
    long PutBefore(const void* record, bool first, long long deadlineMs, bool waitForRoom = false);
    // PutBefore, waiting for room at most waitMs from now.
    long PutWaiting(const void* record, long waitMs);
    long Get(void* record, long timeout);
    long SetState(unsigned long state);
    long Cleanup();
    void SetReadyForIO(bool ready);
    bool IsReadyForIO() const;
    unsigned long GetArmVersion() const;
    // The count of records the reader has taken: it moves with every get.
    uint32_t ReadMark() const;
    // The reader's liveness word as it stands: it moves while the reader
    // looks at the queue (each get, each slice of an idle wait).
    uint32_t AliveMark() const;
    // Records queued now (a hint).
    unsigned short Queued() const { return VHeader != nullptr ? static_cast<unsigned short>(VRing.Queued()) : 0; }
    // Without a system call while the reader keeps the liveness word
    // recent; otherwise CreatorAlive.
    bool CreatorAliveRecently() const;

    // Slots this reader abandoned (their writers stayed inside too long).
    uint64_t Abandoned() const { return VRing.Abandoned() + VFirst.Abandoned(); }

private:
    long SharedPut(const void* record, bool first, long long deadlineMs, bool waitForRoom = false);
    // A full ring: waits for room until deadlineMs (kOwnBound: the reply
    // bound from now); 0 when a put may try again.
    long WaitForRoom(CIPCSlotRing& ring, long long deadlineMs);
    long SharedGet(void* record);
    // Records published: wakes the reader if it counted itself asleep.
    void WakeReader();
    void WakeWriters();
    // Wake-ups for those asleep on sem: the count a header word claims,
    // bounded by the sleepers the system counts, and one on its way (the
    // word is anyone's).
    static long Wakeups(uint32_t claimed, const CzelSemaphore& sem);
    // The reader's mark that it still looks at the queue.
    void KeepAlive();
    void AttachRings();
    void Release();

    unsigned short VSlots = 0;
    size_t VRecordSize;
    TIPCRingQueueHeader* VHeader = nullptr;
    CIPCSlotRing VRing;
    CIPCSlotRing VFirst;
    bool VOverflowWait = false;
    std::function<void()> VIdleCheck;
    std::unique_ptr<CzelSemaphore> VEmptySem;
    std::unique_ptr<CzelSemaphore> VOverflowSem;
    // The engine reads requests from many clients: the next is often there
    // within microseconds. A writer waits for one get to make room.
    CIPCSpinWait VReadSpin{1000, 20000, 100000};
    CIPCSpinWait VSpaceSpin{1000, 20000, 100000};
};

#endif
