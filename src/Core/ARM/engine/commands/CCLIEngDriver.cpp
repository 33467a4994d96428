/*
 * Serves management commands on one thread, which polls a stop descriptor, the listening socket
 * and the open connections. Bytes from a connection become frames, a record frame becomes a
 * command, and the command's reply is queued on the same connection and sent as the client takes
 * it. Initialize makes the endpoint before it starts the thread, and Shutdown joins the thread
 * before it destroys the endpoint. While the thread runs, the connections and VRecord are its own;
 * a stop reaches it through VStopRequested and VStopFd.
 */
#include "engine/commands/CCLIEngDriver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/commands/CCLIEngineCommands.h"
#include "engine/commands/CCLIPolicyCommands.h"
#include "util/classlib/IPC/CIPCUtils.h"
#include "engine/data/CRequestJournal.h"
#include "util/debug/CzelErrorManager.h"
#include "util/log/CzelLog.h"

namespace {
constexpr int kComp = VAKT_COMP_COMMAND;
// The engine's own identifier in reply records.
constexpr _TIPCIdentifier kEngineID = {0, 0};
// Connections taken per wake-up, so that a flood of connects cannot starve
// the ones already open.
constexpr int kAcceptsPerRound = 16;
// What a stop still gives the replies written before it.
constexpr int kExitFlushMs = 500;
// At most one line per this many ms of each kind about peers.
constexpr int64_t kPeerLogMs = 10000;
// Signed, because reply lengths are long and are compared with it directly.
constexpr long kPieceMax = static_cast<long>(CLI_MAX_DATA);

// Gives null for a code without a case. ProcessMsg executes the result without testing it, so a
// code that CLICommandCode knows needs a case here too.
std::unique_ptr<CCLICommand> MakeCommand(long command, const CzelBuffer& payload)
{
    switch (command) {
    case ZMR_STOP_ENGINE: return std::make_unique<CCLIStopEngCmd>();
    case ZMR_CLEAR_ENG: return std::make_unique<CCLIClearEngCmd>();
    case ZMR_ADD_EDGE_POLICY: return std::make_unique<CCLIAddEdgePolicyCmd>(payload);
    case ZMR_REMOVE_EDGE_POLICY: return std::make_unique<CCLIRemoveEdgePolicyCmd>(payload);
    case ZMR_ADD_THRESHOLD: return std::make_unique<CCLIAddThresholdCmd>(payload);
    case ZMR_REMOVE_THRESHOLD: return std::make_unique<CCLIRemoveThresholdCmd>(payload);
    case ZMR_UPDATE_THRESHOLD: return std::make_unique<CCLIUpdateThresholdCmd>(payload);
    case ZMR_REQUEST_DATA_UPLOAD: return std::make_unique<CCLIRequestDataUploadCmd>(payload);
    case ZMR_UPDATE_EDGE_POLICY: return std::make_unique<CCLIUpdateEdgePolicyCmd>(payload);
    case ZMR_SET_UPLOAD_SCHEDULE: return std::make_unique<CCLISetUploadScheduleCmd>(payload);
    case ZMR_SET_THRESHOLD_VIOLATION_STATE: return std::make_unique<CCLISetThresholdViolationStateCmd>(payload);
    case ZMR_DUMP: return std::make_unique<CCLIDumpCmd>(payload);
    case ZMR_DEBUG: return std::make_unique<CCLIDebugCmd>(payload);
    case ZMR_PING_ENGINE: return std::make_unique<CCLIPingCmd>(payload);
    case ZMR_SET_CORR_SUFFIX: return std::make_unique<CCLISetCorrelatorSuffixCmd>(payload);
    case ZMR_REGISTER_LISTENER: return std::make_unique<CCLIRegisterListenerCmd>(payload);
    case ZMR_SET_LISTENER_FILTER: return std::make_unique<CCLISetListenerFilterCmd>(payload);
    case ZMR_DEREGISTER_LISTENER: return std::make_unique<CCLIDeregisterListenerCmd>(payload);
    case ZMR_SET_REALTIME_SEND_INT: return std::make_unique<CCLISetRealtimeSendIntervalCmd>(payload);
    case ZMR_ENGINE_STATUS: return std::make_unique<CCLIEngineStatusCmd>(payload);
    default: return nullptr;
    }
}

// A full-size record goes out whatever n is. The copy does not check n, so the caller must keep it
// within CLI_MAX_DATA, as AppendReply does by cutting the reply into pieces.
void AppendRecord(std::string& out, uint64_t sequence, uint32_t type, const char* bytes, long n)
{
    TCLIMessage record;
    // The whole record is sent, so the bytes past n must be zero rather than leftovers of the
    // stack.
    std::memset(&record, 0, sizeof record);
    record.length = static_cast<uint32_t>(n);
    if (n > 0) std::memcpy(record.data, bytes, static_cast<size_t>(n));
    record.sender_id = kEngineID;
    record.type = type;
    ipcsock::AppendFrame(out, CLI_FRAME_RECORD, sequence, &record, sizeof record);
}
}  // namespace

