#include "CArmChannelServer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>

#include "ArmRequestOrigin.h"
#include "CIPCSpinWait.h"
#include "CzelLog.h"
#include "EngineStatus.h"
#include "IPCPausePoint.h"
#include "IPCConstants.h"

namespace {

constexpr int kMaxEvents = 256;
// Kept free below the open-file limit for the engine's own files.
constexpr long kReservedFiles = 256;

// A flood is logged on the 1st, 2nd, 4th, 8th ... time.
bool LogThisOne(std::atomic<uint32_t>& count)
{
    const uint32_t n = count.fetch_add(1) + 1;
    return (n & (n - 1)) == 0;
}

std::atomic<uint32_t> gDropLog{0};
std::atomic<uint32_t> gRefuseLog{0};
std::atomic<uint32_t> gBadFrameLog{0};
std::atomic<uint32_t> gStallLog{0};
std::atomic<uint32_t> gUserOutputLog{0};
// A connection's buffers past this are given back once empty.
constexpr size_t kKeptBuffer = 64u << 10;

}  // namespace

struct CArmChannelServer::TConnection {
    explicit TConnection(int descriptor) : fd(descriptor), reader(ArmEngineFrameLimit) {}
    int fd;
    ipcsock::PeerCred peer;
    ipcsock::CFrameReader reader;
    std::string output;
    size_t sent = 0;  // of output
    bool welcomed = false;
    // Apart: a client gone after its last requests left them to be read.
    bool readEnd = false;      // nothing more to read
    bool writeFailed = false;  // replies and ACKs go nowhere, requests still count
    bool writable = true;  // false while EPOLLOUT is armed
    uint64_t lastRequest = 0;
    uint64_t round = 0;  // the last round this connection had its turn in
    unsigned char client[16] = {};  // its HELLO instance
    bool ackDue = false;   // requests taken this round, their ACK not queued yet
    uint64_t ackHeld = 0;  // an ACK held back until the gate reaches ackMark
    uint64_t ackMark = 0;
    int64_t acceptedMs = 0;
    // What the sweep saw last: a frame taken since means no stall.
    uint64_t seenRequest = 0;
    bool seenWelcomed = false;
    int64_t stalledSinceMs = 0;
};

long RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? 1L << 30 : static_cast<long>(limit.rlim_cur);
}

CArmChannelServer::CArmChannelServer() = default;

CArmChannelServer::~CArmChannelServer()
{
    Close();
}

int CArmChannelServer::Claim()
{
    if (VListener.lockFd >= 0) {
        return ipcsock::kOk;
    }
    return ipcsock::Lock(ipcsock::EndpointPath(ARM_CHANNEL_NAME), &VListener);
}

int CArmChannelServer::Open()
{
    static const char kFn[] = "CArmChannelServer::Open";
    const long files = RaiseOpenFileLimit();
    if (files > 0 && files - kReservedFiles < kMaxConnections) {
        VMaxConnections = files > 2 * kReservedFiles ? static_cast<int>(files - kReservedFiles) : 64;
    }
    VStop.store(false);
    int rc = Claim();
    if (rc == ipcsock::kOk) {
        rc = ipcsock::Listen(ipcsock::EndpointPath(ARM_CHANNEL_NAME), 0666, 1024, &VListener);
    }
    if (rc != ipcsock::kOk) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s - listen on [%s] failed rc[%d] errno[%d] %s", kFn,
                        ipcsock::EndpointPath(ARM_CHANNEL_NAME).c_str(), rc, errno, VListener.problem.c_str());
        return rc;
    }
    VEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    VWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = VListener.fd;
    if (VEpoll < 0 || VWake < 0 || ::epoll_ctl(VEpoll, EPOLL_CTL_ADD, VListener.fd, &ev) != 0) {
        Close();
        return ipcsock::kFailed;
    }
    ev.data.fd = VWake;
    ::epoll_ctl(VEpoll, EPOLL_CTL_ADD, VWake, &ev);
    // Once a second: connections that stalled are closed.
    VTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (VTimer >= 0) {
        const itimerspec every{{1, 0}, {1, 0}};
        ::timerfd_settime(VTimer, 0, &every, nullptr);
        ev.data.fd = VTimer;
        ::epoll_ctl(VEpoll, EPOLL_CTL_ADD, VTimer, &ev);
    }
    VAside.resize(64u << 10);
    if (::getrandom(VInstance, sizeof(VInstance), 0) != static_cast<ssize_t>(sizeof(VInstance))) {
        const uint64_t mix = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(std::time(nullptr));
        std::memcpy(VInstance, &mix, sizeof(mix));
    }
    VStartTime = static_cast<int64_t>(std::time(nullptr));
    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s - listening on [%s], at most %d connections", kFn,
                    VListener.path.c_str(), VMaxConnections);
    return ipcsock::kOk;
}

