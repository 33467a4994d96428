// The client IPC on the request channel, its connection: made on first use
// and again after a hang-up, greeted (HELLO, then the engine's WELCOME with
// the spool file it passes), and closed so that no thread's descriptor is
// reused under it.
#include "librespmeter/core/CClientIPCChannel.h"

#if !VAKT_CLIENT_WIN32

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "librespmeter/core/CClientSpool.h"
#include "librespmeter/core/ClientTrace.h"

namespace clientchannel {

// The engine said why it let this connection go: told once per process.
void TraceRefused(TChannelState& s, const char* payload, uint32_t length)
{
    TArmRefused refused{};
    if (length != sizeof(refused) || s.VRefusedTraced.exchange(true)) {
        return;
    }
    std::memcpy(&refused, payload, sizeof(refused));
    refused.text[sizeof(refused.text) - 1] = '\0';
    wcDebugf("InitializeIPC, the engine refused this process's connection: %s (reason %u)\n", refused.text,
             static_cast<unsigned>(refused.reason));
}

// Under VMutex: the connection is gone; every waiter learns it.
void BreakLocked(TChannelState& s)
{
    s.VBroken = true;
    s.VCond.notify_all();
}

// A descriptor a leader polls or a sender writes is only shut down: closed,
// its number could be another file's by the time they use it.
void ReapLocked(TChannelState& s)
{
    if (s.VLeader || s.VSenders > 0) {
        return;
    }
    for (int fd : s.VRetired) {
        ::close(fd);
    }
    s.VRetired.clear();
}

// Under VMutex: what arrived before a hang-up stays readable after the peer
// died; its ACKs spare measurements a second send.
void DrainLocked(TChannelState& s)
{
    if (s.VFd < 0 || s.VOwner != s.VSelf) {
        return;
    }
    for (int i = 0; i < kDrainReads && s.VReader.ReadFrom(s.VFd) > 0; ++i) {
        DeliverLocked(s);
    }
    DeliverLocked(s);
}

void CloseLocked(TChannelState& s)
{
    DrainLocked(s);
    if (s.VFd >= 0) {
        ::shutdown(s.VFd, SHUT_RDWR);
        s.VRetired.push_back(s.VFd);
    }
    ReapLocked(s);
    s.VFd = -1;
    s.VOwner = 0;
    ++s.VGeneration;
    s.VReader.Reset();
    BreakLocked(s);
}

// Under VMutex: the connection is ours and no call saw it fail. A call
// asks the kernel nothing more: a send into a hung-up connection fails at
// once (EPIPE) with nothing written, and that call keeps its measurement
// or tries again on a new connection.
bool OpenLocked(const TChannelState& s)
{
    return s.VFd >= 0 && !s.VBroken && s.VOwner == s.VSelf;
}

// Under VMutex: the connection is ours and has not hung up.
bool UsableLocked(TChannelState& s)
{
    if (!OpenLocked(s)) {
        return false;
    }
    pollfd p{s.VFd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        // The engine went away; what it sent before is read by the waiters' leader.
        if (s.VLeader || !s.VWaiters.empty()) {
            return false;
        }
        CloseLocked(s);
        return false;
    }
    return true;
}

// Under VInitMutex: a connection is made and greeted (HELLO sent); its
// WELCOME is awaited by AwaitWelcome.
bool OpenGreeting(TChannelState& s, long timeoutMs)
{
    int fd = -1;
    const std::string path = ipcsock::EndpointPath(ARM_CHANNEL_NAME);
    // A backlog that stays full this long belongs to an engine that does not accept.
    const long connectMs = timeoutMs < kNoProgressMs ? timeoutMs : kNoProgressMs;
    const int rc = ipcsock::Connect(path, static_cast<int>(connectMs), &fd);
    if (rc != ipcsock::kOk) {
        if (rc == ipcsock::kDenied) {
            s.VConnectStatus.store(ARM_IPC_ACCESS_DENIED);
            if (!s.VDeniedTraced.exchange(true)) {
                wcDebugf("InitializeIPC, the engine's channel [%s] denied access to this user\n", path.c_str());
            }
        } else {
            s.VConnectStatus.store(ARM_IPC_ENGINE_NOT_REACHABLE);
            wcDebugf("InitializeIPC, the engine does not run (channel [%s], rc[%d])\n", path.c_str(), rc);
        }
        return false;
    }
    TArmHello& hello = s.VGreetHello;
    hello = TArmHello{};
    hello.version = IPC_ARM_VERSION;
    if (::getrandom(hello.instance, sizeof(hello.instance), GRND_NONBLOCK) != sizeof(hello.instance)) {
        const uint64_t mix = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(NowMs());
        std::memcpy(hello.instance, &mix, sizeof(mix));
    }
    if (ipcsock::SendFrame(fd, ARM_FRAME_HELLO, 0, &hello, sizeof(hello), static_cast<int>(connectMs)) !=
        ipcsock::kOk) {
        ::close(fd);
        s.VConnectStatus.store(ARM_IPC_ENGINE_NOT_REACHABLE);
        wcDebugf("InitializeIPC, the engine did not answer on its channel\n");
        return false;
    }
    s.VGreeting = fd;
    s.VGreetReader.Reset();
    if (s.VGreetSpool >= 0) {
        ::close(s.VGreetSpool);
        s.VGreetSpool = -1;
    }
    return true;
}

void DropGreeting(TChannelState& s)
{
    if (s.VGreeting >= 0) {
        ::close(s.VGreeting);
        s.VGreeting = -1;
    }
    s.VGreetReader.Reset();
    if (s.VGreetSpool >= 0) {
        ::close(s.VGreetSpool);
        s.VGreetSpool = -1;
    }
}

// Under VInitMutex: waits for the WELCOME of the greeted connection until
// the deadline, and gives up (keeping the connection) once neither a frame
// came nor the engine read our bytes for about a second: a stopped engine
// costs the first call of a process that second, and later calls only a
// look, without a wait, until it reads again.
enum TGreet { kWelcomed, kSilent, kHungUp };
TGreet AwaitWelcome(TChannelState& s, Clock::time_point deadline, bool patient, TArmWelcome& welcome)
{
    const int fd = s.VGreeting;
    long unread = Unread(fd);
    Clock::time_point since = Clock::now();
    for (;;) {
        const long left = MsUntil(deadline);
        if (left <= 0) {
            return kSilent;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, patient ? static_cast<int>(left < kPollSliceMs ? left : kPollSliceMs) : 0);
        if (ready > 0) {
            const ssize_t n = clientspool::Receive(fd, s.VGreetReader, &s.VGreetSpool);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return kHungUp;
            }
            ipcsock::FrameHeader header;
            const char* payload = nullptr;
            if (s.VGreetReader.Next(&header, &payload)) {
                if (header.kind == ARM_FRAME_REFUSED) {
                    TraceRefused(s, payload, header.length);
                    return kHungUp;
                }
                if (header.kind != ARM_FRAME_WELCOME || header.length != sizeof(welcome)) {
                    return kHungUp;
                }
                std::memcpy(&welcome, payload, sizeof(welcome));
                return kWelcomed;
            }
            if (s.VGreetReader.Failed()) {
                return kHungUp;
            }
            since = Clock::now();
            patient = true;
            continue;
        }
        const long now = Unread(fd);
        if (now >= 0 && now < unread) {
            // The engine reads: its WELCOME is on the way.
            unread = now;
            since = Clock::now();
            patient = true;
        }
        if (!patient || Clock::now() - since >= std::chrono::milliseconds(kNoProgressMs)) {
            return kSilent;
        }
    }
}