// One client's state. An empty out means the connection is waiting for a request; otherwise a
// reply is pending and no further request is executed. It owns fd, so erasing it from VConnections
// hangs up.
struct CCLIEngDriver::TConnection {
    int fd = -1;
    ipcsock::PeerCred peer;
    ipcsock::CFrameReader in{CLIFrameMaxLength};
    std::string out;  // reply bytes not yet taken
    size_t sent = 0;
    bool mute = false;  // its replies could not be written: the rest go nowhere
    // The whole next request, or the taking of the reply, is due by then.
    int64_t deadline = 0;

    ~TConnection()
    {
        if (fd >= 0) ::close(fd);
    }
};

CCLIEngDriver::CCLIEngDriver() : CzelThread("EngDriver") {}

CCLIEngDriver* CCLIEngDriver::GetInstance()
{
    // Never destroyed by a static destructor: the thread may still run at exit.
    static CCLIEngDriver* instance = new CCLIEngDriver();
    return instance;
}

// The endpoint comes first, since Run polls its descriptors from the first round on.
long CCLIEngDriver::Initialize()
{
    static const char kFn[] = "CCLIEngDriver::Initialize()";
    long rc = IpcInitialize();
    if (rc == 0) rc = Start();
    if (rc != 0) {
        CzelErrorManager::AddFunction(kFn);
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CLI Engine Driver initialization failed. Error code: %ld", rc);
        CzelLog::WriteStackDump(kComp);
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "CLI Engine Driver initialized.");
    }
    return rc;
}

long CCLIEngDriver::IpcInitialize()
{
    static const char kFn[] = "CCLIEngDriver::IpcInitialize()";
    // Drops what an earlier call left behind, so the driver can be initialized again without
    // leaking descriptors.
    DestroyIPC();
    VStopRequested.store(false);
    // Nonblocking, so that the write in Stop cannot hang on a full counter.
    VStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const std::string path = ipcsock::EndpointPath(CLI_SOCKET_NAME);
    const int rc = VStopFd < 0 ? ipcsock::kFailed : ipcsock::Listen(path, kSocketMode, kBacklog, &VListener);
    if (rc != ipcsock::kOk) {
        // Saved at once, because the logging and closing below may change errno.
        const int error = errno;
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s: the command endpoint %s could not be made (%d, %s)", kFn,
                        path.c_str(), rc, std::strerror(error));
        DestroyIPC();
        CzelErrorManager::SetError(-1, kFn);
        return -1;
    }
    // One record serves all requests, as they are executed one after another on the same thread.
    VRecord = std::make_unique<TCLIMessage>();
    return 0;
}

// Only asks for the stop and does not wait, so the server's own thread can call it from
// ProcessMsg. The flag is set before the write, so the thread it wakes finds it set. Without a
// descriptor the flag alone is set.
void CCLIEngDriver::Stop()
{
    VStopRequested.store(true);
    const int fd = VStopFd;
    if (fd >= 0) {
        const uint64_t one = 1;
        if (::write(fd, &one, sizeof one) < 0) {
            // The counter is full: a wake-up is pending anyway.
        }
    }
}

