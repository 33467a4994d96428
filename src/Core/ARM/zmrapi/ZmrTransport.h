// Client side of the engine's command channel: one request out, the
// engine's reply (one record or a chunked sequence) back.
//
// Linux: a connection of its own per exchange to the engine's command
// socket (CCLIEngDriverProtocol.h), so threads exchange at once and a forked
// child never shares its parent's stream. Every exchange has one deadline
// from its start, CLI_EXCHANGE_MS (10 s): an engine that took the request
// and did not answer (stopped, or busy past it) gives ZMR_OUTCOME_UNKNOWN
// (-3) in that time, one that did not take it -1, no engine -2 at once,
// and a user the socket's permission or the engine's peer check refuses
// ZMR_DENIED (-13) with one trace line.
// Windows: the Windows engine's keyed command queue, one exchange at a time
// in the process.
#ifndef ZMR_TRANSPORT_H
#define ZMR_TRANSPORT_H

#include <sys/types.h>

#include "util/classlib/IPC/IPCIdentifier.h"
#include "engine/commands/TCLIMessage.h"

// Size of the request and reply buffers of the management API.
inline constexpr int ZMR_MSG_BUFFER = 10240;
// Request header: sender process id, command id.
inline constexpr int ZMR_REQUEST_HEADER = 8;

// Codes of the exchange steps.
inline constexpr int ZMR_QUEUE_NOT_OPENED = -276;  // no engine (no socket, or nobody listens)
inline constexpr int ZMR_ENGINE_GONE = -1244;      // the engine hung up before its whole reply
inline constexpr int ZMR_CHANNEL_FAILED = -1246;   // the connect failed otherwise, or timed out
inline constexpr int ZMR_NOTHING_TO_CLOSE = -249;  // no channel open (in this process)
inline constexpr int ZMR_NO_ANSWER = -287;         // the deadline passed without the whole reply
inline constexpr int ZMR_UNANSWERED = -288;        // ZMR_NO_ANSWER after the whole request was written
inline constexpr int ZMR_BAD_STREAM = -273;        // the reply broke the stream's form
// This user may not manage the engine; also what the management calls return.
inline constexpr int ZMR_DENIED = -13;

extern "C" {

// 1: reply holds the engine's reply (its first 10,240 bytes); -1: the
// exchange failed while the engine runs; ZMR_OUTCOME_UNKNOWN: the request
// was sent and no answer came by the deadline; -2: the engine does not
// run; ZMR_DENIED: this user may not.
int vakt_send_and_rcv(const char* request, int length, char* reply);
// One exchange; on success *reply is a malloc'ed copy of the reply data
// (at least 10,240 bytes, zero-filled past the data) or null.
bool vakt_send_rcv_from_zmr_engine(const char* request, int length, char** reply);
// As vakt_send_and_rcv, the whole reply handed over (the caller frees it).
int vakt_send_and_rcv_long_msg(const char* request, int length, char** reply, int unused);
// Has no command row to decode with: -1, nothing sent.
int vaktStartSend(const char* request, int length, char* reply);

// The steps of one exchange on the process's own channel, for one thread at
// a time; the deadline runs from the open. 0 or one of the codes above
// (write and read also the queue's or the stream's own).
int vakt_ipc_openx();
int vakt_ipc_writex(const TCLIMessage* record);
int vakt_ipc_readx();
int vakt_ipc_closex();

// An engine listens for commands (also when it would refuse this user).
bool EngineIsRunning();
_TIPCIdentifier GetIpcIdentifier(pid_t processID);
}

// vakt_send_rcv_from_zmr_engine that also tells the reply's data length.
bool ZmrExchange(const char* request, int length, char** reply, int* replyLength);
// One exchange with the result codes of vakt_send_and_rcv; on 1 *reply as
// for ZmrExchange.
int ZmrCall(const char* request, int length, char** reply, int* replyLength);

#ifndef _WIN32
// The exchanges' deadline from now on, for tests; 0 restores CLI_EXCHANGE_MS.
void ZmrSetExchangeDeadline(int ms);
#endif

#endif