void CArmChannelServer::Stop()
{
    VStop.store(true);
    if (VWake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(VWake, &one, sizeof(one));
    }
}

void CArmChannelServer::Close()
{
    for (auto& entry : VConnections) {
        ::close(entry.first);
    }
    VConnections.clear();
    VPerUser.clear();
    VUserOutput.clear();
    if (VTimer >= 0) {
        ::close(VTimer);
        VTimer = -1;
    }
    if (VEpoll >= 0) {
        ::close(VEpoll);
        VEpoll = -1;
    }
    ipcsock::Close(&VListener);
    // The eventfd stays: Stop may still write it from another thread.
}

void CArmChannelServer::RemoveFiles()
{
    if (!VListener.path.empty()) {
        ::unlink(VListener.path.c_str());
        ::unlink((VListener.path + ".lock").c_str());
    }
}

void CArmChannelServer::Accept()
{
    for (int i = 0; i < kMaxEvents; ++i) {
        const int fd = ::accept4(VListener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                if (LogThisOne(gRefuseLog)) {
                    CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                    "CArmChannelServer - no descriptor left for a connection, errno[%d]", errno);
                }
            }
            return;
        }
        auto c = std::make_unique<TConnection>(fd);
        const bool known = ipcsock::PeerCredentials(fd, &c->peer);
        const auto user = known ? VPerUser.find(c->peer.uid) : VPerUser.end();
        const int mine = user != VPerUser.end() ? user->second : 0;
        if (!known || !Admits(mine)) {
            VRefused.fetch_add(1);
            if (LogThisOne(gRefuseLog)) {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                "CArmChannelServer - connection of pid[%d] uid[%u] refused: %d connections (%d of "
                                "this user), refused so far %ld",
                                static_cast<int>(c->peer.pid), static_cast<unsigned>(c->peer.uid),
                                static_cast<int>(VConnections.size()), mine, VRefused.load());
            }
            ::close(fd);
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (::epoll_ctl(VEpoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            continue;
        }
        ++VPerUser[c->peer.uid];
        c->acceptedMs = ipcsock::MonotonicMs();
        c->reader.ReadAside(VAside.data(), VAside.size());
        VConnections.emplace(fd, std::move(c));
        EngineStatus::NoteClient(1);
    }
}

// Beyond a quarter of the connections one user is refused, and the last
// eighth goes only to users holding fewer than a sixty-fourth: a few users
// cannot take every connection from the others.
bool CArmChannelServer::Admits(int mine) const
{
    const int all = static_cast<int>(VConnections.size());
    if (all >= VMaxConnections || mine >= VMaxConnections / 4 + 1) return false;
    return all < VMaxConnections - VMaxConnections / 8 || mine < VMaxConnections / 64 + 1;
}

void CArmChannelServer::Unsent(const TConnection& c, long delta)
{
    auto it = VUserOutput.find(c.peer.uid);
    if (delta > 0) {
        (it == VUserOutput.end() ? VUserOutput[c.peer.uid] : it->second) += static_cast<size_t>(delta);
    } else if (it != VUserOutput.end()) {
        const size_t gone = static_cast<size_t>(-delta);
        if (it->second <= gone) VUserOutput.erase(it);
        else it->second -= gone;
    }
}