// Each round polls, serves the connections that have events, drops those past their deadline and
// then accepts new ones. A stop or a failed poll ends the loop, after which pending replies get a
// last chance before everything is closed.
void CCLIEngDriver::Run()
{
    static const char kFn[] = "CCLIEngDriver::Run()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s: Thread BEGIN  <--------------", kFn);
    std::vector<pollfd> fds;
    while (!VStopRequested.load()) {
        fds.clear();
        // Slots 0 and 1 are fixed, and connection i sits in slot i + 2. The loop below relies on
        // this order.
        fds.push_back({VStopFd, POLLIN, 0});
        fds.push_back({VListener.fd, POLLIN, 0});
        int64_t next = -1;
        for (const auto& c : VConnections) {
            // While a reply is pending only room to write is awaited, so a client that sends
            // without reading is not read any further.
            fds.push_back({c->fd, static_cast<short>(c->out.empty() ? POLLIN : POLLOUT), 0});
            if (next < 0 || c->deadline < next) next = c->deadline;
        }
        // Without connections there is no deadline, and the poll waits until a descriptor wakes
        // it.
        int timeout = -1;
        // With a deadline at 5000 and the clock at 4900 the wait is 101 ms; at 5200 it is 1 ms.
        // The extra millisecond lets a poll that times out return with the deadline reached.
        if (next >= 0) timeout = static_cast<int>(std::max<int64_t>(0, next - ipcsock::MonotonicMs()) + 1);
        const int n = ::poll(fds.data(), fds.size(), timeout);
        // An interrupted poll goes on: the events are ignored as n is negative, but the deadlines
        // are still checked.
        if (n < 0 && errno != EINTR) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s: poll failed: %s", kFn, std::strerror(errno));
            break;
        }
        if (VStopRequested.load() || (n > 0 && fds[0].revents != 0)) break;
        // Connections first: what arrived later waits for the next round.
        const int64_t now = ipcsock::MonotonicMs();
        size_t at = 2;
        // The slot index advances for erased connections too, because fds still has their entries.
        // Counting only the kept ones would give the next connection its neighbour's events.
        for (auto it = VConnections.begin(); it != VConnections.end(); ++at) {
            TConnection& c = **it;
            bool keep = true;
            if (n > 0 && fds[at].revents != 0) keep = Serve(c, fds[at].revents);
            unsigned long since = 0;
            // Tested after Serve, which may have moved the deadline by finishing a reply or
            // starting one.
            if (keep && c.deadline <= now) {
                if (VDrops.Allow(&since))
                    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s: connection of pid %d dropped: %s in time (%lu more since)",
                                    kFn, static_cast<int>(c.peer.pid),
                                    c.out.empty() ? "no whole request" : "its reply was not taken", since);
                keep = false;
            }
            it = keep ? it + 1 : VConnections.erase(it);
        }
        // Comes last because AcceptAll may drop the oldest connection and append others, after
        // which the slots of this round no longer fit VConnections.
        if (n > 0 && fds[1].revents != 0) AcceptAll();
    }
    FlushBeforeExit();
    CloseAll();
    // Late clients are refused at once rather than left waiting.
    ipcsock::Close(&VListener);
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s: Thread END  <--------------", kFn);
}

// Lets in root, the engine's effective user, and a peer that has the engine's effective group as
// its primary or a supplementary group.
bool CCLIEngDriver::MayManage(int fd, const ipcsock::PeerCred& peer)
{
    const gid_t group = ::getegid();
    if (peer.uid == 0 || peer.uid == ::geteuid() || peer.gid == group) return true;
    gid_t groups[256];
    socklen_t length = sizeof groups;
    // Fails when the peer has more than 256 supplementary groups, and the peer is then refused.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &length) != 0) return false;
    // The kernel puts the size it filled into length: 12 bytes of 4-byte ids are 3 groups.
    const size_t count = length / sizeof(gid_t);
    return std::find(groups, groups + count, group) != groups + count;
}

// Takes over fd and closes it, so the caller must not use it again. Sequence 0 is sent because no
// request has been read that the answer could belong to.
void CCLIEngDriver::Refuse(int fd, const ipcsock::PeerCred& peer)
{
    std::string frame;
    ipcsock::AppendFrame(frame, CLI_FRAME_DENIED, 0, nullptr, 0);
    // A fresh connection's buffer takes 16 bytes; should it not, the hang-up says enough.
    ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
    unsigned long since = 0;
    // Only the log line is throttled; the denial has been sent by now.
    if (!VRefusals.Allow(&since)) return;
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                    "CCLIEngDriver: connection of pid %d (uid %u, gid %u) refused: only the engine's user and group "
                    "may manage the engine (%lu more refused since the last such line)",
                    static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid), static_cast<unsigned>(peer.gid),
                    since);
}

