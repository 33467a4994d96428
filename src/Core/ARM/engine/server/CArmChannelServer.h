// The engine's end of the request channel: one epoll loop over the listening
// socket, every client connection and a stop eventfd, on the thread that
// calls Serve ("CIDSrvMan"). The engine never waits on a client: replies go
// to a bounded output buffer per connection, sent without blocking.
#ifndef CARM_CHANNEL_SERVER_H
#define CARM_CHANNEL_SERVER_H

#include <sys/epoll.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "util/classlib/IPC/CIPCSpinWait.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

class CArmSpool;
struct TArmRequestOrigin;

class CArmChannelServer {
public:
    // Bytes of replies a connection may have unsent; a reply beyond is dropped.
    static constexpr size_t kOutputBound = 1u << 20;
    // A user's turn in a round of the loop, shared by its connections: this
    // many frames at most, or this long, whichever ends first.
    static constexpr int kFramesPerUserTurn = 16;
    static constexpr int64_t kUserTurnNs = 500000;
    // Connections accepted in one round: a storm of them waits its turn too.
    static constexpr int kAcceptsPerRound = 16;
    static constexpr int kMaxConnections = 8192;
    // Unsent reply bytes of all connections of one user; a reply beyond is dropped.
    static constexpr size_t kUserOutputBound = 16u << 20;
    // A connection without HELLO, or holding part of a frame without
    // completing one, this long is closed.
    static constexpr int64_t kStallMs = 5000;
    // How long a stop reads on what its clients sent before it.
    static constexpr int64_t kDrainMs = 1000;
    // The ACKs of rounds wait, until this many requests, this long since
    // the first, or the loop sleeps: what they made is journaled in one
    // write and handed to the reader with one wake-up.
    static constexpr size_t kRequestsPerAck = 256;
    static constexpr int64_t kAckDelayNs = 500000;
    // What a round reads of each user's spool, at least one file: the rest
    // waits for the next round, so a user's spool costs others a turn at most.
    static constexpr size_t kSpoolBytesPerRound = 1u << 20;

    // Answers one request: fills reply, clears answer when none is sent.
    using Handler = std::function<void(const TArmMessage& request, TArmReplyMessage& reply, bool& answer)>;

    CArmChannelServer();
    ~CArmChannelServer();
    CArmChannelServer(const CArmChannelServer&) = delete;
    CArmChannelServer& operator=(const CArmChannelServer&) = delete;

    // Whether a measurement sent again (RESENT) was taken already: given
    // the connection it was first sent on and its number there.
    using TakenCheck = std::function<bool(const unsigned char* client, uint32_t uid, uint64_t sequence)>;
    void SetTakenCheck(TakenCheck taken) { VTaken = std::move(taken); }
    // Requests handed on to another thread are acknowledged once it is done
    // with them: issued() is read after a batch, done() reaches it then.
    void SetAckGate(std::function<uint64_t()> issued, std::function<uint64_t()> done)
    {
        VIssued = std::move(issued);
        VDone = std::move(done);
    }

    // Called after a turn that took requests, before their ACK: false while
    // what they made is not journaled (a full disk). Their ACKs then wait,
    // and it is called again until it says true.
    void SetBeforeAck(std::function<bool()> settle) { VBeforeAck = std::move(settle); }
    // While that says false: whether every record of the user is journaled
    // all the same (its measurements sent again included). Its connections'
    // ACKs then go: a user whose records are written does not wait for
    // another user's held ones.
    using WrittenCheck = std::function<bool(uint32_t uid)>;
    void SetWrittenCheck(WrittenCheck written) { VWritten = std::move(written); }

    // A ringed connection's ARM 4.0 starts: handles() gives a start handle
    // to grant it ahead (0: none), generation() the policies' generation
    // its answers hold under. Unset, no start goes in a ring.
    void SetStartGrants(std::function<int64_t()> handles, std::function<uint64_t()> generation)
    {
        VGrantHandle = std::move(handles);
        VGeneration = std::move(generation);
    }

    // Takes the endpoint's lock: kBusy when a live engine holds it.
    int Claim();
    // Claims when not done yet, then listens; 0 or an ipcsock code.
    int Open();
    // Serves until Stop, or until stop() (asked between turns) says so,
    // then takes what the clients had sent (Drain); 0, or -1 when the loop
    // itself failed.
    long Serve(const Handler& handle, const std::function<bool()>& stop);
    // From any thread: the loop ends within its current turn.
    void Stop();
    // Closes every connection and removes the socket and lock files.
    void Close();
    // Removes the files only, for a loop that did not end in time.
    void RemoveFiles();

