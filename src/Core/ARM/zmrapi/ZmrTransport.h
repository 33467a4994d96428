// Client side of the engine's command queue: one request out, the engine's
// reply (one record or a chunked sequence) back, one exchange at a time
// in the process.
#ifndef ZMR_TRANSPORT_H
#define ZMR_TRANSPORT_H

#include <sys/types.h>

#include "IPCIdentifier.h"
#include "TCLIMessage.h"

// Size of the request and reply buffers of the management API.
inline constexpr int ZMR_MSG_BUFFER = 10240;
// Request header: sender process id, command id.
inline constexpr int ZMR_REQUEST_HEADER = 8;

// Codes of the exchange steps.
inline constexpr int ZMR_QUEUE_NOT_OPENED = -276;
inline constexpr int ZMR_ENGINE_GONE = -1244;
inline constexpr int ZMR_CHANNEL_FAILED = -1246;
inline constexpr int ZMR_NOTHING_TO_CLOSE = -249;

extern "C" {

// 1: reply holds the engine's reply (its first 10,240 bytes); -1: the
// exchange failed while the engine runs; -2: the engine does not run.
int vakt_send_and_rcv(const char* request, int length, char* reply);
// One exchange; on success *reply is a malloc'ed copy of the reply data
// (at least 10,240 bytes, zero-filled past the data) or null.
bool vakt_send_rcv_from_zmr_engine(const char* request, int length, char** reply);
// As vakt_send_and_rcv, the whole reply handed over (the caller frees it).
int vakt_send_and_rcv_long_msg(const char* request, int length, char** reply, int unused);
// Has no command row to decode with: -1, nothing sent.
int vaktStartSend(const char* request, int length, char* reply);

int vakt_ipc_openx();
int vakt_ipc_writex(const TCLIMessage* record);
int vakt_ipc_readx();
int vakt_ipc_closex();

bool EngineIsRunning();
_TIPCIdentifier GetIpcIdentifier(pid_t processID);
}

// vakt_send_rcv_from_zmr_engine that also tells the reply's data length.
bool ZmrExchange(const char* request, int length, char** reply, int* replyLength);

#endif
