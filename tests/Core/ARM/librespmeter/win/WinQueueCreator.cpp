/*
 * Builds the named Windows objects and shared memory that a queue client expects to find, and
 * plays the engine's part on them. A block creator holds the mark, the lock and the mapping; the
 * reply and request queue creators each sit on one block and add their own semaphores. Replies
 * move from a list of free item slots to a chain per head, while requests are read from a ring.
 * Put and Take hold the block's lock; QueueReply and direct access through Header, Head or Slot do
 * not take it.
 */
#include "tests/Core/ARM/librespmeter/win/WinQueueCreator.h"

#include <cstring>

#include "librespmeter/win/CIPCUtils_WIN32.h"

std::string BuiltName(const std::string& base, const char* suffix, int size)
{
    std::vector<char> out(static_cast<size_t>(size));
    CIPCUtils_WIN32::createIPCName(base.c_str(), suffix, size, out.data());
    return out.data();
}

CWinBlockCreator::CWinBlockCreator(const std::string& base, size_t areaSize) : VName(BuiltName(base, nullptr, 125))
{
    // Created as owned by this thread, while the lock below starts out free.
    VMark = ::CreateMutexA(nullptr, TRUE, (VName + ".m").c_str());
    VLock = ::CreateMutexA(nullptr, FALSE, (VName + ".s").c_str());
    // Four bytes more than the area, for the size word in front. An area of 100 bytes gives a
    // mapping of 104, with the value 100 at offset 0 and the area from offset 4. Windows fills a
    // new mapping with zeros, so header fields not set later start at 0.
    VMapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    static_cast<DWORD>(areaSize + 4), (VName + ".M").c_str());
    VView = ::MapViewOfFile(VMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    const uint32_t size = static_cast<uint32_t>(areaSize);
    std::memcpy(VView, &size, sizeof size);
    VArea = static_cast<unsigned char*>(VView) + 4;
}

CWinBlockCreator::~CWinBlockCreator()
{
    Die();
    ::UnmapViewOfFile(VView);
    ::CloseHandle(VMapping);
    ::CloseHandle(VLock);
}

void CWinBlockCreator::Die()
{
    // Clearing the handle makes a second call do nothing, so the destructor can follow a Die made
    // by a test. Mapping and lock stay open: clients still find the block, but with its creator
    // gone.
    if (VMark != nullptr) {
        ::CloseHandle(VMark);
        VMark = nullptr;
    }
}

void CWinBlockCreator::Lock() const
{
    ::WaitForSingleObject(VLock, INFINITE);
}

void CWinBlockCreator::Unlock() const
{
    ::ReleaseMutex(VLock);
}

CWinReplyQueueCreator::CWinReplyQueueCreator(const std::string& base, unsigned heads, int skipSemaphore)
    : VBlock(base, IPCKeyedQueueAreaSize_WIN32(IPC_ARM_REPLY_SIZE, heads)), VHeads(heads)
{
    const std::string name = BuiltName(base, nullptr, 123);
    VEvent = ::CreateEventA(nullptr, FALSE, FALSE, (name + ".e").c_str());
    for (unsigned i = 0; i < heads; ++i) {
        char hex[16];
        // The suffix is the head number in hex without padding: head 10 ends in a, head 16 in 10.
        std::snprintf(hex, sizeof hex, "%x", i);
        VSemaphoreNames.push_back(name + hex);
        if (static_cast<int>(i) != skipSemaphore) {
            VSemaphores.push_back(::CreateSemaphoreA(nullptr, 0, 32766, VSemaphoreNames.back().c_str()));
        } else {
            // The empty entry keeps the vector index equal to the head number.
            VSemaphores.push_back(nullptr);
        }
        TIPCHeadItem_WIN32& h = Head(i);
        h.semaphore = static_cast<uint16_t>(i);
        h.owner = NULL_IPC_ID;
    }
    // Links are offsets from the area start, and 0 ends a list, since the header lies there and no
    // item can. With 4 heads there are 4 item slots, chained 0, 1, 2, 3, end.
    Header().freeList = heads > 0 ? ItemOffset(0) : 0;
    for (unsigned i = 0; i < heads; ++i) {
        const uint32_t next = i + 1 < heads ? ItemOffset(i + 1) : 0;
        // The link word of an item lies directly behind its reply.
        std::memcpy(VBlock.Area() + ItemOffset(i) + IPC_ARM_REPLY_SIZE, &next, sizeof next);
    }
}

