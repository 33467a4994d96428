// The client IPC on the request channel, its ring: after WELCOME the
// process makes a sealed memfd and an eventfd and passes both over its
// connection. Once the engine says it reads the ring, a measurement nobody
// waits an answer for is one record written there, numbered with the
// connection's frames, and kept until the engine's ACK word covers it; the
// eventfd is written only when the engine said it sleeps.
#include "librespmeter/core/CClientIPCChannel.h"

#if !VAKT_CLIENT_WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "engine/model/ArmRequestRing.h"
#include "librespmeter/core/ClientTrace.h"

namespace clientchannel {

void DropRing(TChannelState& s)
{
    if (s.VRing != nullptr) {
        ::munmap(s.VRing, ArmRingBytes());
        s.VRing = nullptr;
    }
    if (s.VRingWake >= 0) {
        ::close(s.VRingWake);
        s.VRingWake = -1;
    }
}

void OfferRing(TChannelState& s, int fd)
{
    DropRing(s);
    if (!ArmRingUsable()) {
        return;
    }
    const int memfd = ::memfd_create("vakt-request-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memfd < 0) {
        return;
    }
    void* base = MAP_FAILED;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake >= 0 && ::ftruncate(memfd, static_cast<off_t>(ArmRingBytes())) == 0 &&
        ::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
        base = ::mmap(nullptr, ArmRingBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    }
    if (base == MAP_FAILED) {
        ::close(memfd);
        if (wake >= 0) ::close(wake);
        return;
    }
    const TArmRingOffer offer{ARM_RING_VERSION, ARM_RING_AREA, ArmRingBytes()};
    const int fds[2] = {memfd, wake};
    const ssize_t n = ipcsock::SendFrameWithDescriptors(fd, ARM_FRAME_RING, 0, &offer, sizeof(offer), fds, 2);
    ::close(memfd);
    if (n != static_cast<ssize_t>(sizeof(ipcsock::FrameHeader) + sizeof(offer))) {
        ::munmap(base, ArmRingBytes());
        ::close(wake);
        if (n > 0) {
            // Part of a frame: the stream is torn, the engine drops it at the hang-up.
            ::shutdown(fd, SHUT_RDWR);
        }
        return;
    }
    s.VRing = base;
    s.VRingWake = wake;
    s.VRingStarts = 0;
    s.VRingHead = 0;
}

// A killed engine leaves its ring attached: what goes there waits for the
// next connection. The socket tells of the hang-up; it is asked at most
// every kRingProbeMs, so that a call after a restart goes to the new engine.
// now is the call's own stamp: the clock is read once a call.
bool EngineHungUp(TChannelState& s, int fd, long long now)
{
    if (now - s.VRingProbeMs < kRingProbeMs) {
        return false;
    }
    s.VRingProbeMs = now;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool Publish(TChannelState& s, const unsigned char* packed, size_t bytes, uint64_t sequence);

// The engine's answer for the start's class under the generation, copied
// whole: its state word is read before and after the rest, as the engine
// may be writing it.
bool FindAnswer(TArmRingGrants& grants, uint64_t generation, const TArm4StartTransaction& start,
                TArmRingAnswer& found)
{
    uint64_t id[2];
    std::memcpy(id, start.tran_id, sizeof id);
    const uint64_t instance = static_cast<uint64_t>(start.app_instance_handle);
    const uint64_t valid = generation << 1 | 1;
    const uint32_t home = ArmRingAnswerHome(instance, id);
    for (uint32_t i = 0; i < ARM_RING_ANSWER_PROBES; ++i) {
        TArmRingAnswer& at = grants.answers[(home + i) % ARM_RING_ANSWERS];
        if (ArmRingLoad(at.state) != valid) {
            continue;
        }
        const bool same = __atomic_load_n(&at.instance, __ATOMIC_RELAXED) == instance &&
                          __atomic_load_n(&at.tranId[0], __ATOMIC_RELAXED) == id[0] &&
                          __atomic_load_n(&at.tranId[1], __ATOMIC_RELAXED) == id[1];
        if (!same) {
            continue;
        }
        found.kind = __atomic_load_n(&at.kind, __ATOMIC_RELAXED);
        found.untilNs = __atomic_load_n(&at.untilNs, __ATOMIC_RELAXED);
        for (size_t w = 0; w < ARM_RING_CORRELATOR_BYTES / 8; ++w) {
            found.correlator[w] = __atomic_load_n(&at.correlator[w], __ATOMIC_RELAXED);
        }
        ArmRingFence();
        return ArmRingLoad(at.state) == valid;
    }
    return false;
}

void PutBig32(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// The answer's correlator with the start's own words: its thread and the
// instance sequence granted with its handle.
void StartCorrelator(const TArmRingAnswer& answer, uint32_t thread, uint64_t sequence, unsigned char* out)
{
    std::memcpy(out, answer.correlator, ARM_RING_CORRELATOR_BYTES);
    PutBig32(out + ARM_RING_CORRELATOR_THREAD_AT, thread);
    PutBig32(out + ARM_RING_CORRELATOR_SEQUENCE_AT, static_cast<uint32_t>(sequence >> 32));
    PutBig32(out + ARM_RING_CORRELATOR_SEQUENCE_AT + 4, static_cast<uint32_t>(sequence));
}

bool RingPost(TChannelState& s, int fd, const unsigned char* packed, size_t bytes, uint64_t sequence, long long nowMs)
{
    if (s.VRing == nullptr) {
        return false;
    }
    TArmRingControl& control = *ArmRingControlOf(s.VRing);
    if (ArmRingLoad(control.attached) != ARM_RING_VERSION || EngineHungUp(s, fd, nowMs)) {
        return false;
    }
    // What the engine has not acknowledged stays kept, and the kept ones are
    // bounded: past half of them the socket takes it, whose room holds the
    // process back when the engine takes nothing.
    if (s.VKeptCount >= kKeptMax / 2) {
        return false;
    }
    // A full ring: the engine reads no more for now; the socket takes it.
    return Publish(s, packed, bytes, sequence);
}

int64_t RingStart(TChannelState& s, int fd, const TArmMessage& start, uint64_t sequence, unsigned char* correlator,
                  std::string* packed)
{
    if (s.VRing == nullptr) {
        return 0;
    }
    TArmRingGrants& grants = *ArmRingGrantsOf(s.VRing);
    const uint64_t generation = ArmRingLoad(grants.generation);
    TArmRingAnswer answer{};
    const TArm4StartTransaction& payload = start.messages.startTransaction;
    // Held until the start's own stamp: the engine decides a ring start at
    // the time it started.
    if (generation == 0 || !FindAnswer(grants, generation, payload, answer) ||
        static_cast<uint64_t>(payload.started_at) >= answer.untilNs) {
        return 0;
    }
    const long long calledMs = payload.started_at / 1000000;
    if (answer.kind == ARM_RING_NOT_MEASURED) {
        // Answers of an engine that went hold no more.
        if (ArmRingLoad(ArmRingControlOf(s.VRing)->attached) != ARM_RING_VERSION || EngineHungUp(s, fd, calledMs)) {
            return 0;
        }
        if (correlator != nullptr) {
            std::memcpy(correlator, answer.correlator, ARM_RING_CORRELATOR_BYTES);
        }
        return ARM4_NOT_MEASURED_HANDLE;
    }
    const bool known = answer.kind == ARM_RING_MEASURED_CORRELATOR ||
                       (answer.kind == ARM_RING_MEASURED && correlator == nullptr);
    if (!known || s.VRingStarts >= ArmRingLoad(grants.granted)) {
        return 0;
    }
    const uint32_t at = s.VRingStarts % ARM_RING_HANDLES;
    const int64_t handle = static_cast<int64_t>(__atomic_load_n(&grants.handles[at], __ATOMIC_RELAXED));
    const uint64_t granted = __atomic_load_n(&grants.sequences[at], __ATOMIC_RELAXED);
    if (handle == 0 || handle == ARM4_NOT_MEASURED_HANDLE) {
        return 0;
    }
    unsigned char record[ARM_PACK_MAX];
    const size_t bytes = ArmPack(start, ArmMessageUsedBytes(start), record);
    if (!RingPost(s, fd, record, bytes, sequence, calledMs)) {
        return 0;
    }
    if (packed != nullptr) {
        packed->assign(reinterpret_cast<const char*>(record), bytes);
    }
    // The engine gives this start the same handle: its nth ring start takes the nth granted.
    ++s.VRingStarts;
    if (correlator != nullptr) {
        StartCorrelator(answer, start.sender_id.threadId, granted, correlator);
    }
    return handle;
}

bool Publish(TChannelState& s, const unsigned char* packed, size_t bytes, uint64_t sequence)
{
    TArmRingControl& control = *ArmRingControlOf(s.VRing);
    if (!ArmRingWrite(s.VRing, s.VRingHead, sequence, packed, bytes)) {
        s.VRingHead = ArmRingLoad(control.head);
        if (!ArmRingWrite(s.VRing, s.VRingHead, sequence, packed, bytes)) {
            return false;
        }
    }
    ArmRingFence();
    if (ArmRingLoad(control.sleeping) != 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(s.VRingWake, &one, sizeof one);
    }
    return true;
}

bool RingRoom(TChannelState& s)
{
    if (s.VRing == nullptr) {
        return false;
    }
    TArmRingControl& control = *ArmRingControlOf(s.VRing);
    if (ArmRingLoad(control.attached) != ARM_RING_VERSION) {
        return false;
    }
    // Room for the longest record, and the pad before it.
    const auto room = [&s, &control] { return control.tail - s.VRingHead + 2 * ARM_RING_RECORD_MAX <= ARM_RING_AREA; };
    if (room()) {
        return true;
    }
    s.VRingHead = ArmRingLoad(control.head);
    return room();
}

uint64_t RingAcked(const TChannelState& s)
{
    return s.VRing != nullptr ? ArmRingLoad(ArmRingControlOf(s.VRing)->acked) : 0;
}

}  // namespace clientchannel

using namespace clientchannel;

int64_t CClientIPC::RingStart(const TArmMessage& start, unsigned char* correlator, std::string* packed)
{
    TChannelState& s = State();
    CInFlight counted;
    int fd;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(s.VMutex);
        if (!OpenLocked(s) || s.VBroken) {
            return 0;
        }
        fd = s.VFd;
        generation = s.VGeneration;
    }
    if (!s.VSendMutex.try_lock_for(std::chrono::milliseconds(s.VReplyTimeout.load()))) {
        return 0;
    }
    std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
    {
        std::lock_guard<std::mutex> lock(s.VMutex);
        // The connection this thread saw is the one the lock guards now.
        if (s.VGeneration != generation || s.VBroken) {
            return 0;
        }
        VPostRun = s.VEngineRun.load();
    }
    const uint64_t sequence = s.VSequence + 1;
    const int64_t handle = clientchannel::RingStart(s, fd, start, sequence, correlator, packed);
    if (handle != 0 && handle != ARM4_NOT_MEASURED_HANDLE) {
        s.VSequence = sequence;
    }
    return handle;
}

#endif
