#ifndef CTIMECALLTHREAD_H
#define CTIMECALLTHREAD_H

#include "util/vakttime/scheduler/CTimeListener.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/zelThreads/CzelThread.h"

#include <atomic>
#include <deque>

// A "TimerCaller" thread of one listener: makes its queued calls in order
// and ends as soon as its queue runs empty.
class CTimeCallThread : public CzelThread
{
public:
    CTimeCallThread(CTimeListener* listener, int code);
    ~CTimeCallThread() override = default;

    // 0 when queued behind the call in progress; 1, queueing nothing, when
    // the queue ran empty (the thread has ended or is ending).
    long Add(int code);
    bool ListNotEmpty();
    void Run() override;
    void Stop() { VStop = true; }

private:
    std::deque<int> VQueue;
    CTimeListener* VListener;
    std::atomic<bool> VStop{false};
    CzelMutex VMutex;  // VQueue
};

#endif
