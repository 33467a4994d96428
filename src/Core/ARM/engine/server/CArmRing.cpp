#include "engine/server/CArmRing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/model/ArmChannelFrames.h"
#include "engine/policies/CEdgePolicy.h"

static_assert(ARM_RING_REQUEST == ARM_FRAME_REQUEST, "a ring record is a request frame's kind");

namespace {

// A tail the engine can take: at or past the head, within the area, on
// records' bounds (a head the client's tail set at the attach may be off them).
bool Bounded(uint64_t tail, uint64_t head)
{
    return tail >= head && tail - head <= ARM_RING_AREA && (tail | head) % ARM_RING_ALIGN == 0;
}

bool IsEventfd(int fd)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    char target[64] = {};
    const ssize_t n = ::readlink(path, target, sizeof target - 1);
    return n > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0;
}

}  // namespace

std::unique_ptr<CArmRing> CArmRing::Attach(int memfd, int eventfd, TRefusal& why)
{
    const auto refuse = [&](TRefusal reason) {
        ::close(memfd);
        ::close(eventfd);
        why = reason;
        return nullptr;
    };
    struct stat st {};
    // Only a memfd has seals; shrinking it would fault the engine's reads,
    // so it must be sealed against that for good.
    const int seals = ::fcntl(memfd, F_GET_SEALS);
    if (::fstat(memfd, &st) != 0 || !S_ISREG(st.st_mode) || seals < 0) return refuse(kNotMemfd);
    if (static_cast<uint64_t>(st.st_size) != ArmRingBytes()) return refuse(kWrongSize);
    const int wanted = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    if ((seals & wanted) != wanted) return refuse(kNotSealed);
    // The engine's loop reads it: it must never block there.
    if (!IsEventfd(eventfd) || ::fcntl(eventfd, F_SETFL, O_NONBLOCK) != 0) return refuse(kNotEventfd);
    void* base = ::mmap(nullptr, ArmRingBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (base == MAP_FAILED) return refuse(kNoMap);
    ::close(memfd);
    why = kAccepted;
    std::unique_ptr<CArmRing> ring(new CArmRing(base, eventfd));
    // Whatever the client wrote before is no record: the ring starts here.
    ring->VHead = ArmRingLoad(ring->VControl->tail);
    ArmRingStore(ring->VControl->head, ring->VHead);
    ArmRingStore(ring->VControl->taken, 0);
    ArmRingStore(ring->VControl->attached, ARM_RING_VERSION);
    return ring;
}

CArmRing::CArmRing(void* base, int wake)
    : VBase(base),
      VWake(wake),
      VControl(ArmRingControlOf(base)),
      VRecord(std::make_unique<TRequest>()),
      VPacked(std::make_unique<unsigned char[]>(ARM_PACK_MAX)),
      VGrants(ArmRingGrantsOf(base))
{
    // Nothing the client wrote there before counts: no answer, no handle.
    std::memset(VGrants, 0, sizeof(*VGrants));
}

CArmRing::~CArmRing()
{
    // The client sees the ring no longer read, and sends on its socket.
    ArmRingStore(VControl->attached, 0);
    ArmRingStore(VControl->sleeping, 0);
    ::munmap(VBase, ArmRingBytes());
    ::close(VWake);
}

bool CArmRing::Waiting() const
{
    return VHeld || (ArmRingLoad(VControl->tail) != VHead && VHead < VLimit);
}

// The taker's write over the sender is below the dirty mark Next keeps.
static_assert(offsetof(TArmMessage, sender_id) == 0, "the sender's identity leads the message");

CArmRing::TNext CArmRing::Next()
{
    if (VHeld) return kRecord;
    for (;;) {
        if (VHead >= VLimit) return kNone;
        const uint64_t tail = ArmRingLoad(VControl->tail);
        if (tail == VHead) return kNone;
        if (!Bounded(tail, VHead)) return kForged;
        const size_t at = static_cast<size_t>(VHead % ARM_RING_AREA);
        const size_t left = ARM_RING_AREA - at;
        const unsigned char* area = ArmRingArea(VBase);
        // Copied first, each byte once: the client may change them while they are looked at.
        TArmRingRecord head;
        std::memcpy(&head, area + at, sizeof head);
        if (head.kind == ARM_RING_PAD) {
            if (head.length != left - sizeof head || tail - VHead < left) return kForged;
            VHead += left;
            ArmRingStore(VControl->head, VHead);
            continue;
        }
        if (head.kind != ARM_RING_REQUEST || head.sequence == 0 || head.length > ARM_PACK_MAX) return kForged;
        const size_t bytes = ArmRingRecordBytes(head.length);
        if (bytes > left || bytes > tail - VHead) return kForged;
        std::memcpy(VPacked.get(), area + at + sizeof head, head.length);
        const TArmUnpacked unpacked = ArmUnpackOnto(VPacked.get(), head.length, VRecord->message, VDirty);
        VDirty = std::max(VDirty, sizeof(VRecord->message.sender_id));
        if (unpacked != ARM_UNPACKED) return kForged;
        VRecord->sequence = head.sequence;
        VHeldBytes = bytes;
        VHeld = true;
        return kRecord;
    }
}

void CArmRing::Taken()
{
    VHeld = false;
    VHead += VHeldBytes;
    ArmRingStore(VControl->head, VHead);
    ArmRingStore(VControl->taken, ++VTaken);
}

void CArmRing::Acknowledge(uint64_t sequence)
{
    ArmRingStore(VControl->acked, sequence);
}

void CArmRing::Sleeping(bool sleeping)
{
    if (sleeping != VSleeping) {
        VSleeping = sleeping;
        ArmRingStore(VControl->sleeping, sleeping ? 1u : 0u);
    }
}

void CArmRing::Progress(uint64_t count)
{
    ArmRingStore(VControl->progress, count);
}

void CArmRing::ClearWake()
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(VWake, &count, sizeof count);
}