// Lets the first call through, then one per kPeerLogMs, and hands over how many were held back
// between. After a line at 50000, calls at 52000 and 58000 are skipped, and one at 60000 is
// allowed with since at 2. When the result is false, since is not set.
bool CCLIEngDriver::TThrottle::Allow(unsigned long* since)
{
    const int64_t now = ipcsock::MonotonicMs();
    if (last != 0 && now - last < kPeerLogMs) {
        ++skipped;
        return false;
    }
    *since = skipped;
    skipped = 0;
    last = now;
    return true;
}

void CCLIEngDriver::AcceptAll()
{
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        // Serve reads until the socket would block, so a blocking one would hold up the other
        // clients.
        const int fd = ::accept4(VListener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These three end the round quietly. If clients are still queued, the next poll
            // reports the listener again.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
                CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CCLIEngDriver: accept failed: %s", std::strerror(errno));
            return;
        }
        ipcsock::PeerCred peer;
        if (!ipcsock::PeerCredentials(fd, &peer)) {
            ::close(fd);
            continue;
        }
        // Comes before the limit below, so a peer without the right to manage cannot push out an
        // open connection.
        if (!MayManage(fd, peer)) {
            Refuse(fd, peer);
            continue;
        }
        if (VConnections.size() >= kMaxConnections) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "CCLIEngDriver: %zu connections open, the oldest (pid %d) dropped",
                            VConnections.size(), static_cast<int>(VConnections.front()->peer.pid));
            // New connections go to the back, so the front is the oldest. Erasing it closes its
            // socket, along with a request or reply still under way.
            VConnections.erase(VConnections.begin());
        }
        auto c = std::make_unique<TConnection>();
        c->fd = fd;
        c->peer = peer;
        c->deadline = ipcsock::MonotonicMs() + CLI_REQUEST_MS;
        VConnections.push_back(std::move(c));
    }
}

// Handles one connection's events; false tells Run to erase it. A pending reply is sent first, and
// new bytes are read only when there is none or it can no longer be delivered.
bool CCLIEngDriver::Serve(TConnection& c, short events)
{
    if (!c.out.empty()) {
        // Execute follows because further requests may already be in c.in, and poll does not
        // report bytes that have left the socket. If Flush sent only part, out is not empty and
        // Execute does nothing.
        if ((events & (POLLERR | POLLHUP)) == 0 && Flush(c)) return Execute(c);
        // Its answer goes nowhere, but the requests it sent before it went still count.
        Unwritable(c);
    }
    // One request at a time: nothing more is read while a reply is pending.
    bool end = false;
    for (;;) {
        const ssize_t n = c.in.ReadFrom(c.fd);
        if (n > 0) {
            // Enough for one whole record, so reading stops and a client that keeps sending cannot
            // hold the loop. The rest stays in the socket for a later round.
            if (c.in.Pending() >= sizeof(ipcsock::FrameHeader) + sizeof(TCLIMessage)) break;
            continue;
        }
        if (n == 0) {
            end = true;
            break;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno != EPROTO) {
            // A reset comes only after every byte the peer sent.
            end = true;
            break;
        }
        unsigned long since = 0;
        if (VBadFrames.Allow(&since))
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                            "CCLIEngDriver: connection of pid %d sent a frame no command is (%lu more such since the "
                            "last such line)",
                            static_cast<int>(c.peer.pid), since);
        return false;
    }
    // Execute stands first so that requests read before the end of the input are still carried
    // out.
    return Execute(c) && !end;
}

// Gives up the replies but not the requests. Emptying out lets Execute go on and makes Run wait
// for input again, with a new deadline for the next request.
void CCLIEngDriver::Unwritable(TConnection& c)
{
    c.mute = true;
    c.out.clear();
    c.sent = 0;
    c.deadline = ipcsock::MonotonicMs() + CLI_REQUEST_MS;
}

