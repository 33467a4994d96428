// The creating side of the Windows queues, as the engine would make them:
// the ".m" mark held, the ".s" lock, the ".M" mapping with its size word, the
// ".e" event and one semaphore per head, or the request queue's "_mem",
// "_emp" and "_ovr". Tests reach into the areas by hand.
#ifndef WIN_QUEUE_CREATOR_H
#define WIN_QUEUE_CREATOR_H

#include <string>
#include <vector>

#include "librespmeter/win/IPCQueueLayout_WIN32.h"
#include "engine/model/TArmMessage.h"
#include "Windows/win32/Win32Api.h"

// One shared block: base name built as the clients build it.
class CWinBlockCreator {
public:
    CWinBlockCreator(const std::string& base, size_t areaSize);
    ~CWinBlockCreator();
    CWinBlockCreator(const CWinBlockCreator&) = delete;
    CWinBlockCreator& operator=(const CWinBlockCreator&) = delete;

    unsigned char* Area() const { return VArea; }
    const std::string& Name() const { return VName; }
    // The creator goes away: its mark is closed.
    void Die();
    // The ".s" lock, as the engine takes it around its changes.
    void Lock() const;
    void Unlock() const;

private:
    std::string VName;
    HANDLE VMark = nullptr;
    HANDLE VLock = nullptr;
    HANDLE VMapping = nullptr;
    void* VView = nullptr;
    unsigned char* VArea = nullptr;
};

class CWinReplyQueueCreator {
public:
    // skipSemaphore: the head whose semaphore is not made (-1 none).
    CWinReplyQueueCreator(const std::string& base, unsigned heads, int skipSemaphore = -1);
    ~CWinReplyQueueCreator();

    TIPCKeyedQueueHeader& Header() const;
    TIPCHeadItem_WIN32& Head(unsigned i) const;
    unsigned Heads() const { return VHeads; }
    // Queues a reply for head i as the engine does and wakes the head.
    // The reply names the request it answers by number (0: none).
    void QueueReply(unsigned head, int32_t rc, uint32_t requestNumber = 0);
    void QueueReply(unsigned head, const TArmReplyMessage& reply);
    // The engine's put, under the lock: to the receiver's head, claimed when
    // it has none. False when no head or no item slot is left.
    bool Put(const _TIPCIdentifier& receiver, const TArmReplyMessage& reply);
    // Offset of item slot i from the area start.
    uint32_t ItemOffset(unsigned i) const;
    // Counts the head's semaphore holds, taking them.
    int DrainSemaphore(unsigned head);
    bool EventSet();
    void Release(unsigned head, long count);
    void Die() { VBlock.Die(); }
    const std::string& Name() const { return VBlock.Name(); }
    std::vector<std::string> SemaphoreNames() const { return VSemaphoreNames; }

private:
    CWinBlockCreator VBlock;
    unsigned VHeads;
    HANDLE VEvent = nullptr;
    std::vector<HANDLE> VSemaphores;
    std::vector<std::string> VSemaphoreNames;
};

class CWinRequestQueueCreator {
public:
    CWinRequestQueueCreator(const std::string& base, unsigned slots, bool withOverflow = true);
    ~CWinRequestQueueCreator();

    TIPCSimpleQueueHeader& Header() const;
    const TArmMessage& Slot(unsigned i) const;
    // The engine's get, under the lock: the oldest request, false when none.
    bool Take(TArmMessage& request);
    // Waits up to ms for a put into an empty queue to post "_emp".
    bool WaitPosted(DWORD ms);
    int DrainEmpty();
    int DrainOverflow();
    void Die() { VBlock.Die(); }

private:
    CWinBlockCreator VBlock;
    unsigned VSlots;
    HANDLE VEmpty = nullptr;
    HANDLE VOverflow = nullptr;
};

// A full built name, as the clients build it.
std::string BuiltName(const std::string& base, const char* suffix, int size);

#endif
