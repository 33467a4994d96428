// The one Linux layout of the shared-memory queues. The engine and every
// client library (ARM 4.0, ARM 2.0, control libraries, 32- and 64-bit) read
// and write the blocks described here, so change nothing without changing
// all of them. There is no queue lock: records move through slots that one
// writer owns at a time, by the rules of QUEUE-PROTOCOL.md beside this file.
//
// Request queue (simple form), base name N:
//   block N + "_mem": TIPCRingQueueHeader, the put-first slot, then the
//   ring's slots (TIPCSlotHeader and the record each).
//   semaphores N + "_emp" (the reader waits) and N + "_ovr" (writers wait
//   for room).
// Keyed queue (reply and command queues), base name N:
//   block N: TIPCKeyedBlockHeader, heads x (TIPCReplyHead and its one reply
//   slot), then the channel ring: its put-first slot and heads ring slots.
//   one System V set, ftok(full name of N, IPC_QUEUE_SET_ID), of heads + 2
//   semaphores: IPCQ_SEM_CREATOR (creator's mark, +1 with undo),
//   IPCQ_SEM_OVERFLOW (writers wait for room), IPCQ_SEM_HEAD0 + i (wake-up
//   of head i; the channel's reader waits on its head's).
// The creator writes IPC_ARM_VERSION into either header; openers derive the
// slot and head counts from the block size and refuse a block that is not
// exactly that size (and a keyed block of another version).
// While the engine reads the request queue it keeps the header's aliveMs
// current (each get, and each slice of a wait): a writer that finds it
// recent takes the engine as alive without a system call, if aliveSet names
// the set it opened (a restarted engine may reuse the block, never the set).
// Sleeper counts and wake-up marks are hints: waits run in slices that look
// at the slots again. Every word is anyone's, and bounded before use.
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

// The version word of this layout (and of the slots' protocol, and of the
// requests' flags: a stop without a reply, a stop stamped by its client) in
// both queue headers: a peer built for another is refused, not misled.
constexpr uint32_t IPC_ARM_VERSION = 50400;

// How long a client waits for a reply; a reply left unread longer is not
// waited for any more and its head may be freed.
constexpr long IPC_REPLY_BOUND_MS = 30000;

// Record sizes of the three queues.
constexpr size_t IPC_ARM_MESSAGE_SIZE = 4120;    // TArmMessage, request queue
constexpr size_t IPC_ARM_REPLY_SIZE = 528;       // TArmReplyMessage, reply queue
constexpr size_t IPC_CLI_MESSAGE_SIZE = 10260;   // TCLIMessage, command queue

// ---- a slot of a ring ----------------------------------------------------

// A slot's sequence word: a position (which never wraps) and a phase.
enum : uint64_t {
    IPCSLOT_FREE = 0,       // writable for its position
    IPCSLOT_CLAIMED = 1,    // a writer copies its record in
    IPCSLOT_READY = 2,      // published: the reader will take it
    IPCSLOT_ABANDONED = 3,  // given up by the reader; its writer frees it
    IPCSLOT_PHASES = 4,
};
constexpr uint64_t IPCSlotWord(uint64_t position, uint64_t phase)
{
    return position * IPCSLOT_PHASES + phase;
}
constexpr uint64_t IPCSlotPosition(uint64_t word)
{
    return word / IPCSLOT_PHASES;
}
constexpr uint64_t IPCSlotPhase(uint64_t word)
{
    return word % IPCSLOT_PHASES;
}

struct alignas(8) TIPCSlotHeader {
    uint64_t sequence;     // IPCSlotWord
    uint32_t writerPid;    // who claimed it (0 until the claimer says)
    uint32_t writerTid;
    uint32_t abandonedMs;  // the reader's monotonic clock (ms, low 32 bits) when it gave the slot up
    uint32_t writerNs;     // the claimer's PID namespace (ipcsysv::PidNamespace), 0 unknown
};
static_assert(sizeof(TIPCSlotHeader) == 24, "slot header");

constexpr size_t IPCRecordArea(size_t recordSize)
{
    return (recordSize + 7) / 8 * 8;
}
constexpr size_t IPCRingSlotSize(size_t recordSize)
{
    return sizeof(TIPCSlotHeader) + IPCRecordArea(recordSize);
}

// A ring's positions in its queue's header: hints for the writers; head is
// the reader's, tail the next position a writer tries.
struct alignas(8) TIPCRingWords {
    uint64_t head;
    uint64_t tail;
};
static_assert(sizeof(TIPCRingWords) == 16, "ring words");

// ---- simple queue -------------------------------------------------------