void CArmChannelServer::Sweep()
{
    const int64_t now = ipcsock::MonotonicMs();
    std::vector<int> stalled;
    for (auto& entry : VConnections) {
        TConnection& c = *entry.second;
        bool stall = !c.welcomed && now - c.acceptedMs > kStallMs;
        if (c.reader.Pending() == 0 || c.seenRequest != c.lastRequest || c.seenWelcomed != c.welcomed) {
            c.seenRequest = c.lastRequest;
            c.seenWelcomed = c.welcomed;
            c.stalledSinceMs = c.reader.Pending() == 0 ? 0 : now;
        } else if (c.stalledSinceMs == 0) {
            c.stalledSinceMs = now;
        } else if (now - c.stalledSinceMs > kStallMs) {
            stall = true;
        }
        if (stall) stalled.push_back(entry.first);
    }
    for (int fd : stalled) {
        auto it = VConnections.find(fd);
        VClosedStalled.fetch_add(1);
        if (LogThisOne(gStallLog)) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "CArmChannelServer - connection of pid[%d] uid[%u] closed: no %s within %lld ms (%ld so far)",
                            static_cast<int>(it->second->peer.pid), static_cast<unsigned>(it->second->peer.uid),
                            it->second->welcomed ? "whole frame" : "HELLO", static_cast<long long>(kStallMs),
                            VClosedStalled.load());
        }
        Drop(fd);
    }
}

void CArmChannelServer::Drop(int fd)
{
    auto it = VConnections.find(fd);
    if (it == VConnections.end()) {
        return;
    }
    Unsent(*it->second, -static_cast<long>(it->second->output.size() - it->second->sent));
    auto user = VPerUser.find(it->second->peer.uid);
    if (user != VPerUser.end() && --user->second <= 0) {
        VPerUser.erase(user);
    }
    ::epoll_ctl(VEpoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    VConnections.erase(it);
    EngineStatus::NoteClient(-1);
}

void CArmChannelServer::Queue(TConnection& c, uint32_t kind, uint64_t sequence, const void* payload,
                              uint32_t length)
{
    if (c.writeFailed) {
        VUnwritable.fetch_add(1);
        return;
    }
    const size_t frame = sizeof(ipcsock::FrameHeader) + length;
    const auto user = VUserOutput.find(c.peer.uid);
    if (user != VUserOutput.end() && user->second + frame > kUserOutputBound && kind == ARM_FRAME_REPLY) {
        VDroppedReplies.fetch_add(1);
        if (LogThisOne(gUserOutputLog)) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "CArmChannelServer - uid[%u] reads no replies on its connections: reply dropped (%ld so far)",
                            static_cast<unsigned>(c.peer.uid), VDroppedReplies.load());
        }
        return;
    }
    if (c.output.size() - c.sent + frame > kOutputBound) {
        VDroppedReplies.fetch_add(1);
        if (LogThisOne(gDropLog)) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "CArmChannelServer - pid[%d] reads no replies: reply dropped (%ld so far)",
                            static_cast<int>(c.peer.pid), VDroppedReplies.load());
        }
        return;
    }
    ipcsock::AppendFrame(c.output, kind, sequence, payload, length);
    Unsent(c, static_cast<long>(frame));
}

bool CArmChannelServer::Flush(TConnection& c)
{
    while (c.sent < c.output.size()) {
        const ssize_t n = ::send(c.fd, c.output.data() + c.sent, c.output.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.sent += static_cast<size_t>(n);
            Unsent(c, -static_cast<long>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            break;
        }
        WriteFailed(c);
        return false;
    }
    if (c.sent == c.output.size()) {
        if (c.output.capacity() > kKeptBuffer) {
            std::string().swap(c.output);
        } else {
            c.output.clear();
        }
        c.sent = 0;
    } else if (c.sent > (64u << 10)) {
        c.output.erase(0, c.sent);
        c.sent = 0;
    }
    const bool want = !c.output.empty();
    if (want == c.writable) {
        // Wait for room only while something is left to send.
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | (want ? EPOLLOUT : 0u);
        ev.data.fd = c.fd;
        ::epoll_ctl(VEpoll, EPOLL_CTL_MOD, c.fd, &ev);
        c.writable = !want;
    }
    return true;
}

// What is queued for it is dropped and counted; its requests are still read
// to the end and taken.
void CArmChannelServer::WriteFailed(TConnection& c)
{
    if (c.writeFailed) {
        return;
    }
    c.writeFailed = true;
    VUnwritable.fetch_add(1);
    // What it will never take no longer counts against its user's budget.
    Unsent(c, -static_cast<long>(c.output.size() - c.sent));
    c.output.clear();
    c.sent = 0;
    if (!c.writable) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = c.fd;
        ::epoll_ctl(VEpoll, EPOLL_CTL_MOD, c.fd, &ev);
        c.writable = true;
    }
}

