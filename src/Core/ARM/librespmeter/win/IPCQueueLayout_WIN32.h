// The Windows layout of the shared queue areas (behind the size word of the
// ".M" mapping). The headers and item slots are those of IPCQueueLayout.h;
// a wait head is 20 bytes and the lock is the ".s" mutex, not an area.
//
// Keyed queue, base name N (built name B):
//   area: TIPCKeyedQueueHeader, heads x TIPCHeadItem_WIN32, heads x item slot
//   (the record, the u32 offset of the next item for the same head, padding);
//   heads = (area size - 12) / (20 + slot). Item offsets count from the area
//   start; 0 is none. Event B + ".e" wakes writers waiting for room;
//   semaphore B + "%x" of head i wakes head i's waiters.
// Simple queue, base name N: area TIPCSimpleQueueHeader, then slots;
//   semaphores N + "_emp" (the reader waits) and N + "_ovr" (writers wait).
#ifndef IPC_QUEUE_LAYOUT_WIN32_H
#define IPC_QUEUE_LAYOUT_WIN32_H

#include <cstddef>
#include <cstdint>

#include "IPCQueueLayout.h"

// Head states of the Windows form.
enum : uint8_t {
    IPCHEAD_WIN32_IDLE = 0,
    IPCHEAD_WIN32_WAITING = 1,
    IPCHEAD_WIN32_CHANNEL = 2,
    IPCHEAD_WIN32_CLOSED = 3,  // closed by the remover
};

struct TIPCHeadItem_WIN32 {
    uint8_t state;
    uint8_t reserved1;
    uint16_t semaphore;  // index of the head's semaphore
    uint16_t waiters;
    uint16_t reserved2;
    _TIPCIdentifier owner;  // NULL_IPC_ID when free
    uint32_t first;         // offset of the first queued item, 0 = none
};
static_assert(sizeof(TIPCHeadItem_WIN32) == 20, "Windows head is 20 bytes");
static_assert(offsetof(TIPCHeadItem_WIN32, semaphore) == 2, "head semaphore index");
static_assert(offsetof(TIPCHeadItem_WIN32, waiters) == 4, "head waiters");
static_assert(offsetof(TIPCHeadItem_WIN32, owner) == 8, "head owner");
static_assert(offsetof(TIPCHeadItem_WIN32, first) == 16, "head first item");

constexpr size_t IPCKeyedQueueHeads_WIN32(size_t areaSize, size_t recordSize)
{
    return areaSize < sizeof(TIPCKeyedQueueHeader)
               ? 0
               : (areaSize - sizeof(TIPCKeyedQueueHeader)) / (sizeof(TIPCHeadItem_WIN32) + IPCQueueItemSize(recordSize));
}
static_assert(sizeof(TIPCHeadItem_WIN32) + IPCQueueItemSize(IPC_ARM_REPLY_SIZE) == 556, "reply head and slot");

constexpr size_t IPCKeyedQueueAreaSize_WIN32(size_t recordSize, size_t heads)
{
    return sizeof(TIPCKeyedQueueHeader) + heads * (sizeof(TIPCHeadItem_WIN32) + IPCQueueItemSize(recordSize));
}

#endif
