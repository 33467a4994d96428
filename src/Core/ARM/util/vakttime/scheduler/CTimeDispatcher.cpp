#include "CTimeDispatcher.h"

#include "CzelErrorManager.h"

#include <new>

CTimeDispThread* CTimeDispatcher::VTimeDispThread = nullptr;

// Manual mode: the loop resets the event before it looks at the queue, so a
// call added after the look still finds the event set.
CTimeDispThread::CTimeDispThread() : CzelThread("Dispatcher"), VEvent(EVENT_MANUAL, false) {}

CTimeDispThread::~CTimeDispThread()
{
    VMutex.Lock();
    VQueue.clear();
    VMutex.Unlock();
}

void CTimeDispThread::Add(int code, CTimeListener* listener)
{
    VMutex.Lock();
    VQueue.emplace_back(code, listener);
    VMutex.Unlock();
    VEvent.Signal();
}

void CTimeDispThread::Run()
{
    while (!VStop) {
        VEvent.Reset();
        VMutex.Lock();
        const bool any = !VQueue.empty();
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
    CzelMutex& g = Guard();
    g.Lock();
    if (VTimeDispThread != nullptr) {
        g.Unlock();
        return 0;
    }
    auto* thread = new (std::nothrow) CTimeDispThread;
    if (thread == nullptr) {
        g.Unlock();
        CzelErrorManager::SetError(-1, "CTimeDispatcher::Setup()");
        return -1;
    }
    const long rc = thread->Start();
    if (rc != 0) {
        g.Unlock();
        delete thread;
        CzelErrorManager::AddFunction("CTimeDispatcher::Setup()");
        return rc;
    }
    VTimeDispThread = thread;
    g.Unlock();
    return 0;
}

void CTimeDispatcher::Shutdown()
{
    CzelMutex& g = Guard();
    g.Lock();
    CTimeDispThread* thread = VTimeDispThread;
    VTimeDispThread = nullptr;
    g.Unlock();
    if (thread == nullptr)
        return;
    // Joined without the lock: a listener in progress may queue calls.
    thread->Stop();
    thread->Join();
    delete thread;
}

void CTimeDispatcher::Add(int code, CTimeListener* listener)
{
    CzelMutex& g = Guard();
    g.Lock();
    if (VTimeDispThread != nullptr)
        VTimeDispThread->Add(code, listener);
    g.Unlock();
}
