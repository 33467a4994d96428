// The eleven event notifications, implemented by the event broadcaster
// (which queues them) and by each listener (which writes packets).
#ifndef CEVENT_NOTIFIER_H
#define CEVENT_NOTIFIER_H

#include <cstdint>

#include "zmrevents.h"

// Numbers the events, derives a one-bit filter from each of the types 0 to 10, and declares an
// interface with one call for each of those types. The static_assert ties the bits to the
// ZMR_FILTER constants, so renumbering a type here stops the build until the installed header
// agrees. A new event therefore needs a type, a bit, a term in the assertion and a method.
class CCompletedTransaction;

// Event types; a listener filter selects type n with bit 1 << n.
enum TBroadcastEventType : int32_t {
    // Has no filter bit: a shift by -1 is undefined, so test for this value before computing 1 <<
    // n.
    BROADCAST_UNDEFINED = -1,
    BROADCAST_PERF_VIOLATION = 0,
    BROADCAST_RC_VIOLATION = 1,
    BROADCAST_PERF_RECOVERY = 2,
    BROADCAST_RC_RECOVERY = 3,
    BROADCAST_DATA_ROLLUP_NOT_FOUND = 4,
    BROADCAST_DATA_UPLOAD = 5,
    BROADCAST_NEW_EDGE = 6,
    BROADCAST_ENGINE_SHUTDOWN = 7,
    BROADCAST_ENGINE_STARTUP = 8,
    BROADCAST_TRANS_START = 9,
    BROADCAST_TRANS_COMPLETE = 10,
    // Lies far outside the 32 bits of a filter mask, so no listener can select it and it must not
    // be used as a shift count.
    BROADCAST_INTERNAL_SHUTDOWN = 1000,
};

// Bits combine with OR. For example, types 0 and 6 together give 0x1 | 0x40 = 0x41.
enum TListenerFilterBits : uint32_t {
    FILTER_PERF_VIOLATION = 1u << BROADCAST_PERF_VIOLATION,
    FILTER_RC_VIOLATION = 1u << BROADCAST_RC_VIOLATION,
    FILTER_PERF_RECOVERY = 1u << BROADCAST_PERF_RECOVERY,
    FILTER_RC_RECOVERY = 1u << BROADCAST_RC_RECOVERY,
    FILTER_DATA_ROLLUP_NOT_FOUND = 1u << BROADCAST_DATA_ROLLUP_NOT_FOUND,
    FILTER_DATA_UPLOAD = 1u << BROADCAST_DATA_UPLOAD,
    FILTER_NEW_EDGE = 1u << BROADCAST_NEW_EDGE,
    FILTER_ENGINE_SHUTDOWN = 1u << BROADCAST_ENGINE_SHUTDOWN,
    FILTER_ENGINE_STARTUP = 1u << BROADCAST_ENGINE_STARTUP,
    FILTER_TRANS_START = 1u << BROADCAST_TRANS_START,
    FILTER_TRANS_COMPLETE = 1u << BROADCAST_TRANS_COMPLETE,
};

// The installed header a listener is written against says the same.
static_assert(FILTER_PERF_VIOLATION == ZMR_FILTER_PERF_VIOLATION && FILTER_RC_VIOLATION == ZMR_FILTER_RC_VIOLATION &&
              FILTER_PERF_RECOVERY == ZMR_FILTER_PERF_RECOVERY && FILTER_RC_RECOVERY == ZMR_FILTER_RC_RECOVERY &&
              FILTER_DATA_ROLLUP_NOT_FOUND == ZMR_FILTER_DATA_ROLLUP_NOT_FOUND &&
              FILTER_DATA_UPLOAD == ZMR_FILTER_DATA_UPLOAD && FILTER_NEW_EDGE == ZMR_FILTER_NEW_EDGE &&
              FILTER_ENGINE_SHUTDOWN == ZMR_FILTER_ENGINE_SHUTDOWN &&
              FILTER_ENGINE_STARTUP == ZMR_FILTER_ENGINE_STARTUP && FILTER_TRANS_START == ZMR_FILTER_TRANS_START &&
              FILTER_TRANS_COMPLETE == ZMR_FILTER_TRANS_COMPLETE);

// The destructor is protected and not virtual, so an implementer has to be destroyed through its
// own type.
class CEventNotifier {
public:
    virtual bool notifyPerformanceViolation(CCompletedTransaction* record) = 0;
    virtual bool notifyResultCodeViolation(CCompletedTransaction* record) = 0;
    virtual bool notifyPerformanceViolationRecovery(CCompletedTransaction* record) = 0;
    virtual bool notifyResultCodeViolationRecovery(CCompletedTransaction* record) = 0;
    // The request is a number here, while notifyDataUpload takes its request id as text.
    virtual bool notifyDataRollupFileNotFound(uint32_t requestId) = 0;
    virtual bool notifyDataUpload(const char* requestId, const char* dataDir) = 0;
    virtual bool notifyNewEdge(CCompletedTransaction* record) = 0;
    virtual bool notifyShutdown(int code) = 0;
    virtual bool notifyStartedUp() = 0;
    virtual bool notifyTransactionStarted(CCompletedTransaction* record) = 0;
    virtual bool notifyTransactionCompleted(CCompletedTransaction* record) = 0;

protected:
    // Never deleted through the interface.
    ~CEventNotifier() = default;
};

#endif
