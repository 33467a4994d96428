// The record-size-independent body of CIPCQueue<T>: records addressed to one
// receiver each, found by _TIPCIdentifier or by channel key (layout in
// IPCQueueLayout.h).
#ifndef CIPC_QUEUE_CORE_H
#define CIPC_QUEUE_CORE_H

#include <cstddef>
#include <functional>
#include <memory>

#include "CIPCQueueBase.h"
#include "CIPCWakeThread.h"
#include "IPCQueueLayout.h"

class CIPCQueueCore : public CIPCQueueBase {
public:
    // How long a put waits for space before it gives up with -274.
    static constexpr long kOverflowWaitMs = 5000;

    // Creator side; mode applies to the block and the semaphore set.
    CIPCQueueCore(const char* name, unsigned short items, bool remove, size_t recordSize, int mode);
    // Opens an existing queue.
    CIPCQueueCore(const char* name, bool remove, size_t recordSize);
    ~CIPCQueueCore() override;

    CIPCQueueCore(const CIPCQueueCore&) = delete;
    CIPCQueueCore& operator=(const CIPCQueueCore&) = delete;

    void SetOverflowWait(bool wait) { VOverflowWait = wait; }
    unsigned short Items() const { return VItems; }

    long Elements(int& n);
    long OpenChannel(const _TIPCIdentifier& id, long* key);
    // key -1 addresses the head of id (claimed when new); any other key a
    // channel, with id NULL_IPC_ID.
    long PrivatePut(const _TIPCIdentifier& id, long key, const void* record, bool first);
    // timeoutMs -1: no time limit, but the wait ends when the creator dies.
    long PrivateGet(const _TIPCIdentifier& id, long key, long timeoutMs, void* record);
    long SetState(unsigned long state);
    // Drops what is queued for id (a reply that came after its wait gave
    // up); the number dropped, or a negative code.
    long Discard(const _TIPCIdentifier& id);
    // Records left unread this long on a head may be dropped with the head
    // when heads run out (default: the reply bound; tests shorten it).
    void SetUnreadBound(long ms) { VUnreadBoundMs = ms; }
    // Without a wait: whether a record lies on id's head (false also when
    // the lock is taken just now).
    bool HasRecordFor(const _TIPCIdentifier& id);
    // Asked in every slice of a get's sleep: true ends the wait with
    // IPCQUEUE_NO_PROGRESS (the other side has been still too long).
    void SetProgressCheck(std::function<bool()> noProgress) { VNoProgress = std::move(noProgress); }
    // A put's wake-up of a receiver asleep on its head is posted by a
    // thread of the queue's own, not by the writer (the creator's choice).
    void PostWakeupsFromOwnThread();

private:
    bool implInitialize(const char* name, unsigned short items, int mode);
    bool Attach();
    TIPCHeadItem* Head(unsigned index) const;
    bool ValidItem(uint32_t offset) const;
    uint32_t NextOf(uint32_t offset) const;
    void SetNext(uint32_t offset, uint32_t next);
    long FindHead(const _TIPCIdentifier& id, bool claim, unsigned& index);
    long ChannelHead(long key, unsigned& index) const;
    long ResetHead(unsigned index, const _TIPCIdentifier& owner);
    long FreeHeadItems(TIPCHeadItem* head, long& freed);
    int ReclaimDeadHeads();
    bool UnreadTooLong(const TIPCHeadItem& head) const;
    long WaitForSpace(bool& held, bool& slept);
    long SleepForSpace(long long deadline);
    long SleepOnHead(unsigned index, long timeoutMs, long long deadline);
    long TakeFirst(unsigned index, void* record, bool& wakeWriter);
    // Whether head index still serves id (or is still channel key).
    bool StillOurs(const _TIPCIdentifier& id, long key, unsigned index) const;
    long LookUpHead(const _TIPCIdentifier& id, long key, unsigned& index);
    // Where the calling thread's last get by identifier found its head.
    struct TLastHead {
        const CIPCQueueCore* queue = nullptr;
        _TIPCIdentifier id = NULL_IPC_ID;
        unsigned index = 0;
    };
    static TLastHead& LastHead();
    // Spins, without the lock, on that head for a record; true when one came.
    bool SpinAhead(const _TIPCIdentifier& id, long long& spinStart);
    // Spins, without the lock, until a record lies on head index or the
    // queue closes; true when one of them came within the spin.
    bool SpinOnHead(unsigned index, long long& spinStart);
    bool SpaceReady() const;
    long PostHead(unsigned index, int n);
    long PostSpace();
    long WakeAll();
    unsigned ClaimedHeads() const;
    void RepairAfterOwnerDied() override;
    void DestroySet();

    unsigned short VItems = 0;
    bool VRemove = false;
    TIPCKeyedQueueHeader* VHeader = nullptr;
    unsigned char* VBase = nullptr;
    size_t VRecordSize;
    size_t VItemSize;
    uint32_t VItemsOffset = 0;
    bool VOverflowWait = false;
    int VSemSet = -1;
    long VUnreadBoundMs = IPC_REPLY_BOUND_MS;
    // A reply comes within microseconds of the request while the engine
    // keeps up; a writer waits for space as long as a reader's turn.
    std::unique_ptr<CIPCWakeThread> VWaker;
    std::function<bool()> VNoProgress;
    CIPCSpinWait VWaitSpin{1000, 20000, 100000};
    CIPCSpinWait VSpaceSpin{1000, 20000, 100000};
};

#endif
