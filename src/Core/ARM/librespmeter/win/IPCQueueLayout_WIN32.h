// The Windows layout of the shared queue areas (behind the size word of the
// ".M" mapping), which the Windows engine writes: the headers and item slots
// are defined here; a wait head is 20 bytes and the lock is the ".s" mutex,
// not an area.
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

#include "util/classlib/IPC/IPCConstants.h"
#include "util/classlib/IPC/IPCIdentifier.h"

// Queue states.
enum : uint32_t {
    IPCQUEUE_OPEN = 0,
    IPCQUEUE_STOPPING = 1,
    IPCQUEUE_DESTROYED = 2,
};

struct TIPCSimpleQueueHeader {
    uint16_t count;           // records in the queue
    uint16_t head;            // slot of the oldest record
    uint16_t tail;            // slot of the next ordinary put
    uint16_t wakePending;     // "_emp" posted, reader not yet back
    uint32_t state;           // IPCQUEUE_OPEN, ...
    uint32_t waitingWriters;  // writers waiting on "_ovr"
    uint32_t waitingReaders;  // readers waiting on "_emp"
    uint32_t version;         // IPC_ARM_VERSION, written by the creator
    uint32_t readyForIO;      // non-zero while the engine reads the queue
    uint32_t aliveMs;         // the reader's monotonic clock (ms, low 32 bits) when it last looked
    uint32_t aliveSet;        // the id of the block's semaphore set of that reader
};
static_assert(sizeof(TIPCSimpleQueueHeader) == 36, "simple queue header");
static_assert(offsetof(TIPCSimpleQueueHeader, state) == 8, "state word");
static_assert(offsetof(TIPCSimpleQueueHeader, waitingWriters) == 12, "writers");
static_assert(offsetof(TIPCSimpleQueueHeader, waitingReaders) == 16, "readers");
static_assert(offsetof(TIPCSimpleQueueHeader, version) == 20, "version word");
static_assert(offsetof(TIPCSimpleQueueHeader, readyForIO) == 24, "ready word");
static_assert(offsetof(TIPCSimpleQueueHeader, aliveMs) == 28, "liveness word");
static_assert(offsetof(TIPCSimpleQueueHeader, aliveSet) == 32, "liveness set");

struct TIPCKeyedQueueHeader {
    uint16_t count;         // records queued in the whole queue
    uint16_t headsClaimed;  // heads given out for the first time so far
    uint32_t freeList;      // offset of the first free item slot, 0 = none
    uint32_t state;         // IPCQUEUE_OPEN, ...
    uint32_t version;       // IPC_ARM_VERSION, written by the creator
    uint32_t spaceSleepers; // writers asleep on IPCQ_SEM_OVERFLOW
    uint32_t reserved;      // keeps the heads 8-aligned
};
static_assert(sizeof(TIPCKeyedQueueHeader) == 24, "keyed queue header");
static_assert(offsetof(TIPCKeyedQueueHeader, version) == 12, "keyed version word");

// An item slot: the record, the u32 offset of the next item, padding to 8.
constexpr size_t IPCQueueItemSize(size_t recordSize)
{
    return (recordSize + 4 + 7) / 8 * 8;
}
constexpr size_t IPCQueueItemNextOffset(size_t recordSize)
{
    return recordSize;
}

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
