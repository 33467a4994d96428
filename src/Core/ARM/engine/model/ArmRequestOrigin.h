// Where the request being handled came from: the client connection's HELLO
// instance, the frame's number on it and the peer the kernel names. The journal keeps it with every
// measurement, so a measurement sent again after a reconnect is known.
#ifndef ARM_REQUEST_ORIGIN_H
#define ARM_REQUEST_ORIGIN_H

#include <cstdint>
#include <cstring>

#include "engine/model/ArmHandleOwner.h"

struct TArmRequestOrigin {
    unsigned char client[16] = {};
    uint64_t sequence = 0;  // 0: none (not from a client connection)
    TArmHandleOwner peer;   // the connection's process and user
};

// The thread's current origin: set around each request it handles.
inline TArmRequestOrigin& CurrentRequestOrigin()
{
    static thread_local TArmRequestOrigin origin;
    return origin;
}

// Sets the thread's origin for a scope and clears it after.
class CRequestOriginScope {
public:
    explicit CRequestOriginScope(const TArmRequestOrigin& origin) { CurrentRequestOrigin() = origin; }
    ~CRequestOriginScope() { CurrentRequestOrigin() = TArmRequestOrigin(); }
    CRequestOriginScope(const CRequestOriginScope&) = delete;
    CRequestOriginScope& operator=(const CRequestOriginScope&) = delete;
};

#endif
