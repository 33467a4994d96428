#include "librespmeter/core/CClientIPC.h"

#include "librespmeter/core/ClientPlatform.h"

#if !VAKT_CLIENT_WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "librespmeter/core/ClientCallState.h"
#include "librespmeter/core/ClientClock.h"
#include "librespmeter/core/ClientTrace.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "util/classlib/IPC/IPCErrors.h"

// The Windows forms: the Windows engine's request and reply queues. The
// other systems use the request channel (CClientIPCChannel.cpp).
#if VAKT_CLIENT_WIN32

namespace {

using TOutQueue = TClientRequestQueue;
using TInQueue = TClientReplyQueue;

constexpr int kClosePolls = 4000;
// The request channel's stall rules, with its bounds.
using clientcalls::kNoProgressMs;
using clientcalls::kStallProbeFactor;
using clientcalls::MsUntil;

// Process-wide, never destroyed: application threads may still be inside a
// call while the process exits. Queue objects are shared with the calls
// using them, so a close never frees one under a thread that still waits
// on it: the last user frees it.
struct TClientIPCState : clientcalls::TCallState {
    std::mutex VQueueMutex;  // guards the two pointers
    std::shared_ptr<TOutQueue> OutQueue;
    std::shared_ptr<TInQueue> InQueue;
    std::atomic<int> OutQueueCount{0};
    std::atomic<int> InQueueCount{0};
    std::mutex IsClosingMutex;
    std::mutex VInitMutex;
    bool IPCInitialized = false;  // under VInitMutex
    // The stall (VStalled) ends once the engine shows life: it took a
    // request since, or the late reply reached the head that waited.
    std::mutex VStallMutex;  // guards the three that follow
    _TIPCIdentifier VStallHead{0, 0};  // under VStallMutex
    uint32_t VStallMark = 0;           // under VStallMutex
    ClientClock::time_point VStallProbe;  // under VStallMutex
    // Request numbers are the process's, not a thread's: a reply that
    // reached another thread's head never carries this thread's number.
    std::atomic<uint32_t> VRequestNumbers{0};
};

TClientIPCState& State()
{
    static TClientIPCState* state = new TClientIPCState;
    return *state;
}

}  // namespace

clientcalls::TCallState& clientcalls::CallState()
{
    return State();
}

