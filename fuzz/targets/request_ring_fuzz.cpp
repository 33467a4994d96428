// Arbitrary words in a client's request ring while the engine's channel
// drains it, with frames on the same connection between them: the engine
// may close that connection, but must not crash, hang, take a record it did
// not bound, or take one as any sender but the kernel's peer.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/model/ArmChannelFrames.h"
#include "fuzz/support/FuzzChannelServer.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "tests/support/RingTestClient.h"

namespace {

// Until a reply comes or the engine hangs up, at most 10 s: anything else is a hang.
void AwaitAnswer(int fd)
{
    ipcsock::CFrameReader reader(ArmClientFrameLimit);
    const int64_t deadline = ipcsock::MonotonicMs() + 10000;
    for (;;) {
        ipcsock::FrameHeader header;
        const char* payload = nullptr;
        while (reader.Next(&header, &payload)) {
            if (header.kind == ARM_FRAME_REPLY) return;
        }
        const int64_t left = deadline - ipcsock::MonotonicMs();
        if (left <= 0) std::abort();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0) {
            const ssize_t n = reader.ReadFrom(fd);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        }
    }
}

uint64_t Take(const uint8_t*& data, size_t& size, size_t bytes)
{
    uint64_t value = 0;
    const size_t n = bytes < size ? bytes : size;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = -1;
    if (ipcsock::Connect(FuzzChannelServer().Path(), 5000, &fd) != ipcsock::kOk) {
        return 0;
    }
    TArmHello hello{};
    hello.version = IPC_ARM_VERSION;
    RingTestClient ring;
    if (ipcsock::SendFrame(fd, ARM_FRAME_HELLO, 0, &hello, sizeof hello, 5000) != ipcsock::kOk || !ring.Make() ||
        !ring.Offer(fd) || !ring.WaitAttached(10000)) {
        ::close(fd);
        return 0;
    }
    TArmMessage request{};
    request.msg_type = ARM_GETIDSERVERSTAT;
    uint64_t sequence = 0;
    uint64_t* words = static_cast<uint64_t*>(ring.Base());
    while (size > 0) {
        const uint8_t op = static_cast<uint8_t>(Take(data, size, 1));
        switch (op % 5) {
        case 0: {  // any word of the ring, the engine's included
            const size_t at = Take(data, size, 2) % (ArmRingBytes() / sizeof(uint64_t));
            __atomic_store_n(&words[at], Take(data, size, 8), __ATOMIC_RELEASE);
            break;
        }
        case 1: {  // a record of a kind a ring carries, numbered near the last one, its first words any
            static const int32_t kKinds[] = {ARM_GETIDSERVERSTAT, ARM_STOPTRANSACTION, ARM_REPORTTRANSACTION,
                                             ARM_UPDATETRANSACTION, ARM_DISCARDTRANSACTION, ARM_STARTTRANSACTION};
            TArmMessage record = request;
            record.msg_type = kKinds[Take(data, size, 1) % (sizeof kKinds / sizeof kKinds[0])];
            const uint64_t first = Take(data, size, 8);
            std::memcpy(record.messages.bytes, &first, sizeof first);
            sequence += static_cast<int8_t>(Take(data, size, 1));
            ring.Publish(record, sequence);
            break;
        }
        case 4: {  // any bytes at the tail behind any head, then the tail moved any way
            static const uint32_t kRecordKinds[] = {ARM_RING_REQUEST, ARM_RING_PAD, ARM_FRAME_RESENT};
            TArmRingRecord head{};
            sequence += static_cast<int8_t>(Take(data, size, 1));
            head.sequence = sequence;
            head.kind = kRecordKinds[Take(data, size, 1) % 3];
            head.length = static_cast<uint32_t>(Take(data, size, 2));
            unsigned char bytes[256] = {};
            const size_t n = Take(data, size, 1);
            for (size_t i = 0; i < n && size > 0; ++i) bytes[i] = static_cast<unsigned char>(Take(data, size, 1));
            TArmRingControl& control = ring.Control();
            unsigned char* area = ArmRingArea(ring.Base());
            const size_t at = control.tail % ARM_RING_AREA;
            const size_t room = ARM_RING_AREA - at;
            std::memcpy(area + at, &head, room < sizeof head ? room : sizeof head);
            if (room > sizeof head) std::memcpy(area + at + sizeof head, bytes, room - sizeof head < n ? room - sizeof head : n);
            const uint64_t step = Take(data, size, 2);
            ArmRingStore(control.tail, control.tail + (step & 0x8000 ? step : ArmRingRecordBytes(head.length & 0xFFF)));
            ring.WakeIfSleeping();
            break;
        }
        case 2: {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(ring.Wake(), &one, sizeof one);
            break;
        }
        default:  // a frame on the socket between the records
            sequence += static_cast<int8_t>(Take(data, size, 1));
            ipcsock::SendFrame(fd, ARM_FRAME_REQUEST, sequence, &request, sizeof request, 5000);
            break;
        }
    }
    ipcsock::SendFrame(fd, ARM_FRAME_REQUEST, UINT64_MAX, &request, sizeof request, 5000);
    AwaitAnswer(fd);
    ::close(fd);
    return 0;
}