struct alignas(8) TIPCRingQueueHeader {
    uint32_t readerAsleep;    // the reader counts itself asleep on "_emp"
    uint32_t wakePending;     // "_emp" posted, reader not yet back
    uint32_t state;           // IPCQUEUE_OPEN, ...
    uint32_t waitingWriters;  // writers waiting on "_ovr"
    uint32_t reads;           // records the reader has taken (wraps)
    uint32_t version;         // IPC_ARM_VERSION, written by the creator
    uint32_t readyForIO;      // non-zero while the engine reads the queue
    uint32_t aliveMs;         // the reader's monotonic clock (ms, low 32 bits) when it last looked
    uint32_t aliveSet;        // the id of the block's semaphore set of that reader
    uint32_t slots;           // the ring's slots, as made (openers count them from the size)
    TIPCRingWords ring;       // the ring of requests
    TIPCRingWords first;      // the put-first ring of one slot
    uint64_t reserved;
};
static_assert(sizeof(TIPCRingQueueHeader) == 80, "simple queue header");
static_assert(offsetof(TIPCRingQueueHeader, state) == 8, "state word");
static_assert(offsetof(TIPCRingQueueHeader, reads) == 16, "reads word");
static_assert(offsetof(TIPCRingQueueHeader, version) == 20, "version word");
static_assert(offsetof(TIPCRingQueueHeader, aliveMs) == 28, "liveness word");
static_assert(offsetof(TIPCRingQueueHeader, ring) == 40, "ring words");
static_assert(offsetof(TIPCRingQueueHeader, first) == 56, "put-first words");

// How recent the liveness word must be for a writer to trust it: several
// idle slices of the reader, so a loaded machine does not make it look old.
constexpr uint32_t IPC_ALIVE_FRESH_MS = 1000;

constexpr size_t IPCSimpleQueueBlockSize(size_t recordSize, size_t slots)
{
    return sizeof(TIPCRingQueueHeader) + (slots + 1) * IPCRingSlotSize(recordSize);
}

// ---- keyed queue --------------------------------------------------------

struct alignas(8) TIPCKeyedBlockHeader {
    uint32_t channelAsleep;  // the channel's reader counts itself asleep
    uint32_t wakePending;    // its head's semaphore posted, reader not yet back
    uint32_t state;          // IPCQUEUE_OPEN, ...
    uint32_t version;        // IPC_ARM_VERSION, written by the creator
    uint32_t spaceSleepers;  // writers asleep on IPCQ_SEM_OVERFLOW
    uint32_t headsClaimed;   // heads given out for the first time so far (a hint)
    uint32_t heads;          // as made (openers count them from the size)
    uint32_t reserved;
    TIPCRingWords ring;      // the channel ring
    TIPCRingWords first;     // its put-first ring of one slot
};
static_assert(sizeof(TIPCKeyedBlockHeader) == 64, "keyed queue header");
static_assert(offsetof(TIPCKeyedBlockHeader, state) == 8, "keyed state word");
static_assert(offsetof(TIPCKeyedBlockHeader, version) == 12, "keyed version word");

// Head states.
enum : uint32_t {
    IPCHEAD_IDLE = 0,
    IPCHEAD_WAITING = 1,
    IPCHEAD_CHANNEL = 2,
};

// A reply slot's sequence word: a count of the records written (never
// wraps) and a phase.
enum : uint64_t {
    IPCREPLY_EMPTY = 0,
    IPCREPLY_WRITING = 1,
    IPCREPLY_FULL = 2,
};

struct alignas(8) TIPCReplyHead {
    uint64_t owner;     // the receiver's _TIPCIdentifier; NULL_IPC_ID when unowned
    uint64_t sequence;  // IPCSlotWord(count, IPCREPLY_...)
    uint32_t state;     // IPCHEAD_...
    uint32_t sleepers;  // receivers asleep on the head's semaphore
    uint32_t putMs;     // monotonic milliseconds (low 32 bits) of the last put
    uint32_t waiters;   // receivers between claiming and waking
};
static_assert(sizeof(TIPCReplyHead) == 32, "reply head");
static_assert(offsetof(TIPCReplyHead, sequence) == 8, "reply head sequence");

// Semaphores of the keyed queue's set.
enum : int {
    IPCQ_SEM_CREATOR = 0,
    IPCQ_SEM_OVERFLOW = 1,
    IPCQ_SEM_HEAD0 = 2,
};

constexpr size_t IPCReplyHeadSize(size_t recordSize)
{
    return sizeof(TIPCReplyHead) + IPCRecordArea(recordSize);
}
constexpr size_t IPCKeyedRingOffset(size_t recordSize, size_t heads)
{
    return sizeof(TIPCKeyedBlockHeader) + heads * IPCReplyHeadSize(recordSize);
}
constexpr size_t IPCKeyedQueueBlockSize(size_t recordSize, size_t heads)
{
    return IPCKeyedRingOffset(recordSize, heads) + (heads + 1) * IPCRingSlotSize(recordSize);
}
static_assert(IPCReplyHeadSize(IPC_ARM_REPLY_SIZE) == 560, "reply head and its slot");
static_assert(IPCRingSlotSize(IPC_ARM_MESSAGE_SIZE) == 4144, "request slot");

#endif