void CArmRing::StopAtTail()
{
    const uint64_t tail = ArmRingLoad(VControl->tail);
    VLimit = Bounded(tail, VHead) ? tail : VHead;
}

void CArmRing::Grant(const std::function<int64_t()>& next)
{
    if (VGranted.size() >= ARM_RING_HANDLES) return;
    // The slot written now held a handle whose start the engine took already.
    while (VGranted.size() < ARM_RING_HANDLES) {
        const int64_t handle = next();
        if (handle == 0) break;
        const arm_unsigned64 taken = CEdgePolicy::NextInstanceSequence();
        const uint64_t sequence = static_cast<uint64_t>(taken.upper) << 32 | taken.lower;
        __atomic_store_n(&VGrants->handles[VGrantCount % ARM_RING_HANDLES], handle, __ATOMIC_RELAXED);
        __atomic_store_n(&VGrants->sequences[VGrantCount % ARM_RING_HANDLES], sequence, __ATOMIC_RELAXED);
        VGranted.push_back(TGranted{handle, sequence});
        ++VGrantCount;
    }
    ArmRingStore(VGrants->granted, VGrantCount);
}

bool CArmRing::TakeGranted(int64_t& handle, uint64_t& sequence)
{
    if (VGranted.empty()) return false;
    handle = VGranted.front().handle;
    sequence = VGranted.front().sequence;
    VGranted.pop_front();
    return true;
}

void CArmRing::Publish(uint64_t generation)
{
    if (generation != VGeneration) {
        VGeneration = generation;
        ArmRingStore(VGrants->generation, generation);
    }
}

void CArmRing::Answer(uint64_t generation, int64_t instance, const unsigned char tranId[16],
                      const TArmStartAnswer& answer)
{
    if (answer.kind == 0) return;
    uint64_t id[2];
    std::memcpy(id, tranId, sizeof id);
    const uint64_t key = static_cast<uint64_t>(instance);
    const uint64_t valid = generation << 1 | 1;
    const uint32_t home = ArmRingAnswerHome(key, id);
    // Its own slot, else one of another generation, else its home.
    TArmRingAnswer* slot = nullptr;
    for (uint32_t i = 0; i < ARM_RING_ANSWER_PROBES; ++i) {
        TArmRingAnswer& at = VGrants->answers[(home + i) % ARM_RING_ANSWERS];
        const uint64_t state = __atomic_load_n(&at.state, __ATOMIC_RELAXED);
        // The client's page: read as the other words it can write are.
        if (__atomic_load_n(&at.instance, __ATOMIC_RELAXED) == key &&
            __atomic_load_n(&at.tranId[0], __ATOMIC_RELAXED) == id[0] &&
            __atomic_load_n(&at.tranId[1], __ATOMIC_RELAXED) == id[1]) {
            slot = &at;
            break;
        }
        if (state != valid && slot == nullptr) slot = &at;
    }
    if (slot == nullptr) slot = &VGrants->answers[home];
    uint64_t correlator[ARM_RING_CORRELATOR_BYTES / 8];
    static_assert(sizeof correlator == sizeof answer.correlator, "an answer holds a whole correlator");
    std::memcpy(correlator, answer.correlator, sizeof correlator);
    // The same answer again (its until too) is left as it is: a start
    // reading it never finds it being written.
    bool same = __atomic_load_n(&slot->state, __ATOMIC_RELAXED) == valid &&
                __atomic_load_n(&slot->instance, __ATOMIC_RELAXED) == key &&
                __atomic_load_n(&slot->tranId[0], __ATOMIC_RELAXED) == id[0] &&
                __atomic_load_n(&slot->tranId[1], __ATOMIC_RELAXED) == id[1] &&
                __atomic_load_n(&slot->kind, __ATOMIC_RELAXED) == answer.kind &&
                __atomic_load_n(&slot->untilNs, __ATOMIC_RELAXED) == answer.untilNs;
    for (size_t i = 0; same && i < ARM_RING_CORRELATOR_BYTES / 8; ++i)
        same = __atomic_load_n(&slot->correlator[i], __ATOMIC_RELAXED) == correlator[i];
    if (same) return;
    ArmRingStore(slot->state, 0);
    ArmRingFence();
    __atomic_store_n(&slot->instance, key, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->tranId[0], id[0], __ATOMIC_RELAXED);
    __atomic_store_n(&slot->tranId[1], id[1], __ATOMIC_RELAXED);
    __atomic_store_n(&slot->kind, answer.kind, __ATOMIC_RELAXED);
    __atomic_store_n(&slot->untilNs, answer.untilNs, __ATOMIC_RELAXED);
    for (size_t i = 0; i < ARM_RING_CORRELATOR_BYTES / 8; ++i)
        __atomic_store_n(&slot->correlator[i], correlator[i], __ATOMIC_RELAXED);
    ArmRingStore(slot->state, valid);
}
