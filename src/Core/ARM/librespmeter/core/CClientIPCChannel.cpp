// The client IPC on the request channel: one connection per process to the
// engine's socket, opened on first use and again in a forked child or after
// the engine hung up. Sends are serialised so frames never interleave;
// replies are handed to their callers by request number: a waiting thread
// that finds nobody reading reads for all (leader), the others wait on a
// condition variable until their reply, a hang-up or their deadline.
// A measurement is kept until the engine acknowledges the frame it was last
// sent in (the engine journaled it then); after a reconnect every kept one is
// sent again under its first connection and number, so a killed engine's
// successor records what the dead one never took, and only once.
#include "CClientIPC.h"

#include "ClientPlatform.h"

#if !VAKT_CLIENT_WIN32

#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <deque>

#include "ArmChannelFrames.h"
#include "CIPCSpinWait.h"
#include "CClientSpool.h"
#include "CKeptStarts.h"
#include "ClientTrace.h"
#include "IPCSysV.h"
#include "IPCUnixSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kDefaultReplyTimeoutMs = IPC_REPLY_BOUND_MS;
// A reply wait gives up once nothing came and the engine read none of our
// bytes for this long: stopped, or stuck.
constexpr long kNoProgressMs = 1000;
// A leader's poll slice: it looks at its own reply and deadline between.
constexpr int kPollSliceMs = 100;
// While stalled, one call per this many reply bounds is let through.
constexpr long kStallProbeFactor = 4;

// Measurements kept per process until acknowledged; at the bound the oldest
// is given up.
constexpr size_t kKeptMax = 1024;
// Reads of what arrived at a hang-up: the engine's last ACKs are there.
constexpr int kDrainReads = 64;
// How often a kept start a new engine refused is tried again.
constexpr long long kRefusedRetryMs = 200;
// Engine instances remembered by run: a start kept through more restarts
// than this names an engine no one runs any more.
constexpr size_t kRunsRemembered = 64;
// What one request frame may hold of a socket's send buffer, with the
// kernel's own overhead: an upper bound.
constexpr size_t kFrameCost = 2 * (sizeof(TArmResent) + 16);

// A measurement the engine has not acknowledged yet.
// Plain data: the ring is not written before it is used.
struct TKept {
    TArmResent frame;       // its first connection and number, and the message
    uint64_t lastSequence;  // its frame's number on the connection it was last sent on
};

struct TWaiter {
    uint32_t number = 0;
    bool done = false;
    TArmReplyMessage reply;
};

// Process-wide, never destroyed: application threads may still be inside a
// call while the process exits. A forked child gets a fresh one.
struct TChannelState {
    std::mutex VInitMutex;  // one connect at a time
    std::timed_mutex VSendMutex;  // frames never interleave
    // Written under VSendMutex; read without it to estimate what the engine has not taken.
    std::atomic<uint64_t> VSequence{0};
    // This process's pid: a forked child makes a fresh state, so no call asks the kernel.
    const pid_t VSelf = ::getpid();

    // Under VSendMutex: a ring of kKeptMax sent on the current connection,
    // in the order sent, and beside each the start its stop needs (if any).
    std::unique_ptr<TKept[]> VKept;
    std::unique_ptr<std::shared_ptr<TKeptStart>[]> VKeptStarts;
    size_t VKeptHead = 0;
    size_t VKeptCount = 0;
    unsigned char VHello[16] = {};  // the current connection's HELLO instance
    // Under VInitMutex (and VSendMutex to change): what earlier connections
    // left unacknowledged, in order, to be sent again on this one.
    std::deque<std::pair<TKept, std::shared_ptr<TKeptStart>>> VPending;
    std::atomic<size_t> VPendingCount{0};
    // Steady ms before which a replay a refused start held up is not tried again.
    std::atomic<long long> VReplayAfter{0};

    std::mutex VMutex;  // guards what follows
    std::condition_variable VCond;
    int VFd = -1;
    pid_t VOwner = 0;
    size_t VSendBuffer = 0;  // the socket's SO_SNDBUF, taken at connect
    uint64_t VGeneration = 0;  // bumped at every connect and close
    bool VBroken = false;
    bool VLeader = false;
    int VSenders = 0;             // threads inside a send on VFd
    std::vector<int> VRetired;    // shut down, closed once nobody uses them
    Clock::time_point VLastArrival;
    std::unordered_map<uint32_t, TWaiter*> VWaiters;
    ipcsock::CFrameReader VReader{ArmClientFrameLimit};
    unsigned char VEngine[16] = {};
    bool VKnowEngine = false;
    // Under VInitMutex: a connection greeted whose WELCOME has not come yet.
    int VGreeting = -1;
    TArmHello VGreetHello{};
    ipcsock::CFrameReader VGreetReader{ArmClientFrameLimit};
    int VGreetSpool = -1;  // the spool file passed with the greeting's WELCOME
    // Under VSendMutex once set: the spool file this process holds, where
    // what no engine took goes at its end.
    int VSpool = -1;
    std::atomic<uint64_t> VEngineRun{0};  // counts the engine instances met
    // Under VMutex: the instances of the last runs, for what a spool file
    // says about the handles it names.
    std::deque<std::pair<uint64_t, std::array<unsigned char, 16>>> VRuns;
    // The last ACK on the current connection: written under VMutex, reset
    // under both mutexes when a connection is made.
    std::atomic<uint64_t> VAcked{0};