// Takes whole frames from c.in until none is left, a reply stays pending or a stop is requested.
// False means a frame that is not a command record, after which the connection is closed.
bool CCLIEngDriver::Execute(TConnection& c)
{
    ipcsock::FrameHeader header;
    const char* bytes = nullptr;
    while (c.out.empty() && !VStopRequested.load() && c.in.Next(&header, &bytes)) {
        if (header.kind != CLI_FRAME_RECORD || header.length != sizeof(TCLIMessage)) {
            unsigned long since = 0;
            if (VBadFrames.Allow(&since))
                CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                                "CCLIEngDriver: connection of pid %d sent a frame of kind %u and %u bytes, not a "
                                "command record (%lu more such since the last such line)",
                                static_cast<int>(c.peer.pid), header.kind, header.length, since);
            return false;
        }
        // bytes points into raw frame data, so the record is copied to properly aligned storage
        // before its fields are read.
        std::memcpy(VRecord.get(), bytes, sizeof(TCLIMessage));
        CzelBuffer payload;
        CzelBuffer reply;
        _TIPCIdentifier sender = {0, 0};
        long command = 0;
        ReadRecord(*VRecord, sender, command, payload);
        // Who sent it is the kernel's word, not the record's.
        sender.processId = static_cast<uint32_t>(c.peer.pid);
        const long rc = ProcessMsg(sender, command, payload, reply);
        if (rc == -60 || rc == -1026 || rc == -312) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "return code = %ld, ok, this is an expected result", rc);
        }
        // The command has been executed, and journaled where that applies; only its reply is
        // dropped.
        if (c.mute) continue;
        // The reply carries the sequence of its request, so the client can match the two.
        AppendReply(c.out, header.sequence, reply.GetBuffer(), reply.GetLength());
        c.sent = 0;
        c.deadline = ipcsock::MonotonicMs() + CLI_REPLY_MS;
        // Sent at once without waiting for poll. When the socket takes it all, out is empty again
        // and the loop goes on to the next request; otherwise Run waits for room.
        if (!Flush(c)) Unwritable(c);
    }
    return true;
}

// True means the connection is still usable, not that the reply is out: when the socket is full,
// the rest stays in out. The deadline moves only once everything is sent, so a client cannot
// extend it by taking a few bytes at a time.
bool CCLIEngDriver::Flush(TConnection& c)
{
    while (c.sent < c.out.size()) {
        // Without MSG_NOSIGNAL, a client that has hung up would raise SIGPIPE, which by default
        // ends the process.
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // A client gone before its answer is its own affair.
        const int error = n < 0 ? errno : 0;
        const bool gone = error == EPIPE || error == ECONNRESET;
        CzelLog::LogMsg(kComp, gone ? VAKT_LOG_MAX : VAKT_LOG_MIN, "Error in CLI answer sending error code: %d", error);
        return false;
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "CLI answer sent...");
    c.out.clear();
    c.sent = 0;
    c.deadline = ipcsock::MonotonicMs() + CLI_REQUEST_MS;
    return true;
}

// The time is shared by all connections, not given to each, so slow clients cannot add up to a
// longer exit.
void CCLIEngDriver::FlushBeforeExit()
{
    const int64_t deadline = ipcsock::MonotonicMs() + kExitFlushMs;
    for (;;) {
        std::vector<pollfd> fds;
        for (const auto& c : VConnections)
            if (!c->out.empty()) fds.push_back({c->fd, POLLOUT, 0});
        const int64_t left = deadline - ipcsock::MonotonicMs();
        if (fds.empty() || left <= 0) return;
        if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) return;
        // A reply that fails is cleared, or its connection would be polled again each round until
        // the time is up.
        for (auto& c : VConnections)
            if (!c->out.empty() && !Flush(*c)) c->out.clear();
    }
}

void CCLIEngDriver::CloseAll() { VConnections.clear(); }

void CCLIEngDriver::ReadRecord(const TCLIMessage& record, _TIPCIdentifier& sender, long& command, CzelBuffer& payload)
{
    sender = record.sender_id;
    command = record.command;
    uint32_t length = record.length;
    // The length comes from the client. Uncut, it would make the payload reach past the end of the
    // record's data.
    if (length > CLI_MAX_DATA) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                        "CCLIEngDriver::GetMsg() ERROR: length[%u] of command[%d] from [%u][%u] exceeds the record's "
                        "data[%u], cut to it",
                        length, record.command, record.sender_id.processId, record.sender_id.threadId, CLI_MAX_DATA);
        length = CLI_MAX_DATA;
    }
    payload.Set(record.data, static_cast<long>(length));
}