CArmChannelServer::TTurn CArmChannelServer::Turn(TConnection& c, const Handler& handle)
{
    if (!c.readEnd && c.reader.Pending() < (256u << 10)) {
        const ssize_t n = c.reader.ReadFrom(c.fd);
        if (n == 0) {
            c.readEnd = true;
        } else if (n < 0 && errno != EAGAIN) {
            if (errno == EPROTO && LogThisOne(gBadFrameLog)) {
                CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                                "CArmChannelServer - bad frame from pid[%d]: connection closed",
                                static_cast<int>(c.peer.pid));
            }
            if (errno == EPROTO) {
                return kTurnClose;
            }
            // A reset comes only after every byte the peer sent.
            c.readEnd = true;
        }
    }
    ipcsock::FrameHeader header;
    const char* payload = nullptr;
    int frames = 0;
    bool requests = false;
    while (frames < kFramesPerTurn && !VStop.load() && c.reader.Next(&header, &payload)) {
        ++frames;
        if (header.kind == ARM_FRAME_HELLO) {
            TArmHello hello{};
            if (c.welcomed || header.length != sizeof(hello)) {
                return kTurnClose;
            }
            std::memcpy(&hello, payload, sizeof(hello));
            std::memcpy(c.client, hello.instance, sizeof(c.client));
            TArmWelcome welcome{};
            welcome.version = IPC_ARM_VERSION;
            std::memcpy(welcome.instance, VInstance, sizeof(VInstance));
            welcome.startTime = VStartTime;
            Queue(c, ARM_FRAME_WELCOME, header.sequence, &welcome, sizeof(welcome));
            c.welcomed = true;
            if (hello.version != IPC_ARM_VERSION) {
                // Told our version, then let go: it was built for another engine.
                Flush(c);
                return kTurnClose;
            }
            continue;
        }
        // A request: whole, after HELLO; who sent it is the kernel's word.
        const bool resent = header.kind == ARM_FRAME_RESENT;
        if (!c.welcomed || header.length != (resent ? sizeof(TArmResent) : sizeof(TArmMessage))) {
            return kTurnClose;
        }
        TArmMessage request;
        TArmRequestOrigin origin;
        if (resent) {
            TArmResent again;
            std::memcpy(&again, payload, sizeof(again));
            std::memcpy(origin.client, again.origin, sizeof(origin.client));
            origin.sequence = again.originSequence;
            request = again.message;
        } else {
            std::memcpy(&request, payload, sizeof(request));
            std::memcpy(origin.client, c.client, sizeof(origin.client));
            origin.sequence = header.sequence;
        }
        c.lastRequest = header.sequence;
        requests = true;
        // An earlier engine, or this one, journaled it before its ACK came.
        if (resent && origin.sequence != 0 && VTaken && VTaken(origin.client, origin.sequence)) {
            VResentTaken.fetch_add(1);
            continue;
        }
        request.sender_id.processId = static_cast<uint32_t>(c.peer.pid);
        origin.peer = {true, static_cast<int32_t>(c.peer.pid), static_cast<uint32_t>(c.peer.uid)};
        TArmReplyMessage reply;
        std::memset(&reply, 0, sizeof(reply));
        bool answer = !resent && !ArmRequestWantsNoReply(request);
        {
            const CRequestOriginScope scope(origin);
            handle(request, reply, answer);
        }
        if (answer && !resent) {
            ipcpause::Reach(ipcpause::kChannelReply);
            SetReplyRequestNumber(reply, request.request_number);
            Queue(c, ARM_FRAME_REPLY, header.sequence, &reply, sizeof(reply));
        }
    }
    if (c.reader.Failed()) {
        return kTurnClose;
    }
    // Acknowledged at the round's end: what the round made is journaled
    // together first.
    if (requests) {
        // Held records are released whatever becomes of their sender.
        VRoundTook = true;
    }
    if (requests && !c.writeFailed && !c.ackDue) {
        c.ackDue = true;
        VAckDue.push_back(c.fd);
    }
    if (!c.writeFailed) {
        Flush(c);
    }
    if (frames == kFramesPerTurn) {
        return kTurnMore;
    }
    // Gone, and every whole frame it sent taken: a partial one is dropped.
    return c.readEnd ? kTurnClose : kTurnIdle;
}