    bool IsOpen() const { return VListener.fd >= 0; }
    const std::string& Path() const { return VListener.path; }
    // With kForeign from Claim or Open: which directory or file, and whose.
    const std::string& Problem() const { return VListener.problem; }
    long DroppedReplies() const { return VDroppedReplies.load(); }
    // Replies and ACKs for clients that could no longer be written to.
    long UnwritableReplies() const { return VUnwritable.load(); }
    long RefusedConnections() const { return VRefused.load(); }
    long ResentTaken() const { return VResentTaken.load(); }
    long ClosedStalled() const { return VClosedStalled.load(); }
    // Rings refused (checks failed: the client used its socket) and rings
    // whose words were forged (their connection closed).
    long RingsRefused() const { return VRingsRefused.load(); }
    long RingsSpoiled() const { return VRingsSpoiled.load(); }
    int Rings() const { return static_cast<int>(VRinged.size()); }
    // Connections refused or closed for reason (ARM_REFUSED_), as told to them.
    long RefusedFor(uint32_t reason) const { return reason < ARM_REFUSED_REASONS ? VRefusedBy[reason].load() : 0; }
    int Connections() const { return static_cast<int>(VConnections.size()); }
    // What processes left in their spool files (null before Open).
    const CArmSpool* Spool() const { return VSpool.get(); }

private:
    struct TConnection;

    void Accept();
    // Whether a connection of a user holding mine may be taken now.
    bool Admits(int mine) const;
    void Drop(int fd);
    // Sends the peer a REFUSED frame and counts it.
    void Refuse(int fd, uint32_t reason);
    // Closes the connections that stalled (see kStallMs); runs once a second.
    void Sweep();
    // The user's unsent reply bytes change by delta.
    void Unsent(const TConnection& c, long delta);
    enum TTurn { kTurnIdle, kTurnMore, kTurnClose };
    // One connection's part of its user's turn: reads no more than the
    // frames left may take, takes them (frames counts down) until the
    // deadline, sends.
    TTurn Turn(TConnection& c, const Handler& handle, int& frames, int64_t deadlineNs);
    // A connection with something to read or take joins its user's queue.
    void Ready(TConnection& c);
    // Every user with work has one turn.
    void Round(const Handler& handle, const std::function<bool()>& stop);
    // Sends what it can; false once the connection cannot be written.
    bool Flush(TConnection& c);
    void WriteFailed(TConnection& c);
    void Queue(TConnection& c, uint32_t kind, uint64_t sequence, const void* payload, uint32_t length);
    // Sends the ACKs whose requests are settled now; true while some wait.
    bool SettleAcks();
    bool Written(const TConnection& c) const;
    // The same at most every kAckDelayNs.
    void SettleAcksDue();
    // Takes every frame the clients sent before the stop, and sends their
    // ACKs, within kDrainMs: a client still sending keeps the rest unacknowledged.
    void Drain(const Handler& handle);
    // Journals what the round's requests made, then queues their ACKs.
    void AcknowledgeRound();
    // The same after a round, unless the requests taken since the last are
    // few and recent.
    void AcknowledgeRoundsDue();
    // A request was taken (counted toward the next ACK).
    void Took();
    void Acknowledge(TConnection& c, bool journaled);
    // Handles one request of peer's (its sender set in place); whether its
    // reply is to be sent.
    bool Take(TArmMessage& request, const TArmRequestOrigin& origin, bool resent,
              const ipcsock::PeerCred& peer, const Handler& handle, TArmReplyMessage& reply);
    // Closes the descriptors a connection may not hold.
    void KeepPassed(TConnection& c);
    // A RING frame: the ring is checked and read from now on, or refused.
    void AttachRing(TConnection& c, const char* payload, uint32_t length);
    // After a socket start of a ringed connection: the answer its ring
    // gets for the next starts of the class.
    void PublishAnswer(TConnection& c, const TArmMessage& request, const TArmReplyMessage& reply,
                       uint64_t generation);
    void RingSpoiled(TConnection& c, const char* what);
    enum TInput { kInputNone, kInputSocket, kInputRing, kInputSpoiled };
    TInput NextInput(TConnection& c, ipcsock::FrameHeader& header);
    void SendAck(TConnection& c, uint64_t sequence);
    // Every connection whose ring holds records joins its user's queue; whether any did.
    bool PollRings();
    // epoll_wait without waiting; while the sockets were quiet at the last
    // look and rings are read, at most every VSocketLookNs (0 events between).
    int LookAtSockets(epoll_event* events);
    // Tells every ring's writer whether the loop may sleep; true when a
    // record came meanwhile (the loop does not sleep then).
    bool SleepRings(bool sleeping);
    // Takes the spool files whose writers are done, once what came before is journaled.
    void TakeSpool(const Handler& handle);
    // Moves the progress word of every ring: once a millisecond while the
    // loop goes round, and within a long round whenever kProgressNs passed
    // since it last moved (a client judges it by the second; each move
    // costs every ring's writer a cache miss).
    void Progress();
    void ProgressIfDue(int64_t periodNs = kProgressNs);

