// Named shared-memory FIFO of fixed-size records copied by value: the
// request queue. Many writer processes, one reader (the engine).
#ifndef CIPC_SIMPLE_QUEUE_H
#define CIPC_SIMPLE_QUEUE_H

#include <type_traits>

#include "CIPCSimpleQueueCore.h"

template <class T>
class CIPCSimpleQueue {
    static_assert(std::is_trivially_copyable<T>::value, "records cross process boundaries by value");

public:
    // Creates the queue (the engine).
    CIPCSimpleQueue(const char* name, unsigned short slots) : VCore(name, slots, sizeof(T)) {}
    // Opens the existing queue (writers).
    explicit CIPCSimpleQueue(const char* name) : VCore(name, sizeof(T)) {}

    bool IsInitialized() const { return VCore.IsInitialized(); }
    bool CreatorAlive() const { return VCore.CreatorAlive(); }
    bool CreatorAliveRecently() const { return VCore.CreatorAliveRecently(); }
    void SetOverflowWait(bool wait) { VCore.SetOverflowWait(wait); }
    void SetIdleCheck(std::function<void()> check) { VCore.SetIdleCheck(std::move(check)); }
    long Put(const T& record) { return VCore.Put(&record); }
    long PutWaiting(const T& record, long waitMs) { return VCore.PutWaiting(&record, waitMs); }
    long PutFirst(const T& record) { return VCore.PutFirst(&record); }
    long PrivatePut(const T& record, bool first) { return VCore.PrivatePut(&record, first); }
    // The lock wait ends at deadlineMs (of ipcsysv::NowMs) at the latest.
    long PutBefore(const T& record, bool first, long long deadlineMs, bool waitForRoom = false)
    {
        return VCore.PutBefore(&record, first, deadlineMs, waitForRoom);
    }
    // The timeout is not used: the get waits until a record comes or the
    // queue closes.
    long Get(T& record, long timeout) { return VCore.Get(&record, timeout); }
    long SetState(const unsigned long state) { return VCore.SetState(state); }
    long Cleanup() { return VCore.Cleanup(); }
    void SetReadyForIO(bool ready) { VCore.SetReadyForIO(ready); }
    bool IsReadyForIO() const { return VCore.IsReadyForIO(); }
    unsigned long GetArmVersion() const { return VCore.GetArmVersion(); }
    unsigned short Slots() const { return VCore.Slots(); }
    uint64_t Abandoned() const { return VCore.Abandoned(); }
    uint32_t ReadMark() const { return VCore.ReadMark(); }
    uint32_t AliveMark() const { return VCore.AliveMark(); }
    unsigned short Queued() const { return VCore.Queued(); }

private:
    CIPCSimpleQueueCore VCore;
};

#endif
