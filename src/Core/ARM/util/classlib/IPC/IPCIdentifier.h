// The address of a party on an IPC queue; also stored inside shared memory.
#ifndef IPC_IDENTIFIER_H
#define IPC_IDENTIFIER_H

#include <cstdint>

struct _TIPCIdentifier {
    uint32_t processId;
    uint32_t threadId;
};
static_assert(sizeof(_TIPCIdentifier) == 8, "identifier is two 32-bit words");

// Marks an unowned queue head and stands for the sender of a keyed put.
constexpr _TIPCIdentifier NULL_IPC_ID = {0xffffffffu, 0xffffffffu};

#endif
