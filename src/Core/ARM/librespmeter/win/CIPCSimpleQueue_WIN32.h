// Named shared-memory FIFO of fixed-size records: the Windows writer's form
// of CIPCSimpleQueue<T> (the request queue).
#ifndef CIPC_SIMPLE_QUEUE_WIN32_H
#define CIPC_SIMPLE_QUEUE_WIN32_H

#include <type_traits>

#include "librespmeter/win/CIPCSimpleQueueCore_WIN32.h"

template <class T>
class CIPCSimpleQueue_WIN32 {
    static_assert(std::is_trivially_copyable<T>::value, "records cross process boundaries by value");

public:
    explicit CIPCSimpleQueue_WIN32(const char* name) : VCore(name, sizeof(T)) {}

    bool IsInitialized() const { return VCore.IsInitialized(); }
    bool CreatorAlive() const { return VCore.CreatorAlive(); }
    // No liveness word on Windows: the creator is asked each time.
    bool CreatorAliveRecently() const { return VCore.CreatorAlive(); }
    void SetOverflowWait(bool wait) { VCore.SetOverflowWait(wait); }
    long Put(const T& record) { return VCore.PrivatePut(&record, false); }
    long PutFirst(const T& record) { return VCore.PrivatePut(&record, true); }
    long PrivatePut(const T& record, bool first) { return VCore.PrivatePut(&record, first); }
    long SetState(unsigned long state) { return VCore.SetState(state); }
    bool IsReadyForIO() const { return VCore.IsReadyForIO(); }
    unsigned long GetArmVersion() const { return VCore.GetArmVersion(); }
    unsigned short Slots() const { return VCore.Slots(); }

private:
    CIPCSimpleQueueCore_WIN32 VCore;
};

#endif
