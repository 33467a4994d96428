// A start handle acts only for the process and user that got it: every
// call on a started transaction asks here first. A refusal is counted and
// traced (throttled); the caller answers as for a handle never started.
#ifndef START_HANDLE_OWNER_H
#define START_HANDLE_OWNER_H

#include <cstdint>

#include "engine/model/ArmHandleOwner.h"

class CIDArm4Generator;

// The requester of the request being handled on this thread.
TArmHandleOwner CurrentRequester();
// Whether the current request may act on a handle of owner; false is
// counted and traced under fn.
bool RequesterOwns(const TArmHandleOwner& owner, long long handle, const char* fn);
// Requests refused so far because the handle was another's.
long ForeignHandleRequests();

// The next ARM 4.0 start handle: the generator's number in the low word,
// keyed random bits in the high word, so that a handle tells nothing of
// anyone else's. Never 0, negative or the not-measured handle.
int64_t NewArm4StartHandle(CIDArm4Generator& generator);

// While a start from a client's ring is handled on this thread: the handle
// the engine granted that connection ahead for it.
class CGrantedStartHandle {
public:
    explicit CGrantedStartHandle(int64_t handle);
    ~CGrantedStartHandle();
    CGrantedStartHandle(const CGrantedStartHandle&) = delete;
    CGrantedStartHandle& operator=(const CGrantedStartHandle&) = delete;
};

// The handle of the start handled now: the one granted for it (once), else
// a new one.
int64_t StartHandleFor(CIDArm4Generator& generator);

#endif