void CArmChannelServer::AcknowledgeRound()
{
    if (!VRoundTook) {
        return;
    }
    VRoundTook = false;
    if (VBeforeAck) {
        VBeforeAck();
    }
    for (int fd : VAckDue) {
        auto it = VConnections.find(fd);
        if (it == VConnections.end() || !it->second->ackDue) {
            continue;
        }
        TConnection& c = *it->second;
        c.ackDue = false;
        Acknowledge(c);
        if (!c.writeFailed) {
            Flush(c);
        }
    }
    VAckDue.clear();
}

// ACK means journaled: requests handed to another thread wait for it.
void CArmChannelServer::Acknowledge(TConnection& c)
{
    const uint64_t mark = VIssued ? VIssued() : 0;
    if (mark == 0 || !VDone || VDone() >= mark) {
        Queue(c, ARM_FRAME_ACK, c.lastRequest, nullptr, 0);
        c.ackHeld = 0;
        return;
    }
    if (c.ackHeld == 0) {
        VAckWaiting.push_back(c.fd);
    }
    c.ackHeld = c.lastRequest;
    c.ackMark = mark;
}

bool CArmChannelServer::SettleAcks()
{
    if (VAckWaiting.empty()) {
        return false;
    }
    const uint64_t done = VDone();
    size_t kept = 0;
    for (int fd : VAckWaiting) {
        auto it = VConnections.find(fd);
        if (it == VConnections.end() || it->second->ackHeld == 0) {
            continue;
        }
        TConnection& c = *it->second;
        if (done < c.ackMark) {
            VAckWaiting[kept++] = fd;
            continue;
        }
        Queue(c, ARM_FRAME_ACK, c.ackHeld, nullptr, 0);
        c.ackHeld = 0;
        if (!c.writeFailed) {
            Flush(c);
        }
    }
    VAckWaiting.resize(kept);
    return kept > 0;
}

long CArmChannelServer::Serve(const Handler& handle, const std::function<bool()>& stop)
{
    epoll_event events[kMaxEvents];
    // Connections that used their whole turn: frames may be left in their reader.
    std::deque<int> busy;
    uint64_t round = 0;
    while (!VStop.load() && !stop()) {
        int n = 0;
        if (!busy.empty()) {
            n = ::epoll_wait(VEpoll, events, kMaxEvents, 0);
        } else {
            // A client's next record mostly comes within microseconds: look
            // again for a while before sleeping, since a sleep costs this
            // thread and every sender a wake-up.
            long long start = 0;
            if (!VSpin.Spin([&] { return (n = ::epoll_wait(VEpoll, events, kMaxEvents, 0)) != 0; }, start)) {
                // A held ACK is looked at again soon; it is no reply anyone waits for.
                n = ::epoll_wait(VEpoll, events, kMaxEvents, SettleAcks() ? 2 : -1);
                if (start != 0) {
                    VSpin.Slept(start);
                }
            }
        }
        if (n < 0 && errno != EINTR) {
            return -1;
        }
        ++round;
        SettleAcks();
        std::vector<int> ready(busy.begin(), busy.end());
        busy.clear();
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == VWake) {
                uint64_t value;
                [[maybe_unused]] ssize_t r = ::read(VWake, &value, sizeof(value));
            } else if (fd == VListener.fd) {
                Accept();
            } else if (fd == VTimer) {
                uint64_t expired;
                [[maybe_unused]] ssize_t r = ::read(VTimer, &expired, sizeof(expired));
                Sweep();
            } else {
                ready.push_back(fd);
            }
        }
        for (int fd : ready) {
            if (VStop.load() || stop()) {
                break;
            }
            auto it = VConnections.find(fd);
            if (it == VConnections.end() || it->second->round == round) {
                continue;  // one turn per round, whatever the number of events
            }
            TConnection& c = *it->second;
            c.round = round;
            switch (Turn(c, handle)) {
            case kTurnClose:
                Drop(fd);
                break;
            case kTurnMore:
                busy.push_back(fd);
                break;
            default:
                break;
            }
        }
        AcknowledgeRound();
    }
    return 0;
}