// Connects and greets the engine; under VInitMutex. 1 usable, 0 not.
int ConnectLocked(TChannelState& s, long timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(s.VMutex);
        if (UsableLocked(s)) {
            return 1;
        }
        CloseLocked(s);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A connection greeted by an earlier call is only looked at; one that
    // hung up went to an engine that is gone, and the next may accept already.
    const bool waited = s.VGreeting >= 0;
    if (!waited && !OpenGreeting(s, timeoutMs)) {
        return 0;
    }
    TArmWelcome welcome{};
    TGreet greet = AwaitWelcome(s, deadline, !waited, welcome);
    if (greet == kHungUp && waited) {
        DropGreeting(s);
        if (!OpenGreeting(s, timeoutMs)) {
            return 0;
        }
        greet = AwaitWelcome(s, deadline, true, welcome);
    }
    if (greet != kWelcomed || welcome.version != ARM_QUEUE_VERSION) {
        if (greet == kWelcomed) {
            wcDebugf("IsEngineAlive: engine version[%lu] does not match librespmeter version[%lu]\n",
                     static_cast<unsigned long>(welcome.version), ARM_QUEUE_VERSION);
        } else if (!waited) {
            wcDebugf("InitializeIPC, the engine did not answer on its channel\n");
        }
        if (greet != kSilent) {
            DropGreeting(s);
        }
        s.VConnectStatus.store(ARM_IPC_ENGINE_NOT_REACHABLE);
        return 0;
    }
    const int fd = s.VGreeting;
    const TArmHello hello = s.VGreetHello;
    s.VGreeting = -1;
    s.VGreetReader.Reset();
    // The old connection is shut down, so no send holds this long: what it
    // left unacknowledged waits to be sent again before the ring takes more.
    if (!s.VSendMutex.try_lock_until(deadline)) {
        ::close(fd);
        s.VConnectStatus.store(ARM_IPC_ENGINE_NOT_REACHABLE);
        return 0;
    }
    std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
    // The old connection's last ACKs were read when it was closed.
    if (s.VKept) {
        PendKept(s);
    }
    std::lock_guard<std::mutex> lock(s.VMutex);
    if (!s.VKnowEngine || std::memcmp(s.VEngine, welcome.instance, sizeof(s.VEngine)) != 0) {
        if (s.VKnowEngine) {
            wcDebugf("InitializeIPC, the engine was restarted\n");
        }
        const uint64_t run = s.VEngineRun.fetch_add(1) + 1;
        std::array<unsigned char, 16> instance;
        std::memcpy(instance.data(), welcome.instance, instance.size());
        if (s.VRuns.size() == kRunsRemembered) {
            s.VRuns.pop_front();
        }
        s.VRuns.emplace_back(run, instance);
    }
    std::memcpy(s.VEngine, welcome.instance, sizeof(s.VEngine));
    s.VKnowEngine = true;
    s.VFd = fd;
    s.VOwner = s.VSelf;
    int buffer = 0;
    socklen_t length = sizeof(buffer);
    s.VSendBuffer = ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &length) == 0 && buffer > 0
                        ? static_cast<size_t>(buffer) : 0;
    s.VBroken = false;
    ++s.VGeneration;
    s.VLastArrival = Clock::now();
    s.VStalled.store(false);
    s.VConnectStatus.store(0);
    s.VAcked.store(0);
    std::memcpy(s.VHello, hello.instance, sizeof(s.VHello));
    s.VSequence = 0;
    // The old ring's ACKs were taken into the kept ones above.
    OfferRing(s, fd);
    if (s.VGreetSpool >= 0) {
        if (clientspool::Hold(s.VGreetSpool)) {
            if (s.VSpool >= 0) {
                ::close(s.VSpool);
            }
            s.VSpool = s.VGreetSpool;
        }
        s.VGreetSpool = -1;
    }
    return 1;
}

}  // namespace clientchannel