    std::atomic<long> VReplyTimeout{kDefaultReplyTimeoutMs};
    std::atomic<bool> VStalled{false};
    std::atomic<long long> VStallProbe{0};  // ms on the steady clock
    std::atomic<long> VWrongReplies{0};
    std::atomic<long> VLostMeasurements{0};
    std::atomic<uint32_t> VRequestNumbers{0};
    std::atomic<int> VInFlight{0};
    std::atomic<int> VConnectStatus{ARM_IPC_ENGINE_NOT_REACHABLE};
    std::atomic<bool> VHandedOver{false};
    std::atomic<bool> VDeniedTraced{false};
    std::atomic<bool> VRefusedTraced{false};
};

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

TChannelState* gState = nullptr;

void ForgetInChild()
{
    // The parent's threads may hold its locks: the child starts afresh and
    // lets go of the parent's connection (the parent keeps it).
    if (gState != nullptr) {
        if (gState->VFd >= 0) {
            ::close(gState->VFd);
        }
        for (int fd : gState->VRetired) {
            ::close(fd);
        }
        if (gState->VGreeting >= 0) {
            ::close(gState->VGreeting);
        }
        // The parent's spool is the parent's: the child's copy would hold its lock.
        for (int fd : {gState->VSpool, gState->VGreetSpool}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    gState = new TChannelState;
}

TChannelState& State()
{
    static TChannelState* first = [] {
        gState = new TChannelState;
        ::pthread_atfork(nullptr, nullptr, ForgetInChild);
        return gState;
    }();
    (void)first;
    return *gState;
}

// The number of this thread's request now waiting for its reply (0: none).
thread_local uint32_t VRequestNumber = 0;
thread_local TWaiter VWaiter;
thread_local Clock::time_point VCallDeadline;
// The engine run the thread's last request went to.
thread_local uint64_t VPostRun = 0;
// Set while the thread sends again what a connection left: its own calls
// neither reconnect nor start another replay.
thread_local bool VReplaying = false;

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

long MsUntil(Clock::time_point deadline)
{
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<long>(left) : 0;
}

uint32_t NextRequestNumber()
{
    for (;;) {
        const uint32_t n = (State().VRequestNumbers.fetch_add(1) + 1) & ARM_REQUEST_NUMBER_MASK;
        if (n != 0) {
            return n;
        }
    }
}

class CInFlight {
public:
    CInFlight() { State().VInFlight.fetch_add(1); }
    ~CInFlight() { State().VInFlight.fetch_sub(1); }
    CInFlight(const CInFlight&) = delete;
    CInFlight& operator=(const CInFlight&) = delete;
};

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

void DeliverLocked(TChannelState& s);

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

// Takes every whole frame the reader holds; under VMutex.
void DeliverLocked(TChannelState& s)
{
    ipcsock::FrameHeader header;
    const char* payload = nullptr;
    while (s.VReader.Next(&header, &payload)) {
        s.VLastArrival = Clock::now();
        s.VStalled.store(false);
        if (header.kind == ARM_FRAME_ACK) {
            if (header.sequence > s.VAcked.load(std::memory_order_relaxed)) {
                s.VAcked.store(header.sequence, std::memory_order_release);
            }
            continue;
        }
        if (header.kind == ARM_FRAME_REFUSED) {
            TraceRefused(s, payload, header.length);
            continue;
        }
        if (header.kind != ARM_FRAME_REPLY || header.length != sizeof(TArmReplyMessage)) {
            continue;
        }
        TArmReplyMessage reply;
        std::memcpy(&reply, payload, sizeof(reply));
        auto it = s.VWaiters.find(ReplyRequestNumber(reply));
        if (it == s.VWaiters.end()) {
            // It answered a call that gave up waiting.
            s.VWrongReplies.fetch_add(1);
            continue;
        }
        it->second->reply = reply;
        it->second->done = true;
        s.VWaiters.erase(it);
    }
    if (s.VReader.Failed()) {
        BreakLocked(s);
    }
    s.VCond.notify_all();
}

// Bytes we sent that the engine has not read yet.
long Unread(int fd)
{
    int n = 0;
    return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// The socket's send buffer (of buffer bytes) holds bytes more beside what
// the engine has not read yet.
bool RoomFor(int fd, size_t buffer, size_t bytes)
{
    const long unread = Unread(fd);
    return unread >= 0 && static_cast<size_t>(unread) + bytes <= buffer;
}

// Waits until the send buffer has room for bytes: at most to the deadline,
// and, unless patient, about a second once the engine reads none of our
// bytes any more (a measurement waits its whole bound: it is lost otherwise).
bool WaitForRoom(int fd, size_t buffer, size_t bytes, Clock::time_point deadline, bool patient)
{
    long unread = Unread(fd);
    Clock::time_point since = Clock::now();
    while (!RoomFor(fd, buffer, bytes)) {
        const long left = MsUntil(deadline);
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left < kPollSliceMs ? left : kPollSliceMs));
        if ((p.revents & (POLLHUP | POLLERR)) != 0) {
            return true;  // the send tells the hang-up
        }
        const long now = Unread(fd);
        if (now < unread) {
            unread = now;
            since = Clock::now();
        } else if (!patient && Clock::now() - since >= std::chrono::milliseconds(kNoProgressMs)) {
            return false;
        }
    }
    return true;
}

TKept& KeptAt(TChannelState& s, size_t i)
{
    return s.VKept[(s.VKeptHead + i) % kKeptMax];
}

// Under VSendMutex: drops the kept measurements the engine acknowledged.
void PruneKept(TChannelState& s)
{
    const uint64_t acked = s.VAcked.load(std::memory_order_acquire);
    while (s.VKeptCount > 0 && KeptAt(s, 0).lastSequence <= acked) {
        s.VKeptStarts[s.VKeptHead].reset();
        s.VKeptHead = (s.VKeptHead + 1) % kKeptMax;
        --s.VKeptCount;
    }
}

// Under VSendMutex: the slot for the next measurement (counted once sent).
// A full ring first takes the ACKs that arrived unread, then gives up its
// oldest.
void HandOverAtExit();

TKept& KeepSlot(TChannelState& s, const char* call)
{
    if (!s.VKept) {
        s.VKept.reset(new TKept[kKeptMax]);
        s.VKeptStarts.reset(new std::shared_ptr<TKeptStart>[kKeptMax]);
        // Run at exit before the library's objects made until now (its
        // registry's lock, the reply wait's) are destroyed.
        static const bool registered = std::atexit(HandOverAtExit) == 0;
        (void)registered;
    }
    PruneKept(s);
    if (s.VKeptCount == kKeptMax) {
        {
            std::lock_guard<std::mutex> lock(s.VMutex);
            if (s.VFd >= 0 && s.VOwner == s.VSelf) {
                for (int i = 0; i < kDrainReads && s.VReader.ReadFrom(s.VFd) > 0; ++i) {
                    DeliverLocked(s);
                }
            }
        }
        PruneKept(s);
    }
    if (s.VKeptCount == kKeptMax) {
        s.VLostMeasurements.fetch_add(1);
        wcDebugf("%s, %lu measurements wait for the engine's word: the oldest is given up\n", call,
                 static_cast<unsigned long>(kKeptMax));
        s.VKeptStarts[s.VKeptHead].reset();
        s.VKeptHead = (s.VKeptHead + 1) % kKeptMax;
        --s.VKeptCount;
    }
    return KeptAt(s, s.VKeptCount);
}

// Under VSendMutex: the ring's measurements go to the pending ones, to be
// sent again on the next connection.
void PendKept(TChannelState& s)
{
    PruneKept(s);
    for (; s.VKeptCount > 0; --s.VKeptCount) {
        if (s.VPending.size() == kKeptMax) {
            s.VLostMeasurements.fetch_add(1);
            wcDebugf("InitializeIPC, %lu measurements wait for the engine's word: the oldest is given up\n",
                     static_cast<unsigned long>(kKeptMax));
            s.VPending.pop_front();
        }
        s.VPending.emplace_back(KeptAt(s, 0), std::move(s.VKeptStarts[s.VKeptHead]));
        s.VKeptHead = (s.VKeptHead + 1) % kKeptMax;
    }
    s.VPendingCount.store(s.VPending.size());
}

// One for the process: its bound follows how long the engine takes to answer.
CIPCSpinWait& ReplySpin()
{
    static CIPCSpinWait spin(1000, 20000, 100000);
    return spin;
}

// The leader's read, for every waiter, until w is answered, the deadline,
// a hang-up or no progress. Called with VMutex held, returns with it held.
enum TWait { kAnswered, kTimedOut, kGone, kNoProgress };
TWait Lead(TChannelState& s, std::unique_lock<std::mutex>& lock, TWaiter& w, Clock::time_point deadline,
           uint64_t generation)
{
    const int fd = s.VFd;
    // Taken once a wait blocks: a reply read at once asks the kernel nothing more.
    long unread = -1;
    Clock::time_point since = Clock::now();
    while (!w.done) {
        if (s.VBroken || s.VGeneration != generation) {
            return kGone;
        }
        const long left = MsUntil(deadline);
        if (left <= 0) {
            return kTimedOut;
        }
        // The engine mostly answers within microseconds: reading again for a
        // while spares both sides the wake-up a sleep in poll costs. Each
        // read is made under the lock, so that the stream is read in order
        // whoever else reads it.
        ssize_t n = -1;
        int error = EAGAIN;
        bool locked = true;
        auto read = [&] {
            if (!locked) {
                lock.lock();
                locked = true;
            }
            if (s.VGeneration != generation) {
                return true;
            }
            n = s.VReader.ReadFrom(fd);
            error = errno;
            if (n >= 0 || (error != EAGAIN && error != EINTR)) {
                return true;
            }
            lock.unlock();
            locked = false;
            return false;
        };
        long long spun = 0;
        if (!ReplySpin().Spin(read, spun)) {
            if (locked) {
                lock.unlock();
            }
            if (unread < 0) {
                // A wait begins: the kernel's count of our unread bytes is
                // what tells later whether the engine still reads.
                unread = Unread(fd);
                since = Clock::now();
            }
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left < kPollSliceMs ? left : kPollSliceMs));
            if (spun != 0) {
                ReplySpin().Slept(spun);
            }
            locked = false;
            n = -1;
            error = EAGAIN;
            if (ready > 0) {
                read();
            }
            if (!locked) {
                lock.lock();
            }
        }
        if (s.VGeneration != generation) {
            return kGone;
        }
        if (n > 0) {
            since = Clock::now();
            DeliverLocked(s);
            continue;
        }
        if (n == 0 || (error != EAGAIN && error != EINTR)) {
            DeliverLocked(s);
            BreakLocked(s);
            return w.done ? kAnswered : kGone;
        }
        // Nothing came: only the kernel's count of our unread bytes tells
        // whether the engine still reads.
        if (unread >= 0 && Clock::now() - since >= std::chrono::milliseconds(kNoProgressMs)) {
            const long now = Unread(fd);
            if (now > 0 && now >= unread) {
                return kNoProgress;
            }
            unread = now;
            since = Clock::now();
        }
    }
    return kAnswered;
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

