// A client process's request ring: a sealed memfd the client makes after
// WELCOME and passes over its connection (with an eventfd), mapped by that
// client and the engine only. The client writes records and the tail; the
// engine writes everything else. Every word is read with its writer in
// mind: the engine copies a record before it looks at it, and bounds the
// tail by what it took. The same layout on 32 and 64 bits.
#ifndef ARM_REQUEST_RING_H
#define ARM_REQUEST_RING_H

#include <cstddef>
#include <cstdint>

#include "engine/model/TArmMessage.h"

constexpr uint32_t ARM_RING_VERSION = 3;
constexpr uint32_t ARM_RING_SLOTS = 32;
constexpr size_t ARM_RING_RECORDS_AT = 32768;
// Start handles the engine holds granted to the ring's connection ahead.
constexpr uint32_t ARM_RING_HANDLES = 64;
// Answers of the classes the connection started, where the engine put them.
constexpr uint32_t ARM_RING_ANSWERS = 96;
// How far from its class's home slot an answer may lie.
constexpr uint32_t ARM_RING_ANSWER_PROBES = 8;

// What a RING frame carries; the memfd and the eventfd go with it (SCM_RIGHTS).
struct TArmRingOffer {
    uint32_t version;  // ARM_RING_VERSION
    uint32_t slots;    // ARM_RING_SLOTS
    uint64_t bytes;    // the memfd's size: ArmRingBytes()
};
static_assert(sizeof(TArmRingOffer) == 16, "a ring offer is 16 bytes on 32 and 64 bits");

// The words at the memfd's start, each written by one side only.
struct TArmRingControl {
    // Engine: ARM_RING_VERSION once it reads the ring; 0 before.
    uint32_t attached;
    // Engine: 1 while it may sleep; a client that published a record then
    // writes the eventfd.
    uint32_t sleeping;
    // Engine: records taken (counts, like the tail, from 0).
    uint64_t head;
    // Engine: every request of the connection up to this number is taken and
    // journaled (the ACK frame's word, which a ring's connection does not get).
    uint64_t acked;
    // Engine: moves at least once a round of its loop, and while a long
    // round goes on; never read back; 0 until the engine first sets it (an
    // engine that leaves it 0 is judged by the socket alone). A waiting
    // client tells by it that the engine still works though it read every
    // byte the client sent.
    uint64_t progress;
    uint64_t reserved[4];
    // Client: records published.
    uint64_t tail;
    uint64_t clientReserved[7];
};
static_assert(sizeof(TArmRingControl) == 128, "the ring's words are 128 bytes on 32 and 64 bits");
static_assert(offsetof(TArmRingControl, tail) == 64, "the client's words have their own cache line");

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
constexpr size_t ARM_RING_GRANTS_AT = 128;
static_assert(ARM_RING_GRANTS_AT + sizeof(TArmRingGrants) <= ARM_RING_RECORDS_AT, "the engine's words fit before the slots");

// Where an answer of the class lives first.
inline uint32_t ArmRingAnswerHome(uint64_t instance, const uint64_t tranId[2])
{
    uint64_t x = instance ^ tranId[0] * 0x9E3779B97F4A7C15ull ^ tranId[1];
    x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>((x ^ (x >> 29)) % ARM_RING_ANSWERS);
}

// One slot: a request numbered with the connection's frames.
struct TArmRingRecord {
    uint64_t sequence;
    uint32_t kind;    // ARM_FRAME_REQUEST
    uint32_t length;  // sizeof(TArmMessage)
    TArmMessage message;
};
static_assert(offsetof(TArmRingRecord, message) == 16, "a ring record keeps its message at 16");

constexpr size_t ArmRingBytes()
{
    return (ARM_RING_RECORDS_AT + ARM_RING_SLOTS * sizeof(TArmRingRecord) + 4095) / 4096 * 4096;
}

inline TArmRingControl* ArmRingControlOf(void* base)
{
    return static_cast<TArmRingControl*>(base);
}

inline TArmRingGrants* ArmRingGrantsOf(void* base)
{
    return reinterpret_cast<TArmRingGrants*>(static_cast<char*>(base) + ARM_RING_GRANTS_AT);
}

inline TArmRingRecord* ArmRingSlot(void* base, uint64_t position)
{
    return reinterpret_cast<TArmRingRecord*>(static_cast<char*>(base) + ARM_RING_RECORDS_AT) +
           position % ARM_RING_SLOTS;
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

#endif