    ipcsock::Listener VListener;
    int VEpoll = -1;
    // How long the loop looks again before it sleeps (adapts to the load).
    CIPCSpinWait VSpin{2000, 50000, 200000};
    int VWake = -1;
    std::atomic<bool> VStop{false};
    bool VDraining = false;  // turns go on after the stop
    std::map<int, std::unique_ptr<TConnection>> VConnections;
    std::vector<int> VRinged;         // connections with a ring
    std::map<int, int> VRingWakes;    // a ring's eventfd -> its connection
    long VFileLimit = 0;
    std::atomic<long> VRingsRefused{0};
    std::atomic<long> VRingsSpoiled{0};
    std::map<uid_t, int> VPerUser;
    std::map<uid_t, size_t> VUserOutput;
    // Connections with work, per user, and the users with work in turn order.
    struct TUserWork {
        std::deque<int> ready;
        bool listed = false;  // in VUsersWithWork
    };
    std::map<uid_t, TUserWork> VUserReady;
    std::deque<uid_t> VUsersWithWork;
    int VTimer = -1;
    std::vector<char> VAside;  // what idle connections read into
    std::atomic<long> VClosedStalled{0};
    int VMaxConnections = kMaxConnections;
    unsigned char VInstance[16] = {};
    int64_t VStartTime = 0;
    std::atomic<long> VDroppedReplies{0};
    std::atomic<long> VUnwritable{0};
    std::atomic<long> VRefused{0};
    std::atomic<long> VRefusedBy[ARM_REFUSED_REASONS] = {};
    std::atomic<long> VResentTaken{0};
    TakenCheck VTaken;
    std::function<uint64_t()> VIssued;
    std::function<uint64_t()> VDone;
    std::function<bool()> VBeforeAck;
    WrittenCheck VWritten;
    std::function<int64_t()> VGrantHandle;
    std::function<uint64_t()> VGeneration;
    uint64_t VPublished = 0;  // the generation every ring was told
    std::vector<int> VAckWaiting;  // connections with an ACK held back
    std::vector<int> VAckDue;      // connections that took requests this round
    bool VRoundTook = false;       // any connection did, an ACK due or not
    size_t VUnacked = 0;           // requests taken since the last AcknowledgeRound
    int64_t VSettledNs = 0;        // when held ACKs were last looked at
    int64_t VUnackedSinceNs = 0;   // when the first of them was
    std::unique_ptr<CArmSpool> VSpool;
    bool VSpoolDue = true;  // at the start, at a hang-up and every 2 s
    bool VSpoolLeft = false;  // files a round's budget left for the next
    // Until then a spool file whose starts are not measured is left for later.
    int64_t VSpoolPatientUntilNs = 0;
    int VTicks = 0;
    // The rings' progress word: counted here, only ever stored there.
    static constexpr int64_t kProgressNs = 100000000;
    static constexpr int64_t kLoopProgressNs = 1000000;
    // A turn's end grants handles only once this many are used.
    static constexpr size_t kGrantBatch = 32;
    uint64_t VProgress = 1;
    int64_t VProgressNs = 0;
    // A socket's request waits this long at most for the kernel to be asked
    // while rings keep the loop busy: 20 us after a look that found work,
    // twice as long after each quiet one, up to 160 us (a look is a system
    // call; with rings, socket requests come once every few hundred pairs).
    static constexpr int64_t kSocketLookNs = 20000;
    static constexpr int64_t kSocketLookMaxNs = 160000;
    int64_t VSocketLookNs = kSocketLookNs;
    bool VSocketsQuiet = false;
    int64_t VSocketsLookedNs = 0;
};

// Raises the soft open-file limit to the hard one; returns the soft limit.
long RaiseOpenFileLimit();

#endif
