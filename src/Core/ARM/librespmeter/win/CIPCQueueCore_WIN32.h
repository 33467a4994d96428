// The client side of a keyed queue on Windows (reply and command queues):
// opened, never created. Each receiver waits on its own head's semaphore.
#ifndef CIPC_QUEUE_CORE_WIN32_H
#define CIPC_QUEUE_CORE_WIN32_H

#include <cstddef>
#include <memory>
#include <vector>

#include "librespmeter/win/CzelSharedMemory_WIN32.h"
#include "librespmeter/win/IPCQueueLayout_WIN32.h"

class CIPCQueueCore_WIN32 {
public:
    static constexpr int kNameLength = 123;
    // How long a put waits for a free slot.
    static constexpr long kOverflowWaitMs = 5000;

    // Opens the queue of the base name; a queue whose state word is not 0
    // is released at once and stays uninitialised.
    CIPCQueueCore_WIN32(const char* name, bool remove, size_t recordSize);
    ~CIPCQueueCore_WIN32();

    CIPCQueueCore_WIN32(const CIPCQueueCore_WIN32&) = delete;
    CIPCQueueCore_WIN32& operator=(const CIPCQueueCore_WIN32&) = delete;

    bool IsInitialized() const { return VInitialized; }
    bool CreatorAlive() const { return VInitialized && VSharedMemory->CreatorAlive(); }
    unsigned short Heads() const { return VHeads; }

    // Under the block lock: the head of id; when there is none and claim is
    // set, a free head, else an idle one (none: -274); without claim -277.
    long FindHead(const _TIPCIdentifier& id, bool claim, unsigned& head);
    // Waits for a record addressed to id and copies it out; timeoutMs < 0
    // waits as long as the creator lives. -272 when the time ran out, -284
    // when the queue closes, the creator dies or the wait fails, -277 when
    // the head was closed. Failures carry "CIPCQueue::PrivateGet()".
    long PrivateGet(const _TIPCIdentifier& id, long timeoutMs, void* record);
    // Drops every record queued for id.
    long Discard(const _TIPCIdentifier& id);
    // The engine's channel: the head of id (claimed when new) marked as a
    // channel; key is its index.
    long OpenChannel(const _TIPCIdentifier& id, long* key);
    // key -1 addresses the head of id (claimed when new), any other key a
    // channel head. A full queue is waited on (the ".e" event) while the
    // creator lives, up to kOverflowWaitMs: -274 then or without the wait,
    // -275 the wait failed, -284 the queue is not open or its creator died.
    long PrivatePut(const _TIPCIdentifier& id, long key, const void* record, bool first);
    void SetOverflowWait(bool wait) { VOverflowWait = wait; }
    // States 1 and 2 also wake every writer and every waiting receiver.
    long SetState(unsigned long state);
    long implResetWait(unsigned head, long count);
    long implAwakenAll();

    // Releases the queue (the destructor and CloseIPC): with the remove flag
    // the queue is marked removed and every waiter woken first.
    void Release();

private:
    bool implInitialize(size_t recordSize);
    // 0 with the block lock held, or the code (on the error stack with label).
    long Enter(const char* label);
    TIPCHeadItem_WIN32& Head(unsigned i) const { return VHeadArea[i]; }
    // The item slot at offset, or null when the offset is not one.
    unsigned char* Item(uint32_t offset) const;
    uint32_t& NextOf(unsigned char* item) const;
    long TakeItem(TIPCHeadItem_WIN32& head, void* record);
    // Waits on head's semaphore in slices: 0 woken, -272 out of time, -284
    // creator gone or wait failed.
    long WaitSlices(unsigned head, long timeoutMs, long long started);
    // With the lock held: 0 when a slot is free; held tells whether the
    // lock is still (again) held.
    long WaitForSpace(bool& held);
    long LinkItem(TIPCHeadItem_WIN32& head, const void* record, bool first);

    bool VInitialized = false;
    bool VRemove = false;
    bool VOverflowWait = true;
    size_t VRecordSize;
    unsigned short VHeads = 0;
    std::unique_ptr<CzelSharedMemory_WIN32> VSharedMemory;
    TIPCKeyedQueueHeader* VHeader = nullptr;
    TIPCHeadItem_WIN32* VHeadArea = nullptr;
    unsigned char* VItemArea = nullptr;
    HANDLE VEvent = nullptr;
    std::vector<HANDLE> VSemaphores;
    char VName[kNameLength] = {};
};

#endif
