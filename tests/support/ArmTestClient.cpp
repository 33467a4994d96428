/*
 * Talks to the engine's request channel over a socket, frame by frame. Open connects and exchanges
 * HELLO for WELCOME, and until it has succeeded the sending and receiving calls return -1. Send
 * gives a request its number and remembers it for the calling thread; Receive reads whatever
 * replies arrive, files them by number in a stash shared by all threads, and takes out the one its
 * own thread waits for. This lets several threads share one connection, with a mutex around the
 * counters, the reader and the stash.
 */
#include "tests/support/ArmTestClient.h"

#include "engine/model/ArmChannelFrames.h"
#include "util/classlib/IPC/IPCConstants.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <random>
#include <cstring>
#include <thread>

namespace {
// Cuts the text to fit and always ends it with a NUL: ten characters into a char[8] keep the first
// seven.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}
// Belongs to the thread, not to a client: a thread that uses two clients must receive from one
// before it sends on the other.
thread_local uint32_t tLastNumber = 0;
}  // namespace

ArmTestClient::ArmTestClient() : VReader(ArmClientFrameLimit) {}

ArmTestClient::~ArmTestClient() { Close(); }

// May be called again when already closed. The reset drops a half-read frame, so the next
// connection starts at a frame boundary; counters and stash are kept.
void ArmTestClient::Close() {
    if (VFd >= 0) ::close(VFd);
    VFd = -1;
    VReader.Reset();
}

bool ArmTestClient::Open(int ms) {
    Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::string path = ipcsock::EndpointPath(ARM_CHANNEL_NAME);
    for (;;) {
        // Worked out anew for each attempt, so retries never stretch the total wait; Open(0) fails
        // without trying.
        const long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        int fd = -1;
        if (ipcsock::Connect(path, static_cast<int>(left), &fd) == ipcsock::kOk) {
            TArmHello hello{};
            hello.version = IPC_ARM_VERSION;
            // Random per connection, as a library's: a RESENT names it.
            std::random_device random;
            for (unsigned char& b : VInstance) b = static_cast<unsigned char>(random());
            std::memcpy(hello.instance, VInstance, sizeof VInstance);
            VFd = fd;
            ipcsock::FrameHeader header;
            const char* payload = nullptr;
            if (ipcsock::SendFrame(fd, ARM_FRAME_HELLO, 0, &hello, sizeof hello, static_cast<int>(left)) == ipcsock::kOk) {
                while (std::chrono::steady_clock::now() < deadline) {
                    // Waits in slices of 50 ms so that the deadline is checked in between.
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 50) > 0 && VReader.ReadFrom(fd) <= 0 && errno != EAGAIN) break;
                    if (VReader.Next(&header, &payload)) {
                        // The first frame has to be WELCOME. After any other the connection is
                        // dropped and a new one is tried.
                        if (header.kind == ARM_FRAME_WELCOME) return true;
                        break;
                    }
                }
            }
            Close();
        }
        // The engine may still be starting: look again until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The process id is the same for all threads; the kernel's thread id tells them apart.
_TIPCIdentifier ArmTestClient::Self() {
    return {static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::syscall(SYS_gettid))};
}

long ArmTestClient::Send(const TArmMessage& msg) {
    std::lock_guard<std::mutex> lock(VMutex);
    if (VFd < 0) return -1;
    TArmMessage numbered = msg;
    // Only a zero number is replaced, so a test can send a number of its own choosing.
    if (numbered.request_number == 0) numbered.request_number = (++VNumbers) & ARM_REQUEST_NUMBER_MASK;
    tLastNumber = numbered.request_number & ARM_REQUEST_NUMBER_MASK;
    return ipcsock::SendFrame(VFd, ARM_FRAME_REQUEST, ++VSequence, &numbered, sizeof numbered, 5000);
}

