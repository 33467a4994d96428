// The command transport on Linux: a connection to the engine's command
// socket per exchange, with one deadline from the connect to the reply's
// last record.
#ifndef _WIN32
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "engine/commands/CCLIEngDriverProtocol.h"
#include "util/classlib/Utility/CzelBuffer.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "util/log/VAKTLog.h"
#include "zmrapi.h"
#include "zmrapi/ZmrReplyReader.h"
#include "zmrapi/ZmrTransport.h"
#include "zmrapi/ZmrTransportSteps.h"

namespace {

// Runs each command exchange over a socket connection: Open connects and fixes the deadline and
// sequence number, Write sends the request as one frame, and Read collects the reply until that
// same deadline. Exchange chains the three on a local TChannel, whose destructor closes the socket
// on every way out, so threads share only the two atomics. The vakt_ipc_* steps use the same
// helpers on one static channel without a lock. ZmrCall reduces the step codes to the results
// callers see.
constexpr int kComp = VAKT_COMP_BACKEND;
constexpr int kLevel = VAKT_LOG_MAX;
// Long enough for a listener whose backlog is full to take the probe.
constexpr int kProbeMs = 1000;

// Shared by all threads, hence atomic; Open adds 1 to the old value, so the first exchange gets 1.
std::atomic<uint64_t> g_sequence{0};
std::atomic<int> g_deadlineMs{CLI_EXCHANGE_MS};

// One exchange's connection; the process's own for the vakt_ipc_* steps.
struct TChannel {
    int fd = -1;
    pid_t owner = 0;  // a forked child does not use its parent's stream
    // An absolute time on the monotonic clock in milliseconds, not a duration; Write and Read both
    // measure against it.
    int64_t deadline = 0;
    uint64_t sequence = 0;
    CzelBuffer reply;

    ~TChannel() { Release(); }
    // Also drops the reply, so a caller must copy it first. Deadline and sequence are left stale,
    // and the next Open sets them.
    void Release()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
        owner = 0;
        reply.Set(nullptr, 0);
    }
    // In a forked child the owner differs from getpid(), so the inherited descriptor is closed and
    // the channel counts as unopened. That closes only the child's copy; the parent's connection
    // stays up.
    bool Usable()
    {
        if (fd >= 0 && owner != ::getpid()) Release();
        return fd >= 0;
    }
};

TChannel& Shared()
{
    static TChannel channel;
    return channel;
}

// Logged at VAKT_LOG_MIN, unlike the other connect failures, with the effective ids of the
// process.
void TraceDenied(const char* fn, const char* by)
{
    VAKTLog(kComp, VAKT_LOG_MIN, "%s: Error: this user (uid %u, gid %u) may not manage the engine: %s refused it", fn,
            static_cast<unsigned>(::geteuid()), static_cast<unsigned>(::getegid()), by);
}

int Open(TChannel& c, const char* fn)
{
    c.Release();
    const std::string path = ipcsock::EndpointPath(CLI_SOCKET_NAME);
    const int ms = g_deadlineMs.load();
    // Set before the connect, whose time therefore counts: with 10,000 ms, a connect that takes
    // 3,000 leaves 7,000 for the write and the read together.
    c.deadline = ipcsock::MonotonicMs() + ms;
    int fd = -1;
    switch (ipcsock::Connect(path, ms, &fd)) {
    case ipcsock::kOk:
        c.fd = fd;
        c.owner = ::getpid();
        c.sequence = g_sequence.fetch_add(1) + 1;
        VAKTLog(kComp, kLevel, "%s: opening the channel\n\tchannel = %s", fn, path.c_str());
        return 0;
    case ipcsock::kNotRunning:
        VAKTLog(kComp, kLevel, "%s: Error: engine not running (no listener on %s)", fn, path.c_str());
        return ZMR_QUEUE_NOT_OPENED;
    case ipcsock::kDenied:
        TraceDenied(fn, "the permission of the command socket");
        return ZMR_DENIED;
    default:
        VAKTLog(kComp, kLevel, "%s: Error: connecting to %s failed: %s", fn, path.c_str(), std::strerror(errno));
        return ZMR_CHANNEL_FAILED;
    }
}

int Read(TChannel& c, const char* fn)
{
    const int rc = ZmrReadReply(c.fd, c.sequence, c.deadline, c.reply);
    if (rc == ZMR_DENIED) TraceDenied(fn, "the engine's peer check");
    return rc;
}

int Write(TChannel& c, const TCLIMessage& record, const char* fn)
{
    // With nothing left, the send is not even tried and counts as timed out, so SendFrame is only
    // given a positive wait.
    const int64_t left = c.deadline - ipcsock::MonotonicMs();
    const int rc = left <= 0 ? ipcsock::kTimedOut
                             : ipcsock::SendFrame(c.fd, CLI_FRAME_RECORD, c.sequence, &record, sizeof record,
                                                  static_cast<int>(left));
    if (rc == ipcsock::kOk) return 0;
    if (rc == ipcsock::kTimedOut) {
        VAKTLog(kComp, VAKT_LOG_MIN, "%s: Error: the engine took no request within %d ms", fn, g_deadlineMs.load());
        return ZMR_NO_ANSWER;
    }
    // A refused peer finds the refusal waiting behind the hang-up.
    if (Read(c, fn) == ZMR_DENIED) return ZMR_DENIED;
    // Whatever else that Read returned is dropped: the request did not get through, so the result
    // is a hang-up.
    VAKTLog(kComp, kLevel, "%s: Error: invalid write operation: the engine hung up", fn);
    return ZMR_ENGINE_GONE;
}