namespace {

// Set when this thread's last reply wait gave up: a late reply may still
// arrive at its head and must not be taken for the next one.
thread_local bool VReplyMayBeStale = false;
// The number of this thread's request now waiting for its reply (0: none).
thread_local uint32_t VRequestNumber = 0;
// When this thread's call ends at the latest: one bound for its post and
// its reply wait together.
thread_local ClientClock::time_point VCallDeadline;

uint32_t NextRequestNumber()
{
    for (;;) {
        const uint32_t n = (State().VRequestNumbers.fetch_add(1) + 1) & ARM_REQUEST_NUMBER_MASK;
        if (n != 0) {
            return n;
        }
    }
}

// What the engine showed of its progress when this thread last looked.
struct TProgress {
    bool armed = false;
    uint32_t reads = 0;
    uint32_t alive = 0;
    ClientClock::time_point since;
};
thread_local TProgress VProgress;

// The stall check, the bounded lock wait and the progress check: the
// Windows queues offer none of them.
constexpr bool kCheckStall = false;
uint32_t ReadMark(const TOutQueue&)
{
    return 0;
}
uint32_t AliveMark(const TOutQueue&)
{
    return 0;
}
long PutBefore(TOutQueue& out, const TArmMessage& message, ClientClock::time_point, bool)
{
    return out.Put(message);
}
void CheckProgress(TInQueue&, const std::shared_ptr<TOutQueue>&) {}
bool HasRecordFor(TInQueue&, const _TIPCIdentifier&)
{
    return true;
}
void ClaimReplyHead(TInQueue&, const _TIPCIdentifier&) {}

// From the post on: the engine's read count and liveness word.
void ArmProgress(const TOutQueue& out)
{
    VProgress.armed = true;
    VProgress.reads = ReadMark(out);
    VProgress.alive = AliveMark(out);
    VProgress.since = ClientClock::now();
}


void MarkStalled(const TOutQueue& out, const _TIPCIdentifier& head)
{
    if (!kCheckStall) {
        return;
    }
    TClientIPCState& s = State();
    std::lock_guard<std::mutex> lock(s.VStallMutex);
    s.VStallHead = head;
    s.VStallMark = ReadMark(out);
    s.VStallProbe = ClientClock::now() + std::chrono::milliseconds(kStallProbeFactor * s.VReplyTimeout.load());
    s.VStalled.store(true);
}

void ClearStall()
{
    State().VStalled.store(false);
}

// Without a wait: true while a call of this process timed out and the
// engine has shown no life since.
bool StillStalled(const TOutQueue& out)
{
    TClientIPCState& s = State();
    if (!s.VStalled.load()) {
        return false;
    }
    _TIPCIdentifier head;
    uint32_t mark;
    {
        std::lock_guard<std::mutex> lock(s.VStallMutex);
        head = s.VStallHead;
        mark = s.VStallMark;
        // A call now and then is let through to ask: an engine that took
        // our last request and dropped its reply shows no other sign.
        const auto now = ClientClock::now();
        if (now >= s.VStallProbe) {
            s.VStallProbe = now + std::chrono::milliseconds(kStallProbeFactor * s.VReplyTimeout.load());
            return false;
        }
    }
    std::shared_ptr<TInQueue> in;
    {
        std::lock_guard<std::mutex> lock(s.VQueueMutex);
        in = s.InQueue;
    }
    if (ReadMark(out) != mark || (in && HasRecordFor(*in, head))) {
        s.VStalled.store(false);
        return false;
    }
    return true;
}

// No new operation starts while a close runs.
void PassClosing()
{
    std::lock_guard<std::mutex> pass(State().IsClosingMutex);
}

class CInFlight {
public:
    explicit CInFlight(std::atomic<int>& count) : VCount(count) { VCount.fetch_add(1); }
    ~CInFlight() { VCount.fetch_sub(1); }
    CInFlight(const CInFlight&) = delete;
    CInFlight& operator=(const CInFlight&) = delete;

private:
    std::atomic<int>& VCount;
};

std::shared_ptr<TOutQueue> CurrentOut()
{
    std::lock_guard<std::mutex> lock(State().VQueueMutex);
    return State().OutQueue;
}

std::shared_ptr<TInQueue> CurrentIn()
{
    std::lock_guard<std::mutex> lock(State().VQueueMutex);
    return State().InQueue;
}

const char* OutQueueFailure(const TOutQueue& out)
{
    if (!out.IsInitialized()) {
        return "InitializeIPC, OutQueue is not Initialized\n";
    }
    if (!out.CreatorAlive()) {
        return "InitializeIPC, OutQueue Creator is not alive\n";
    }
    if (!out.IsReadyForIO()) {
        return "InitializeIPC, OutQueue is not ready for IO\n";
    }
    return nullptr;
}

// Closes and reopens; the caller holds VInitMutex.
int ReopenLocked()
{
    TClientIPCState& s = State();
    if (CClientIPC::IsEngineAlive() == 1) {
        return 0;  // another thread reopened meanwhile
    }
    wcDebugf("CheckEngineStatus, IsEngineAlive failed\n");
    s.IPCInitialized = false;
    CClientIPC::CloseIPC();
    wcDebugf("CheckEngineStatus, Try to InitializeIPC again.\n");
    s.IPCInitialized = CClientIPC::InitializeIPC() == 1;
    if (!s.IPCInitialized) {
        wcDebugf("CheckEngineStatus, 2nd try at InitializeIPC failed.\n");
        return ARM_IPC_ENGINE_NOT_REACHABLE;
    }
    if (CClientIPC::IsEngineAlive() == 1) {
        return 0;
    }
    wcDebugf("CheckEngineStatus, 2nd InitializeIPC worked, but IsEngineAlive failed.\n");
    return ARM_IPC_ENGINE_NOT_REACHABLE;
}

}  // namespace