// Takes a new frame number on this connection but leaves the thread's last request number alone,
// so Receive does not wait for an answer to it.
long ArmTestClient::SendResent(const unsigned char* origin, uint64_t originSequence, const TArmMessage& msg) {
    std::lock_guard<std::mutex> lock(VMutex);
    if (VFd < 0) return -1;
    TArmResent again{};
    std::memcpy(again.origin, origin, sizeof again.origin);
    again.originSequence = originSequence;
    again.message = msg;
    return ipcsock::SendFrame(VFd, ARM_FRAME_RESENT, ++VSequence, &again, sizeof again, 5000);
}

// Returns 0 with the reply, -1 when not open or out of time, and -2 when the connection ended or
// reading failed.
long ArmTestClient::Receive(TArmReplyMessage& reply, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(VMutex);
    if (VFd < 0) return -1;
    for (;;) {
        // Looked up first, since another thread may already have read this reply.
        auto it = VStash.find(tLastNumber);
        if (it != VStash.end()) {
            reply = it->second;
            VStash.erase(it);
            return 0;
        }
        ipcsock::FrameHeader header;
        const char* payload = nullptr;
        bool got = false;
        while (VReader.Next(&header, &payload)) {
            if (header.kind != ARM_FRAME_REPLY || header.length != sizeof(TArmReplyMessage)) continue;
            TArmReplyMessage r;
            std::memcpy(&r, payload, sizeof r);
            VStash[ReplyRequestNumber(r)] = r;
            got = true;
        }
        // Back to the stash before the deadline is checked, so a reply that has just arrived still
        // counts.
        if (got) continue;
        const long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return -1;
        // Unlocked while waiting, so other threads can send and receive. The wait is at most 50 ms
        // because another thread may take this reply off the socket, and then poll would not wake
        // for it.
        lock.unlock();
        pollfd p{VFd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
        lock.lock();
        if (VFd < 0) return -1;
        const ssize_t n = VReader.ReadFrom(VFd);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return -2;
    }
}

// Overwrites the sender, which Send leaves as given.
long ArmTestClient::Call(TArmMessage msg, TArmReplyMessage& reply, int ms) {
    msg.sender_id = Self();
    const long rc = Send(msg);
    return rc != 0 ? rc : Receive(reply, ms);
}

bool ArmTestClient::Ping(int ms) {
    TArmReplyMessage reply;
    return Call(Request(ARM_GETIDSERVERSTAT), reply, ms) == 0 && reply.rc == 0;
}

TArmMessage ArmTestClient::Request(int32_t type) {
    TArmMessage msg;
    // Zeroes the request number too, which is what makes Send assign one.
    std::memset(&msg, 0, sizeof msg);
    msg.sender_id = Self();
    msg.msg_type = type;
    return msg;
}

TArmMessage ArmTestClient::Init(const std::string& app, const std::string& user) {
    TArmMessage msg = Request(ARM_INIT);
    CopyField(msg.messages.init.app_name, app);
    CopyField(msg.messages.init.app_user, user);
    return msg;
}

TArmMessage ArmTestClient::GetId(int32_t appId, const std::string& tran, const std::string& detail) {
    TArmMessage msg = Request(ARM_GETID);
    msg.messages.getid.app_id = appId;
    CopyField(msg.messages.getid.tran_name, tran);
    CopyField(msg.messages.getid.tran_detail, detail);
    return msg;
}

TArmMessage ArmTestClient::Associate(int32_t startHandle, int32_t length) {
    TArmMessage msg = Request(ARM_ASSOCIATEMETRICDATA);
    msg.messages.associate.start_handle = startHandle;
    msg.messages.associate.length = length;
    return msg;
}

TArmStatMsg ArmTestClient::Statistics(const TArmReplyMessage& reply) {
    TArmStatMsg stats;
    std::memcpy(&stats, reply.data.bytes, sizeof stats);
    return stats;
}

std::string ArmTestClient::Text(const TArmReplyMessage& reply) {
    const char* text = reinterpret_cast<const char*>(reply.data.bytes);
    // Text without a NUL ends at the size of the field.
    return std::string(text, strnlen(text, sizeof reply.data.bytes));
}
