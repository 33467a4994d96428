// The address of a party (a process and one of its threads), carried in
// every request and reply record.
#ifndef IPC_IDENTIFIER_H
#define IPC_IDENTIFIER_H

#include <cstdint>

struct _TIPCIdentifier {
    uint32_t processId;
    uint32_t threadId;
};
static_assert(sizeof(_TIPCIdentifier) == 8, "identifier is two 32-bit words");

// No party: an unowned queue head of the Windows forms, the sender of a keyed put.
constexpr _TIPCIdentifier NULL_IPC_ID = {0xffffffffu, 0xffffffffu};

#endif
