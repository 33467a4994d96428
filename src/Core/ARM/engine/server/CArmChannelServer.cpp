#include "engine/server/CArmChannelServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>

#include "engine/model/ArmRequestOrigin.h"
#include "engine/server/CArmSpool.h"
#include "engine/server/CArmRing.h"
#include "engine/server/StartHandleOwner.h"
#include "engine/server/CArmSpoolIntake.h"
#include "util/classlib/IPC/CIPCSpinWait.h"
#include "util/log/CzelLog.h"
#include "util/misc/UserShare.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/lifecycle/EngineStatus.h"
#include "util/classlib/IPC/IPCPausePoint.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "util/vakttime/VaktTime.h"

namespace {

constexpr int kMaxEvents = 256;
// Kept free below the open-file limit for the engine's own files.
constexpr long kReservedFiles = 256;

// A turn ends with its frames, or at its deadline: the clock is read every
// few frames only, as a read costs about as much as a small record.
bool TurnIsUp(int frames, int64_t deadlineNs)
{
    constexpr int kFramesPerClockRead = 4;
    return frames <= 0 || (frames % kFramesPerClockRead == 0 && CzelTimeUtil::MonotonicNs() >= deadlineNs);
}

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
std::atomic<uint32_t> gRingLog{0};
// Passed descriptors a connection may hold before its RING frame is read.
constexpr size_t kPassedMax = 2;
constexpr uint32_t kWatched = EPOLLIN | EPOLLRDHUP | EPOLLET;
// How long after its start the engine waits for the policies that measure
// the starts spool files bring.
constexpr int64_t kSpoolPolicyWaitNs = 30LL * 1000 * 1000 * 1000;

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
    // Watched edge-triggered: set by an event, cleared once a read finds
    // nothing; what a turn left unread waits in the socket meanwhile.
    bool readable = false;
    size_t drainLeft = 0;  // at a clean stop: what it had sent before, still to read
    bool queued = false;  // in its user's queue of connections with work
    uint64_t lastRequest = 0;
    unsigned char client[16] = {};  // its HELLO instance
    bool ackDue = false;   // requests taken this round, their ACK not queued yet
    uint64_t ackHeld = 0;  // an ACK held back until the gate reaches ackMark
    uint64_t ackMark = 0;
    int64_t acceptedMs = 0;
    // What the sweep saw last: a frame taken since means no stall.
    uint64_t seenRequest = 0;
    bool seenWelcomed = false;
    int64_t stalledSinceMs = 0;
    // Descriptors that came with its bytes, for its RING frame.
    std::vector<int> passed;
    std::unique_ptr<CArmRing> ring;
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

CArmChannelServer::CArmChannelServer() : VSpool(std::make_unique<CArmSpool>()) {}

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
    VFileLimit = files;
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
        const uint64_t mix =
            static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(CzelTimeUtil::MonotonicNs());
        std::memcpy(VInstance, &mix, sizeof(mix));
    }
    VStartTime = static_cast<int64_t>(vakt_time(nullptr));
    VSpool->Open();
    VSpoolDue = true;
    VSpoolPatientUntilNs = CzelTimeUtil::MonotonicNs() + kSpoolPolicyWaitNs;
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
    VRinged.clear();
    VRingWakes.clear();
    VPerUser.clear();
    VUserOutput.clear();
    VUserReady.clear();
    VUsersWithWork.clear();
    if (VTimer >= 0) {
        ::close(VTimer);
        VTimer = -1;
    }
    if (VEpoll >= 0) {
        ::close(VEpoll);
        VEpoll = -1;
    }
    ipcsock::Close(&VListener);
    VSpool->Close();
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
    for (int i = 0; i < kAcceptsPerRound; ++i) {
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
            Refuse(fd, !known                                        ? ARM_REFUSED_UNKNOWN
                       : static_cast<int>(VConnections.size()) >= VMaxConnections ? ARM_REFUSED_FULL
                                                                                  : ARM_REFUSED_BUDGET);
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
        ev.events = kWatched;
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
    return usershare::Admits(VConnections.size(), static_cast<uint64_t>(mine), static_cast<uint64_t>(VMaxConnections));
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
        Refuse(fd, ARM_REFUSED_STALLED);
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

// Tells the peer why (one small frame into an empty or stalled socket, no
// wait: a peer that cannot take it learns from the hang-up alone) and counts.
void CArmChannelServer::Refuse(int fd, uint32_t reason)
{
    static const char* const kWhy[ARM_REFUSED_REASONS] = {
        "", "no connection left", "this user holds its share of connections", "peer credentials unknown",
        "no HELLO or whole frame within 5 s"};
    TArmRefused refused{};
    refused.reason = reason;
    std::strncpy(refused.text, kWhy[reason < ARM_REFUSED_REASONS ? reason : 0], sizeof(refused.text) - 1);
    std::string frame;
    ipcsock::AppendFrame(frame, ARM_FRAME_REFUSED, 0, &refused, sizeof(refused));
    [[maybe_unused]] const ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (reason > 0 && reason < ARM_REFUSED_REASONS) {
        VRefusedBy[reason].fetch_add(1);
        EngineStatus::NoteRefused(static_cast<int>(reason) - 1);
    }
}

void CArmChannelServer::Drop(int fd)
{
    auto it = VConnections.find(fd);
    if (it == VConnections.end()) {
        return;
    }
    Unsent(*it->second, -static_cast<long>(it->second->output.size() - it->second->sent));
    if (it->second->queued) {
        // Its number may come back with another connection of another user.
        auto work = VUserReady.find(it->second->peer.uid);
        if (work != VUserReady.end()) {
            auto& ready = work->second.ready;
            for (auto at = ready.begin(); at != ready.end(); ++at) {
                if (*at == fd) {
                    ready.erase(at);
                    break;
                }
            }
            if (ready.empty() && !work->second.listed) VUserReady.erase(work);
        }
    }
    auto user = VPerUser.find(it->second->peer.uid);
    if (user != VPerUser.end() && --user->second <= 0) {
        VPerUser.erase(user);
    }
    for (int passed : it->second->passed) ::close(passed);
    if (it->second->ring) {
        const int wake = it->second->ring->WakeFd();
        ::epoll_ctl(VEpoll, EPOLL_CTL_DEL, wake, nullptr);
        VRingWakes.erase(wake);
        const auto at = std::find(VRinged.begin(), VRinged.end(), fd);
        if (at != VRinged.end()) VRinged.erase(at);
    }
    ::epoll_ctl(VEpoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    VConnections.erase(it);
    VSpoolDue = true;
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
    // A peer that reads slowly or never keeps only what it has unsent: the
    // room a burst made is given back (thousands of such peers would hold it).
    if (c.output.capacity() > kKeptBuffer && c.output.capacity() > 2 * c.output.size()) {
        c.output.erase(0, c.sent);
        c.sent = 0;
        c.output.shrink_to_fit();
    }
    const bool want = !c.output.empty();
    if (want == c.writable) {
        // Wait for room only while something is left to send.
        epoll_event ev{};
        ev.events = kWatched | (want ? EPOLLOUT : 0u);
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
        ev.events = kWatched;
        ev.data.fd = c.fd;
        ::epoll_ctl(VEpoll, EPOLL_CTL_MOD, c.fd, &ev);
        c.writable = true;
    }
}

CArmChannelServer::TTurn CArmChannelServer::Turn(TConnection& c, const Handler& handle, int& frames,
                                                 int64_t deadlineNs)
{
    // No more than the frames left may take: the rest stays in the socket.
    const size_t wanted = static_cast<size_t>(frames) * (sizeof(ipcsock::FrameHeader) + sizeof(TArmResent));
    while (c.readable && !c.readEnd && c.reader.Pending() < wanted && (!VDraining || c.drainLeft > 0)) {
        size_t most = wanted - c.reader.Pending();
        if (VDraining) most = std::min(most, c.drainLeft);
        const ssize_t n = c.reader.ReadFrom(c.fd, most, &c.passed);
        KeepPassed(c);
        if (n > 0) {
            if (VDraining) c.drainLeft -= std::min(c.drainLeft, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            c.readEnd = true;
        } else if (errno == EAGAIN) {
            c.readable = false;
        } else {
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
    bool requests = false;
    bool cut = false;  // the turn ended with frames perhaps left
    while (VDraining || !VStop.load()) {
        const TInput input = NextInput(c, header);
        if (input == kInputSpoiled) {
            RingSpoiled(c, "a forged word");
            return kTurnClose;
        }
        if (input == kInputNone) {
            break;
        }
        --frames;
        if (input == kInputRing) {
            // A record of the ring: taken as a REQUEST of its number, never answered.
            CArmRing::TRequest& record = c.ring->Record();
            TArmRequestOrigin origin;
            std::memcpy(origin.client, c.client, sizeof(origin.client));
            origin.sequence = record.sequence;
            c.lastRequest = record.sequence;
            requests = true;
            Took();
            TArmReplyMessage reply;
            if (record.message.msg_type == ARM_STARTTRANSACTION) {
                // A start takes the connection's next granted handle, as its client did.
                int64_t granted = 0;
                uint64_t sequence = 0;
                if (!VGrantHandle || !c.ring->TakeGranted(granted, sequence)) {
                    RingSpoiled(c, "a start no handle was granted for");
                    return kTurnClose;
                }
                const CGrantedStartHandle scope(granted, sequence);
                Take(record.message, origin, false, c.peer, handle, reply);
                // Half used within the turn: the rest come now, not at its
                // end, or a client ahead of the engine runs out and asks on
                // its socket.
                if (c.ring->Granted() <= ARM_RING_HANDLES / 2) c.ring->Grant(VGrantHandle);
            } else {
                Take(record.message, origin, false, c.peer, handle, reply);
            }
            c.ring->Taken();
            if (TurnIsUp(frames, deadlineNs)) {
                frames = 0;
                cut = true;
                break;
            }
            continue;
        }
        c.reader.Next(&header, &payload);
        if (header.kind == ARM_FRAME_RING) {
            if (!c.welcomed) {
                return kTurnClose;
            }
            AttachRing(c, payload, header.length);
            if (frames <= 0) {
                cut = true;
                break;
            }
            continue;
        }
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
            // The spool file's descriptor goes with the WELCOME: nothing is queued before it.
            const int spool = hello.version == IPC_ARM_VERSION && c.output.empty() && !c.writeFailed
                                  ? VSpool->Create(c.peer.uid, c.peer.pid, c.client)
                                  : -1;
            if (spool >= 0) {
                std::string frame;
                ipcsock::AppendFrame(frame, ARM_FRAME_WELCOME, header.sequence, &welcome, sizeof(welcome));
                const ssize_t sent = CArmSpool::Pass(c.fd, frame, spool);
                ::close(spool);
                if (sent > 0 && static_cast<size_t>(sent) < frame.size()) {
                    c.output = frame.substr(static_cast<size_t>(sent));
                    Unsent(c, static_cast<long>(c.output.size()));
                } else if (sent < 0) {
                    Queue(c, ARM_FRAME_WELCOME, header.sequence, &welcome, sizeof(welcome));
                }
            } else {
                Queue(c, ARM_FRAME_WELCOME, header.sequence, &welcome, sizeof(welcome));
            }
            c.welcomed = true;
            if (hello.version != IPC_ARM_VERSION) {
                // Told our version, then let go: it was built for another engine.
                Flush(c);
                return kTurnClose;
            }
            if (frames <= 0) {
                cut = true;
                break;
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
        Took();
        TArmReplyMessage reply;
        const uint64_t generation = c.ring && VGeneration ? VGeneration() : 0;
        const bool answered = Take(request, origin, resent, c.peer, handle, reply);
        if (generation != 0) {
            PublishAnswer(c, request, reply, generation);
        }
        if (answered) {
            ipcpause::Reach(ipcpause::kChannelReply);
            SetReplyRequestNumber(reply, request.request_number);
            Queue(c, ARM_FRAME_REPLY, header.sequence, &reply, sizeof(reply));
        }
        if (TurnIsUp(frames, deadlineNs)) {
            frames = 0;
            cut = true;
            break;
        }
    }
    if (c.reader.Failed()) {
        return kTurnClose;
    }
    // Granted in batches: every grant changes words each start of the
    // client reads.
    if (c.ring && VGrantHandle) {
        if (c.ring->Granted() + kGrantBatch <= ARM_RING_HANDLES) c.ring->Grant(VGrantHandle);
        c.ring->Publish(VGeneration());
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
    if (cut || (VStop.load() && !VDraining) || (c.readable && !c.readEnd && (!VDraining || c.drainLeft > 0)) ||
        (c.ring && c.ring->Waiting())) {
        // Waiting for its next turn, it keeps what it holds only (about a
        // frame: it read what the turn could take).
        c.reader.Trim();
        return kTurnMore;
    }
    // Gone, and every whole frame it sent taken: a partial one is dropped.
    if (c.readEnd) {
        return kTurnClose;
    }
    // Quiet now: it keeps only what it holds, as thousands of quiet ones may.
    c.reader.Trim();
    if (c.output.size() == c.sent) {
        std::string().swap(c.output);
        c.sent = 0;
    } else if (c.output.capacity() > c.output.size() - c.sent + 4096) {
        c.output.erase(0, c.sent);
        c.sent = 0;
        c.output.shrink_to_fit();
    }
    return kTurnIdle;
}

bool CArmChannelServer::Take(TArmMessage& request, const TArmRequestOrigin& from, bool resent,
                             const ipcsock::PeerCred& peer, const Handler& handle, TArmReplyMessage& reply)
{
    // An earlier engine, or this one, journaled it before its ACK came.
    if (resent && from.sequence != 0 && VTaken && VTaken(from.client, static_cast<uint32_t>(peer.uid), from.sequence)) {
        VResentTaken.fetch_add(1);
        return false;
    }
    // The sender is the kernel's word, written over the caller's copy: a
    // record is a few kilobytes, not copied again per request.
    TArmRequestOrigin origin = from;
    request.sender_id.processId = static_cast<uint32_t>(peer.pid);
    origin.peer = {true, static_cast<int32_t>(peer.pid), static_cast<uint32_t>(peer.uid)};
    std::memset(&reply, 0, sizeof(reply));
    bool answer = !resent && !ArmRequestWantsNoReply(request);
    const CRequestOriginScope scope(origin);
    handle(request, reply, answer);
    return answer && !resent;
}

void CArmChannelServer::TakeSpool(const Handler& handle)
{
    // What the connections sent is journaled first: a record also in a
    // spool file is then known as taken.
    if (!VSpoolDue || !VSpool->IsOpen() || !VAckWaiting.empty() || (VIssued && VDone && VDone() < VIssued()) ||
        (VBeforeAck && !VBeforeAck())) {
        return;
    }
    std::map<std::string, bool> live;
    for (const auto& entry : VConnections) live[CArmSpool::ClientName(entry.second->client)] = true;
    VSpoolLeft = !VSpool->Collect(
        [&live](const std::string& client) { return live.count(client) != 0; },
        [&](const std::vector<TArmResent>& records, const std::vector<TArmSpoolContext>& contexts, uid_t uid,
            pid_t pid, bool again) {
            ipcsock::PeerCred peer;
            peer.pid = pid;
            peer.uid = uid;
            // What the file names is registered and started as its owner.
            CArmSpoolIntake intake(contexts, VInstance, [&](const TArmMessage& request, TArmReplyMessage& reply) {
                TArmMessage copy = request;
                Take(copy, TArmRequestOrigin{}, true, peer, handle, reply);
            }, again);
            CArmSpool::TTaken taken;
            taken.untaken = intake.Refused();
            for (const TArmResent& record : records) {
                TArmRequestOrigin origin;
                std::memcpy(origin.client, record.origin, sizeof(origin.client));
                origin.sequence = record.originSequence;
                // Taken already: what it names is not brought for it.
                if (origin.sequence != 0 && VTaken && VTaken(origin.client, static_cast<uint32_t>(uid), origin.sequence)) {
                    VResentTaken.fetch_add(1);
                    continue;
                }
                ProgressIfDue();
                TArmMessage message = record.message;
                if (!intake.Bring(message)) {
                    ++taken.untaken;
                    continue;
                }
                TArmReplyMessage reply;
                Take(message, origin, true, peer, handle, reply);
            }
            // Policies come over the command queue after a start: while the
            // engine is young, a file whose starts it does not measure yet
            // is read again at a later round.
            taken.later = intake.NotMeasured() && CzelTimeUtil::MonotonicNs() < VSpoolPatientUntilNs;
            return taken;
        },
        [this] {
            if (VBeforeAck) VBeforeAck();
        },
        kSpoolBytesPerRound);
    VSpoolDue = VSpoolLeft;
}

void CArmChannelServer::Took()
{
    if (VUnacked++ == 0) VUnackedSinceNs = CzelTimeUtil::MonotonicNs();
}

void CArmChannelServer::AcknowledgeRoundsDue()
{
    // Also while the loop only spins for the next record: the rounds until
    // it sleeps share one journal write and one wake-up of the reader.
    if (VUnacked < kRequestsPerAck && !VStop.load() && CzelTimeUtil::MonotonicNs() - VUnackedSinceNs < kAckDelayNs) {
        return;
    }
    AcknowledgeRound();
}

void CArmChannelServer::AcknowledgeRound()
{
    VUnacked = 0;
    if (!VRoundTook) {
        return;
    }
    VRoundTook = false;
    const bool journaled = !VBeforeAck || VBeforeAck();
    for (int fd : VAckDue) {
        auto it = VConnections.find(fd);
        if (it == VConnections.end() || !it->second->ackDue) {
            continue;
        }
        TConnection& c = *it->second;
        c.ackDue = false;
        Acknowledge(c, journaled);
        if (!c.writeFailed) {
            Flush(c);
        }
    }
    VAckDue.clear();
}

// ACK means journaled: requests handed to another thread wait for it, and
// all wait while the journal cannot be written.
void CArmChannelServer::Acknowledge(TConnection& c, bool journaled)
{
    const uint64_t mark = VIssued ? VIssued() : 0;
    const bool done = mark == 0 || !VDone || VDone() >= mark;
    if (done && (journaled || Written(c))) {
        SendAck(c, c.lastRequest);
        c.ackHeld = 0;
        return;
    }
    if (c.ackHeld == 0) {
        VAckWaiting.push_back(c.fd);
    }
    c.ackHeld = c.lastRequest;
    c.ackMark = mark;
}

bool CArmChannelServer::Written(const TConnection& c) const
{
    return VWritten && VWritten(static_cast<uint32_t>(c.peer.uid));
}

void CArmChannelServer::SettleAcksDue()
{
    // Each look journals what waits: at the journal's bound a look a round
    // was a write a round.
    if (VAckWaiting.empty()) return;
    const int64_t now = CzelTimeUtil::MonotonicNs();
    if (now - VSettledNs < kAckDelayNs) return;
    VSettledNs = now;
    SettleAcks();
}

bool CArmChannelServer::SettleAcks()
{
    if (VAckWaiting.empty()) {
        return false;
    }
    // What another thread made, and what waits for room on the disk, is
    // journaled first.
    const bool journaled = !VBeforeAck || VBeforeAck();
    if (!journaled && !VWritten) {
        return true;
    }
    const uint64_t done = VDone ? VDone() : std::numeric_limits<uint64_t>::max();
    size_t kept = 0;
    for (int fd : VAckWaiting) {
        auto it = VConnections.find(fd);
        if (it == VConnections.end() || it->second->ackHeld == 0) {
            continue;
        }
        TConnection& c = *it->second;
        // Another thread's part first: what it made is in the journal's
        // count of the user only once it is done.
        if (done < c.ackMark || (!journaled && !Written(c))) {
            VAckWaiting[kept++] = fd;
            continue;
        }
        SendAck(c, c.ackHeld);
        c.ackHeld = 0;
        if (!c.writeFailed) {
            Flush(c);
        }
    }
    VAckWaiting.resize(kept);
    return kept > 0;
}

void CArmChannelServer::Ready(TConnection& c)
{
    if (c.queued) {
        return;
    }
    c.queued = true;
    TUserWork& work = VUserReady[c.peer.uid];
    work.ready.push_back(c.fd);
    if (!work.listed) {
        work.listed = true;
        VUsersWithWork.push_back(c.peer.uid);
    }
}

// One turn per user with work, its connections taking part in turn: a user
// flooding on many connections costs another user at most one turn.
void CArmChannelServer::Round(const Handler& handle, const std::function<bool()>& stop)
{
    // Policies changed: every ring's answers of before stop holding at once.
    if (VGeneration && VGeneration() != VPublished) {
        VPublished = VGeneration();
        for (int fd : VRinged) {
            auto it = VConnections.find(fd);
            if (it != VConnections.end() && it->second->ring) it->second->ring->Publish(VPublished);
        }
    }
    for (size_t users = VUsersWithWork.size(); users > 0 && !VStop.load() && !stop(); --users) {
        const uid_t uid = VUsersWithWork.front();
        VUsersWithWork.pop_front();
        auto work = VUserReady.find(uid);
        if (work == VUserReady.end()) {
            continue;
        }
        work->second.listed = false;
        std::deque<int>& ready = work->second.ready;
        int frames = kFramesPerUserTurn;
        const int64_t deadline = CzelTimeUtil::MonotonicNs() + kUserTurnNs;
        for (size_t connections = ready.size(); connections > 0 && frames > 0 && !ready.empty(); --connections) {
            const int fd = ready.front();
            ready.pop_front();
            auto it = VConnections.find(fd);
            if (it == VConnections.end()) {
                continue;
            }
            TConnection& c = *it->second;
            c.queued = false;
            switch (Turn(c, handle, frames, deadline)) {
            case kTurnClose:
                Drop(fd);
                break;
            case kTurnMore:
                c.queued = true;
                ready.push_back(fd);
                break;
            default:
                break;
            }
            if (VStop.load() || CzelTimeUtil::MonotonicNs() >= deadline) {
                break;
            }
        }
        ProgressIfDue();
        if (ready.empty()) {
            VUserReady.erase(work);
        } else {
            work->second.listed = true;
            VUsersWithWork.push_back(uid);
        }
    }
}

int CArmChannelServer::LookAtSockets(epoll_event* events)
{
    // Rings busy and the sockets quiet at the last look: the kernel keeps
    // their events (edge-triggered) until the next look is due.
    if (VSocketsQuiet && !VRinged.empty()) {
        const int64_t now = CzelTimeUtil::MonotonicNs();
        if (now - VSocketsLookedNs < VSocketLookNs) return 0;
    }
    const int n = ::epoll_wait(VEpoll, events, kMaxEvents, 0);
    if (n == 0) {
        VSocketLookNs = VSocketsQuiet ? std::min(2 * VSocketLookNs, kSocketLookMaxNs) : kSocketLookNs;
        VSocketsLookedNs = CzelTimeUtil::MonotonicNs();
    } else {
        VSocketLookNs = kSocketLookNs;
    }
    VSocketsQuiet = n == 0;
    return n;
}

long CArmChannelServer::Serve(const Handler& handle, const std::function<bool()>& stop)
{
    epoll_event events[kMaxEvents];
    // What processes left for this engine: taken before anything else.
    TakeSpool(handle);
    while (!VStop.load() && !stop()) {
        int n = 0;
        if (!VUsersWithWork.empty() || VSpoolLeft) {
            n = LookAtSockets(events);
        } else {
            // A client's next record mostly comes within microseconds: look
            // again for a while before sleeping, since a sleep costs this
            // thread and every sender a wake-up. A ring is looked at without
            // a system call; the sockets when the rings are empty.
            long long start = 0;
            if (!VSpin.Spin([&] { return PollRings() || (n = LookAtSockets(events)) != 0; }, start)) {
                // Nothing is left unacknowledged while the loop sleeps.
                AcknowledgeRound();
                // The rings' writers are told first that a record now needs
                // their wake-up; one published meanwhile is seen here.
                if (!SleepRings(true)) {
                    // A held ACK is looked at again soon; it is no reply anyone waits for.
                    n = ::epoll_wait(VEpoll, events, kMaxEvents, SettleAcks() ? 2 : -1);
                    SleepRings(false);
                }
                if (start != 0) {
                    VSpin.Slept(start);
                }
            }
        }
        if (n < 0 && errno != EINTR) {
            return -1;
        }
        SettleAcksDue();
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
                if (++VTicks % 2 == 0) VSpoolDue = true;
            } else {
                auto it = VConnections.find(fd);
                if (it == VConnections.end()) {
                    // A ring's eventfd: its writer saw this loop asleep.
                    const auto wake = VRingWakes.find(fd);
                    it = wake != VRingWakes.end() ? VConnections.find(wake->second) : VConnections.end();
                    if (it != VConnections.end() && it->second->ring) {
                        it->second->ring->ClearWake();
                        Ready(*it->second);
                    }
                    continue;
                }
                TConnection& c = *it->second;
                if ((events[i].events & EPOLLOUT) != 0 && !c.writeFailed) {
                    Flush(c);
                }
                if ((events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
                    c.readable = true;
                    Ready(c);
                }
            }
        }
        PollRings();
        Round(handle, stop);
        AcknowledgeRoundsDue();
        TakeSpool(handle);
        ProgressIfDue(kLoopProgressNs);
    }
    Drain(handle);
    return 0;
}

void CArmChannelServer::Drain(const Handler& handle)
{
    const int64_t deadline = ipcsock::MonotonicMs() + kDrainMs;
    VDraining = true;
    // What each client sent before the stop is what is in its socket now:
    // what a client goes on sending keeps no stop waiting.
    for (auto& entry : VConnections) {
        int queued = 0;
        entry.second->drainLeft = ::ioctl(entry.first, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<size_t>(queued) : 0;
        if (entry.second->ring) entry.second->ring->StopAtTail();
    }
    bool more = true;
    while (more && ipcsock::MonotonicMs() < deadline) {
        more = false;
        std::vector<int> fds;
        for (const auto& entry : VConnections) {
            fds.push_back(entry.first);
        }
        for (int fd : fds) {
            auto it = VConnections.find(fd);
            if (it == VConnections.end()) {
                continue;
            }
            // Not told by epoll here: each is read to what it had sent.
            it->second->readable = it->second->drainLeft > 0;
            int frames = kFramesPerUserTurn;
            const TTurn turn = Turn(*it->second, handle, frames, CzelTimeUtil::MonotonicNs() + kUserTurnNs);
            if (turn == kTurnClose) {
                Drop(fd);
                continue;
            }
            if (turn == kTurnMore) {
                more = true;
            }
        }
        AcknowledgeRound();
    }
    // ACKs that wait for the raw processor: it still runs.
    while (SettleAcks() && ipcsock::MonotonicMs() < deadline) {
        ::poll(nullptr, 0, 2);
    }
    VDraining = false;
}

void CArmChannelServer::KeepPassed(TConnection& c)
{
    // Only a RING frame's two are kept, and only until the ring is made:
    // a client cannot fill the engine's table of descriptors.
    const size_t keep = c.ring ? 0 : kPassedMax;
    while (c.passed.size() > keep) {
        ::close(c.passed.front());
        c.passed.erase(c.passed.begin());
    }
}

void CArmChannelServer::AttachRing(TConnection& c, const char* payload, uint32_t length)
{
    TArmRingOffer offer{};
    const char* why = nullptr;
    if (length == sizeof(offer)) std::memcpy(&offer, payload, sizeof(offer));
    if (c.ring) {
        why = "a second ring";
    } else if (length != sizeof(offer) || offer.version != ARM_RING_VERSION || offer.area != ARM_RING_AREA ||
               offer.bytes != ArmRingBytes() || c.passed.size() != 2) {
        why = "an offer of another form";
    } else if (VFileLimit > 0 &&
               static_cast<long>(VConnections.size() + VRinged.size()) + 2 * kReservedFiles >= VFileLimit) {
        why = "no descriptor to spare";
    }
    std::unique_ptr<CArmRing> ring;
    if (why == nullptr) {
        CArmRing::TRefusal refusal = CArmRing::kAccepted;
        ring = CArmRing::Attach(c.passed[0], c.passed[1], refusal);
        c.passed.clear();
        static const char* const kWhy[] = {"", "not a memfd", "not of the ring's size", "not sealed",
                                           "no eventfd", "not mapped"};
        if (!ring) why = kWhy[refusal];
    }
    if (ring) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = ring->WakeFd();
        if (::epoll_ctl(VEpoll, EPOLL_CTL_ADD, ring->WakeFd(), &ev) != 0) {
            ring.reset();
            why = "not watched";
        }
    }
    KeepPassed(c);
    for (int fd : c.passed) ::close(fd);
    c.passed.clear();
    if (!ring) {
        // The client goes on with its socket: it sees no ring attached.
        VRingsRefused.fetch_add(1);
        if (LogThisOne(gRingLog)) {
            CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                            "CArmChannelServer - ring of pid[%d] uid[%u] refused: %s (%ld so far)",
                            static_cast<int>(c.peer.pid), static_cast<unsigned>(c.peer.uid), why,
                            VRingsRefused.load());
        }
        return;
    }
    if (VGrantHandle) {
        ring->Grant(VGrantHandle);
        ring->Publish(VGeneration());
    }
    ring->Progress(VProgress);
    VRingWakes[ring->WakeFd()] = c.fd;
    VRinged.push_back(c.fd);
    c.ring = std::move(ring);
}

void CArmChannelServer::PublishAnswer(TConnection& c, const TArmMessage& request, const TArmReplyMessage& reply,
                                      uint64_t generation)
{
    // What the start's handler found its class answers (only for a start
    // without parent, user name or context values), and only when no policy
    // changed meanwhile.
    const TArmStartAnswer answer = TakeStartAnswer();
    const TArm4StartTransaction& start = request.messages.startTransaction;
    if (request.msg_type != ARM_STARTTRANSACTION || start.parent_present != 0 || reply.rc != 0 ||
        reply.data.handle == 0 || VGeneration() != generation) {
        return;
    }
    c.ring->Answer(generation, start.app_instance_handle, start.tran_id, answer);
}

void CArmChannelServer::RingSpoiled(TConnection& c, const char* what)
{
    VRingsSpoiled.fetch_add(1);
    if (LogThisOne(gRingLog)) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN,
                        "CArmChannelServer - ring of pid[%d] uid[%u] holds %s: connection closed (%ld so far)",
                        static_cast<int>(c.peer.pid), static_cast<unsigned>(c.peer.uid), what, VRingsSpoiled.load());
    }
}

// The next request in the client's order: ring records and frames are
// numbered together, so the lower number goes first. A record whose number
// follows a gap waits for what the socket still holds before it.
CArmChannelServer::TInput CArmChannelServer::NextInput(TConnection& c, ipcsock::FrameHeader& header)
{
    bool frame = c.reader.Peek(&header);
    if (!c.ring) {
        return frame ? kInputSocket : kInputNone;
    }
    switch (c.ring->Next()) {
    case CArmRing::kForged:
        return kInputSpoiled;
    case CArmRing::kNone:
        return frame ? kInputSocket : kInputNone;
    default:
        break;
    }
    const uint64_t number = c.ring->Record().sequence;
    if (number <= c.lastRequest) {
        return kInputSpoiled;
    }
    if (frame) {
        return header.sequence < number ? kInputSocket : kInputRing;
    }
    if (number == c.lastRequest + 1) {
        return kInputRing;
    }
    // What was sent before the record was published is in the socket now.
    while (!c.readEnd && !c.reader.Failed() && !c.reader.Peek(&header)) {
        const ssize_t n = c.reader.ReadFrom(c.fd, sizeof(ipcsock::FrameHeader) + sizeof(TArmResent), &c.passed);
        KeepPassed(c);
        if (n == 0) {
            c.readEnd = true;
        } else if (n < 0) {
            if (errno != EAGAIN) c.readEnd = true;
            break;
        }
    }
    frame = c.reader.Peek(&header);
    return frame && header.sequence < number ? kInputSocket : kInputRing;
}

void CArmChannelServer::SendAck(TConnection& c, uint64_t sequence)
{
    // A ring's client reads its ACK in the ring: nothing waits in its socket.
    if (c.ring) {
        c.ring->Acknowledge(sequence);
        return;
    }
    Queue(c, ARM_FRAME_ACK, sequence, nullptr, 0);
}

bool CArmChannelServer::PollRings()
{
    bool any = false;
    for (int fd : VRinged) {
        auto it = VConnections.find(fd);
        if (it != VConnections.end() && it->second->ring->Waiting()) {
            any = true;
            Ready(*it->second);
        }
    }
    return any;
}

void CArmChannelServer::Progress()
{
    ++VProgress;
    VProgressNs = CzelTimeUtil::MonotonicNs();
    for (int fd : VRinged) {
        VConnections.find(fd)->second->ring->Progress(VProgress);
    }
}

void CArmChannelServer::ProgressIfDue(int64_t periodNs)
{
    if (CzelTimeUtil::MonotonicNs() - VProgressNs >= periodNs) {
        Progress();
    }
}

bool CArmChannelServer::SleepRings(bool sleeping)
{
    if (VRinged.empty()) {
        return false;
    }
    for (int fd : VRinged) {
        VConnections.find(fd)->second->ring->Sleeping(sleeping);
    }
    if (!sleeping) {
        return false;
    }
    ArmRingFence();
    if (!PollRings()) {
        return false;
    }
    SleepRings(false);
    return true;
}
