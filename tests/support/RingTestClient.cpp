#include "tests/support/RingTestClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "engine/model/ArmChannelFrames.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

RingTestClient::~RingTestClient()
{
    if (VBase != nullptr) ::munmap(VBase, VBytes);
    if (VMemfd >= 0) ::close(VMemfd);
    if (VWake >= 0) ::close(VWake);
}

bool RingTestClient::Make(const TForm& form)
{
    if (form.regularFile) {
        char path[] = "/tmp/vakt-ring-XXXXXX";
        VMemfd = ::mkstemp(path);
        if (VMemfd >= 0) ::unlink(path);
    } else {
        VMemfd = ::memfd_create("test-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    }
    if (VMemfd < 0 || ::ftruncate(VMemfd, static_cast<off_t>(form.bytes)) != 0) return false;
    const unsigned seals = form.seals != 0 ? form.seals : F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    if (!form.regularFile && seals != ~0u && ::fcntl(VMemfd, F_ADD_SEALS, seals) != 0) return false;
    if (form.pipeForWake) {
        int ends[2];
        if (::pipe(ends) != 0) return false;
        ::close(ends[1]);
        VWake = ends[0];
    } else {
        VWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    VBytes = form.bytes;
    VBase = ::mmap(nullptr, VBytes, PROT_READ | PROT_WRITE, MAP_SHARED, VMemfd, 0);
    if (VBase == MAP_FAILED) {
        VBase = nullptr;
        return false;
    }
    return VWake >= 0;
}

bool RingTestClient::Offer(int socket, const TArmRingOffer& offer) const
{
    const int fds[2] = {VMemfd, VWake};
    return ipcsock::SendFrameWithDescriptors(socket, ARM_FRAME_RING, 0, &offer, sizeof(offer), fds, 2) ==
           static_cast<ssize_t>(sizeof(ipcsock::FrameHeader) + sizeof(offer));
}

namespace {

template <class Done>
bool PollUntil(int ms, Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::poll(nullptr, 0, 1);
    }
    return true;
}

}  // namespace

bool RingTestClient::WaitAttached(int ms) const
{
    return PollUntil(ms, [this] { return ArmRingLoad(Control().attached) == ARM_RING_VERSION; });
}

bool RingTestClient::WaitAcked(uint64_t sequence, int ms) const
{
    return PollUntil(ms, [&] { return ArmRingLoad(Control().acked) >= sequence; });
}

bool RingTestClient::Publish(const TArmMessage& message, uint64_t sequence)
{
    unsigned char packed[ARM_PACK_MAX];
    const size_t bytes = ArmPack(message, sizeof message, packed);
    if (!ArmRingWrite(VBase, ArmRingLoad(Control().head), sequence, packed, bytes)) return false;
    WakeIfSleeping();
    return true;
}

void RingTestClient::WakeIfSleeping() const
{
    ArmRingFence();
    if (ArmRingLoad(Control().sleeping) != 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(VWake, &one, sizeof one);
    }
}
