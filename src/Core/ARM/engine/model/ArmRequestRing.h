// A client process's request ring: a sealed memfd the client makes after
// WELCOME and passes over its connection (with an eventfd), mapped by that
// client and the engine only. The client writes records and the tail; the
// engine writes everything else. Every word is read with its writer in
// mind: the engine copies a record before it looks at it, and bounds the
// tail by what it took. The same layout on 32 and 64 bits.
//
// The records lie in a byte area: each a head (its request number, kind
// and the packed bytes that follow, ArmMessagePack.h), padded to 16 bytes.
// A record never straddles the area's end: where the next one would, the
// writer puts a pad record (kind ARM_RING_PAD) over the rest of the area
// and the record at the area's start.
#ifndef ARM_REQUEST_RING_H
#define ARM_REQUEST_RING_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/model/ArmMessagePack.h"
#include "engine/model/TArmMessage.h"

constexpr uint32_t ARM_RING_VERSION = 5;
constexpr size_t ARM_RING_RECORDS_AT = 32768;
// Some 800 stops of 80 bytes, or 15 requests none of whose words is zero.
constexpr uint32_t ARM_RING_AREA = 65536;
// Start handles the engine holds granted to the ring's connection ahead:
// about as many starts as the area holds pairs, so a client ahead of a busy
// engine asks on its socket once a few hundred pairs, not every few dozen.
constexpr uint32_t ARM_RING_HANDLES = 256;
// Answers of the classes the connection started, where the engine put them.
constexpr uint32_t ARM_RING_ANSWERS = 96;
// How far from its class's home slot an answer may lie.
constexpr uint32_t ARM_RING_ANSWER_PROBES = 8;

// What a RING frame carries; the memfd and the eventfd go with it (SCM_RIGHTS).
struct TArmRingOffer {
    uint32_t version;  // ARM_RING_VERSION
    uint32_t area;     // ARM_RING_AREA
    uint64_t bytes;    // the memfd's size: ArmRingBytes()
};
static_assert(sizeof(TArmRingOffer) == 16, "a ring offer is 16 bytes on 32 and 64 bits");

// The words at the memfd's start, each written by one side only. The
// engine's words of every record (head, taken) have a cache line of their
// own: a client loads sleeping and acked on every call, and finds them in
// its cache unless a round or an ACK changed them.
struct TArmRingControl {
    // Engine: ARM_RING_VERSION once it reads the ring; 0 before.
    uint32_t attached;
    // Engine: 1 while it may sleep; a client that published a record then
    // writes the eventfd.
    uint32_t sleeping;
    // Engine: every request of the connection up to this number is taken and
    // journaled (the ACK frame's word, which a ring's connection does not get).
    uint64_t acked;
    // Engine: moves at least once a millisecond while its loop goes round,
    // and while a long round goes on; never read back; 0 until the engine
    // first sets it (an engine that leaves it 0 is judged by the socket
    // alone). A waiting client tells by it that the engine still works
    // though it read every byte the client sent.
    uint64_t progress;
    uint64_t reserved[5];
    // Engine: the area's bytes taken (counts, like the tail, from 0).
    uint64_t head;
    // Engine: records taken (pads not counted); never read back.
    uint64_t taken;
    uint64_t reserved1[6];
    // Client: the area's bytes published (a multiple of 16).
    uint64_t tail;
    // Client: records published (pads not counted); the engine never reads it.
    uint64_t published;
    uint64_t clientReserved[6];
};
static_assert(sizeof(TArmRingControl) == 192, "the ring's words are 192 bytes on 32 and 64 bits");
static_assert(offsetof(TArmRingControl, head) == 64, "the engine's words of every record have their own cache line");
static_assert(offsetof(TArmRingControl, tail) == 128, "the client's words have their own cache line");

// What the engine answers a start of the class, without parent, user name
// or context values: measured (with or without the correlator it gets),
// or not measured.
enum TArmRingAnswerKind : uint32_t {
    ARM_RING_MEASURED = 1,
    // The correlator is the one every such start gets but for its thread
    // id and instance sequence, which the start fills in.
    ARM_RING_MEASURED_CORRELATOR = 2,
    // The handle is the not-measured one, the correlator the one given.
    ARM_RING_NOT_MEASURED = 3,
};
// Where a start fills in its own words of the correlator (big-endian).
constexpr size_t ARM_RING_CORRELATOR_THREAD_AT = 40;
constexpr size_t ARM_RING_CORRELATOR_SEQUENCE_AT = 84;
constexpr size_t ARM_RING_CORRELATOR_BYTES = 168;
// A start without parent whose application holds a correlator, sent again
// to a new engine: its time_flags has this bit, and its parent correlator
// field, unused without a parent, begins with the instance sequence of that
// correlator (big-endian, as there), for the new engine to keep.
constexpr int32_t ARM_KEPT_SEQUENCE = 0x2;

// The engine's answer for starts of one class of one instance. Valid while
// its generation is the ring's and the start's monotonic stamp is before
// untilNs; read as the engine may be writing it (the state word before and
// after the rest, every word loaded whole).
struct TArmRingAnswer {
    uint64_t state;    // generation << 1 | 1; 0 while written
    uint64_t instance; // the application instance handle
    uint64_t tranId[2];
    uint32_t kind;     // TArmRingAnswerKind
    uint32_t reserved0;
    uint64_t untilNs;  // CLOCK_MONOTONIC; UINT64_MAX: until the generation moves
    uint64_t reserved[2];
    uint64_t correlator[ARM_RING_CORRELATOR_BYTES / 8];
    uint64_t reserved1[3];
};
static_assert(sizeof(TArmRingAnswer) == 256, "an answer is 256 bytes on 32 and 64 bits");
static_assert(offsetof(TArmRingAnswer, correlator) == 64, "an answer's correlator is at 64");