CWinReplyQueueCreator::~CWinReplyQueueCreator()
{
    for (HANDLE h : VSemaphores) {
        if (h != nullptr) {
            ::CloseHandle(h);
        }
    }
    ::CloseHandle(VEvent);
}

TIPCKeyedQueueHeader& CWinReplyQueueCreator::Header() const
{
    return *reinterpret_cast<TIPCKeyedQueueHeader*>(VBlock.Area());
}

TIPCHeadItem_WIN32& CWinReplyQueueCreator::Head(unsigned i) const
{
    return reinterpret_cast<TIPCHeadItem_WIN32*>(VBlock.Area() + sizeof(TIPCKeyedQueueHeader))[i];
}

uint32_t CWinReplyQueueCreator::ItemOffset(unsigned i) const
{
    // The area holds the header, then all heads, then the items.
    return static_cast<uint32_t>(sizeof(TIPCKeyedQueueHeader) + VHeads * sizeof(TIPCHeadItem_WIN32) +
                                 i * IPCQueueItemSize(IPC_ARM_REPLY_SIZE));
}

void CWinReplyQueueCreator::QueueReply(unsigned head, int32_t rc, uint32_t requestNumber)
{
    TArmReplyMessage reply{};
    reply.rc = rc;
    SetReplyRequestNumber(reply, requestNumber);
    QueueReply(head, reply);
}

bool CWinReplyQueueCreator::Put(const _TIPCIdentifier& receiver, const TArmReplyMessage& reply)
{
    VBlock.Lock();
    int found = -1;
    // Two passes, so that a receiver keeps the head it has. If head 0 is free and head 2 is
    // already its own, the reply goes to 2 and head 0 stays unclaimed.
    for (unsigned i = 0; i < VHeads && found < 0; ++i) {
        const _TIPCIdentifier& o = Head(i).owner;
        if (o.processId == receiver.processId && o.threadId == receiver.threadId) found = static_cast<int>(i);
    }
    for (unsigned i = 0; i < VHeads && found < 0; ++i) {
        TIPCHeadItem_WIN32& h = Head(i);
        if (h.owner.processId == NULL_IPC_ID.processId && h.owner.threadId == NULL_IPC_ID.threadId) {
            // Claimed before the free list is looked at, so the claim remains even when Put
            // returns false for want of an item slot.
            h.owner = receiver;
            ++Header().headsClaimed;
            found = static_cast<int>(i);
        }
    }
    const bool room = found >= 0 && Header().freeList != 0;
    if (room) QueueReply(static_cast<unsigned>(found), reply);
    VBlock.Unlock();
    return room;
}

// Takes the first free slot, fills it and hangs it at the end of the head's chain. The caller must
// know that the free list is not empty, as Put checks: offset 0 would be the header.
void CWinReplyQueueCreator::QueueReply(unsigned head, const TArmReplyMessage& reply)
{
    unsigned char* area = VBlock.Area();
    const uint32_t offset = Header().freeList;
    uint32_t next = 0;
    // The link has to be read before it is set to 0 below, or the rest of the free list would be
    // lost.
    std::memcpy(&next, area + offset + IPC_ARM_REPLY_SIZE, sizeof next);
    Header().freeList = next;
    std::memcpy(area + offset, &reply, sizeof reply);
    const uint32_t none = 0;
    std::memcpy(area + offset + IPC_ARM_REPLY_SIZE, &none, sizeof none);
    // Appended behind the head's last item.
    uint32_t* link = &Head(head).first;
    // Follows the links themselves and not the items, so one store serves both an empty head and a
    // longer chain, and replies stay in order of arrival.
    while (*link != 0) {
        link = reinterpret_cast<uint32_t*>(area + *link + IPC_ARM_REPLY_SIZE);
    }
    *link = offset;
    // The semaphore is released last, so a woken reader finds the reply already linked.
    ++Header().count;
    ::ReleaseSemaphore(VSemaphores[head], 1, nullptr);
}

