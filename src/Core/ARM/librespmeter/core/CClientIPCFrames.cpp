// The client IPC on the request channel, its frames: a request sent whole
// (serialised, so frames never interleave, and waiting for room only when
// the socket is full), and replies handed to their callers by request
// number: a waiting thread that finds nobody reading reads for all
// (leader), the others wait on a condition variable until their reply, a
// hang-up or their deadline. After a call timed out, later ones return at
// once until the engine shows life.
#include "librespmeter/core/CClientIPCChannel.h"

#if !VAKT_CLIENT_WIN32

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/model/ArmRequestRing.h"
#include "util/classlib/IPC/CIPCSpinWait.h"
#include "librespmeter/core/CKeptStarts.h"
#include "librespmeter/core/ClientTrace.h"

namespace clientchannel {

// The number of this thread's request now waiting for its reply (0: none).
thread_local uint32_t VRequestNumber = 0;
thread_local TWaiter VWaiter;
thread_local Clock::time_point VCallDeadline;
// The engine run the thread's last request went to.
thread_local uint64_t VPostRun = 0;
// Set while the thread sends again what a connection left: its own calls
// neither reconnect nor start another replay.
thread_local bool VReplaying = false;

uint32_t NextRequestNumber()
{
    for (;;) {
        const uint32_t n = (State().VRequestNumbers.fetch_add(1) + 1) & ARM_REQUEST_NUMBER_MASK;
        if (n != 0) {
            return n;
        }
    }
}

// Takes every whole frame the reader holds; under VMutex.
void DeliverLocked(TChannelState& s)
{
    ipcsock::FrameHeader header;
    const char* payload = nullptr;
    while (s.VReader.Next(&header, &payload)) {
        s.VLastArrival = Clock::now();
        s.VStalled.store(false);
        s.VWatch.generation = 0;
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

namespace {

// A wait that follows another this soon goes on with its watch.
constexpr long kWatchGapMs = kNoProgressMs / 2;

// The ring's progress word, once the engine reads the ring and set it.
bool RingProgress(const TChannelState& s, uint64_t& word)
{
    if (s.VRing == nullptr) {
        return false;
    }
    const TArmRingControl& control = *ArmRingControlOf(s.VRing);
    if (ArmRingLoad(control.attached) != ARM_RING_VERSION) {
        return false;
    }
    word = ArmRingLoad(control.progress);
    return word != 0;
}

}  // namespace

bool StandingStillLocked(TChannelState& s, uint64_t generation, int fd)
{
    TProgressWatch& w = s.VWatch;
    const Clock::time_point now = Clock::now();
    const long unread = Unread(fd);
    uint64_t word = 0;
    const bool ringed = RingProgress(s, word);
    const bool fresh = w.generation != generation || now - w.looked > std::chrono::milliseconds(kWatchGapMs);
    const bool moved = (unread >= 0 && unread < w.unread) || ringed != w.ringed || (ringed && word != w.word);
    w.looked = now;
    w.unread = unread;
    w.ringed = ringed;
    w.word = word;
    if (fresh || moved || unread < 0) {
        w.generation = generation;
        w.since = now;
        return false;
    }
    if (now - w.since < std::chrono::milliseconds(kNoProgressMs)) {
        return false;
    }
    // Without the ring's word, nothing left unread tells nothing: the engine
    // may be working on what it read.
    return ringed || unread > 0;
}

// Waits until the send buffer has room for bytes: at most to the deadline,
// and, unless patient, about a second once the engine moves nothing for us
// (a measurement waits its whole bound: it is lost otherwise).
bool WaitForRoom(TChannelState& s, uint64_t generation, int fd, size_t buffer, size_t bytes,
                 Clock::time_point deadline, bool patient)
{
    while (!RoomFor(fd, buffer, bytes)) {
        const long left = MsUntil(deadline);
        if (left <= 0) {
            return false;
        }
        {
            // A wait that follows one that gave up ends at once.
            std::lock_guard<std::mutex> lock(s.VMutex);
            if (StandingStillLocked(s, generation, fd) && !patient) {
                return false;
            }
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left < kPollSliceMs ? left : kPollSliceMs));
        if ((p.revents & (POLLHUP | POLLERR)) != 0) {
            return true;  // the send tells the hang-up
        }
    }
    return true;
}

namespace {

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
            // A wait: what the engine moved for us tells whether it still
            // works (a reply read at once asks the kernel nothing more).
            if (!locked) {
                lock.lock();
            }
            if (s.VGeneration != generation) {
                return kGone;
            }
            if (StandingStillLocked(s, generation, fd)) {
                return kNoProgress;
            }
            lock.unlock();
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
            s.VWatch.generation = 0;
            DeliverLocked(s);
            continue;
        }
        if (n == 0 || (error != EAGAIN && error != EINTR)) {
            DeliverLocked(s);
            BreakLocked(s);
            return w.done ? kAnswered : kGone;
        }
    }
    return kAnswered;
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

// When the call of a measurement began: an ARM 4.0 stop's own stamp (the
// steady clock's, taken as it was called), else now.
Clock::time_point CalledAt(const TArmMessage& message, bool measurement)
{
    const TArm4StopTransaction& stop = message.messages.stopTransaction;
    if (measurement && message.msg_type == ARM_STOPTRANSACTION && (stop.reply_flags & ARM4_STOP_CLIENT_TIME) != 0) {
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(stop.stopped_at)));
    }
    return Clock::now();
}