using namespace clientchannel;

int CClientIPC::InitializeIPC()
{
    TChannelState& s = State();
    if (VReplaying) {
        return IsEngineAlive();  // a replay's own call: it holds the init lock
    }
    std::lock_guard<std::mutex> init(s.VInitMutex);
    const int rc = ConnectLocked(s, s.VReplyTimeout.load());
    if (rc == 1) {
        ReplayLocked(s);
    }
    return rc;
}

void CClientIPC::CloseIPC()
{
    TChannelState& s = State();
    std::lock_guard<std::mutex> lock(s.VMutex);
    CloseLocked(s);
    s.VStalled.store(false);
}

int CClientIPC::IsEngineAlive()
{
    TChannelState& s = State();
    std::lock_guard<std::mutex> lock(s.VMutex);
    return UsableLocked(s) ? 1 : 0;
}

int CClientIPC::CheckEngineStatus()
{
    TChannelState& s = State();
    bool open = false;
    {
        // A hang-up is seen by the next send: a call looks no further.
        std::lock_guard<std::mutex> lock(s.VMutex);
        open = OpenLocked(s);
    }
    if (open) {
        // What a replay left (no room then) goes on with a later call.
        if (s.VPendingCount.load(std::memory_order_relaxed) > 0 && !VReplaying && NowMs() >= s.VReplayAfter.load() &&
            s.VInitMutex.try_lock()) {
            std::lock_guard<std::mutex> init(s.VInitMutex, std::adopt_lock);
            ReplayLocked(s);
        }
        return 0;
    }
    if (VReplaying) {
        return ARM_IPC_ENGINE_NOT_REACHABLE;
    }
    std::lock_guard<std::mutex> init(s.VInitMutex);
    if (ConnectLocked(s, s.VReplyTimeout.load()) != 1) {
        return ARM_IPC_ENGINE_NOT_REACHABLE;
    }
    ReplayLocked(s);
    return 0;
}

int CClientIPC::ConnectStatus()
{
    return State().VConnectStatus.load();
}

#endif