// Under VInitMutex, after a connect: sends what earlier connections left
// unacknowledged, in order, each under its first connection and number, a
// stop whose start a gone engine had after that start was posted again.
// Whatever is left (no room, no engine) waits for the next call.
void ReplayLocked(TChannelState& s, long boundMs = -1)
{
    if (VReplaying || s.VPending.empty()) {
        return;
    }
    VReplaying = true;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(boundMs >= 0 ? boundMs : s.VReplyTimeout.load());
    wcDebugf("InitializeIPC, %lu measurements the engine did not acknowledge are sent again\n",
             static_cast<unsigned long>(s.VPending.size()));
    while (!s.VPending.empty() && Clock::now() < deadline) {
        TKept& pending = s.VPending.front().first;
        const std::shared_ptr<TKeptStart>& start = s.VPending.front().second;
        TArmMessage& message = pending.frame.message;
        if (start) {
            const CKeptStarts::TRebind bound = CKeptStarts::Rebind(*start);
            if (bound == CKeptStarts::kUnanswered) {
                break;
            }
            if (bound == CKeptStarts::kRefused && CKeptStarts::MayBeTakenLater(*start)) {
                // Its policy may not be back yet: the stop waits (and what follows it).
                s.VReplayAfter.store(NowMs() + kRefusedRetryMs);
                break;
            }
            if (bound == CKeptStarts::kRefused) {
                // The engine now running refuses the start: nothing can stop it there.
                s.VLostMeasurements.fetch_add(1);
                wcDebugf("InitializeIPC, a measurement whose start or class the engine no longer takes is given up\n");
                std::lock_guard<std::timed_mutex> send(s.VSendMutex);
                s.VPending.pop_front();
                continue;
            }
            CKeptStarts::SetHandle(message, start->engineHandle);
        } else {
            const CKeptStarts::TRebind brought = CKeptStarts::Bring(message);
            if (brought == CKeptStarts::kUnanswered) {
                break;
            }
            if (brought == CKeptStarts::kRefused) {
                s.VLostMeasurements.fetch_add(1);
                wcDebugf("InitializeIPC, a measurement [type %ld] the engine no longer takes is given up\n",
                         static_cast<long>(message.msg_type));
                std::lock_guard<std::timed_mutex> send(s.VSendMutex);
                s.VPending.pop_front();
                continue;
            }
        }
        if (message.msg_type == ARM_STOPTRANSACTION) {
            message.messages.stopTransaction.reply_flags |= ARM4_STOP_NO_REPLY;
        }
        if (!s.VSendMutex.try_lock_until(deadline)) {
            break;
        }
        std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
        int fd;
        uint64_t generation;
        size_t buffer;
        {
            std::lock_guard<std::mutex> lock(s.VMutex);
            if (!UsableLocked(s)) {
                break;
            }
            fd = s.VFd;
            generation = s.VGeneration;
            buffer = s.VSendBuffer;
        }
        if (!WaitForRoom(fd, buffer, sizeof(pending.frame) + sizeof(ipcsock::FrameHeader), deadline, false)) {
            break;
        }
        TKept& slot = KeepSlot(s, "InitializeIPC");
        const size_t index = (s.VKeptHead + s.VKeptCount) % kKeptMax;
        const uint64_t sequence = s.VSequence + 1;
        const int rc = ipcsock::SendFrame(fd, ARM_FRAME_RESENT, sequence, &pending.frame, sizeof(pending.frame),
                                          static_cast<int>(MsUntil(deadline)));
        if (rc != ipcsock::kOk) {
            std::lock_guard<std::mutex> lock(s.VMutex);
            if (s.VGeneration == generation) {
                BreakLocked(s);
            }
            break;
        }
        s.VSequence = sequence;
        slot = pending;
        slot.lastSequence = sequence;
        s.VKeptStarts[index] = std::move(s.VPending.front().second);
        ++s.VKeptCount;
        s.VPending.pop_front();
    }
    s.VPendingCount.store(s.VPending.size());
    VReplaying = false;
}

