// The sizing search of the engine's queues: the largest queue the system
// grants between a floor (50 for the request server's queues, or the
// request when smaller) and the requested size, halving the interval after
// each refusal. Lines go to the given log component.
#ifndef QUEUE_SIZE_SEARCH_H
#define QUEUE_SIZE_SEARCH_H

#include <cstdint>
#include <memory>

#include "util/log/CzelLog.h"

// make(size) creates a queue object or returns null; the granted queue is
// left in out. 0, -1 when no object could be made at all, -276 when none
// was initialised even at the floor.
template <class Queue, class Make>
long SearchQueueSize(const char* fn, uint16_t requested, bool overflow, Make make, std::unique_ptr<Queue>& out,
                     unsigned minimum = 50, int component = VAKT_COMP_ARMSERVER) {
    CzelLog::LogMsg(component, VAKT_LOG_MAX, "%s ENTER queuesize[%d]", fn, requested);
    unsigned lower = requested < minimum ? requested : minimum;
    unsigned upper = requested;
    unsigned size = requested;
    bool anyAllocated = false;
    long rc = 0;
    for (;;) {
        std::unique_ptr<Queue> queue = make(static_cast<uint16_t>(size));
        if (queue) anyAllocated = true;
        if (queue && queue->IsInitialized()) {
            if (size + 1 >= upper || size <= lower + 1) {
                queue->SetOverflowWait(overflow);
                if (size != requested)
                    CzelLog::LogMsg(component, VAKT_LOG_MIN,
                                    "%s Allocated queue but size[%d] is smaller than initial request[%d]", fn,
                                    static_cast<int>(size), static_cast<int>(requested));
                out = std::move(queue);
                break;
            }
            queue.reset();
            lower = size;
            size = (upper + size) / 2;
            continue;
        }
        queue.reset();
        if (lower >= upper || size == 0) {
            CzelLog::LogMsg(component, VAKT_LOG_MIN, "%s Unable to allocate queue even w/ min size[%d]",
                            fn, static_cast<int>(lower));
            if (!anyAllocated) {
                CzelLog::LogMsg(component, VAKT_LOG_MIN, "%s - Not enough memory", fn);
                rc = -1;
            } else {
                CzelLog::LogMsg(component, VAKT_LOG_MIN, "%s - Queue not init", fn);
                rc = -276;
            }
            out.reset();
            break;
        }
        upper = size;
        size = (size + lower) / 2;
    }
    CzelLog::LogMsg(component, VAKT_LOG_MAX, "%s EXIT rc[%ld] queuesize[%d]", fn, rc,
                    static_cast<int>(size));
    return rc;
}

#endif
