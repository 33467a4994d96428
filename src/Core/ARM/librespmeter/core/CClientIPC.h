// The client side of the engine's request channel (on Windows, its request
// and reply queues): opened on first use, one request posted and its reply
// awaited, an engine restart noticed and the channel reopened. No wait on
// the engine is unbounded: a call's post and reply wait share one bound (the
// reply timeout), and a reply wait ends early when the engine dies or shows
// no progress for about a second. Each request carries a number, unique in
// the process, that its reply echoes; a reply with another number answered
// an earlier call that gave up, and is dropped. After one call timed out,
// later calls return at once (engine not reachable) until the engine shows
// life again.
#ifndef CCLIENT_IPC_H
#define CCLIENT_IPC_H

#include <cstdint>
#include <memory>
#include <string>

#include "util/classlib/IPC/IPCIdentifier.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "engine/model/TArmMessage.h"

#ifdef _WIN32
#include <windows.h>
// <windows.h> maps GetUserName to its A and W forms; the member keeps its name.
#undef GetUserName
#endif

#define APP_ENGINE_IPC_NAME "/var/vakt/controls_ae.vakt"
#define ENGINE_APP_IPC_NAME "/var/vakt/controls_ea.vakt"

// The request queue's version word this library accepts.
constexpr unsigned long ARM_QUEUE_VERSION = IPC_ARM_VERSION;

// Codes of the client IPC.
enum : int {
    ARM_IPC_ENGINE_NOT_REACHABLE = -2,
    ARM_IPC_QUEUE_FULL = -8,
    ARM_IPC_FAILED = -9,
    ARM_IPC_ACCESS_DENIED = -12,  // the engine's channel refuses this user
    ARM_IPC_POST_FAILED = -2001,
    ARM_IPC_GET_FAILED = -2002,
};

struct TKeptStart;

// What became of a request that carries a measurement.
struct TMeasurementPost {
    bool queued = false;    // the engine will read and process it
    bool answered = false;  // the reply holds the engine's answer
    int rc = 0;             // when not queued: the IPC's code (-2, -8, -9)
};

class CClientIPC {
public:
    CClientIPC() = delete;

    static int InitializeIPC();
    static void CloseIPC();
    // With waitForRoom, a full queue is waited on for as long as a reply may
    // take: the request is a measurement that would be lost otherwise. On the
    // request channel every post waits for room within its call's bound (a
    // second without the engine reading ends the wait).
    static int IPCPostToEngine(const TArmMessage& message, bool waitForRoom = false);
    static int IPCGetFromEngine(TArmReplyMessage& reply);
    static int IPCGetFromEngine(TArmReplyMessage& reply, const _TIPCIdentifier& identifier);
    static int IsEngineAlive();
    // How the last connection attempt ended: 0, ARM_IPC_ENGINE_NOT_REACHABLE
    // or ARM_IPC_ACCESS_DENIED (CheckEngineStatus says -2 for both, as its
    // callers expect).
    static int ConnectStatus();
    // 0 usable, -2 not reachable; reopens the queues once when the engine
    // went away or was restarted.
    static int CheckEngineStatus();
    // Clears the message and writes the caller's identifier and the type
    // when the status is 0 or -2; returns the status.
    static int prepEngine(int type, TArmMessage& message, _TIPCIdentifier& identifier);
    static int ipcPostAndGet(const TArmMessage& message, const _TIPCIdentifier& identifier,
                             TArmReplyMessage& reply, bool waitForRoom = false);
    // Posts a request that carries a measurement: a full queue is waited on
    // until the call's deadline, and while this process is marked as stalled
    // it is still posted, then without waiting for room or for its reply.
    // With reply, the reply is awaited when one can come. One not queued is
    // counted as lost and traced under call. A stop gives the start it ends
    // (CKeptStarts::Take): when the engine dies before acknowledging the
    // stop, the start is posted again to the next engine before the stop.
    // With replyOptional the caller can do without the reply: the request
    // then goes unanswered into the process's ring when it has room.
    static TMeasurementPost PostMeasurement(const TArmMessage& message, TArmReplyMessage* reply, const char* call,
                                            std::shared_ptr<TKeptStart> start = nullptr, bool replyOptional = false);
    // An ARM 4.0 start without parent, user name or context values whose
    // class the engine now running answered: measured, it is written to the
    // process's ring with a handle the engine granted, no reply waited for;
    // not measured, it is written nowhere. The handle (the not-measured one
    // too), or 0 when the start must ask the engine. correlator, when given
    // (ARM_RING_CORRELATOR_BYTES), gets the one the engine gives the start;
    // packed, when given, the start as the ring took it (ArmMessagePack.h).
    static int64_t RingStart(const TArmMessage& start, unsigned char* correlator = nullptr,
                             std::string* packed = nullptr);
    // Counts and traces a measurement that was not queued; returns rc.
    static int MeasurementLost(const char* call, int rc);
    // The request queue has room to spare for a request nobody waits for:
    // one that must wait for room would be lost instead.
    static bool RoomForUnanswered();
    static bool commErrorWithEngine(int code);
    // Drops a reply that reached this identifier's head after its wait
    // gave up, before the next request is posted.
    static void DiscardStaleReply(const _TIPCIdentifier& identifier);

    static _TIPCIdentifier GetIpcIdentifier();
    static unsigned long GetProcessID();
    static unsigned long GetThreadId();
    static unsigned long GetEngineID() { return 0; }
    static bool GetUserName(char* buffer, unsigned long& length);
    // ARM 2.0 user data: bit 0x40 of the flag byte (byte 4).
    static bool CorrelatorRequested(const void* userData);

    // Closes the queues at unload, under the init mutex.
    static void Detach();
    // At an application's end: what is kept goes to the engine now running
    // and is acknowledged, within about a second; what is not yet goes to
    // the spool file too (and stays kept), so that a process killed from
    // now on loses none of it.
    static void HandOverKept();

    // How long a reply may take (milliseconds); tests shorten it.
    static void SetReplyTimeout(long milliseconds);
    static long GetReplyTimeout();
    // Threads inside a post, an alive test or a wait (tests).
    static int InFlight();
    // Replies dropped because they answered an earlier call (tests).
    static long WrongRepliesDropped();
    // Measurements that never reached the engine: counted by the call that
    // gave them up, which reports it to the application.
    static long LostMeasurements();
    // Measurements sent and kept until the engine acknowledges them: sent
    // again after a reconnect (tests).
    static long Unacknowledged();
    // Counts the engine instances this process met (0: none, or a channel
    // that cannot tell a restart); the run the calling thread's last request
    // went to.
    static uint64_t EngineRun();
    static uint64_t AnsweredRun();
    // The instance id the engine of run gave in its WELCOME; false when the
    // process does not remember it (zeros then).
    static bool EngineOfRun(uint64_t run, unsigned char instance[16]);
    // Whether calls return at once after one timed out (tests).
    static bool Stalled();
};

#endif
