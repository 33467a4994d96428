/*
 * Plays the owner of a keyed queue in a shared memory block. The constructor lays out header,
 * heads and message slots, chains the slots into a free list and only then starts the thread.
 * Serve loops on that thread: Take unlinks a request from head 0, the result is looked up, and
 * Reply cuts the answer into records that Put links to the sender's head. The block has its own
 * lock and VMutex guards the results and taken requests; the two are never held together.
 */
#include "tests/Windows/wine/WinCommandEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kSlot = IPCQueueItemSize(IPC_CLI_MESSAGE_SIZE);
constexpr _TIPCIdentifier kEngineId = {0, 0};

bool Same(const _TIPCIdentifier& a, const _TIPCIdentifier& b)
{
    return a.processId == b.processId && a.threadId == b.threadId;
}

}  // namespace

// replyBytes is raised to at least sizeof(TCLIReply), since Reply copies that head to the front of
// its buffer; heads must be 1 or more, as head 0 is the engine's own.
CWinCommandEngine::CWinCommandEngine(EReply mode, size_t replyBytes, unsigned heads)
    : VMode(mode),
      VReplyBytes(std::max<size_t>(replyBytes, sizeof(TCLIReply))),
      VHeads(heads),
      VBlock(CLI_IPC_NAME, IPCKeyedQueueAreaSize_WIN32(IPC_CLI_MESSAGE_SIZE, heads))
{
    const std::string name = BuiltName(CLI_IPC_NAME, nullptr, 123);
    VEvent = ::CreateEventA(nullptr, TRUE, FALSE, (name + ".e").c_str());
    for (unsigned i = 0; i < heads; ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", i);
        VSemaphores.push_back(::CreateSemaphoreA(nullptr, 0, 32766, (name + hex).c_str()));
        Head(i).semaphore = static_cast<uint16_t>(i);
        Head(i).owner = NULL_IPC_ID;
        // Offset 0 lies in the header and so can never be a slot, which lets 0 mark the end of a
        // list.
        NextOf(ItemOffset(i)) = i + 1 < heads ? ItemOffset(i + 1) : 0;
    }
    Header().freeList = ItemOffset(0);
    // The engine's own head, which clients open as the channel.
    Head(0).owner = kEngineId;
    Head(0).state = IPCHEAD_WIN32_CHANNEL;
    Header().headsClaimed = 1;
    VThread = std::thread([this] { Serve(); });
}

CWinCommandEngine::~CWinCommandEngine()
{
    // Ends both the loop in Serve and a wait for room in Reply; the handles may be closed only
    // after the join, as the thread waits on them.
    VStop = true;
    VThread.join();
    for (HANDLE h : VSemaphores) ::CloseHandle(h);
    ::CloseHandle(VEvent);
}

void CWinCommandEngine::Answer(int32_t command, int32_t result)
{
    std::lock_guard<std::mutex> lock(VMutex);
    VResults[command] = result;
}

std::vector<TCLIMessage> CWinCommandEngine::Requests()
{
    std::lock_guard<std::mutex> lock(VMutex);
    return VTaken;
}

TIPCKeyedQueueHeader& CWinCommandEngine::Header() const
{
    return *reinterpret_cast<TIPCKeyedQueueHeader*>(VBlock.Area());
}

TIPCHeadItem_WIN32& CWinCommandEngine::Head(unsigned i) const
{
    return reinterpret_cast<TIPCHeadItem_WIN32*>(VBlock.Area() + sizeof(TIPCKeyedQueueHeader))[i];
}

uint32_t CWinCommandEngine::ItemOffset(unsigned i) const
{
    return static_cast<uint32_t>(sizeof(TIPCKeyedQueueHeader) + VHeads * sizeof(TIPCHeadItem_WIN32) + i * kSlot);
}

uint32_t& CWinCommandEngine::NextOf(uint32_t offset) const
{
    return *reinterpret_cast<uint32_t*>(VBlock.Area() + offset + IPC_CLI_MESSAGE_SIZE);
}

