/*
 * Keeps one process-wide thread that makes queued listener calls one at a time. CTimeDispatcher
 * guards the thread pointer with Guard(), while the thread guards its own queue with VMutex and
 * sleeps on VEvent when the queue is empty. Setup must succeed before Add queues anything, and
 * after Shutdown a new Setup starts a fresh thread.
 */
#include "util/vakttime/scheduler/CTimeDispatcher.h"

#include "util/debug/CzelErrorManager.h"
#include "util/classlib/Utility/ZelScopedLock.h"

#include <memory>
#include <new>

CTimeDispThread* CTimeDispatcher::VTimeDispThread = nullptr;

// Manual mode: the loop resets the event before it looks at the queue, so a
// call added after the look still finds the event set.
CTimeDispThread::CTimeDispThread() : CzelThread("Dispatcher"), VEvent(EVENT_MANUAL, false) {}

CTimeDispThread::~CTimeDispThread()
{
    ZelScopedLock g(VMutex);
    VQueue.clear();
}

void CTimeDispThread::Add(int code, CTimeListener* listener)
{
    {
        ZelScopedLock g(VMutex);
        VQueue.emplace_back(code, listener);
    }
    VEvent.Signal();
}

void CTimeDispThread::Run()
{
    while (!VStop) {
        VEvent.Reset();
        VMutex.Lock();
        const bool any = !VQueue.empty();
        // Copied under the lock, since the listener is called without it and may itself queue
        // further calls.
        const std::pair<int, CTimeListener*> head = any ? VQueue.front() : std::make_pair(0, nullptr);
        VMutex.Unlock();
        if (!any) {
            VEvent.Wait();
            continue;
        }
        if (VStop)
            break;
        CTimeListener::Deliver(head.second, head.first);
        VMutex.Lock();
        VQueue.pop_front();
        VMutex.Unlock();
    }
}

void CTimeDispThread::Stop()
{
    // Set before the signal, so the woken loop sees it and ends.
    VStop = true;
    VEvent.Signal();
}

CzelMutex& CTimeDispatcher::Guard()
{
    static CzelMutex* guard = new CzelMutex; // lives to the end of the process
    return *guard;
}

long CTimeDispatcher::Setup()
{
    ZelScopedLock g(Guard());
    if (VTimeDispThread != nullptr)
        return 0;
    std::unique_ptr<CTimeDispThread> thread(new (std::nothrow) CTimeDispThread);
    if (!thread) {
        CzelErrorManager::SetError(-1, "CTimeDispatcher::Setup()");
        return -1;
    }
    const long rc = thread->Start();
    if (rc != 0) {
        CzelErrorManager::AddFunction("CTimeDispatcher::Setup()");
        return rc;
    }
    // Published only once started; on the error returns above, the unique_ptr frees the object.
    VTimeDispThread = thread.release();
    return 0;
}

void CTimeDispatcher::Shutdown()
{
    CTimeDispThread* thread = nullptr;
    {
        ZelScopedLock g(Guard());
        thread = VTimeDispThread;
        // Cleared under the lock, so later Adds are dropped and a second Shutdown finds nothing to
        // join.
        VTimeDispThread = nullptr;
    }
    if (thread == nullptr)
        return;
    // Joined without the lock: a listener in progress may queue calls.
    thread->Stop();
    thread->Join();
    delete thread;
}

void CTimeDispatcher::Add(int code, CTimeListener* listener)
{
    ZelScopedLock g(Guard());
    if (VTimeDispThread != nullptr)
        VTimeDispThread->Add(code, listener);
}
