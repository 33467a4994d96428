// The clock of a client's stop stamp and of the engine's reading of it:
// monotonic and the same in every process of the host, so neither a step of
// the wall clock nor an engine's clock offset comes between the two.
#ifndef ARM_STOP_CLOCK_H
#define ARM_STOP_CLOCK_H

#include <chrono>
#include <cstdint>

inline int64_t ArmStopClockNs()
{
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

#endif
