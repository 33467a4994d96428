/*
 * Runs a listener's calls on a thread that lives as long as its queue holds something; Add and Run
 * decide under VMutex, so a code is either queued in time or refused.
 */
#include "util/vakttime/scheduler/CTimeCallThread.h"

CTimeCallThread::CTimeCallThread(CTimeListener* listener, int code)
    : CzelThread("TimerCaller"), VQueue{code}, VListener(listener)
{
}

long CTimeCallThread::Add(int code)
{
    VMutex.Lock();
    const bool live = !VQueue.empty();
    if (live)
        VQueue.push_back(code);
    VMutex.Unlock();
    return live ? 0 : 1;
}

bool CTimeCallThread::ListNotEmpty()
{
    VMutex.Lock();
    const bool any = !VQueue.empty();
    VMutex.Unlock();
    return any;
}

void CTimeCallThread::Run()
{
    for (;;) {
        VMutex.Lock();
        const bool any = !VQueue.empty();
        // The code is copied out so the listener runs without VMutex held.
        const int code = any ? VQueue.front() : 0;
        VMutex.Unlock();
        if (!any || VStop)
            break;
        // The call in progress stays queued, so Add can append behind it.
        CTimeListener::Deliver(VListener, code);
        VMutex.Lock();
        VQueue.pop_front();
        VMutex.Unlock();
    }
}
