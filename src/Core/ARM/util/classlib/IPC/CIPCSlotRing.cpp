#include "CIPCSlotRing.h"

#include <cstring>

#include "IPCErrors.h"
#include "IPCPausePoint.h"
#include "IPCSharedWords.h"
#include "IPCSysV.h"
#include "IPCTrace.h"

using ipcword::Load;
using ipcword::Swap;

namespace {

// The slot's next claimer says who it is after its claim.
void ForgetWriter(TIPCSlotHeader* slot)
{
    __atomic_store_n(&slot->writerPid, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->writerTid, 0u, __ATOMIC_RELAXED);
}

}  // namespace

void CIPCSlotRing::Initialise(TIPCRingWords* words, unsigned char* slots, size_t slotCount, size_t recordSize)
{
    const size_t size = IPCRingSlotSize(recordSize);
    for (size_t i = 0; i < slotCount; ++i) {
        auto* slot = reinterpret_cast<TIPCSlotHeader*>(slots + i * size);
        std::memset(slot, 0, size);
        slot->sequence = IPCSlotWord(i, IPCSLOT_FREE);
    }
    words->head = 0;
    words->tail = 0;
}

void CIPCSlotRing::Attach(TIPCRingWords* words, unsigned char* slots, size_t slotCount, size_t recordSize)
{
    VWords = words;
    VSlots = slots;
    VSlotCount = slotCount;
    VRecordSize = recordSize;
    VSlotSize = IPCRingSlotSize(recordSize);
    VReadAt = 0;
    VWatchAt = ~uint64_t{0};
}

TIPCSlotHeader* CIPCSlotRing::Slot(uint64_t position) const
{
    return reinterpret_cast<TIPCSlotHeader*>(VSlots + (position % VSlotCount) * VSlotSize);
}

uint64_t CIPCSlotRing::LoadSequence(uint64_t position) const
{
    return Load(&Slot(position)->sequence);
}