// Without a wait: true while a call of this process timed out and the
// engine has shown no life since; now and then a call is let through.
bool StillStalled(TChannelState& s)
{
    if (!s.VStalled.load()) {
        return false;
    }
    {
        // A late reply nobody waits for is the sign of life we look for.
        std::lock_guard<std::mutex> lock(s.VMutex);
        if (!s.VLeader && s.VFd >= 0 && !s.VBroken) {
            const ssize_t n = s.VReader.ReadFrom(s.VFd);
            if (n > 0) {
                DeliverLocked(s);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Hung up: the call reconnects rather than waits out the stall.
                DeliverLocked(s);
                BreakLocked(s);
                s.VStalled.store(false);
            }
        }
    }
    if (!s.VStalled.load()) {
        return false;
    }
    const long long now = NowMs();
    long long probe = s.VStallProbe.load();
    if (now >= probe &&
        s.VStallProbe.compare_exchange_strong(probe, now + kStallProbeFactor * s.VReplyTimeout.load())) {
        return false;
    }
    return s.VStalled.load();
}

void MarkStalled(TChannelState& s)
{
    s.VStallProbe.store(NowMs() + kStallProbeFactor * s.VReplyTimeout.load());
    s.VStalled.store(true);
}

void Unregister(TChannelState& s, uint32_t number)
{
    if (number == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(s.VMutex);
    auto it = s.VWaiters.find(number);
    if (it != s.VWaiters.end() && it->second == &VWaiter) {
        s.VWaiters.erase(it);
    }
}

// A request found the connection hung up before any of it went: it may go
// again on a new one.
constexpr int kHungUpUnsent = 1;

// Sends one request before the deadline; registers the calling thread for
// its reply first when one will come. A measurement is kept until acknowledged
// (call names it in a trace when one is given up).
int PostOnce(const TArmMessage& message, bool measurement, bool& stalled, const char* call,
             std::shared_ptr<TKeptStart>& start)
{
    TChannelState& s = State();
    CInFlight counted;
    // A post whose reply nobody fetched: its reply is dropped when it comes.
    Unregister(s, VRequestNumber);
    VRequestNumber = 0;
    VCallDeadline = Clock::now() + std::chrono::milliseconds(s.VReplyTimeout.load());
    stalled = false;
    if (StillStalled(s)) {
        if (!measurement) {
            return ARM_IPC_ENGINE_NOT_REACHABLE;
        }
        stalled = true;
    }
    const uint32_t requestNumber = NextRequestNumber();
    const bool answered = !ArmRequestWantsNoReply(message);
    // A measurement is written once, into its kept slot, under the send lock.
    TArmMessage numbered;
    if (!measurement) {
        numbered = message;
        numbered.request_number = requestNumber;
    }
    int fd;
    uint64_t generation;
    size_t buffer;
    {
        std::lock_guard<std::mutex> lock(s.VMutex);
        if (!OpenLocked(s)) {
            // Seen hung up since the call looked: a new connection may take it.
            return s.VFd >= 0 && s.VBroken ? kHungUpUnsent : ARM_IPC_ENGINE_NOT_REACHABLE;
        }
        fd = s.VFd;
        generation = s.VGeneration;
        buffer = s.VSendBuffer;
        VPostRun = s.VEngineRun.load();
        ++s.VSenders;
        if (answered) {
            VWaiter.number = requestNumber;
            VWaiter.done = false;
            s.VWaiters[requestNumber] = &VWaiter;
        }
    }
    const uint32_t number = answered ? requestNumber : 0;
    auto leave = [&s] {
        std::lock_guard<std::mutex> lock(s.VMutex);
        --s.VSenders;
        ReapLocked(s);
    };
    if (!s.VSendMutex.try_lock_until(VCallDeadline)) {
        leave();
        Unregister(s, number);
        return ARM_IPC_QUEUE_FULL;
    }
    int rc = ipcsock::kOk;
    {
        std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
        bool closed = false;
        {
            std::lock_guard<std::mutex> lock(s.VMutex);
            // The connection this thread saw is the one the lock guards now.
            closed = s.VGeneration != generation || s.VBroken;
        }
        TKept* kept = nullptr;
        const TArmMessage* out = &numbered;
        if (measurement && !closed) {
            kept = &KeepSlot(s, call != nullptr ? call : "PostMeasurement");
            std::memcpy(&kept->frame.message, &message, sizeof(message));
            kept->frame.message.request_number = requestNumber;
            out = &kept->frame.message;
        }
        const uint64_t sequence = s.VSequence + 1;
        if (closed) {
            rc = ipcsock::kClosed;
        } else {
            // Tried at once: the kernel takes a whole frame or none. Only a
            // full socket makes the post wait for room, within its bound;
            // one of a process whose engine stood still only takes room that
            // is there. Once a frame is begun it gets the call's whole
            // bound: given up halfway, it would cost every thread the
            // connection.
            const size_t bytes = sizeof(*out) + sizeof(ipcsock::FrameHeader);
            rc = ipcsock::SendFrame(fd, ARM_FRAME_REQUEST, sequence, out, sizeof(*out),
                                    static_cast<int>(MsUntil(VCallDeadline)), false);
            if (rc == ipcsock::kTimedOut) {
                const Clock::time_point roomBy = stalled ? Clock::now() : VCallDeadline;
                if (WaitForRoom(fd, buffer, bytes, roomBy, measurement)) {
                    rc = ipcsock::SendFrame(fd, ARM_FRAME_REQUEST, sequence, out, sizeof(*out),
                                            static_cast<int>(MsUntil(VCallDeadline)));
                }
            }
        }
        if (rc == ipcsock::kOk) {
            s.VSequence = sequence;
        }
        if (rc == ipcsock::kOk && kept != nullptr) {
            std::memcpy(kept->frame.origin, s.VHello, sizeof(kept->frame.origin));
            kept->frame.originSequence = sequence;
            kept->lastSequence = sequence;
            s.VKeptStarts[(s.VKeptHead + s.VKeptCount) % kKeptMax] = std::move(start);
            ++s.VKeptCount;
        }
    }
    leave();
    if (rc == ipcsock::kOk) {
        VRequestNumber = number;
        return 0;
    }
    Unregister(s, number);
    if (rc == ipcsock::kTimedOut) {
        return ARM_IPC_QUEUE_FULL;
    }
    {
        std::lock_guard<std::mutex> lock(s.VMutex);
        if (s.VGeneration == generation) {
            BreakLocked(s);
        }
    }
    // The stream was closed under the frame: nothing of it is taken.
    return rc == ipcsock::kClosed ? kHungUpUnsent : ARM_IPC_FAILED;
}

int PostRequest(const TArmMessage& message, bool measurement, bool& stalled, const char* call = nullptr,
                std::shared_ptr<TKeptStart> start = nullptr)
{
    int rc = PostOnce(message, measurement, stalled, call, start);
    if (rc == kHungUpUnsent && !VReplaying && MsUntil(VCallDeadline) > 0 &&
        CClientIPC::CheckEngineStatus() == 0) {
        // The engine hung up before this request was taken: once more on the
        // new connection, after what the old one left, as a call that saw
        // the hang-up first would have gone (a restarted engine answers for
        // what it lacks; a stop goes with the handle of the engine now).
        TArmMessage again = message;
        if (start && CKeptStarts::Rebind(*start) != CKeptStarts::kBound) {
            return ARM_IPC_ENGINE_NOT_REACHABLE;
        }
        if (start) {
            CKeptStarts::SetHandle(again, start->engineHandle);
        }
        rc = PostOnce(again, measurement, stalled, call, start);
    }
    return rc == kHungUpUnsent ? ARM_IPC_ENGINE_NOT_REACHABLE : rc;
}

}  // namespace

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

