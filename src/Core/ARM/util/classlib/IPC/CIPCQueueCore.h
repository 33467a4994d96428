// The record-size-independent body of CIPCQueue<T>: records addressed to one
// receiver each, found by _TIPCIdentifier (a reply head with one slot,
// written by the creator alone) or by channel key (the channel ring, written
// by many and read by the channel's owner). No lock: QUEUE-PROTOCOL.md,
// layout in IPCQueueLayout.h.
#ifndef CIPC_QUEUE_CORE_H
#define CIPC_QUEUE_CORE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "CIPCQueueBase.h"
#include "CIPCSlotRing.h"
#include "CIPCWakeThread.h"
#include "IPCQueueLayout.h"

class CIPCQueueCore : public CIPCQueueBase {
public:
    // How long a put to the channel waits for room before it gives up with -274.
    static constexpr long kOverflowWaitMs = 5000;
    // How long the creator waits for a receiver to take the last piece of a
    // reply in chunks before the next piece is dropped (-274).
    static constexpr long kPieceWaitMs = 1000;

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
    // The head of id, claimed when new: a receiver claims it before it asks
    // for what will come there, so that the creator's put finds it.
    long ClaimHead(const _TIPCIdentifier& id);
    // key -1 addresses the head of id (claimed when new); any other key a
    // channel, with id NULL_IPC_ID. replace: a record still unread on the
    // head is overwritten (its receiver waits for one record at a time).
    long PrivatePut(const _TIPCIdentifier& id, long key, const void* record, bool first, bool replace = false);
    // timeoutMs -1: no time limit, but the wait ends when the creator dies.
    long PrivateGet(const _TIPCIdentifier& id, long key, long timeoutMs, void* record);
    long SetState(unsigned long state);
    // Drops what is queued for id (a reply that came after its wait gave
    // up); the number dropped, or a negative code.
    long Discard(const _TIPCIdentifier& id);
    // Records left unread this long on a head may be dropped with the head
    // when heads run out (default: the reply bound; tests shorten it).
    void SetUnreadBound(long ms) { VUnreadBoundMs = ms; }
    // Without a wait: whether a record lies on id's head.
    bool HasRecordFor(const _TIPCIdentifier& id);
    // Asked in every slice of a get's sleep: true ends the wait with
    // IPCQUEUE_NO_PROGRESS (the other side has been still too long).
    void SetProgressCheck(std::function<bool()> noProgress) { VNoProgress = std::move(noProgress); }
    // A put's wake-up of a receiver asleep on its head is posted by a
    // thread of the queue's own, not by the writer (the creator's choice).
    void PostWakeupsFromOwnThread();
    // Channel slots this reader abandoned (their writers stayed inside too long).
    uint64_t Abandoned() const { return VRing.Abandoned() + VFirst.Abandoned(); }

private:
    bool implInitialize(const char* name, unsigned short items, int mode);
    void Attach();
    TIPCReplyHead* Head(unsigned index) const;
    unsigned char* HeadRecord(unsigned index) const;
    long FindHead(const _TIPCIdentifier& id, bool claim, unsigned& index);
    long ScanHeads(uint64_t owner, unsigned& index) const;
    // The head's owner word from owner to newOwner, its slot's count moved
    // on; a record there is dropped only with dropRecord.
    bool TakeHead(unsigned index, uint64_t owner, uint64_t newOwner, bool dropRecord);
    long ClaimFree(uint64_t owner, unsigned& index);
    long TakeIdle(uint64_t owner, unsigned& index);
    long ChannelHead(long key, unsigned& index) const;
    int ReclaimDeadHeads();
    bool Reclaim(unsigned index, uint64_t owner);
    bool UnreadTooLong(const TIPCReplyHead& head) const;
    long PutOnHead(unsigned index, uint64_t owner, const void* record, bool replace);
    long PutOnChannel(unsigned index, const void* record, bool first);
    long GetFromHead(const _TIPCIdentifier& id, long timeoutMs, void* record);
    long GetFromChannel(unsigned index, long timeoutMs, void* record);
    // Whether head index still serves owner.
    bool StillOurs(uint64_t owner, unsigned index) const;
    long LookUpHead(const _TIPCIdentifier& id, unsigned& index);
    // Where the calling thread's last get by identifier found its head.
    struct TLastHead {
        const CIPCQueueCore* queue = nullptr;
        uint64_t owner = 0;
        unsigned index = 0;
    };
    static TLastHead& LastHead();
    // Spins on that head for a record; true when one came.
    bool SpinAhead(const _TIPCIdentifier& id, long long& spinStart);
    // Spins until a record lies on head index or the queue closes; true
    // when one of them came within the spin.
    bool SpinOnHead(unsigned index, long long& spinStart);
    bool HeadFull(unsigned index) const;
    long WaitForRoom(const std::function<bool()>& room, long long deadline);
    // index may move to another head of owner's that holds its record.
    long SleepOnHead(unsigned& index, uint64_t owner, long timeoutMs, long long deadline);
    // Another head of owner's with a record (two parties claimed one for
    // it at once): index moves there, the other is let go.
    bool FullTwin(uint64_t owner, unsigned& index);
    void WakeHead(unsigned index);
    long PostHead(unsigned index, int n);
    long PostSpace();
    void PassRoomOn();
    long WakeAll();
    void DestroySet();

    unsigned short VItems = 0;
    bool VRemove = false;
    TIPCKeyedBlockHeader* VHeader = nullptr;
    unsigned char* VBase = nullptr;
    size_t VRecordSize;
    size_t VHeadSize;
    CIPCSlotRing VRing;
    CIPCSlotRing VFirst;
    bool VOverflowWait = false;
    int VSemSet = -1;
    long VUnreadBoundMs = IPC_REPLY_BOUND_MS;
    // The creator's puts find their receivers' heads here first (checked
    // against the owner word before use).
    std::mutex VHeadCacheMutex;
    std::unordered_map<uint64_t, unsigned> VHeadCache;
    static constexpr unsigned kPutTurns = 64;
    std::mutex VPutTurns[kPutTurns];
    std::unique_ptr<CIPCWakeThread> VWaker;
    std::function<bool()> VNoProgress;
    // A reply comes within microseconds of the request while the engine
    // keeps up; a writer waits for room as long as a reader's turn.
    CIPCSpinWait VWaitSpin{1000, 20000, 100000};
    CIPCSpinWait VSpaceSpin{1000, 20000, 100000};
};

#endif
