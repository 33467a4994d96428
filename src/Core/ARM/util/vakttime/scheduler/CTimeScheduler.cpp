#include "CTimeScheduler.h"

#include "CTimeDispatcher.h"
#include "CTimeUtils.h"
#include "CzelErrorManager.h"
#include "CzelTimeUtil.h"
#include "VaktTime.h"

#include <algorithm>
#include <cstdint>
#include <new>

CTimeSchedThread* CTimeScheduler::VTimeSchedThread = nullptr;

namespace {

constexpr int kAcceptedZones[] = {
    1,      -43200, -39600, -36000, -32400, -28800, -25200, -21600, -18000, -14400, -12600,
    -10800, -7200,  -3600,  0,      3600,   7200,   10800,  12600,  14400,  16200,  18000,
    19800,  21600,  25200,  28800,  32400,  34200,  36000,  39600,  43200};

constexpr long kLongestWaitMs = 2147483647L;

class Lock
{
public:
    explicit Lock(CzelMutex& m) : VMutex(m) { VMutex.Lock(); }
    ~Lock() { VMutex.Unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CzelMutex& VMutex;
};

} // namespace

// ---- the "Scheduler" thread -------------------------------------------------

CTimeSchedThread::CTimeSchedThread() : CzelThread("Scheduler"), VEvent(EVENT_MANUAL, false) {}

CTimeSchedThread::~CTimeSchedThread()
{
    Lock g(VMutex);
    VTimers.clear();
    VTimerCount = 0;
}

void CTimeSchedThread::InsertInOrder(std::unique_ptr<CTimer> timer)
{
    // After every timer due no later: equal times keep their insertion order.
    const long due = DueAt(*timer);
    auto pos = VTimers.end();
    while (pos != VTimers.begin() && DueAt(**std::prev(pos)) > due)
        --pos;
    VTimers.insert(pos, std::move(timer));
    VTimerCount = static_cast<int>(VTimers.size());
}

CTimeSchedThread::Timers::iterator CTimeSchedThread::FindTimer(int id)
{
    return std::find_if(VTimers.begin(), VTimers.end(), [id](const auto& t) { return t->Own(id); });
}

int CTimeSchedThread::Schedule(int* timetable, long start, long end, long trigger, bool unique)
{
    int id = 0;
    {
        Lock g(VMutex);
        auto timer = std::make_unique<CTimer>(VNextID, timetable, start, end, trigger);
        auto same = unique ? VTimers.end()
                           : std::find_if(VTimers.begin(), VTimers.end(),
                                          [&](const auto& t) { return *t == *timer; });
        if (same != VTimers.end()) {
            id = (*same)->GetID();
        } else {
            id = VNextID++;
            InsertInOrder(std::move(timer));
        }
    }
    // The new timer may be due before the one the thread sleeps for.
    VEvent.Signal();
    return id;
}

long CTimeSchedThread::Subscribe(int id, CTimeListener& listener, bool ownThread)
{
    if (VTimerCount == 0) {
        CzelErrorManager::SetError(-1010, "CTimeSchedThread::Subscribe()");
        return -1010;
    }
    Lock g(VMutex);
    auto it = FindTimer(id);
    if (it == VTimers.end()) {
        CzelErrorManager::SetError(-1015, "CTimeSchedThread::Subscribe()");
        return -1015;
    }
    return (*it)->Subscribe(listener, ownThread);
}

long CTimeSchedThread::UnSubscribe(int id, CTimeListener& listener)
{
    if (VStop)
        return 0;
    if (VTimerCount == 0) {
        CzelErrorManager::SetError(-1010, "CTimeSchedThread::UnSubscribe()");
        return -1010;
    }
    Lock g(VMutex);
    auto it = FindTimer(id);
    if (it == VTimers.end()) {
        CzelErrorManager::SetError(-1015, "CTimeSchedThread::UnSubscribe()");
        return -1015;
    }
    const long rc = (*it)->UnSubscribe(listener);
    if ((*it)->GetSubscribersNumber() == 0) {
        VTimers.erase(it);
        VTimerCount = static_cast<int>(VTimers.size());
    }
    return rc;
}

long CTimeSchedThread::GetTriggerInterval(int id, long* interval)
{
    if (VTimerCount == 0) {
        CzelErrorManager::SetError(-1010, "CTimeSchedThread::GetTriggerInterval()");
        return -1010;
    }
    Lock g(VMutex);
    auto it = FindTimer(id);
    if (it == VTimers.end()) {
        CzelErrorManager::SetError(-1015, "CTimeSchedThread::GetTriggerInterval()");
        return -1015;
    }
    if (interval != nullptr)
        *interval = (*it)->GetTrigger();
    return 0;
}

long CTimeSchedThread::GetRemainingTimeSlice(int id, long* seconds)
{
    if (VTimerCount == 0) {
        CzelErrorManager::SetError(-1010, "CTimeSchedThread::GetRemainingTimeSlice()");
        return -1010;
    }
    Lock g(VMutex);
    auto it = FindTimer(id);
    if (it == VTimers.end()) {
        CzelErrorManager::SetError(-1015, "CTimeSchedThread::GetRemainingTimeSlice()");
        return -1015;
    }
    if (seconds != nullptr)
        *seconds = (*it)->GetActionTime() - vakt_time(nullptr);
    return 0;
}

void CTimeSchedThread::CallSubscribers()
{
    long now = vakt_time(nullptr);
    while (!VTimers.empty() && DueAt(*VTimers.front()) <= now) {
        std::unique_ptr<CTimer> timer = std::move(VTimers.front());
        VTimers.pop_front();
        timer->CallSubscribers(now);
        InsertInOrder(std::move(timer));
        now = vakt_time(nullptr);
    }
}

void CTimeSchedThread::Run()
{
    VEvent.Wait();
    VEvent.Reset();
    while (!VStop) {
        bool idle = true;
        long due = 0;
        {
            Lock g(VMutex);
            CallSubscribers();
            if (!VTimers.empty() && !VTimers.front()->IsEnded()) {
                idle = false;
                due = VTimers.front()->GetActionTime();
            }
        }
        if (VStop)
            break;
        if (idle) {
            VEvent.Wait();
        } else {
            const long seconds = due - vakt_time(nullptr);
            // Longer waits are cut to the longest the event allows; the loop
            // then simply looks again.
            const long ms = seconds > kLongestWaitMs / 1000 ? kLongestWaitMs : seconds * 1000;
            if (ms > 0)
                VEvent.Wait(ms);
        }
        VEvent.Reset();
    }
}

void CTimeSchedThread::Stop()
{
    VStop = true;
    VEvent.Signal();
}

// ---- the service --------------------------------------------------------------

CzelMutex& CTimeScheduler::Syncro()
{
    static CzelMutex* syncro = new CzelMutex; // lives to the end of the process
    return *syncro;
}

bool CTimeScheduler::ZoneAccepted(int zone)
{
    return std::find(std::begin(kAcceptedZones), std::end(kAcceptedZones), zone) != std::end(kAcceptedZones);
}

long CTimeScheduler::Setup()
{
    Lock g(Syncro());
    if (VTimeSchedThread == nullptr) {
        auto* thread = new (std::nothrow) CTimeSchedThread;
        if (thread == nullptr) {
            CzelErrorManager::SetError(-1, "CTimeScheduler::Setup()");
            return -1;
        }
        const long rc = thread->Start();
        if (rc != 0) {
            delete thread;
            CzelErrorManager::AddFunction("CTimeScheduler::Setup()");
            return rc;
        }
        VTimeSchedThread = thread;
    }
    return CTimeDispatcher::Setup();
}

void CTimeScheduler::Shutdown()
{
    // Detach under the lock, join without it: listeners running on the
    // delivery threads may be inside Schedule or UnSubscribe, which take
    // this lock and now find the service gone.
    CTimeSchedThread* thread = nullptr;
    {
        Lock g(Syncro());
        thread = VTimeSchedThread;
        VTimeSchedThread = nullptr;
    }
    CTimeDispatcher::Shutdown();
    if (thread != nullptr) {
        thread->Stop();
        thread->Join();
        delete thread;
    }
}

long CTimeScheduler::Schedule(int* id, const CTimeScheduleInfo& info, int zone, bool unique)
{
    Lock g(Syncro());
    if (VTimeSchedThread == nullptr)
        return -1023;
    if (id == nullptr) {
        CzelErrorManager::SetError(-1, "CTimeScheduler::Schedule()");
        return -1;
    }
    if (!ZoneAccepted(zone)) {
        CzelErrorManager::SetError(-1020, "CTimeScheduler::Schedule()");
        return -1020;
    }
    if (info.VStartDate < 0 || info.VEndDate < 0 || info.VEndDate < info.VStartDate) {
        CzelErrorManager::SetError(-1021, "CTimeScheduler::Schedule()");
        return -1021;
    }
    if (info.VTriggerInterval < 0) {
        CzelErrorManager::SetError(-1022, "CTimeScheduler::Schedule()");
        return -1022;
    }
    if (info.GetSize() == 0) {
        CzelErrorManager::SetError(-1002, "CTimeScheduler::Schedule()");
        return -1002;
    }
    int* timetable = nullptr;
    if (const long err = info.Compile(&timetable)) {
        CzelErrorManager::AddFunction("CTimeScheduler::Schedule()");
        return err;
    }
    const int64_t tz = CzelTimeUtil::TSLocalTimeZone();
    if (zone != 1)
        CTimeUtils::SetTimeZone(&timetable, zone, static_cast<int>(tz));
    const std::unique_ptr<int[]> hold(timetable);
    int64_t start = int64_t{info.VStartDate} - tz;
    int64_t end = int64_t{info.VEndDate} + 86399 - tz;
    if (start < 0)
        start = 0;
    if (end <= start || end > 2147483647LL)
        end = 2147483647LL;
    *id = VTimeSchedThread->Schedule(timetable, static_cast<long>(start), static_cast<long>(end),
                                     info.VTriggerInterval, unique);
    return 0;
}

long CTimeScheduler::Subscribe(int id, CTimeListener& listener, bool ownThread)
{
    Lock g(Syncro());
    if (VTimeSchedThread == nullptr)
        return -1023;
    const long rc = VTimeSchedThread->Subscribe(id, listener, ownThread);
    if (rc != 0)
        CzelErrorManager::AddFunction("CTimeScheduler::Subscribe()");
    return rc;
}

long CTimeScheduler::UnSubscribe(int id, CTimeListener& listener)
{
    Lock g(Syncro());
    if (VTimeSchedThread == nullptr)
        return 0;
    const long rc = VTimeSchedThread->UnSubscribe(id, listener);
    if (rc != 0)
        CzelErrorManager::AddFunction("CTimeScheduler::UnSubscribe()");
    return rc;
}

long CTimeScheduler::GetTriggerInterval(int id, long* interval)
{
    Lock g(Syncro());
    if (VTimeSchedThread == nullptr)
        return -1023;
    const long rc = VTimeSchedThread->GetTriggerInterval(id, interval);
    if (rc != 0)
        CzelErrorManager::AddFunction("CTimeScheduler::GetTriggerInterval()");
    return rc;
}

long CTimeScheduler::GetRemainingTimeSlice(int id, long* seconds)
{
    Lock g(Syncro());
    if (VTimeSchedThread == nullptr)
        return -1023;
    const long rc = VTimeSchedThread->GetRemainingTimeSlice(id, seconds);
    if (rc != 0)
        CzelErrorManager::AddFunction("CTimeScheduler::GetRemainingTimeSlice()");
    return rc;
}