int CClientIPC::InitializeIPC()
{
    PassClosing();
    TClientIPCState& s = State();
    std::lock_guard<std::mutex> lock(s.VQueueMutex);
    // Objects of an earlier opening go first (users keep theirs alive).
    s.OutQueue.reset();
    s.InQueue.reset();

    // An engine marks the queue ready once all its parts exist. Parts
    // opened before that may be a dead engine's leftovers, so the queue is
    // opened once more when the first opening saw it ready.
    std::shared_ptr<TOutQueue> out;
    for (int opening = 0; opening < 2; ++opening) {
        out = std::make_shared<TOutQueue>(APP_ENGINE_IPC_NAME);
        const char* failure = OutQueueFailure(*out);
        if (failure != nullptr) {
            if (wcDebugOn()) {
                wcDebug("InitializeIPC, OutQueue failure\n");
                wcDebug(failure);
            }
            return 0;
        }
    }
    // A post to a full queue fails at once instead of blocking the caller.
    out->SetOverflowWait(false);

    auto in = std::make_shared<TInQueue>(ENGINE_APP_IPC_NAME, false);
    if (!in->IsInitialized()) {
        wcDebugf("InitializeIPC, Failed to create InQueue\n");
        return 0;
    }
    CheckProgress(*in, out);
    s.OutQueue = std::move(out);
    s.InQueue = std::move(in);
    ClearStall();
    return 1;
}

