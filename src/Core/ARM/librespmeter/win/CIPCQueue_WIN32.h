// Named shared-memory queue of fixed-size records, each addressed to one
// receiver by identifier (reply queue) or channel key (command queue): the
// Windows client form of CIPCQueue<T>.
#ifndef CIPC_QUEUE_WIN32_H
#define CIPC_QUEUE_WIN32_H

#include <type_traits>

#include "librespmeter/win/CIPCQueueCore_WIN32.h"
#include "librespmeter/win/WinErrors_WIN32.h"

template <class T>
class CIPCQueue_WIN32 {
    static_assert(std::is_trivially_copyable<T>::value, "records cross process boundaries by value");

public:
    CIPCQueue_WIN32(const char* name, bool remove) : VCore(name, remove, sizeof(T)) {}

    bool IsInitialized() const { return VCore.IsInitialized(); }
    bool CreatorAlive() const { return VCore.CreatorAlive(); }
    long FindHead(const _TIPCIdentifier& id, bool claim, unsigned& head) { return VCore.FindHead(id, claim, head); }
    // The wait of Get with a time limit (milliseconds; below 0 none).
    long PrivateGet(const _TIPCIdentifier& id, long timeoutMs, T& record)
    {
        const long rc = VCore.PrivateGet(id, timeoutMs, &record);
        return rc == 0 ? 0 : winAddFunction(rc, "CIPCQueue::Get()");
    }
    long Get(const _TIPCIdentifier& id, T& record) { return PrivateGet(id, -1, record); }
    long Discard(const _TIPCIdentifier& id) { return VCore.Discard(id); }
    long OpenChannel(const _TIPCIdentifier& id, long* key) { return VCore.OpenChannel(id, key); }
    void SetOverflowWait(bool wait) { VCore.SetOverflowWait(wait); }
    long PrivatePut(const _TIPCIdentifier& id, long key, const T& record, bool first)
    {
        return VCore.PrivatePut(id, key, &record, first);
    }
    long Put(const _TIPCIdentifier& receiver, const T& record)
    {
        const long rc = VCore.PrivatePut(receiver, -1, &record, false);
        return rc == 0 ? 0 : winAddFunction(rc, "CIPCQueue::Put()");
    }
    // To a channel: the receiver is addressed by key only.
    long KeyPut(long key, const T& record)
    {
        const long rc = VCore.PrivatePut(NULL_IPC_ID, key, &record, false);
        return rc == 0 ? 0 : winAddFunction(rc, "CIPCQueue::KeyPut()");
    }
    long SetState(unsigned long state) { return VCore.SetState(state); }
    void CloseIPC() { VCore.Release(); }

private:
    CIPCQueueCore_WIN32 VCore;
};

#endif
