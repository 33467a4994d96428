// A start handle acts only for the process and user that got it: every
// call on a started transaction asks here first. A refusal is counted and
// traced (throttled); the caller answers as for a handle never started.
#ifndef START_HANDLE_OWNER_H
#define START_HANDLE_OWNER_H

#include <cstdint>

#include "engine/model/ArmHandleOwner.h"
#include "engine/model/TArmMessage.h"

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
// the engine granted that connection ahead for it, and the instance sequence
// granted with it (high word << 32 | low), which its correlator gets.
class CGrantedStartHandle {
public:
    CGrantedStartHandle(int64_t handle, uint64_t sequence);
    ~CGrantedStartHandle();
    CGrantedStartHandle(const CGrantedStartHandle&) = delete;
    CGrantedStartHandle& operator=(const CGrantedStartHandle&) = delete;
};

// The handle of the start handled now: the one granted for it (once), else
// a new one.
int64_t StartHandleFor(CIDArm4Generator& generator);
// Whether the start handled now came from a ring, and the instance sequence
// granted for it.
bool InGrantedStart(uint64_t* sequence = nullptr);

// The instance sequence a start sent again names (ARM_KEPT_SEQUENCE), when
// this run never gives it (another run's): its correlator keeps it.
bool KeptSequence(const TArm4StartTransaction& start, uint64_t& sequence);

// What the start handled now answers every start of its class and instance
// without parent, user name or context values, for the ring of its
// connection: kind 0 none, else a TArmRingAnswerKind, until a monotonic
// time (UINT64_MAX: while the policies stay), with the correlator such a
// start gets (its thread id and instance sequence zero).
struct TArmStartAnswer {
    uint32_t kind = 0;
    uint64_t untilNs = UINT64_MAX;
    unsigned char correlator[168] = {};
};
void SetStartAnswer(const TArmStartAnswer& answer);
// The answer of the last start handled on this thread, once.
TArmStartAnswer TakeStartAnswer();

#endif