long CIPCSlotRing::TryPut(const void* record)
{
    const uint64_t n = VSlotCount;
    // Hints only: any process may have written them.
    uint64_t head = __atomic_load_n(&VWords->head, __ATOMIC_ACQUIRE);
    const uint64_t tail = __atomic_load_n(&VWords->tail, __ATOMIC_RELAXED);
    uint64_t p = tail >= head && tail - head < n ? tail : head;
    uint64_t claimed = 0;
    bool got = false;
    for (uint64_t steps = 0; steps < 2 * n + 2 && !got; ++steps) {
        ipcpause::Reach(ipcpause::kRingPutClaim);
        const uint64_t seen = LoadSequence(p);
        const uint64_t pos = IPCSlotPosition(seen);
        const uint64_t phase = IPCSlotPhase(seen);
        // Free for p, or held by a writer that died inside (nobody will
        // free it but us): claimed by the one swap.
        if (seen == IPCSlotWord(p, IPCSLOT_FREE) ||
            (pos < p && phase == IPCSLOT_ABANDONED && WriterGone(p, false))) {
            got = Swap(&Slot(p)->sequence, seen, IPCSlotWord(p, IPCSLOT_CLAIMED));
            claimed = p;
            continue;
        }
        if (pos == p || (pos < p && phase == IPCSLOT_ABANDONED)) {
            // Another writer's, or held by one the reader gave up on.
            ++p;
            continue;
        }
        if (pos < p) {
            if (phase == IPCSLOT_FREE) {
                // Started too far ahead: the free position comes first.
                p = pos;
                continue;
            }
            // The slot still holds an earlier lap's record.
            return IPCQUEUE_FULL;
        }
        // The slot is free for a later lap: this writer's view is behind.
        const uint64_t now = __atomic_load_n(&VWords->head, __ATOMIC_ACQUIRE);
        p = now > p ? now : p + 1;
        head = now;
    }
    if (!got) {
        return IPCQUEUE_FULL;
    }
    for (uint64_t t = __atomic_load_n(&VWords->tail, __ATOMIC_RELAXED); t < claimed + 1 || t > claimed + n;) {
        if (__atomic_compare_exchange_n(&VWords->tail, &t, claimed + 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            break;
        }
    }
    TIPCSlotHeader* slot = Slot(claimed);
    const _TIPCIdentifier self = ipcsysv::SelfIdentifier();
    __atomic_store_n(&slot->writerPid, self.processId, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->writerTid, self.threadId, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->writerNs, ipcsysv::PidNamespace(), __ATOMIC_RELAXED);
    auto* into = reinterpret_cast<unsigned char*>(slot + 1);
    const auto* from = static_cast<const unsigned char*>(record);
    const size_t half = VRecordSize / 2;
    std::memcpy(into, from, half);
    ipcpause::Reach(ipcpause::kRingPutCopy);
    std::memcpy(into + half, from + half, VRecordSize - half);
    ipcpause::Reach(ipcpause::kRingPutPublish);
    if (Swap(&slot->sequence, IPCSlotWord(claimed, IPCSLOT_CLAIMED), IPCSlotWord(claimed, IPCSLOT_READY))) {
        return 0;
    }
    // Abandoned while copying: the slot is freed for whichever position the
    // reader has moved its abandonment to, and nothing else is stored.
    ForgetWriter(slot);
    for (uint64_t seen = Load(&slot->sequence); IPCSlotPhase(seen) == IPCSLOT_ABANDONED;
         seen = Load(&slot->sequence)) {
        if (Swap(&slot->sequence, seen, IPCSlotWord(IPCSlotPosition(seen) + n, IPCSLOT_FREE))) {
            break;
        }
    }
    return IPCQUEUE_ABANDONED;
}

bool CIPCSlotRing::RoomLikely() const
{
    const uint64_t head = __atomic_load_n(&VWords->head, __ATOMIC_ACQUIRE);
    const uint64_t tail = __atomic_load_n(&VWords->tail, __ATOMIC_RELAXED);
    const uint64_t p = tail >= head && tail - head <= VSlotCount ? tail : head;
    const uint64_t seen = LoadSequence(p);
    // Full while the slot still holds an earlier lap's record.
    const uint64_t phase = IPCSlotPhase(seen);
    return !(IPCSlotPosition(seen) < p && (phase == IPCSLOT_READY || phase == IPCSLOT_CLAIMED));
}

void CIPCSlotRing::Advance()
{
    ++VReadAt;
    VWatchAt = ~uint64_t{0};
    __atomic_store_n(&VWords->head, VReadAt, __ATOMIC_RELEASE);
}

bool CIPCSlotRing::Abandon(uint64_t seen)
{
    if (!Swap(&Slot(VReadAt)->sequence, seen, IPCSlotWord(VReadAt, IPCSLOT_ABANDONED))) {
        return false;
    }
    const TIPCSlotHeader* slot = Slot(VReadAt);
    if (IPCSlotPhase(seen) == IPCSLOT_CLAIMED) {
        __atomic_store_n(&Slot(VReadAt)->abandonedMs, static_cast<uint32_t>(ipcsysv::NowMs()), __ATOMIC_RELAXED);
        ++VAbandoned;
        CIPCTrace::Log(1, "CIPCQueue - a slot stayed claimed %ld ms by [%u][%u]: abandoned, its record dropped",
                       kAbandonMs, slot->writerPid, slot->writerTid);
    }
    Advance();
    return true;
}

bool CIPCSlotRing::WriterGone(uint64_t position, bool longAgo) const
{
    const TIPCSlotHeader* slot = Slot(position);
    const _TIPCIdentifier writer = {__atomic_load_n(&slot->writerPid, __ATOMIC_RELAXED),
                                    __atomic_load_n(&slot->writerTid, __ATOMIC_RELAXED)};
    // A writer that never said who it is (0) is never taken for gone; one
    // of another PID namespace only after a long while, as its ids may
    // name nothing here while it is merely stopped.
    if (writer.processId == 0 || writer.threadId == 0) {
        return false;
    }
    const uint32_t ns = __atomic_load_n(&slot->writerNs, __ATOMIC_RELAXED);
    if ((ns == 0 || ns != ipcsysv::PidNamespace()) && !longAgo) {
        return false;
    }
    return !ipcsysv::PartyAlive(writer);
}

bool CIPCSlotRing::FreeIfWriterGone(uint64_t seen)
{
    TIPCSlotHeader* slot = Slot(VReadAt);
    const uint32_t age = static_cast<uint32_t>(ipcsysv::NowMs()) - __atomic_load_n(&slot->abandonedMs, __ATOMIC_RELAXED);
    const _TIPCIdentifier writer = {__atomic_load_n(&slot->writerPid, __ATOMIC_RELAXED),
                                    __atomic_load_n(&slot->writerTid, __ATOMIC_RELAXED)};
    // Gone writers free at once. Past the long bound a claim whose thread
    // is not stopped by the system is no copy in progress (it was written
    // by someone else): freed too, so that forged claims cost the ring its
    // slots for that long only. A stopped writer keeps its slot.
    const bool longAgo = age >= static_cast<uint32_t>(kDeadWriterMs);
    if (!WriterGone(VReadAt, longAgo) && !(longAgo && !ipcsysv::ThreadStopped(writer))) {
        return false;
    }
    ForgetWriter(slot);
    if (!Swap(&slot->sequence, seen, IPCSlotWord(VReadAt, IPCSLOT_FREE))) {
        return false;
    }
    CIPCTrace::Log(1, "CIPCQueue - the slot abandoned by [%u][%u] is free again", writer.processId, writer.threadId);
    return true;
}

void CIPCSlotRing::Repair(uint64_t seen)
{
    if (Swap(&Slot(VReadAt)->sequence, seen, IPCSlotWord(VReadAt, IPCSLOT_FREE))) {
        ++VRepaired;
        CIPCTrace::Log(1, "CIPCQueue - a foreign sequence word [%llu] at position [%llu] put right",
                       static_cast<unsigned long long>(seen), static_cast<unsigned long long>(VReadAt));
    }
}

bool CIPCSlotRing::TakenAhead(bool deep) const
{
    if (VSlotCount < 2) {
        return false;
    }
    const uint64_t last = deep ? VReadAt + VSlotCount - 1 : VReadAt + 1;
    for (uint64_t p = VReadAt + 1; p <= last; ++p) {
        const uint64_t seen = LoadSequence(p);
        if (IPCSlotPosition(seen) == p && IPCSlotPhase(seen) != IPCSLOT_FREE) {
            return true;
        }
    }
    return false;
}

CIPCSlotRing::TTake CIPCSlotRing::TryTake(void* record, bool deep)
{
    const uint64_t n = VSlotCount;
    // Each pass either returns or moves the position on or puts a word
    // right; a ring's worth of passes bounds what a forger can make it do.
    for (uint64_t pass = 0; pass < 2 * n + 2; ++pass) {
        const uint64_t h = VReadAt;
        TIPCSlotHeader* slot = Slot(h);
        const uint64_t seen = Load(&slot->sequence);
        const uint64_t pos = IPCSlotPosition(seen);
        const uint64_t phase = IPCSlotPhase(seen);
        if (pos == h) {
            if (phase == IPCSLOT_READY) {
                std::memcpy(record, slot + 1, VRecordSize);
                ipcpause::Reach(ipcpause::kRingGetCopy);
                ForgetWriter(slot);
                __atomic_store_n(&slot->sequence, IPCSlotWord(h + n, IPCSLOT_FREE), __ATOMIC_RELEASE);
                Advance();
                return TTake::Taken;
            }
            if (phase == IPCSLOT_CLAIMED) {
                const long long now = ipcsysv::NowMs();
                while (!VDue.empty() && VDue.front() < h) {
                    VDue.pop_front();
                }
                if (!VDue.empty() && VDue.front() == h) {
                    VDue.pop_front();
                    if (Abandon(seen)) {
                        continue;
                    }
                }
                if (VWatchAt != h) {
                    VWatchAt = h;
                    VWatchSince = now;
                    VWatchLooks = 1;
                    VAheadWatched = false;
                    return TTake::Writing;
                }
                // A writer that died inside stores nothing more: no wait.
                const bool due = (++VWatchLooks >= kAbandonLooks && now - VWatchSince >= kAbandonMs) ||
                                 WriterGone(h, false);
                if (!due) {
                    return TTake::Writing;
                }
                std::vector<uint64_t> ahead;
                ahead.swap(VAhead);
                if (!Abandon(seen)) {
                    return TTake::Writing;
                }
                for (uint64_t p : ahead) {
                    if (LoadSequence(p) == IPCSlotWord(p, IPCSLOT_CLAIMED)) {
                        VDue.push_back(p);
                    }
                }
                continue;
            }
            if (phase == IPCSLOT_FREE) {
                // Nobody claimed h; a claim behind it means writers moved on.
                if (TakenAhead(deep) && Swap(&slot->sequence, seen, IPCSlotWord(h + n, IPCSLOT_FREE))) {
                    Advance();
                    continue;
                }
                if (LoadSequence(h) != seen) {
                    continue;
                }
                return TTake::Empty;
            }
            // Abandoned at h already (by an earlier reader of the block).
            Advance();
            continue;
        }
        if (pos < h && (h - pos) % n == 0 && phase == IPCSLOT_ABANDONED) {
            // Its writer is still away: the slot is passed over this lap too.
            if (!FreeIfWriterGone(seen)) {
                Abandon(seen);
            }
            continue;
        }
        Repair(seen);
    }
    return TTake::Empty;
}

void CIPCSlotRing::WatchClaimsAhead()
{
    if (VAheadWatched || VWatchAt != VReadAt) {
        return;
    }
    VAheadWatched = true;
    VAhead.clear();
    for (uint64_t p = VReadAt + 1; p < VReadAt + VSlotCount; ++p) {
        if (LoadSequence(p) == IPCSlotWord(p, IPCSLOT_CLAIMED)) {
            VAhead.push_back(p);
        }
    }
}

CIPCSlotRing::TTake CIPCSlotRing::TakeFirstOf(CIPCSlotRing& first, CIPCSlotRing& ring, void* record, bool deep)
{
    const TTake took = first.TryTake(record);
    if (took == TTake::Taken) {
        return took;
    }
    const TTake main = ring.TryTake(record, deep);
    return main == TTake::Empty ? took : main;
}

bool CIPCSlotRing::NewsAtReader(const CIPCSlotRing& first, const CIPCSlotRing& ring, bool writing)
{
    const bool ready = ring.ReadyAtReader() || first.ReadyAtReader();
    return ready || (!writing && (ring.SomethingAtReader() || first.SomethingAtReader()));
}

bool CIPCSlotRing::SomethingAtReader() const
{
    // A record, or one on its way.
    const uint64_t seen = LoadSequence(VReadAt);
    return seen == IPCSlotWord(VReadAt, IPCSLOT_READY) || seen == IPCSlotWord(VReadAt, IPCSLOT_CLAIMED);
}

bool CIPCSlotRing::ReadyAtReader() const
{
    return LoadSequence(VReadAt) == IPCSlotWord(VReadAt, IPCSLOT_READY);
}

unsigned CIPCSlotRing::DropPublished()
{
    unsigned dropped = 0;
    for (uint64_t i = 0; i < VSlotCount; ++i) {
        const uint64_t h = VReadAt;
        TIPCSlotHeader* slot = Slot(h);
        const uint64_t seen = Load(&slot->sequence);
        if (seen != IPCSlotWord(h, IPCSLOT_READY) ||
            !Swap(&slot->sequence, seen, IPCSlotWord(h + VSlotCount, IPCSLOT_FREE))) {
            break;
        }
        Advance();
        ++dropped;
    }
    return dropped;
}

unsigned CIPCSlotRing::Queued() const
{
    const uint64_t head = __atomic_load_n(&VWords->head, __ATOMIC_ACQUIRE);
    const uint64_t tail = __atomic_load_n(&VWords->tail, __ATOMIC_RELAXED);
    if (tail <= head) {
        return 0;
    }
    return tail - head > VSlotCount ? static_cast<unsigned>(VSlotCount) : static_cast<unsigned>(tail - head);
}