// A request found the connection hung up before any of it went: it may go
// again on a new one.
constexpr int kHungUpUnsent = 1;

// Sends one request before the deadline; registers the calling thread for
// its reply first when one will come. A measurement is kept until acknowledged
// (call names it in a trace when one is given up). With ringed, a measurement
// whose reply the caller can do without goes unanswered into the ring when
// there is room, and *ringed says so. again: the post once more on a new
// connection.
int PostOnce(const TArmMessage& message, bool measurement, bool& stalled, const char* call,
             std::shared_ptr<TKeptStart>& start, bool* ringed, bool again = false)
{
    TChannelState& s = State();
    CInFlight counted;
    // A post whose reply nobody fetched: its reply is dropped when it comes.
    Unregister(s, VRequestNumber);
    VRequestNumber = 0;
    // A stop's own stamp is when the call began: the clock is not read again
    // (a post again on a new connection gets its whole bound).
    const Clock::time_point called = CalledAt(message, measurement && !again);
    VCallDeadline = called + std::chrono::milliseconds(s.VReplyTimeout.load());
    stalled = false;
    if (StillStalled(s)) {
        if (!measurement) {
            return ARM_IPC_ENGINE_NOT_REACHABLE;
        }
        stalled = true;
    }
    const uint32_t requestNumber = NextRequestNumber();
    const bool answered = !ArmRequestWantsNoReply(message);
    // A measurement is packed once, into its kept slot, under the send lock.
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
    bool inRing = false;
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
            kept->spooled = false;
            KeepMessage(*kept, message, requestNumber);
        }
        const uint64_t sequence = s.VSequence + 1;
        if (closed) {
            rc = ipcsock::kClosed;
        } else if (kept != nullptr && (!answered || ringed != nullptr) &&
                   RingPost(s, fd, kept->Packed(), kept->bytes, sequence,
                            std::chrono::duration_cast<std::chrono::milliseconds>(called.time_since_epoch()).count())) {
            // In the ring: no system call, no reply, and its ACK comes in the ring.
            rc = ipcsock::kOk;
            inRing = true;
        } else {
            if (measurement) {
                // The socket carries the message whole.
                numbered = message;
                numbered.request_number = requestNumber;
            }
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
                if (WaitForRoom(s, generation, fd, buffer, bytes, roomBy, measurement)) {
                    rc = ipcsock::SendFrame(fd, ARM_FRAME_REQUEST, sequence, out, sizeof(*out),
                                            static_cast<int>(MsUntil(VCallDeadline)));
                }
            }
        }
        if (rc == ipcsock::kOk) {
            s.VSequence = sequence;
        }
        if (rc == ipcsock::kOk && kept != nullptr) {
            std::memcpy(kept->origin, s.VHello, sizeof(kept->origin));
            kept->originSequence = sequence;
            kept->lastSequence = sequence;
            s.VKeptStarts[(s.VKeptHead + s.VKeptCount) % kKeptMax] = std::move(start);
            ++s.VKeptCount;
        }
    }
    leave();
    if (ringed != nullptr) {
        *ringed = inRing;
    }
    if (rc == ipcsock::kOk) {
        if (inRing) {
            Unregister(s, number);
        } else {
            VRequestNumber = number;
        }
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
                std::shared_ptr<TKeptStart> start = nullptr, bool* ringed = nullptr)
{
    int rc = PostOnce(message, measurement, stalled, call, start, ringed);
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
        // The engine now running may lack what its answer would name: asked.
        rc = PostOnce(again, measurement, stalled, call, start, nullptr, true);
    }
    return rc == kHungUpUnsent ? ARM_IPC_ENGINE_NOT_REACHABLE : rc;
}

}  // namespace

}  // namespace clientchannel

using namespace clientchannel;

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
                                             std::shared_ptr<TKeptStart> start, bool replyOptional)
{
    TMeasurementPost post;
    bool stalled = false;
    bool ringed = false;
    post.rc = PostRequest(message, true, stalled, call, std::move(start), replyOptional ? &ringed : nullptr);
    if (post.rc != 0) {
        MeasurementLost(call, post.rc);
        return post;
    }
    post.queued = true;
    if (reply == nullptr || stalled || ringed) {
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

bool CClientIPC::RoomForUnanswered()
{
    TChannelState& s = State();
    uint64_t ringAcked = 0;
    if (s.VSendMutex.try_lock()) {
        std::lock_guard<std::timed_mutex> send(s.VSendMutex, std::adopt_lock);
        if (RingRoom(s)) {
            return true;
        }
        ringAcked = RingAcked(s);
    }
    std::lock_guard<std::mutex> lock(s.VMutex);
    if (s.VFd < 0) {
        return false;
    }
    // Half the socket's buffer is left to requests whose callers wait. What
    // the engine has not read is at most what it has not acknowledged: while
    // that is little, the kernel need not be asked.
    const size_t half = s.VSendBuffer / 2;
    const uint64_t sent = s.VSequence.load(std::memory_order_relaxed);
    const uint64_t acked = std::max(s.VAcked.load(std::memory_order_acquire), ringAcked);
    if (acked <= sent && (sent - acked) * kFrameCost <= half) {
        return true;
    }
    return RoomFor(s.VFd, s.VSendBuffer, half);
}

void CClientIPC::DiscardStaleReply(const _TIPCIdentifier&)
{
    // Replies are matched by number: a late one finds nobody and is dropped.
}

#endif
