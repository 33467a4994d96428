// A bounded ring of fixed-size records in a shared block, written by many
// processes and read by one, without a lock: a writer claims a slot by one
// compare-and-swap on the slot's sequence word, copies its record into that
// slot alone and publishes it by a second swap that carries its claim; the
// reader abandons a slot left claimed too long, which makes the late
// publish fail (QUEUE-PROTOCOL.md, rules 1 to 8). A stopped or stalled
// writer so holds its own slot at most, never the ring.
#ifndef CIPC_SLOT_RING_H
#define CIPC_SLOT_RING_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "IPCQueueLayout.h"

class CIPCSlotRing {
public:
    // A slot that stays claimed this long, over at least kAbandonLooks
    // looks of the reader, is abandoned.
    static constexpr long kAbandonMs = 1000;
    static constexpr int kAbandonLooks = 8;
    // An abandoned slot whose writer the system no longer finds is freed by
    // the reader at once when the writer is of the reader's PID namespace;
    // after this long, unless its writer is stopped (it may resume inside
    // its copy), it is freed whoever it names.
    static constexpr long kDeadWriterMs = 30000;

    // Sets the ring's words and every slot's sequence up (the creator, before
    // anyone else maps the block).
    static void Initialise(TIPCRingWords* words, unsigned char* slots, size_t slotCount, size_t recordSize);

    void Attach(TIPCRingWords* words, unsigned char* slots, size_t slotCount, size_t recordSize);
    bool Attached() const { return VWords != nullptr; }
    size_t SlotCount() const { return VSlotCount; }

    // Writer side. One try: 0 when the record is published (the reader will
    // take it), IPCQUEUE_FULL when no position is free now, IPCQUEUE_ABANDONED
    // when the reader gave this writer's slot up before it published.
    long TryPut(const void* record);
    // Whether a put could find room now (a hint for a waiting writer).
    bool RoomLikely() const;

    // Reader side (one reader: its position is its own, the header word a
    // copy for the writers).
    enum class TTake {
        Taken,    // a record was copied out
        Empty,    // nothing at the reader's position
        Writing,  // a writer copies into the slot at the reader's position
    };
    // deep: also looks past a free position for records behind it (a tail
    // hint moved on by another process), which costs a walk over the slots;
    // the reader does it when a wait slice ends, not on every get.
    TTake TryTake(void* record, bool deep = false);
    // The put-first ring before the main one: Taken from either, else
    // Writing when a writer copies at either reader's position, else Empty.
    static TTake TakeFirstOf(CIPCSlotRing& first, CIPCSlotRing& ring, void* record, bool deep);
    // Whether a take of TakeFirstOf could now find more than it did: a
    // published record at either reader's position, or (when it found a
    // writer copying, writing) any record or claim there.
    static bool NewsAtReader(const CIPCSlotRing& first, const CIPCSlotRing& ring, bool writing);
    // While the slot at the reader's position stays claimed: the claims
    // behind it are watched from now too, so that a ring claimed whole is
    // given up within one bound, not one bound a slot.
    void WatchClaimsAhead();
    // Whether the slot at the reader's position holds something (a hint for
    // the reader's spin).
    bool SomethingAtReader() const;
    // Whether a published record waits at the reader's position.
    bool ReadyAtReader() const;
    // Drops what is published (the creator's cleanup); claims are left to
    // their writers.
    unsigned DropPublished();
    // Records between the head and the tail hint (a hint).
    unsigned Queued() const;
    // Slots abandoned, and foreign sequence words put right, by this reader.
    uint64_t Abandoned() const { return VAbandoned; }
    uint64_t Repaired() const { return VRepaired; }

private:
    TIPCSlotHeader* Slot(uint64_t position) const;
    uint64_t LoadSequence(uint64_t position) const;
    void Advance();
    bool TakenAhead(bool deep) const;
    bool Abandon(uint64_t seen);
    // Whether the system says the slot's claimer is gone (longAgo: also one
    // of another PID namespace).
    bool WriterGone(uint64_t position, bool longAgo) const;
    // An abandoned slot at the reader's position whose writer is gone: freed.
    bool FreeIfWriterGone(uint64_t seen);
    void Repair(uint64_t seen);

    TIPCRingWords* VWords = nullptr;
    unsigned char* VSlots = nullptr;
    size_t VSlotCount = 0;
    size_t VRecordSize = 0;
    size_t VSlotSize = 0;
    // The reader's own.
    uint64_t VReadAt = 0;
    uint64_t VWatchAt = ~uint64_t{0};
    long long VWatchSince = 0;
    int VWatchLooks = 0;
    bool VAheadWatched = false;
    // Positions whose claims were watched as long as the one given up:
    // they are given up as the reader reaches them, if still the same claim.
    std::vector<uint64_t> VAhead;
    std::deque<uint64_t> VDue;
    uint64_t VAbandoned = 0;
    uint64_t VRepaired = 0;
};

#endif