// The engine's words after the control words: the start handles granted to
// the connection, each with the instance sequence its correlator gets, and
// the answers. A start whose answer is known takes the next granted handle
// (the connection's nth ring start takes the nth one granted), writes its
// record and returns.
struct TArmRingGrants {
    // Engine: changes whenever the policies the answers came from change.
    uint64_t generation;
    // Engine: handles granted so far; the ith is in handles[i % ARM_RING_HANDLES].
    uint64_t granted;
    uint64_t reserved[6];
    int64_t handles[ARM_RING_HANDLES];
    // The instance sequence granted with the handle (high word << 32 | low).
    uint64_t sequences[ARM_RING_HANDLES];
    TArmRingAnswer answers[ARM_RING_ANSWERS];
};
constexpr size_t ARM_RING_GRANTS_AT = 192;
static_assert(ARM_RING_GRANTS_AT + sizeof(TArmRingGrants) <= ARM_RING_RECORDS_AT, "the engine's words fit before the slots");

// Where an answer of the class lives first.
inline uint32_t ArmRingAnswerHome(uint64_t instance, const uint64_t tranId[2])
{
    uint64_t x = instance ^ tranId[0] * 0x9E3779B97F4A7C15ull ^ tranId[1];
    x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>((x ^ (x >> 29)) % ARM_RING_ANSWERS);
}

// A record's head: a request numbered with the connection's frames, its
// packed bytes after it.
struct TArmRingRecord {
    uint64_t sequence;  // 0 in a pad
    uint32_t kind;      // ARM_RING_REQUEST or ARM_RING_PAD
    uint32_t length;    // the packed bytes that follow (a pad's: to the area's end)
};
static_assert(sizeof(TArmRingRecord) == 16, "a ring record's head is 16 bytes");
// A request, as the frame of its kind (ARM_FRAME_REQUEST) carries one.
constexpr uint32_t ARM_RING_REQUEST = 3;
constexpr uint32_t ARM_RING_PAD = 255;
constexpr size_t ARM_RING_ALIGN = 16;

constexpr size_t ArmRingRecordBytes(size_t packed)
{
    return (sizeof(TArmRingRecord) + packed + ARM_RING_ALIGN - 1) / ARM_RING_ALIGN * ARM_RING_ALIGN;
}
// The longest record: a request none of whose words is zero.
constexpr size_t ARM_RING_RECORD_MAX = ArmRingRecordBytes(ARM_PACK_MAX);
static_assert(ARM_RING_AREA % ARM_RING_ALIGN == 0 && ARM_RING_AREA >= 4 * ARM_RING_RECORD_MAX,
              "the area holds whole records, several of the longest");

constexpr size_t ArmRingBytes()
{
    return ARM_RING_RECORDS_AT + ARM_RING_AREA;
}
static_assert(ArmRingBytes() % 4096 == 0, "the ring is whole pages");

inline TArmRingControl* ArmRingControlOf(void* base)
{
    return static_cast<TArmRingControl*>(base);
}

inline TArmRingGrants* ArmRingGrantsOf(void* base)
{
    return reinterpret_cast<TArmRingGrants*>(static_cast<char*>(base) + ARM_RING_GRANTS_AT);
}

inline unsigned char* ArmRingArea(void* base)
{
    return static_cast<unsigned char*>(base) + ARM_RING_RECORDS_AT;
}

// Words shared with another process: read and written whole, never torn.
inline uint64_t ArmRingLoad(const uint64_t& word)
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}
inline uint32_t ArmRingLoad(const uint32_t& word)
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}
inline void ArmRingStore(uint64_t& word, uint64_t value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}
inline void ArmRingStore(uint32_t& word, uint32_t value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}
// A store before and a load after it are never reordered: of a record's
// publisher and the sleeper, one sees the other, so no wake-up is lost.
inline void ArmRingFence()
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
// 64-bit words are whole without a lock here (else no ring is made).
constexpr bool ArmRingUsable()
{
    return __atomic_always_lock_free(sizeof(uint64_t), 0);
}

// The client's write: one record of packed bytes at the tail (a pad first
// where it would straddle the area's end), then the tail. False, with
// nothing written, when it would reach the bytes from oldest on, which the
// writer still needs (the engine's head at the least). The caller then
// wakes the engine if it sleeps (ArmRingFence, sleeping).
inline bool ArmRingWrite(void* base, uint64_t oldest, uint64_t sequence, const unsigned char* packed, size_t bytes)
{
    TArmRingControl& control = *ArmRingControlOf(base);
    const uint64_t tail = control.tail;
    const size_t at = static_cast<size_t>(tail % ARM_RING_AREA);
    const size_t need = ArmRingRecordBytes(bytes);
    const size_t pad = at + need > ARM_RING_AREA ? ARM_RING_AREA - at : 0;
    if (bytes > ARM_PACK_MAX || tail < oldest || tail - oldest + pad + need > ARM_RING_AREA) return false;
    unsigned char* area = ArmRingArea(base);
    if (pad != 0) {
        const TArmRingRecord skip{0, ARM_RING_PAD, static_cast<uint32_t>(pad - sizeof(TArmRingRecord))};
        std::memcpy(area + at, &skip, sizeof skip);
    }
    const TArmRingRecord head{sequence, ARM_RING_REQUEST, static_cast<uint32_t>(bytes)};
    unsigned char* record = area + (at + pad) % ARM_RING_AREA;
    std::memcpy(record, &head, sizeof head);
    std::memcpy(record + sizeof head, packed, bytes);
    ArmRingStore(control.published, control.published + 1);
    ArmRingStore(control.tail, tail + pad + need);
    return true;
}

#endif
