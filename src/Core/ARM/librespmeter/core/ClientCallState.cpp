/*
 * Serves CClientIPC's static accessors from the one call state of the process, each with a single
 * atomic operation, so callers need no lock of their own.
 */
#include "librespmeter/core/ClientCallState.h"

#include <chrono>

#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ClientTrace.h"

namespace clientcalls {

long MsUntil(ClientClock::time_point deadline)
{
    // The cast cuts towards zero, so with 0.9 ms left the result is already 0.
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ClientClock::now()).count();
    return left > 0 ? static_cast<long>(left) : 0;
}

}  // namespace clientcalls

using clientcalls::CallState;

void CClientIPC::SetReplyTimeout(long milliseconds)
{
    CallState().VReplyTimeout.store(milliseconds);
}

long CClientIPC::GetReplyTimeout()
{
    return CallState().VReplyTimeout.load();
}

long CClientIPC::WrongRepliesDropped()
{
    return CallState().VWrongReplies.load();
}

long CClientIPC::LostMeasurements()
{
    return CallState().VLostMeasurements.load();
}

bool CClientIPC::Stalled()
{
    return CallState().VStalled.load();
}

// Counts the loss and hands rc back unchanged, so a caller can return this call's result directly.
int CClientIPC::MeasurementLost(const char* call, int rc)
{
    CallState().VLostMeasurements.fetch_add(1);
    wcDebugf("%s, the measurement was not queued[%ld]: the engine will not record it\n", call,
             static_cast<long>(rc));
    return rc;
}