void CClientIPC::CloseIPC()
{
    TClientIPCState& s = State();
    std::lock_guard<std::mutex> closing(s.IsClosingMutex);
    for (int i = 0; i < kClosePolls && (s.OutQueueCount.load() > 0 || s.InQueueCount.load() > 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(s.VQueueMutex);
    s.OutQueue.reset();
    s.InQueue.reset();
    ClearStall();
}

namespace {

// A post; a measurement is posted also while the process is marked as
// stalled (stalled tells), then without waiting for room.
int PostRequest(const TArmMessage& message, bool waitForRoom, bool measurement, bool& stalled)
{
    PassClosing();
    CInFlight counted(State().OutQueueCount);
    VRequestNumber = 0;
    VProgress.armed = false;
    VCallDeadline = ClientClock::now() + std::chrono::milliseconds(State().VReplyTimeout.load());
    stalled = false;
    std::shared_ptr<TOutQueue> out = CurrentOut();
    if (!out || !out->CreatorAliveRecently()) {
        return ARM_IPC_ENGINE_NOT_REACHABLE;
    }
    if (StillStalled(*out)) {
        if (!measurement) {
            return ARM_IPC_ENGINE_NOT_REACHABLE;
        }
        stalled = true;
        waitForRoom = false;
    }
    // Numbered, so that the reply for this call is told from late ones.
    TArmMessage numbered = message;
    numbered.request_number = NextRequestNumber();
    ArmProgress(*out);
    const long rc = PutBefore(*out, numbered, VCallDeadline, waitForRoom);
    if (rc == 0) {
        VRequestNumber = numbered.request_number;
        return 0;
    }
    if (rc == IPCQUEUE_ABANDONED) {
        // This thread stood still inside its slot so long that the engine
        // went on without it: nothing was queued.
        return ARM_IPC_ENGINE_NOT_REACHABLE;
    }
    return rc == IPCQUEUE_FULL ? ARM_IPC_QUEUE_FULL : ARM_IPC_FAILED;
}

}  // namespace

int CClientIPC::IPCPostToEngine(const TArmMessage& message, bool waitForRoom)
{
    bool stalled = false;
    return PostRequest(message, waitForRoom, false, stalled);
}

int CClientIPC::IPCGetFromEngine(TArmReplyMessage& reply)
{
    return IPCGetFromEngine(reply, GetIpcIdentifier());
}

int CClientIPC::IPCGetFromEngine(TArmReplyMessage& reply, const _TIPCIdentifier& identifier)
{
    PassClosing();
    CInFlight counted(State().InQueueCount);
    std::shared_ptr<TInQueue> in = CurrentIn();
    // The engine's liveness was looked at for the post; the wait asks the
    // system before it sleeps.
    if (!in) {
        return ARM_IPC_ENGINE_NOT_REACHABLE;
    }
    const uint32_t expected = VRequestNumber;
    VRequestNumber = 0;
    // The post started the call's one bound; a wait without a post has its own.
    const auto deadline = expected != 0 ? VCallDeadline
                                        : ClientClock::now() +
                                              std::chrono::milliseconds(State().VReplyTimeout.load());
    if (expected == 0) {
        VProgress.armed = false;
    }
    for (;;) {
        const long rc = in->PrivateGet(identifier, MsUntil(deadline), reply);
        if (rc == 0) {
            // A reply to an earlier call of this thread that gave up waiting.
            if (expected != 0 && ReplyRequestNumber(reply) != expected) {
                State().VWrongReplies.fetch_add(1);
                wcDebugf("IPCGetFromEngine, dropped a reply for request[%u], waiting for[%u]\n",
                         static_cast<unsigned>(ReplyRequestNumber(reply)), static_cast<unsigned>(expected));
                continue;
            }
            VProgress.armed = false;
            return 0;
        }
        VProgress.armed = false;
        if (rc == IPCQUEUE_NOT_OPEN) {
            // The engine went away: the request queue's liveness word may
            // still look recent, so the next call asks the system.
            if (std::shared_ptr<TOutQueue> out = CurrentOut()) {
                out->CreatorAlive();
            }
        }
        if (rc == IPCQUEUE_WAIT_FAILED || rc == IPCQUEUE_NO_PROGRESS) {
            VReplyMayBeStale = true;
            in->Discard(identifier);
            std::shared_ptr<TOutQueue> out = CurrentOut();
            if (out) {
                MarkStalled(*out, identifier);
            }
        }
        return ARM_IPC_FAILED;
    }
}

int CClientIPC::IsEngineAlive()
{
    PassClosing();
    CInFlight counted(State().OutQueueCount);
    std::shared_ptr<TOutQueue> out = CurrentOut();
    if (!out) {
        wcDebugf("IsEngineAlive: OutQueue is NULL\n");
        return 0;
    }
    if (!out->CreatorAliveRecently()) {
        wcDebugf("IsEngineAlive: CreatorAlive failed\n");
        return 0;
    }
    const unsigned long version = out->GetArmVersion();
    if (version != ARM_QUEUE_VERSION) {
        wcDebugf("IsEngineAlive: OutQueue version[%lu] does not match librespmeter version[%lu]\n", version,
                 ARM_QUEUE_VERSION);
        return 0;
    }
    return 1;
}

int CClientIPC::CheckEngineStatus()
{
    TClientIPCState& s = State();
    {
        std::lock_guard<std::mutex> init(s.VInitMutex);
        if (!s.IPCInitialized) {
            s.IPCInitialized = InitializeIPC() == 1;
        }
        if (!s.IPCInitialized) {
            wcDebugf("CheckEngineStatus, InitializeIPC failed\n");
            return ARM_IPC_ENGINE_NOT_REACHABLE;
        }
    }
    if (IsEngineAlive() == 1) {
        return 0;
    }
    // Close and reopen under the init mutex, so that two threads never
    // close each other's new queues.
    std::lock_guard<std::mutex> init(s.VInitMutex);
    return ReopenLocked();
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
    DiscardStaleReply(identifier);
    if (std::shared_ptr<TInQueue> in = CurrentIn()) {
        ClaimReplyHead(*in, identifier);
    }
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
                                             std::shared_ptr<TKeptStart>, bool)
{
    TMeasurementPost post;
    DiscardStaleReply(message.sender_id);
    bool stalled = false;
    post.rc = PostRequest(message, true, true, stalled);
    if (post.rc != 0) {
        MeasurementLost(call, post.rc);
        return post;
    }
    post.queued = true;
    if (reply == nullptr) {
        return post;
    }
    if (stalled) {
        // The reply comes when the engine does; the next call drops it.
        VReplyMayBeStale = true;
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
    return false;
}

void CClientIPC::DiscardStaleReply(const _TIPCIdentifier& identifier)
{
    // While stalled, a late reply on the head is the sign of life the next
    // post looks for; the number tells it from the next call's reply anyway.
    if (VReplyMayBeStale && !State().VStalled.load()) {
        std::shared_ptr<TInQueue> in = CurrentIn();
        if (in) {
            in->Discard(identifier);
        }
        VReplyMayBeStale = false;
    }
}

_TIPCIdentifier CClientIPC::GetIpcIdentifier()
{
    _TIPCIdentifier id;
    id.processId = static_cast<uint32_t>(GetProcessID());
    id.threadId = static_cast<uint32_t>(GetThreadId());
    return id;
}

void CClientIPC::Detach()
{
    TClientIPCState& s = State();
    std::lock_guard<std::mutex> init(s.VInitMutex);
    s.IPCInitialized = false;
    CloseIPC();
}

long CClientIPC::Unacknowledged()
{
    // The queues carry no acknowledgement: nothing is kept.
    return 0;
}

uint64_t CClientIPC::EngineRun()
{
    // Start handles die with their engine here, as the queues always had it.
    return 0;
}

uint64_t CClientIPC::AnsweredRun()
{
    return 0;
}

bool CClientIPC::EngineOfRun(uint64_t, unsigned char instance[16])
{
    std::memset(instance, 0, 16);
    return false;
}

int CClientIPC::InFlight()
{
    return State().OutQueueCount.load() + State().InQueueCount.load();
}

int CClientIPC::ConnectStatus()
{
    return IsEngineAlive() == 1 ? 0 : ARM_IPC_ENGINE_NOT_REACHABLE;
}

int64_t CClientIPC::RingStart(const TArmMessage&, unsigned char*, std::string*)
{
    return 0;  // the queues have no ring: every start asks
}

#endif

bool CClientIPC::commErrorWithEngine(int code)
{
    return code == ARM_IPC_POST_FAILED || code == ARM_IPC_GET_FAILED;
}

unsigned long CClientIPC::GetProcessID()
{
#if VAKT_CLIENT_WIN32
    return clientProcessId_WIN32();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

unsigned long CClientIPC::GetThreadId()
{
#if VAKT_CLIENT_WIN32
    return clientThreadId_WIN32();
#else
    unsigned id = 0;
    CzelThreadLibrary::GetCurrentThreadID(&id);
    return id;
#endif
}

bool CClientIPC::GetUserName(char* buffer, unsigned long& length)
{
#if VAKT_CLIENT_WIN32
    return clientUserName_WIN32(buffer, length);
#else
    if (buffer == nullptr || length == 0) {
        return false;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    char work[4096];
    if (::getpwuid_r(::getuid(), &entry, work, sizeof work, &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return false;
    }
    const size_t n = ::strnlen(found->pw_name, length - 1);
    std::memcpy(buffer, found->pw_name, n);
    buffer[n] = '\0';
    length = n;
    return true;
#endif
}

bool CClientIPC::CorrelatorRequested(const void* userData)
{
    if (userData == nullptr) {
        return false;
    }
    return (static_cast<const unsigned char*>(userData)[4] & 0x40) != 0;
}