int CClientIPC::IPCPostToEngine(const TArmMessage& message, bool)
{
    bool stalled = false;
    return PostRequest(message, false, stalled);
}

int CClientIPC::IPCGetFromEngine(TArmReplyMessage& reply)
{
    return IPCGetFromEngine(reply, GetIpcIdentifier());
}

int CClientIPC::IPCGetFromEngine(TArmReplyMessage& reply, const _TIPCIdentifier&)
{
    TChannelState& s = State();
    CInFlight counted;
    const uint32_t expected = VRequestNumber;
    VRequestNumber = 0;
    std::unique_lock<std::mutex> lock(s.VMutex);
    if (expected == 0) {
        // No request of this thread waits for a reply.
        return UsableLocked(s) ? ARM_IPC_FAILED : ARM_IPC_ENGINE_NOT_REACHABLE;
    }
    const uint64_t generation = s.VGeneration;
    TWait result = kTimedOut;
    for (;;) {
        if (VWaiter.done) {
            result = kAnswered;
            break;
        }
        if (s.VBroken || s.VGeneration != generation) {
            result = kGone;
            break;
        }
        if (Clock::now() >= VCallDeadline) {
            result = kTimedOut;
            break;
        }
        if (!s.VLeader) {
            s.VLeader = true;
            result = Lead(s, lock, VWaiter, VCallDeadline, generation);
            s.VLeader = false;
            ReapLocked(s);
            s.VCond.notify_all();
            if (result != kAnswered && VWaiter.done) {
                result = kAnswered;
            }
            break;
        }
        s.VCond.wait_until(lock, VCallDeadline);
    }
    if (result == kAnswered) {
        reply = VWaiter.reply;
        return 0;
    }
    auto it = s.VWaiters.find(expected);
    if (it != s.VWaiters.end() && it->second == &VWaiter) {
        s.VWaiters.erase(it);
    }
    if (result == kTimedOut || result == kNoProgress) {
        MarkStalled(s);
    }
    return ARM_IPC_FAILED;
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

int CClientIPC::prepEngine(int type, TArmMessage& message, _TIPCIdentifier& identifier)
{
    const int rc = CheckEngineStatus();
    if (rc == 0 || rc == ARM_IPC_ENGINE_NOT_REACHABLE) {
        std::memset(&message, 0, sizeof message);
        identifier = GetIpcIdentifier();
        message.sender_id = identifier;
        message.msg_type = type;
    }
    return rc;
}

int CClientIPC::ipcPostAndGet(const TArmMessage& message, const _TIPCIdentifier& identifier,
                              TArmReplyMessage& reply, bool waitForRoom)
{
    if (IPCPostToEngine(message, waitForRoom) != 0) {
        wcDebugf("  \aIPCPostToEngine failed\n");
        return ARM_IPC_POST_FAILED;
    }
    if (IPCGetFromEngine(reply, identifier) != 0) {
        wcDebugf("  \aIPCGetFromEngine failed\n");
        return ARM_IPC_GET_FAILED;
    }
    if (reply.rc != 0) {
        wcDebugf("librespmeter4:ipcPostAndGet, Engine failed[%ld] the API\n", static_cast<long>(reply.rc));
    }
    return reply.rc;
}

TMeasurementPost CClientIPC::PostMeasurement(const TArmMessage& message, TArmReplyMessage* reply, const char* call,
                                             std::shared_ptr<TKeptStart> start)
{
    TMeasurementPost post;
    bool stalled = false;
    post.rc = PostRequest(message, true, stalled, call, std::move(start));
    if (post.rc != 0) {
        MeasurementLost(call, post.rc);
        return post;
    }
    post.queued = true;
    if (reply == nullptr || stalled) {
        // Its reply, if one comes, finds nobody waiting and is dropped.
        Unregister(State(), VRequestNumber);
        VRequestNumber = 0;
        return post;
    }
    std::memset(reply, 0, sizeof *reply);
    post.answered = IPCGetFromEngine(*reply, message.sender_id) == 0;
    if (!post.answered) {
        wcDebugf("%s, no reply to a queued measurement: the engine will still record it\n", call);
    }
    return post;
}

int CClientIPC::MeasurementLost(const char* call, int rc)
{
    State().VLostMeasurements.fetch_add(1);
    wcDebugf("%s, the measurement was not queued[%ld]: the engine will not record it\n", call,
             static_cast<long>(rc));
    return rc;
}

bool CClientIPC::RoomForUnanswered()
{
    TChannelState& s = State();
    std::lock_guard<std::mutex> lock(s.VMutex);
    if (s.VFd < 0) {
        return false;
    }
    // Half the socket's buffer is left to requests whose callers wait. What
    // the engine has not read is at most what it has not acknowledged: while
    // that is little, the kernel need not be asked.
    const size_t half = s.VSendBuffer / 2;
    const uint64_t sent = s.VSequence.load(std::memory_order_relaxed);
    const uint64_t acked = s.VAcked.load(std::memory_order_acquire);
    if (acked <= sent && (sent - acked) * kFrameCost <= half) {
        return true;
    }
    return RoomFor(s.VFd, s.VSendBuffer, half);
}

void CClientIPC::DiscardStaleReply(const _TIPCIdentifier&)
{
    // Replies are matched by number: a late one finds nobody and is dropped.
}

_TIPCIdentifier CClientIPC::GetIpcIdentifier()
{
    // Taken once per thread, not by a system call per message.
    return ipcsysv::SelfIdentifier();
}

namespace {

// How long a process's end waits for the engine to take what it kept.
constexpr long kHandOverMs = 1000;

// Under VSendMutex, at the process's end: what is kept goes to the spool
// file, for the engine that takes it; how many went there.
size_t SpoolLocked(TChannelState& s)
{
    if (s.VSpool < 0) {
        return 0;
    }
    // Each goes with the handle of the engine that has its start now, and
    // with what that start and its class need of an engine that never met
    // this process (each context once).
    std::vector<TArmResent> copies;
    std::vector<TArmSpoolContext> contexts;
    std::set<std::string> named;
    const auto add = [&](const TArmResent& frame, const std::shared_ptr<TKeptStart>& start) {
        copies.push_back(frame);
        if (start) {
            CKeptStarts::SetHandle(copies.back().message, start->engineHandle);
        }
        std::vector<TArmSpoolContext> needs;
        CKeptStarts::Contexts(copies.back().message, start.get(), needs);
        for (TArmSpoolContext& context : needs) {
            std::memset(&context.message.sender_id, 0, sizeof(context.message.sender_id));
            if (named.emplace(reinterpret_cast<const char*>(&context), sizeof(context)).second) {
                contexts.push_back(context);
            }
        }
    };
    for (const auto& pending : s.VPending) {
        add(pending.first.frame, pending.second);
    }
    for (size_t i = 0; i < s.VKeptCount; ++i) {
        add(KeptAt(s, i).frame, s.VKeptStarts[(s.VKeptHead + i) % kKeptMax]);
    }
    std::vector<const TArmResent*> records;
    for (const TArmResent& copy : copies) {
        records.push_back(&copy);
    }
    const size_t written = records.empty() ? 0
                                           : clientspool::Write(s.VSpool, records.data(), records.size(),
                                                                contexts.data(), contexts.size());
    if (written > 0) {
        wcDebugf("processDetach, %lu measurements no engine acknowledged are left in the spool\n",
                 static_cast<unsigned long>(written));
    }
    return written;
}

// At the process's end (the library unloaded): what earlier connections left
// goes to the engine now running, and what the current one holds is given
// the engine's ACK, within kHandOverMs in all. A measurement sent on a
// connection that is still up is the engine's to read after we are gone
// (traced when unacknowledged); one that no engine got is lost: counted and
// traced.
void HandOver(TChannelState& s)
{
    if (s.VHandedOver.exchange(true)) {
        return;  // once per process: at exit, or at an unload before it
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHandOverMs);
    if (!s.VSendMutex.try_lock_until(deadline)) {
        return;
    }
    size_t held = 0;
    {
        std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
        PruneKept(s);
        held = s.VKeptCount + s.VPendingCount.load();
    }
    if (held == 0) {
        return;
    }
    bool connected = false;
    {
        std::lock_guard<std::mutex> lock(s.VMutex);
        connected = UsableLocked(s);
    }
    // A connection gone with what it held, or what earlier ones left: to the
    // engine now running, if one does.
    if ((!connected || s.VPendingCount.load() > 0) && s.VInitMutex.try_lock()) {
        std::lock_guard<std::mutex> init(s.VInitMutex, std::adopt_lock);
        if (ConnectLocked(s, kHandOverMs) == 1) {
            ReplayLocked(s, MsUntil(deadline));
        }
    }
    for (;;) {
        bool usable = false;
        {
            std::lock_guard<std::mutex> lock(s.VMutex);
            usable = UsableLocked(s);
            // A thread that waits for its reply reads for us.
            if (usable && !s.VLeader && s.VReader.ReadFrom(s.VFd) > 0) {
                DeliverLocked(s);
            }
        }
        const bool last = Clock::now() >= deadline || !usable;
        if (!s.VSendMutex.try_lock_until(last ? Clock::now() + std::chrono::milliseconds(kPollSliceMs) : deadline)) {
            return;  // a send of another thread holds it: its own bound ends it
        }
        size_t kept = 0;
        size_t spooled = 0;
        {
            std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
            PruneKept(s);
            kept = s.VKeptCount;
            if (last && kept + s.VPendingCount.load() > 0) {
                spooled = SpoolLocked(s);
            }
        }
        const size_t pending = s.VPendingCount.load();
        if (kept + pending == 0) {
            return;
        }
        if (last) {
            // The spool holds what is pending first, then what the ring kept.
            const size_t unsent = pending + (usable ? 0 : kept);
            const size_t lost = unsent > spooled ? unsent - spooled : 0;
            if (lost > 0) {
                s.VLostMeasurements.fetch_add(static_cast<long>(lost));
                wcDebugf("processDetach, %lu measurements no engine took are lost with the process\n",
                         static_cast<unsigned long>(lost));
            }
            if (usable && kept > 0) {
                wcDebugf("processDetach, %lu measurements the engine has not acknowledged are left to it\n",
                         static_cast<unsigned long>(kept));
            }
            return;
        }
        pollfd p{-1, POLLIN, 0};
        {
            std::lock_guard<std::mutex> lock(s.VMutex);
            p.fd = s.VFd;
        }
        ::poll(&p, 1, static_cast<int>(std::min<long>(MsUntil(deadline), kPollSliceMs)));
    }
}

void HandOverAtExit()
{
    HandOver(State());
}

}  // namespace

void CClientIPC::Detach()
{
    HandOver(State());
    CloseIPC();
    // Unloaded: what waits for the engine's word goes with the library.
    TChannelState& s = State();
    std::lock_guard<std::mutex> init(s.VInitMutex);
    if (s.VSendMutex.try_lock_for(std::chrono::milliseconds(s.VReplyTimeout.load()))) {
        std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
        for (; s.VKeptCount > 0; --s.VKeptCount) {
            s.VKeptStarts[s.VKeptHead].reset();
            s.VKeptHead = (s.VKeptHead + 1) % kKeptMax;
        }
        s.VPending.clear();
        s.VPendingCount.store(0);
    }
    CKeptStarts::Get().Clear();
}

void CClientIPC::SetReplyTimeout(long milliseconds)
{
    State().VReplyTimeout.store(milliseconds);
}

long CClientIPC::GetReplyTimeout()
{
    return State().VReplyTimeout.load();
}

long CClientIPC::WrongRepliesDropped()
{
    return State().VWrongReplies.load();
}

long CClientIPC::LostMeasurements()
{
    return State().VLostMeasurements.load();
}

long CClientIPC::Unacknowledged()
{
    TChannelState& s = State();
    std::lock_guard<std::timed_mutex> send(s.VSendMutex);
    {
        std::lock_guard<std::mutex> lock(s.VMutex);
        if (s.VFd >= 0 && s.VOwner == s.VSelf && s.VReader.ReadFrom(s.VFd) > 0) {
            DeliverLocked(s);
        }
    }
    PruneKept(s);
    return static_cast<long>(s.VKeptCount + s.VPendingCount.load());
}

uint64_t CClientIPC::EngineRun()
{
    return State().VEngineRun.load();
}

bool CClientIPC::EngineOfRun(uint64_t run, unsigned char instance[16])
{
    TChannelState& s = State();
    std::lock_guard<std::mutex> lock(s.VMutex);
    for (const auto& known : s.VRuns) {
        if (known.first == run) {
            std::memcpy(instance, known.second.data(), known.second.size());
            return true;
        }
    }
    std::memset(instance, 0, 16);
    return false;
}

uint64_t CClientIPC::AnsweredRun()
{
    return VPostRun;
}

bool CClientIPC::Stalled()
{
    return State().VStalled.load();
}

int CClientIPC::InFlight()
{
    return State().VInFlight.load();
}

#endif
