// The command endpoint's stream on Linux, as the engine's command server and
// the control libraries both speak it (COMMAND-PROTOCOL.md beside this file).
// One exchange per connection: the client sends one command record, the
// engine answers with the reply's records (CLI_SINGLE, or CLI_BEGIN,
// CLI_APPEND..., CLI_END), each a whole TCLIMessage in a frame of kind
// CLI_FRAME_RECORD carrying the request's sequence number. A peer that may
// not manage the engine gets one CLI_FRAME_DENIED frame, then the hang-up.
#ifndef CCLI_ENG_DRIVER_PROTOCOL_H
#define CCLI_ENG_DRIVER_PROTOCOL_H

#include <cstdint>

#include "engine/commands/TCLIMessage.h"

// Base name of the endpoint; the agent prefix and VAKT_SYSROOT are added.
#define CLI_SOCKET_NAME "/var/vakt/controls_cmd.sock"

enum : uint32_t {
    CLI_FRAME_RECORD = 1,  // one TCLIMessage, whole
    CLI_FRAME_DENIED = 2,  // empty: the peer check refused this user
};

// The frame reader's bound per kind; -1 refuses the kind.
inline long CLIFrameMaxLength(uint32_t kind)
{
    switch (kind) {
    case CLI_FRAME_RECORD: return static_cast<long>(sizeof(TCLIMessage));
    case CLI_FRAME_DENIED: return 0;
    default: return -1;
    }
}

// The client's one deadline for a whole exchange (connect, request, reply).
inline constexpr int CLI_EXCHANGE_MS = 10000;
// The engine's bounds on a connection: its whole request after the
// connect (or the last reply), and the client taking its whole reply.
inline constexpr int CLI_REQUEST_MS = 5000;
inline constexpr int CLI_REPLY_MS = 2000;
// A reply longer than this many records is refused by the client.
inline constexpr int CLI_MAX_REPLY_RECORDS = 128;

#endif
