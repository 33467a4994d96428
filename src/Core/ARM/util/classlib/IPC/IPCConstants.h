// Numbers the engine and every client library agree on: the version word of
// the request channel's hello and welcome, the reply bound and the sizes of
// the records that travel between them.
#ifndef IPC_CONSTANTS_H
#define IPC_CONSTANTS_H

#include <cstddef>
#include <cstdint>

// The version of the channel and of the requests' flags (a stop without a
// reply, a stop stamped by its client): a peer built for another is
// refused, not misled.
constexpr uint32_t IPC_ARM_VERSION = 50400;

// How long a client waits for a reply.
constexpr long IPC_REPLY_BOUND_MS = 30000;

// Record sizes.
constexpr size_t IPC_ARM_MESSAGE_SIZE = 4120;   // TArmMessage, a request
constexpr size_t IPC_ARM_REPLY_SIZE = 528;      // TArmReplyMessage, its reply
constexpr size_t IPC_CLI_MESSAGE_SIZE = 10260;  // TCLIMessage, a management command

#endif
