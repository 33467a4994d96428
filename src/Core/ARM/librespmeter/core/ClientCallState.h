// What both forms of the client's request path share: the bounds of their
// stall rules, and the process's call state behind CClientIPC's accessors.
#ifndef CLIENT_CALL_STATE_H
#define CLIENT_CALL_STATE_H

#include <atomic>

#include "librespmeter/core/ClientClock.h"
#include "util/classlib/IPC/IPCConstants.h"

namespace clientcalls {

constexpr long kDefaultReplyTimeoutMs = IPC_REPLY_BOUND_MS;
// A reply wait gives up once nothing came and the engine showed no progress
// for this long: stopped, or stuck.
constexpr long kNoProgressMs = 1000;
// While stalled, one call per this many reply bounds is let through as a probe.
constexpr long kStallProbeFactor = 4;

struct TCallState {
    std::atomic<long> VReplyTimeout{kDefaultReplyTimeoutMs};
    // Set when a call of this process timed out on the engine: later calls
    // return at once until the engine shows life again.
    std::atomic<bool> VStalled{false};
    std::atomic<long> VWrongReplies{0};
    std::atomic<long> VLostMeasurements{0};
};

// The form's process-wide state; each form defines it.
TCallState& CallState();

// Milliseconds left until deadline, 0 once it passed.
long MsUntil(ClientClock::time_point deadline);

}  // namespace clientcalls

#endif
