// What the engine makes of a client's stamps on the monotonic clock of
// ArmStopClock.h: durations are differences of that one clock, and the wall
// clock only places a transaction's start. A stamp is the client's word: it
// never reaches outside its own transaction's window, and it is compared
// before anything is subtracted from it.
#ifndef ARM_CLIENT_TIME_H
#define ARM_CLIENT_TIME_H

#include <cstdint>

#include "util/vakttime/CzelTimestamp.h"

namespace armtime {

// Both clocks now, the monotonic one first: time lost between the two reads
// never counts as time a request waited.
struct TClocks {
    int64_t monotonicNs;
    CzelTimestamp wall;
};
TClocks Now();

// The client's stamp when it has one (stamped) that is positive and not
// later than now, else now.
int64_t ClientNs(bool stamped, int64_t stamp, int64_t nowNs);

// A stop stamp held inside the transaction's window [startNs, nowNs].
int64_t StopNs(bool stamped, int64_t stamp, int64_t startNs, int64_t nowNs);

// A wall time and nanoseconds, both ways; they end at 0 and at the last
// second the record's fields hold.
CzelTimestamp FromNs(int64_t ns);
int64_t ToNs(const CzelTimestamp& t);
CzelTimestamp Earlier(const CzelTimestamp& wall, int64_t ns);
CzelTimestamp Later(const CzelTimestamp& wall, int64_t ns);

}  // namespace armtime

#endif
