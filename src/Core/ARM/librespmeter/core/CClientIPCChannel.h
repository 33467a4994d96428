// What the files of the client's request channel share: the process's
// channel state, its bounds, and the steps each file gives the others.
// One connection per process to the engine's socket, opened on first use
// and again in a forked child or after the engine hung up.
#ifndef CCLIENT_IPC_CHANNEL_H
#define CCLIENT_IPC_CHANNEL_H

#include "librespmeter/core/ClientPlatform.h"

#if !VAKT_CLIENT_WIN32

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "engine/model/ArmMessagePack.h"
#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ClientCallState.h"
#include "librespmeter/core/ClientClock.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

struct TKeptStart;

namespace clientchannel {

using Clock = ClientClock;

// The stall rules' bounds are the Windows form's too.
using clientcalls::kDefaultReplyTimeoutMs;
using clientcalls::kNoProgressMs;
using clientcalls::kStallProbeFactor;
using clientcalls::MsUntil;
// A leader's poll slice: it looks at its own reply and deadline between.
constexpr int kPollSliceMs = 100;

// Measurements kept per process until acknowledged; at the bound the oldest
// is given up.
constexpr size_t kKeptMax = 1024;
// How often a ring's writer asks the socket whether the engine hung up.
constexpr long long kRingProbeMs = 10;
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

// Packed bytes a kept measurement holds in its slot; a longer one spills.
// A stop packs to some 100 bytes: the slots stay small and warm.
constexpr size_t kKeptInline = 352;

// A measurement the engine has not acknowledged yet, packed: a record
// writes only the bytes it packs to, and is unpacked only to be sent again
// or spooled.
struct TKept {
    unsigned char origin[16];  // the HELLO instance of its first connection
    uint64_t originSequence;   // its number there
    uint64_t lastSequence;     // its frame's number on the connection it was last sent on
    bool spooled;              // in a spool file already: written there once
    uint32_t bytes;            // packed
    unsigned char held[kKeptInline];
    std::vector<unsigned char> spill;  // what is longer than held

    const unsigned char* Packed() const { return bytes <= kKeptInline ? held : spill.data(); }
    void Hold(const unsigned char* packed, size_t length)
    {
        bytes = static_cast<uint32_t>(length);
        if (length <= kKeptInline) {
            std::memcpy(held, packed, length);
        } else {
            spill.assign(packed, packed + length);
        }
    }
};

// What tells the waits of a connection that the engine still works for it:
// a frame came, the bytes it has not read shrank, or its ring's progress
// word moved. Successive waits go on with one watch, so calls that wait
// one after another give up together.
struct TProgressWatch {
    uint64_t generation = 0;  // 0: no watch
    long unread = -1;
    bool ringed = false;      // the ring's word is looked at too
    uint64_t word = 0;
    Clock::time_point since;  // when something last moved
    Clock::time_point looked; // when a wait last looked
};

struct TWaiter {
    uint32_t number = 0;
    bool done = false;
    TArmReplyMessage reply;
};

// Process-wide, never destroyed: application threads may still be inside a
// call while the process exits. A forked child gets a fresh one.
struct TChannelState : clientcalls::TCallState {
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
    TProgressWatch VWatch;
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
    // The current connection's ring (its memfd mapped; null when none was
    // made) and the eventfd passed with it: changed under VSendMutex and
    // VMutex both, used under VSendMutex (the ring's progress word, read
    // only, under VMutex too).
    void* VRing = nullptr;
    int VRingWake = -1;
    long long VRingProbeMs = 0;  // steady ms of the last look for a hang-up
    uint64_t VRingStarts = 0;    // granted handles the ring's starts took
    // The engine's head as last read: the engine only moves it on, so room
    // by it is room, and its word (on the line the engine writes a record)
    // is read again only when that room is not enough.
    uint64_t VRingHead = 0;