// Looks the code up, builds and executes the command, journals it if needed and fetches its reply.
// An unknown code leaves reply empty, which the client receives as a single record without data.
long CCLIEngDriver::ProcessMsg(const _TIPCIdentifier&, long command, const CzelBuffer& payload, CzelBuffer& reply)
{
    static const char kFn[] = "CCLIEngDriver::ProcessMsg()";
    // CLI_SHUTDOWNENGINE is the engine's own: a client's is an unknown code.
    const TCLICommandCode* code = CLICommandCode(command);
    if (code == nullptr) {
        // The cast to 32 bits prints a command of -1 as 0xFFFFFFFF and not with 16 digits where
        // long has 64 bits.
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "UNKNOWN CLI message received [%ld][0x%lX]...", command,
                        static_cast<unsigned long>(static_cast<uint32_t>(command)));
        CzelErrorManager::SetError(-1300, kFn);
        return -1300;
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s CLI message received...", code->name);
    std::unique_ptr<CCLICommand> cmd = MakeCommand(command, payload);
    if (command == ZMR_STOP_ENGINE) {
        // Only sets the flag and the wake-up. The command below still runs, and its reply is
        // queued before Run sees the stop.
        Stop();
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ZMR_STOP_ENGINE command processed");
    }
    const long rc = cmd->Execute();
    // Journaled only after success, so a command that failed is not recorded as a policy change.
    if (rc == 0 && code->changesPolicies) {
        CRequestJournal::Get().AppendCommand(static_cast<uint32_t>(command), payload.GetBuffer(),
                                             static_cast<size_t>(payload.GetLength()));
    }
    cmd->GetReply(reply);
    if (rc != 0) CzelErrorManager::AddFunction(kFn);
    return rc;
}

// Executes a policy command from its stored payload, with no client, no reply and no new journal
// entry. Codes that do not change policies give -1300, just like unknown ones.
long CCLIEngDriver::Restore(long command, const std::string& payload)
{
    const TCLICommandCode* code = CLICommandCode(command);
    if (code == nullptr || !code->changesPolicies) return -1300;
    const CzelBuffer bytes(payload.data(), static_cast<long>(payload.size()));
    std::unique_ptr<CCLICommand> cmd = MakeCommand(command, bytes);
    return cmd ? cmd->Execute() : -1300;
}

// Cuts a reply into records. If kPieceMax were 100, a reply of 100 bytes would be one CLI_SINGLE,
// 200 bytes a CLI_BEGIN and a CLI_END, and 250 bytes a CLI_BEGIN, a CLI_APPEND and a CLI_END of
// 50.
void CCLIEngDriver::AppendReply(std::string& out, uint64_t sequence, const char* bytes, long n)
{
    // A missing reply becomes a single empty record, so the client still gets an answer to its
    // request.
    if (n < 0 || bytes == nullptr) n = 0;
    if (n <= kPieceMax) {
        AppendRecord(out, sequence, CLI_SINGLE, bytes, n);
        return;
    }
    for (long sent = 0; sent < n;) {
        const long piece = std::min(n - sent, kPieceMax);
        const uint32_t type = sent == 0 ? CLI_BEGIN : (sent + piece < n ? CLI_APPEND : CLI_END);
        AppendRecord(out, sequence, type, bytes + sent, piece);
        sent += piece;
    }
}

long CCLIEngDriver::Shutdown()
{
    static const char kFn[] = "CCLIEngDriver::Shutdown()";
    const TThreadState state = GetState();
    // A thread that has already ended is joined as well; in other states there is nothing to stop.
    if (state == THREAD_STARTED || state == THREAD_ENDED) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s BEGIN", kFn);
        Stop();
        Join();
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Destroying CLI IPC.");
    // Must follow the Join, since the running thread still uses these descriptors and connections.
    DestroyIPC();
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s END", kFn);
    return 0;
}

// Must not run while the thread does. The descriptor is set to -1 so that a later Stop does not
// write to a closed or reused number, and a second call does not close it again.
void CCLIEngDriver::DestroyIPC()
{
    CloseAll();
    ipcsock::Close(&VListener);
    if (VStopFd >= 0) {
        ::close(VStopFd);
        VStopFd = -1;
    }
}
