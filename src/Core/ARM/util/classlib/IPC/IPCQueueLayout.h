// The one Linux layout of the shared-memory queues. The engine and every
// client library (ARM 4.0, ARM 2.0, control libraries) read and write the
// blocks and semaphore sets described here, so change nothing without
// changing all of them.
//
// Request queue (simple form), base name N:
//   block N + "_mem": TIPCSimpleQueueHeader, then slots x record size.
//   semaphores N + "_emp" (reader waits) and N + "_ovr" (writers wait).
// Keyed queue (reply and command queues), base name N:
//   block N: TIPCKeyedQueueHeader, items x TIPCHeadItem, items x item slot;
//   the creator writes IPC_ARM_VERSION into the header, openers refuse
//   any other.
//   one System V set, ftok(full name of N, IPC_QUEUE_SET_ID), of items + 2
//   semaphores: IPCQ_SEM_CREATOR (creator's mark, +1 with undo),
//   IPCQ_SEM_OVERFLOW (writers wait for space), IPCQ_SEM_HEAD0 + i (wake-up
//   of head i). The 48-byte semaphore area of a head is unused. A head keeps
//   the time of its last put: records unread past the reply bound free it.
// A get that empties the request queue moves head and tail back to slot 0,
// so the few slots in use stay in both sides' caches; the records the
// reader has taken are counted in the u32 at IPC_SIMPLE_READS_OFFSET of
// the lock area (written under the lock), which a stalled writer watches.
// Both blocks end in the queue's lock (IPC_QUEUE_LOCK_AREA bytes at an
// 8-aligned offset after the slots): its first word is a CIPCSharedLock
// (holder's thread id, epoch, storing and waiters bits, the same in 32- and
// 64-bit processes), taken and released without a system call when
// uncontended; a holder that dies hands it on, and one taken over is fenced
// off (the rules are in QUEUE-PROTOCOL.md beside this file). Waiters spin on the block briefly before they sleep, and
// count themselves as sleepers (under the lock) only for the sleep: a poster
// that finds no sleeper skips the semaphore. Openers derive the slot count from the block size and refuse
// a block whose size is not exactly that of a whole number of slots.
// Every count, index and offset read from a block is bounded by the reader.
// While the engine reads the request queue it keeps the header's aliveMs
// current (each get, and each slice of an idle wait): a writer that finds it
// recent takes the engine as alive without a system call, if aliveSet names
// the set it opened (a restarted engine may reuse the block, never the set).
// An older word, a
// wait that begins to sleep or one whose slice runs out asks the creator's
// mark in the semaphore set, as before.
#ifndef IPC_QUEUE_LAYOUT_H
#define IPC_QUEUE_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "IPCIdentifier.h"

// Queue states.
enum : uint32_t {
    IPCQUEUE_OPEN = 0,
    IPCQUEUE_STOPPING = 1,
    IPCQUEUE_DESTROYED = 2,
};

// The version word of this layout (and of the lock's and the sleeper counts'
// protocol, and of the requests' flags: a stop without a reply, a stop
// stamped by its client) in both queue headers: a peer built for another is
// refused, not misled.
constexpr uint32_t IPC_ARM_VERSION = 50306;

// How long a client waits for a reply (and for the queue lock); a reply
// left unread longer is not waited for any more and its head may be freed.
constexpr long IPC_REPLY_BOUND_MS = 30000;

// Record sizes of the three queues.
constexpr size_t IPC_ARM_MESSAGE_SIZE = 4120;    // TArmMessage, request queue
constexpr size_t IPC_ARM_REPLY_SIZE = 528;       // TArmReplyMessage, reply queue
constexpr size_t IPC_CLI_MESSAGE_SIZE = 10260;   // TCLIMessage, command queue

// ---- simple queue -------------------------------------------------------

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

// How recent the liveness word must be for a writer to trust it: several
// idle slices of the reader, so a loaded machine does not make it look old.
constexpr uint32_t IPC_ALIVE_FRESH_MS = 1000;

// ---- the queue lock at the end of both blocks ----------------------------

constexpr size_t IPC_QUEUE_LOCK_AREA = 64;
constexpr size_t IPC_SIMPLE_READS_OFFSET = 4;

constexpr size_t IPCQueueLockOffset(size_t payloadEnd)
{
    return (payloadEnd + 7) / 8 * 8;
}

constexpr size_t IPCSimpleQueueLockOffset(size_t recordSize, size_t slots)
{
    return IPCQueueLockOffset(sizeof(TIPCSimpleQueueHeader) + slots * recordSize);
}

constexpr size_t IPCSimpleQueueBlockSize(size_t recordSize, size_t slots)
{
    return IPCSimpleQueueLockOffset(recordSize, slots) + IPC_QUEUE_LOCK_AREA;
}

// ---- keyed queue --------------------------------------------------------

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

// Head states.
enum : uint8_t {
    IPCHEAD_IDLE = 0,
    IPCHEAD_WAITING = 1,
    IPCHEAD_CHANNEL = 2,
};

struct TIPCHeadItem {
    uint8_t state;
    uint8_t reserved1[7];
    uint8_t semaphoreArea[48];  // unused: wake-ups live in the queue's set
    uint16_t waiters;           // receivers between claiming and waking
    uint16_t sleepers;          // of them, those asleep on the head's semaphore
    uint8_t reserved2[4];
    _TIPCIdentifier owner;      // NULL_IPC_ID when unowned
    uint32_t first;             // offset of the first queued item, 0 = none
    uint32_t putMs;             // monotonic milliseconds (low 32 bits) of the last put
};
static_assert(sizeof(TIPCHeadItem) == 80, "head is 80 bytes");
static_assert(offsetof(TIPCHeadItem, waiters) == 56, "head waiters");
static_assert(offsetof(TIPCHeadItem, sleepers) == 58, "head sleepers");
static_assert(offsetof(TIPCHeadItem, owner) == 64, "head owner");
static_assert(offsetof(TIPCHeadItem, first) == 72, "head first item");
static_assert(offsetof(TIPCHeadItem, putMs) == 76, "head put time");

// Semaphores of the keyed queue's set.
enum : int {
    IPCQ_SEM_CREATOR = 0,
    IPCQ_SEM_OVERFLOW = 1,
    IPCQ_SEM_HEAD0 = 2,
};

// An item slot: the record, the u32 offset of the next item, padding to 8.
constexpr size_t IPCQueueItemSize(size_t recordSize)
{
    return (recordSize + 4 + 7) / 8 * 8;
}
constexpr size_t IPCQueueItemNextOffset(size_t recordSize)
{
    return recordSize;
}
constexpr size_t IPCKeyedQueueLockOffset(size_t recordSize, size_t items)
{
    return IPCQueueLockOffset(sizeof(TIPCKeyedQueueHeader) + items * (sizeof(TIPCHeadItem) + IPCQueueItemSize(recordSize)));
}
constexpr size_t IPCKeyedQueueBlockSize(size_t recordSize, size_t items)
{
    return IPCKeyedQueueLockOffset(recordSize, items) + IPC_QUEUE_LOCK_AREA;
}
static_assert(IPCQueueItemSize(IPC_ARM_REPLY_SIZE) == 536, "reply item slot");
static_assert(IPCQueueItemSize(IPC_CLI_MESSAGE_SIZE) == 10264, "command item slot");

#endif