    std::atomic<long long> VStallProbe{0};  // ms on the steady clock
    std::atomic<uint32_t> VRequestNumbers{0};
    std::atomic<int> VInFlight{0};
    std::atomic<int> VConnectStatus{ARM_IPC_ENGINE_NOT_REACHABLE};
    std::atomic<bool> VHandedOver{false};
    std::timed_mutex VHandOverMutex;  // one hand-over at a time
    std::atomic<bool> VDeniedTraced{false};
    std::atomic<bool> VRefusedTraced{false};
};

TChannelState& State();

// The number of this thread's request now waiting for its reply (0: none).
extern thread_local uint32_t VRequestNumber;
extern thread_local TWaiter VWaiter;
extern thread_local Clock::time_point VCallDeadline;
// The engine run the thread's last request went to.
extern thread_local uint64_t VPostRun;
// Set while the thread sends again what a connection left: its own calls
// neither reconnect nor start another replay.
extern thread_local bool VReplaying;

long long NowMs();

class CInFlight {
public:
    CInFlight() { State().VInFlight.fetch_add(1); }
    ~CInFlight() { State().VInFlight.fetch_sub(1); }
    CInFlight(const CInFlight&) = delete;
    CInFlight& operator=(const CInFlight&) = delete;
};

// Connection and handshake (CClientIPCConnect.cpp).
void TraceRefused(TChannelState& s, const char* payload, uint32_t length);
void BreakLocked(TChannelState& s);
void ReapLocked(TChannelState& s);
void CloseLocked(TChannelState& s);
bool OpenLocked(const TChannelState& s);
bool UsableLocked(TChannelState& s);
int ConnectLocked(TChannelState& s, long timeoutMs);

// Framing and the reply wait (CClientIPCFrames.cpp).
void DeliverLocked(TChannelState& s);
long Unread(int fd);
bool RoomFor(int fd, size_t buffer, size_t bytes);
bool WaitForRoom(TChannelState& s, uint64_t generation, int fd, size_t buffer, size_t bytes,
                 Clock::time_point deadline, bool patient);
// Under VMutex: looks at what the engine moved for the connection of
// generation; true once nothing did for about a second.
bool StandingStillLocked(TChannelState& s, uint64_t generation, int fd);

// Kept measurements and their resend (CClientIPCKept.cpp).
TKept& KeptAt(TChannelState& s, size_t i);
void PruneKept(TChannelState& s);
TKept& KeepSlot(TChannelState& s, const char* call);
// The message packed into kept, numbered requestNumber.
void KeepMessage(TKept& kept, const TArmMessage& message, uint32_t requestNumber);
// Kept as the RESENT frame carries it, and back.
void KeptFrame(const TKept& kept, TArmResent& frame);
void KeepFrame(TKept& kept, const TArmResent& frame);
void PendKept(TChannelState& s);
void ReplayLocked(TChannelState& s, long boundMs = -1);

// The ring (CClientIPCRing.cpp), under VSendMutex. OfferRing makes the new
// connection's (the old one's goes); RingPost writes one record when the
// engine reads the ring and it has room (nowMs: the call's steady ms).
void OfferRing(TChannelState& s, int fd);
void DropRing(TChannelState& s);
bool RingPost(TChannelState& s, int fd, const unsigned char* packed, size_t bytes, uint64_t sequence,
              long long nowMs);
bool RingRoom(TChannelState& s);
// A start whose class the engine answered: measured, with a handle it
// granted, written as one record; not measured, written nowhere. The handle
// (the not-measured one too), or 0 when it must ask; correlator, when
// given, gets the start's, and packed the record's packed bytes.
int64_t RingStart(TChannelState& s, int fd, const TArmMessage& start, uint64_t sequence, unsigned char* correlator,
                  std::string* packed);
// The engine's ACK word of the ring (0: none).
uint64_t RingAcked(const TChannelState& s);

}  // namespace clientchannel

#endif
#endif
