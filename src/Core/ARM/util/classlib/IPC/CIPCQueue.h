// Named shared-memory queue of fixed-size records, each addressed to one
// receiver: by _TIPCIdentifier (reply queue) or by channel key (command
// queue). Each receiver waits on its own head only.
#ifndef CIPC_QUEUE_H
#define CIPC_QUEUE_H

#include <type_traits>

#include "CIPCQueueCore.h"
#include "IPCErrorRecord.h"
#include "IPCSysV.h"

template <class T>
class CIPCQueue {
    static_assert(std::is_trivially_copyable<T>::value, "records cross process boundaries by value");

public:
    // Creates the queue (the engine). The request and reply queues keep
    // mode 0666; the command queue is created 0660.
    CIPCQueue(const char* name, unsigned short items, bool remove, int mode = 0666)
        : VCore(name, items, remove, sizeof(T), mode)
    {
    }
    // Opens the existing queue.
    CIPCQueue(const char* name, bool remove) : VCore(name, remove, sizeof(T)) {}

    bool IsInitialized() const { return VCore.IsInitialized(); }
    bool CreatorAlive() const { return VCore.CreatorAlive(); }
    void SetOverflowWait(bool wait) { VCore.SetOverflowWait(wait); }
    unsigned short Items() const { return VCore.Items(); }
    long Elements(int& n) { return VCore.Elements(n); }
    long OpenChannel(const _TIPCIdentifier& id, long* key) { return VCore.OpenChannel(id, key); }

    long PrivatePut(const _TIPCIdentifier& id, long key, const T& record, bool first)
    {
        return VCore.PrivatePut(id, key, &record, first);
    }
    long PrivateGet(const _TIPCIdentifier& id, long key, long timeoutMs, T& record)
    {
        return VCore.PrivateGet(id, key, timeoutMs, &record);
    }
    long PrivateGet(const _TIPCIdentifier& id, long timeoutMs, T& record)
    {
        return VCore.PrivateGet(id, -1, timeoutMs, &record);
    }

    long Put(const _TIPCIdentifier& receiver, const T& record)
    {
        return Traced(VCore.PrivatePut(receiver, -1, &record, false), "CIPCQueue::Put()");
    }
    long KeyPut(long key, const T& record)
    {
        return Traced(VCore.PrivatePut(NULL_IPC_ID, key, &record, false), "CIPCQueue::KeyPut()");
    }
    long KeyPutFirst(long key, const T& record)
    {
        return Traced(VCore.PrivatePut(NULL_IPC_ID, key, &record, true), "CIPCQueue::KeyPutFirst()");
    }
    // Waits until a record for the receiver arrives or the creator is gone.
    long Get(const _TIPCIdentifier& receiver, T& record)
    {
        return Traced(VCore.PrivateGet(receiver, -1, -1, &record), "CIPCQueue::Get()");
    }
    // The same for the calling thread's own identifier.
    long Get(T& record)
    {
        return Get(ipcsysv::SelfIdentifier(), record);
    }
    long KeyGet(long key, T& record)
    {
        return Traced(VCore.PrivateGet(NULL_IPC_ID, key, -1, &record), "CIPCQueue::KeyGet()");
    }
    long SetState(const unsigned long state) { return VCore.SetState(state); }
    long Discard(const _TIPCIdentifier& id) { return VCore.Discard(id); }
    bool HasRecordFor(const _TIPCIdentifier& id) { return VCore.HasRecordFor(id); }
    void SetUnreadBound(long ms) { VCore.SetUnreadBound(ms); }
    void PostWakeupsFromOwnThread() { VCore.PostWakeupsFromOwnThread(); }
    void SetProgressCheck(std::function<bool()> noProgress) { VCore.SetProgressCheck(std::move(noProgress)); }
    // A put that overwrites what is still unread on the receiver's head: a
    // receiver waits for one reply at a time, so such a record was never read.
    long PutReplacingUnread(const _TIPCIdentifier& receiver, const T& record)
    {
        return Traced(VCore.PrivatePut(receiver, -1, &record, false, true), "CIPCQueue::Put()");
    }
    // The receiver's head, claimed before it asks for what will come there.
    long ClaimHead(const _TIPCIdentifier& receiver) { return VCore.ClaimHead(receiver); }
    uint64_t Abandoned() const { return VCore.Abandoned(); }

private:
    static long Traced(long rc, const char* label)
    {
        if (rc != 0) {
            ipcAddFunction(label);
        }
        return rc;
    }

    CIPCQueueCore VCore;
};

#endif
