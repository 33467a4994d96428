// The client's clock for durations and time-outs: the system's monotonic
// clock (CzelTimeUtil), as the steady clock's time points, so that the
// waits of <mutex> and <condition_variable> take them as they are.
#ifndef CLIENT_CLOCK_H
#define CLIENT_CLOCK_H

#include <chrono>

#include "util/vakttime/CzelTimeUtil.h"

struct ClientClock {
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;
    static time_point now()
    {
        return time_point(std::chrono::duration_cast<duration>(std::chrono::nanoseconds(CzelTimeUtil::MonotonicNs())));
    }
};

#endif