bool CWinCommandEngine::Take(TCLIMessage& request, DWORD ms)
{
    VBlock.Lock();
    TIPCHeadItem_WIN32& head = Head(0);
    if (head.first == 0) {
        // Counted before the unlock: a sender that puts a record before the wait begins sees the
        // waiter and releases the semaphore, whose count keeps the wake-up.
        ++head.waiters;
        VBlock.Unlock();
        ::WaitForSingleObject(VSemaphores[0], ms);
        VBlock.Lock();
        --head.waiters;
    }
    const uint32_t offset = head.first;
    if (offset != 0) {
        std::memcpy(&request, VBlock.Area() + offset, sizeof request);
        // The head must take the slot's link before that same word is reused to chain the slot
        // into the free list.
        head.first = NextOf(offset);
        NextOf(offset) = Header().freeList;
        Header().freeList = offset;
        // Compares the count before the decrement: with 8 slots, taking from a full queue (8) sets
        // the event, taking at 7 does not.
        if (Header().count-- >= VHeads) ::SetEvent(VEvent);
    }
    VBlock.Unlock();
    return offset != 0;
}

bool CWinCommandEngine::Put(const _TIPCIdentifier& receiver, const TCLIMessage& record)
{
    VBlock.Lock();
    int found = -1;
    for (unsigned i = 0; i < VHeads && found < 0; ++i) {
        if (Same(Head(i).owner, receiver)) found = static_cast<int>(i);
    }
    for (unsigned i = 0; i < VHeads && found < 0; ++i) {
        if (Same(Head(i).owner, NULL_IPC_ID)) {
            Head(i).owner = receiver;
            ++Header().headsClaimed;
            found = static_cast<int>(i);
        }
    }
    const uint32_t slot = Header().freeList;
    const bool room = found >= 0 && slot != 0;
    if (room) {
        TIPCHeadItem_WIN32& head = Head(static_cast<unsigned>(found));
        Header().freeList = NextOf(slot);
        std::memcpy(VBlock.Area() + slot, &record, sizeof record);
        NextOf(slot) = 0;
        // link points at the word to fill, the head's first or the last slot's link, so an empty
        // queue needs no case of its own.
        uint32_t* link = &head.first;
        while (*link != 0) link = &NextOf(*link);
        *link = slot;
        ++Header().count;
        if (head.waiters > 0) ::ReleaseSemaphore(VSemaphores[static_cast<unsigned>(found)], 1, nullptr);
    }
    VBlock.Unlock();
    return room;
}

void CWinCommandEngine::Reply(const TCLIMessage& request, int32_t result)
{
    std::vector<unsigned char> bytes(VReplyBytes);
    for (size_t i = sizeof(TCLIReply); i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i % 251);
    const TCLIReply head = {CLI_REPLY_MARKER, result};
    std::memcpy(bytes.data(), &head, sizeof head);
    auto record = std::make_unique<TCLIMessage>();
    for (size_t at = 0; at < bytes.size();) {
        std::memset(record.get(), 0, sizeof(TCLIMessage));
        const size_t n = std::min<size_t>(bytes.size() - at, CLI_MAX_DATA);
        record->command = request.command;
        record->length = static_cast<uint32_t>(n);
        std::memcpy(record->data, bytes.data() + at, n);
        const bool firstPart = at == 0;
        at += n;
        if (VMode == EReply::AppendFirst) {
            record->type = CLI_APPEND;
        } else if (VMode == EReply::Chunks) {
            // With a CLI_MAX_DATA of 10,240, 25,000 bytes go out as 10,240 (CLI_BEGIN), 10,240
            // (CLI_APPEND) and 4,520 (CLI_END); at has already moved on, hence the saved
            // firstPart.
            record->type = firstPart ? CLI_BEGIN : at < bytes.size() ? CLI_APPEND : CLI_END;
        } else {
            record->type = CLI_SINGLE;
        }
        // A reply waits for room as the engine's put does.
        while (!Put(request.sender_id, *record) && !VStop) ::WaitForSingleObject(VEvent, 20);
        if (VMode != EReply::Chunks) break;
    }
}

void CWinCommandEngine::Serve()
{
    auto request = std::make_unique<TCLIMessage>();
    while (!VStop) {
        if (!Take(*request, 20)) continue;
        int32_t result = 1;
        {
            std::lock_guard<std::mutex> lock(VMutex);
            VTaken.push_back(*request);
            auto it = VResults.find(request->command);
            if (it != VResults.end()) result = it->second;
            if (VEcho && request->length >= sizeof result) std::memcpy(&result, request->data, sizeof result);
        }
        // Outside VMutex, because a reply may wait for room while a test calls Answer or Requests.
        Reply(*request, result);
    }
}