// 0, or the code of the step that failed.
int Exchange(const char* request, int length, char** reply, int* replyLength)
{
    static const char kFn[] = "vakt_send_rcv_from_zmr_engine";
    if (reply != nullptr) *reply = nullptr;
    if (replyLength != nullptr) *replyLength = 0;
    auto record = std::make_unique<TCLIMessage>();
    // A request of unfit length fails here before any connection is made; ZmrCall reports it as
    // -1.
    if (!ZmrRequestRecord(request, length, GetIpcIdentifier(::getpid()), *record)) return ZMR_BAD_STREAM;
    TChannel c;
    int rc = Open(c, kFn);
    if (rc == 0) rc = Write(c, *record, kFn);
    if (rc == 0) {
        // The same timeout means different things by step. From Write, -287 stays and becomes -1
        // in ZmrCall; from here it turns into -288, which ZmrCall reports as ZMR_OUTCOME_UNKNOWN.
        rc = Read(c, kFn);
        // The whole request is with the engine, which may still carry it out.
        if (rc == ZMR_NO_ANSWER) rc = ZMR_UNANSWERED;
    }
    if (rc == 0)
        ZmrCopyReply(c.reply, reply, replyLength);
    else
        VAKTLog(kComp, kLevel, "%s: Error: exchange failed. Return code ret_cd = %d", kFn, rc);
    return rc;
}

}  // namespace

void ZmrSetExchangeDeadline(int ms) { g_deadlineMs.store(ms > 0 ? ms : CLI_EXCHANGE_MS); }

extern "C" {

// A refusal or a timeout also counts as running, since something holds the socket in both cases.
// May block for up to kProbeMs.
bool EngineIsRunning()
{
    int fd = -1;
    const int rc = ipcsock::Connect(ipcsock::EndpointPath(CLI_SOCKET_NAME), kProbeMs, &fd);
    if (fd >= 0 && rc == ipcsock::kOk) ::close(fd);
    return rc == ipcsock::kOk || rc == ipcsock::kDenied || rc == ipcsock::kTimedOut;
}

int vakt_ipc_openx() { return Open(Shared(), "vakt_ipc_openx"); }

int vakt_ipc_writex(const TCLIMessage* record)
{
    static const char kFn[] = "vakt_ipc_writex";
    TChannel& c = Shared();
    if (!c.Usable() || record == nullptr) {
        VAKTLog(kComp, kLevel, "%s: Error: invalid pointer pcmd_channel. Return code rc = %d", kFn,
                ZMR_NOTHING_TO_CLOSE);
        return ZMR_NOTHING_TO_CLOSE;
    }
    return Write(c, *record, kFn);
}

int vakt_ipc_readx()
{
    static const char kFn[] = "vakt_ipc_readx";
    TChannel& c = Shared();
    if (!c.Usable()) {
        VAKTLog(kComp, kLevel, "%s: Error: invalid pointer pcmd_channel. Return code rc = %d", kFn,
                ZMR_NOTHING_TO_CLOSE);
        return ZMR_NOTHING_TO_CLOSE;
    }
    return Read(c, kFn);
}

// In a forked child that inherited an open channel this returns ZMR_NOTHING_TO_CLOSE, Usable()
// having closed the child's copy already.
int vakt_ipc_closex()
{
    static const char kFn[] = "vakt_ipc_closex";
    TChannel& c = Shared();
    if (!c.Usable()) {
        VAKTLog(kComp, kLevel, "%s: Error: invalid pointer pcmd_channel. Return code rc = %d", kFn,
                ZMR_NOTHING_TO_CLOSE);
        return ZMR_NOTHING_TO_CLOSE;
    }
    c.Release();
    return 0;
}

}  // extern "C"

bool ZmrExchange(const char* request, int length, char** reply, int* replyLength)
{
    return Exchange(request, length, reply, replyLength) == 0;
}

// No probe comes first, as the connect itself shows whether an engine listens. Failed connects,
// malformed replies and requests not taken in time all end as -1.
int ZmrCall(const char* request, int length, char** reply, int* replyLength)
{
    switch (Exchange(request, length, reply, replyLength)) {
    case 0: return 1;
    case ZMR_QUEUE_NOT_OPENED: return -2;
    case ZMR_DENIED: return ZMR_DENIED;
    case ZMR_UNANSWERED: return ZMR_OUTCOME_UNKNOWN;
    // The engine went away in the middle, or is on its way out.
    case ZMR_ENGINE_GONE: return EngineIsRunning() ? -1 : -2;
    default: return -1;
    }
}

#endif  // !_WIN32
