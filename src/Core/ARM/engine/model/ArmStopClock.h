// The clock of a client's stop stamp and of the engine's reading of it:
// monotonic and the same in every process of the host, so neither a step of
// the wall clock nor an engine's clock offset comes between the two.
#ifndef ARM_STOP_CLOCK_H
#define ARM_STOP_CLOCK_H

#include <cstdint>

#include "util/vakttime/CzelTimeUtil.h"

inline int64_t ArmStopClockNs()
{
    return CzelTimeUtil::MonotonicNs();
}

#endif
