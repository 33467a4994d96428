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
    const TArmRingOffer offer{ARM_RING_VERSION, ARM_RING_SLOTS, ArmRingBytes()};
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
}

// A killed engine leaves its ring attached: what goes there waits for the
// next connection. The socket tells of the hang-up; it is asked at most
// every kRingProbeMs, so that a call after a restart goes to the new engine.
bool EngineHungUp(TChannelState& s, int fd)
{
    const long long now = NowMs();
    if (now - s.VRingProbeMs < kRingProbeMs) {
        return false;
    }
    s.VRingProbeMs = now;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Publish(TChannelState& s, const TArmMessage& message, uint64_t sequence);

// The engine's answer for the start's class under the generation: measured.
// The answer's state word is read before and after its key, as the engine
// may be writing it.
bool Measured(TArmRingGrants& grants, uint64_t generation, const TArm4StartTransaction& start)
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
        ArmRingFence();
        if (same && ArmRingLoad(at.state) == valid) {
            return true;
        }
    }
    return false;
}

bool RingPost(TChannelState& s, int fd, const TArmMessage& message, uint64_t sequence)
{
    if (s.VRing == nullptr) {
        return false;
    }
    TArmRingControl& control = *ArmRingControlOf(s.VRing);
    if (ArmRingLoad(control.attached) != ARM_RING_VERSION || EngineHungUp(s, fd)) {
        return false;
    }
    // A full ring: the engine reads no more for now; the socket takes it.
    if (control.tail - ArmRingLoad(control.head) >= ARM_RING_SLOTS) {
        return false;
    }
    Publish(s, message, sequence);
    return true;
}

int64_t RingStart(TChannelState& s, int fd, const TArmMessage& start, uint64_t sequence)
{
    if (s.VRing == nullptr) {
        return 0;
    }
    TArmRingGrants& grants = *ArmRingGrantsOf(s.VRing);
    const uint64_t generation = ArmRingLoad(grants.generation);
    if (generation == 0 || !Measured(grants, generation, start.messages.startTransaction) ||
        s.VRingStarts >= ArmRingLoad(grants.granted)) {
        return 0;
    }
    const int64_t handle =
        static_cast<int64_t>(__atomic_load_n(&grants.handles[s.VRingStarts % ARM_RING_HANDLES], __ATOMIC_RELAXED));
    if (handle == 0 || !RingPost(s, fd, start, sequence)) {
        return 0;
    }
    // The engine gives this start the same handle: its nth ring start takes the nth granted.
    ++s.VRingStarts;
    return handle;
}

void Publish(TChannelState& s, const TArmMessage& message, uint64_t sequence)
{
    TArmRingControl& control = *ArmRingControlOf(s.VRing);
    const uint64_t tail = control.tail;
    TArmRingRecord& record = *ArmRingSlot(s.VRing, tail);
    record.sequence = sequence;
    record.kind = ARM_FRAME_REQUEST;
    record.length = sizeof(TArmMessage);
    std::memcpy(&record.message, &message, sizeof(message));
    ArmRingStore(control.tail, tail + 1);
    ArmRingFence();
    if (ArmRingLoad(control.sleeping) != 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(s.VRingWake, &one, sizeof one);
    }
}

bool RingRoom(TChannelState& s)
{
    if (s.VRing == nullptr) {
        return false;
    }
    TArmRingControl& control = *ArmRingControlOf(s.VRing);
    return ArmRingLoad(control.attached) == ARM_RING_VERSION &&
           control.tail - ArmRingLoad(control.head) < ARM_RING_SLOTS;
}

uint64_t RingAcked(const TChannelState& s)
{
    return s.VRing != nullptr ? ArmRingLoad(ArmRingControlOf(s.VRing)->acked) : 0;
}

}  // namespace clientchannel

using namespace clientchannel;

int64_t CClientIPC::RingStart(const TArmMessage& start)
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
    const int64_t handle = clientchannel::RingStart(s, fd, start, sequence);
    if (handle != 0) {
        s.VSequence = sequence;
    }
    return handle;
}

#endif
