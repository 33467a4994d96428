// The command table of the management API: per command id, the writer of
// the request header and the reader of the reply.
#ifndef ZMR_COMMAND_TABLE_H
#define ZMR_COMMAND_TABLE_H

#include <cstdint>

struct TCmdRow;

// Writes the request header into buffer; returns its length.
typedef int (*TCmdWriter)(uint32_t processID, const TCmdRow* row, char* buffer);
// Decodes the reply in buffer into the call's result.
typedef int32_t (*TCmdReader)(int unused, const char* buffer);

struct TCmdRow {
    uint32_t id;
    TCmdWriter write;
    TCmdReader read;
    uint32_t spare;
};

// Result of a reply without the marker.
inline constexpr int32_t ZMR_BAD_REPLY = -27;

// [u32 process id][u32 command id]: 8.
int DefaultWrite(uint32_t processID, const TCmdRow* row, char* buffer);
// [u32 command id]: 4.
int ARMDummyWrite(uint32_t processID, const TCmdRow* row, char* buffer);
// The second word when the first is the reply marker, else -27.
int32_t DefaultRead(int unused, const char* buffer);

// The row of id, or null.
const TCmdRow* get_command(uint32_t id);

#endif