int CWinReplyQueueCreator::DrainSemaphore(unsigned head)
{
    int n = 0;
    // Each successful wait with a zero timeout takes one count, so the semaphore is left at 0.
    while (::WaitForSingleObject(VSemaphores[head], 0) == WAIT_OBJECT_0) {
        ++n;
    }
    return n;
}

bool CWinReplyQueueCreator::EventSet()
{
    // The event resets itself when a wait succeeds, so a true answer also clears it.
    return ::WaitForSingleObject(VEvent, 0) == WAIT_OBJECT_0;
}

void CWinReplyQueueCreator::Release(unsigned head, long count)
{
    ::ReleaseSemaphore(VSemaphores[head], count, nullptr);
}

CWinRequestQueueCreator::CWinRequestQueueCreator(const std::string& base, unsigned slots, bool withOverflow)
    : VBlock(base + "_mem", sizeof(TIPCSimpleQueueHeader) + slots * IPC_ARM_MESSAGE_SIZE), VSlots(slots)
{
    VEmpty = ::CreateSemaphoreA(nullptr, 0, 32766, BuiltName(base + "_emp", nullptr, 128).c_str());
    if (withOverflow) {
        VOverflow = ::CreateSemaphoreA(nullptr, 0, 32766, BuiltName(base + "_ovr", nullptr, 128).c_str());
    }
    Header().version = IPC_ARM_VERSION;
    Header().readyForIO = 1;
}

CWinRequestQueueCreator::~CWinRequestQueueCreator()
{
    ::CloseHandle(VEmpty);
    if (VOverflow != nullptr) {
        ::CloseHandle(VOverflow);
    }
}

TIPCSimpleQueueHeader& CWinRequestQueueCreator::Header() const
{
    return *reinterpret_cast<TIPCSimpleQueueHeader*>(VBlock.Area());
}

const TArmMessage& CWinRequestQueueCreator::Slot(unsigned i) const
{
    return *reinterpret_cast<const TArmMessage*>(VBlock.Area() + sizeof(TIPCSimpleQueueHeader) +
                                                 i * IPC_ARM_MESSAGE_SIZE);
}

// Reads the ring without waiting on "_emp"; those posts stay until WaitPosted or DrainEmpty takes
// them.
bool CWinRequestQueueCreator::Take(TArmMessage& request)
{
    VBlock.Lock();
    TIPCSimpleQueueHeader& h = Header();
    const bool any = h.count > 0;
    if (any) {
        request = Slot(h.head);
        // Wraps at the slot count: with 4 slots, head 3 is followed by 0.
        h.head = static_cast<uint16_t>((h.head + 1) % VSlots);
        --h.count;
        // One post for the one slot freed. The number of waiting writers is left as it is.
        if (h.waitingWriters > 0 && VOverflow != nullptr) ::ReleaseSemaphore(VOverflow, 1, nullptr);
    }
    VBlock.Unlock();
    return any;
}

bool CWinRequestQueueCreator::WaitPosted(DWORD ms)
{
    // Success uses up the post, so a later DrainEmpty does not count it.
    return ::WaitForSingleObject(VEmpty, ms) == WAIT_OBJECT_0;
}

int CWinRequestQueueCreator::DrainEmpty()
{
    int n = 0;
    while (::WaitForSingleObject(VEmpty, 0) == WAIT_OBJECT_0) {
        ++n;
    }
    return n;
}

int CWinRequestQueueCreator::DrainOverflow()
{
    int n = 0;
    // Gives 0 when the queue was made without an overflow semaphore.
    while (VOverflow != nullptr && ::WaitForSingleObject(VOverflow, 0) == WAIT_OBJECT_0) {
        ++n;
    }
    return n;
}
