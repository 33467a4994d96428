#ifndef CTIMEDISPATCHER_H
#define CTIMEDISPATCHER_H

#include "util/vakttime/scheduler/CTimeListener.h"
#include "util/synchro/CzelEvent.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/zelThreads/CzelThread.h"

#include <atomic>
#include <deque>
#include <utility>

// The shared "Dispatcher" thread: makes the queued calls of every listener
// that shares it, one after another, in the order they were queued.
class CTimeDispThread : public CzelThread
{
public:
    CTimeDispThread();
    ~CTimeDispThread() override;

    void Add(int code, CTimeListener* listener);
    void Run() override;
    // Calls still queued are not made.
    void Stop();

private:
    std::deque<std::pair<int, CTimeListener*>> VQueue;
    std::atomic<bool> VStop{false};
    CzelEvent VEvent;
    CzelMutex VMutex;  // VQueue
};

class CTimeDispatcher
{
public:
    static long Setup();
    static void Shutdown();
    // Dropped once the dispatcher is shut down.
    static void Add(int code, CTimeListener* listener);

private:
    static CzelMutex& Guard();
    static CTimeDispThread* VTimeDispThread;
};

#endif
