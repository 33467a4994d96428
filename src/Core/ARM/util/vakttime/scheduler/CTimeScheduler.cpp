/*
 * Runs timers on one "Scheduler" thread and offers them to the process through static calls.
 * CTimeScheduler checks and compiles a schedule, converts its dates to epoch seconds and passes it
 * to CTimeSchedThread, which keeps its timers sorted by due time and sleeps until the first is
 * due. Syncro() guards the thread pointer and VMutex the timer list; where both are needed,
 * Syncro() is taken first, and this order must be kept. Before Setup and after Shutdown,
 * UnSubscribe returns 0 and the other calls on timers return TS_ERR_NOT_SET_UP.
 */
#include "util/vakttime/scheduler/CTimeScheduler.h"
#include "util/vakttime/scheduler/TimeSchedulerErrors.h"

#include "util/vakttime/scheduler/CTimeDispatcher.h"
#include "util/vakttime/scheduler/CTimeUtils.h"
#include "util/debug/CzelErrorManager.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "util/classlib/Utility/ZelScopedLock.h"
#include "util/vakttime/VaktTime.h"

#include <algorithm>
#include <cstdint>
#include <new>

CTimeSchedThread* CTimeScheduler::VTimeSchedThread = nullptr;

namespace {

// The value 1 is a special case: Schedule then skips SetTimeZone.
constexpr int kAcceptedZones[] = {
    1,      -43200, -39600, -36000, -32400, -28800, -25200, -21600, -18000, -14400, -12600,
    -10800, -7200,  -3600,  0,      3600,   7200,   10800,  12600,  14400,  16200,  18000,
    19800,  21600,  25200,  28800,  32400,  34200,  36000,  39600,  43200};

constexpr long kLongestWaitMs = 2147483647L;

} // namespace

// ---- the "Scheduler" thread -------------------------------------------------

CTimeSchedThread::CTimeSchedThread() : CzelThread("Scheduler"), VEvent(EVENT_MANUAL, false) {}

CTimeSchedThread::~CTimeSchedThread()
{
    ZelScopedLock g(VMutex);
    VTimers.clear();
    VTimerCount = 0;
}

void CTimeSchedThread::InsertInOrder(std::unique_ptr<CTimer> timer)
{
    // After every timer due no later: equal times keep their insertion order.
    const long due = DueAt(*timer);
    // Searched from the back: with due times 10, 20, 30, a new 20 passes only the 30 and lands
    // after the old 20.
    auto pos = VTimers.end();
    while (pos != VTimers.begin() && DueAt(**std::prev(pos)) > due)
        --pos;
    VTimers.insert(pos, std::move(timer));
    // Kept beside the list because WithTimer reads it before taking VMutex.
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
        ZelScopedLock g(VMutex);
        // Built before the search, as it is the pattern to compare with; if an equal timer exists,
        // this one is dropped, the old id is returned and VNextID does not advance.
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

// Runs the action with VMutex held, so no other thread can erase the timer meanwhile. The action's
// result becomes the caller's result.
template <typename Action>
long CTimeSchedThread::WithTimer(int id, const char* label, Action action)
{
    // The emptiness test is only a choice between TS_ERR_NO_TIMER and a search.
    if (VTimerCount == 0) {
        CzelErrorManager::SetError(TS_ERR_NO_TIMER, label);
        return TS_ERR_NO_TIMER;
    }
    ZelScopedLock g(VMutex);
    auto it = FindTimer(id);
    if (it == VTimers.end()) {
        CzelErrorManager::SetError(TS_ERR_NOT_FOUND, label);
        return TS_ERR_NOT_FOUND;
    }
    return action(it);
}

long CTimeSchedThread::Subscribe(int id, CTimeListener& listener, bool ownThread)
{
    return WithTimer(id, "CTimeSchedThread::Subscribe()",
                     [&](Timers::iterator it) { return (*it)->Subscribe(listener, ownThread); });
}

long CTimeSchedThread::UnSubscribe(int id, CTimeListener& listener)
{
    if (VStop)
        return 0;
    return WithTimer(id, "CTimeSchedThread::UnSubscribe()", [&](Timers::iterator it) {
        const long rc = (*it)->UnSubscribe(listener);
        // The last listener takes the timer with it; its id then gives TS_ERR_NOT_FOUND, or
        // TS_ERR_NO_TIMER if no timer is left.
        if ((*it)->GetSubscribersNumber() == 0) {
            VTimers.erase(it);
            VTimerCount = static_cast<int>(VTimers.size());
        }
        return rc;
    });
}

long CTimeSchedThread::GetTriggerInterval(int id, long* interval)
{
    return WithTimer(id, "CTimeSchedThread::GetTriggerInterval()", [&](Timers::iterator it) {
        if (interval != nullptr)
            *interval = (*it)->GetTrigger();
        return 0L;
    });
}

long CTimeSchedThread::GetRemainingTimeSlice(int id, long* seconds)
{
    return WithTimer(id, "CTimeSchedThread::GetRemainingTimeSlice()", [&](Timers::iterator it) {
        // An action time of 1000 at clock 940 gives 60; the value is zero or negative once that
        // time has come but the thread has not yet handled it.
        if (seconds != nullptr)
            *seconds = (*it)->GetActionTime() - vakt_time(nullptr);
        return 0L;
    });
}

// Needs VMutex held by the caller, since a timer is out of the list while it makes its calls. It
// goes back in at its new due time, so the front is again the earliest; the loop ends when that
// lies in the future.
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
    // Nothing to do before the first Schedule or Stop, and both signal.
    VEvent.Wait();
    VEvent.Reset();
    while (!VStop) {
        bool idle = true;
        long due = 0;
        {
            ZelScopedLock g(VMutex);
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
            // Ninety seconds ahead gives 90000 ms; 30 days, 2592000 s, exceed 2147483 and are cut
            // to 2147483647 ms. Comparing in seconds first avoids an overflow where long has 32
            // bits.
            const long seconds = due - vakt_time(nullptr);
            // Longer waits are cut to the longest the event allows; the loop
            // then simply looks again.
            const long ms = seconds > kLongestWaitMs / 1000 ? kLongestWaitMs : seconds * 1000;
            if (ms > 0)
                VEvent.Wait(ms);
        }
        // Reset comes before the next look at the list: a timer added earlier is found by that
        // look, and one added later leaves the event set.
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
    // Exact match only: 3600 is accepted, 5400 is not.
    return std::find(std::begin(kAcceptedZones), std::end(kAcceptedZones), zone) != std::end(kAcceptedZones);
}

long CTimeScheduler::Setup()
{
    ZelScopedLock g(Syncro());
    // A second Setup keeps the running thread and goes straight to the dispatcher, so it can also
    // retry a dispatcher that did not start.
    if (VTimeSchedThread == nullptr) {
        std::unique_ptr<CTimeSchedThread> thread(new (std::nothrow) CTimeSchedThread);
        if (!thread) {
            CzelErrorManager::SetError(-1, "CTimeScheduler::Setup()");
            return -1;
        }
        const long rc = thread->Start();
        if (rc != 0) {
            CzelErrorManager::AddFunction("CTimeScheduler::Setup()");
            return rc;
        }
        VTimeSchedThread = thread.release();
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
        ZelScopedLock g(Syncro());
        thread = VTimeSchedThread;
        VTimeSchedThread = nullptr;
    }
    // Waits for the dispatcher's call in progress; calls queued there afterwards are dropped.
    CTimeDispatcher::Shutdown();
    if (thread != nullptr) {
        thread->Stop();
        thread->Join();
        delete thread;
    }
}

long CTimeScheduler::Schedule(int* id, const CTimeScheduleInfo& info, int zone, bool unique)
{
    ZelScopedLock g(Syncro());
    if (VTimeSchedThread == nullptr)
        return TS_ERR_NOT_SET_UP;
    if (id == nullptr) {
        CzelErrorManager::SetError(-1, "CTimeScheduler::Schedule()");
        return -1;
    }
    if (!ZoneAccepted(zone)) {
        CzelErrorManager::SetError(TS_ERR_ZONE, "CTimeScheduler::Schedule()");
        return TS_ERR_ZONE;
    }
    if (info.VStartDate < 0 || info.VEndDate < 0 || info.VEndDate < info.VStartDate) {
        CzelErrorManager::SetError(TS_ERR_DATES, "CTimeScheduler::Schedule()");
        return TS_ERR_DATES;
    }
    if (info.VTriggerInterval < 0) {
        CzelErrorManager::SetError(TS_ERR_TRIGGER, "CTimeScheduler::Schedule()");
        return TS_ERR_TRIGGER;
    }
    if (info.GetSize() == 0) {
        CzelErrorManager::SetError(TS_ERR_NO_DAY_NAME, "CTimeScheduler::Schedule()");
        return TS_ERR_NO_DAY_NAME;
    }
    int* timetable = nullptr;
    if (const long err = info.Compile(&timetable)) {
        CzelErrorManager::AddFunction("CTimeScheduler::Schedule()");
        return err;
    }
    const int64_t tz = CzelTimeUtil::TSLocalTimeZone();
    if (zone != 1)
        CTimeUtils::SetTimeZone(&timetable, zone, static_cast<int>(tz));
    // Taken over only now, because SetTimeZone gets the address of the pointer. The array is freed
    // when this method returns.
    const std::unique_ptr<int[]> hold(timetable);
    // Local-clock days become epoch seconds, the end day up to its last second: with tz 3600, day
    // 86400 alone runs from 82800 to 169199. The sums use 64 bits, as a late end date plus 86399
    // would overflow 32.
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
    ZelScopedLock g(Syncro());
    if (VTimeSchedThread == nullptr)
        return TS_ERR_NOT_SET_UP;
    const long rc = VTimeSchedThread->Subscribe(id, listener, ownThread);
    if (rc != 0)
        CzelErrorManager::AddFunction("CTimeScheduler::Subscribe()");
    return rc;
}

// With the service gone this is a success, so a listener can unsubscribe during or after Shutdown.
long CTimeScheduler::UnSubscribe(int id, CTimeListener& listener)
{
    ZelScopedLock g(Syncro());
    if (VTimeSchedThread == nullptr)
        return 0;
    const long rc = VTimeSchedThread->UnSubscribe(id, listener);
    if (rc != 0)
        CzelErrorManager::AddFunction("CTimeScheduler::UnSubscribe()");
    return rc;
}

long CTimeScheduler::GetTriggerInterval(int id, long* interval)
{
    ZelScopedLock g(Syncro());
    if (VTimeSchedThread == nullptr)
        return TS_ERR_NOT_SET_UP;
    // A null interval makes this a plain test of whether the id exists.
    const long rc = VTimeSchedThread->GetTriggerInterval(id, interval);
    if (rc != 0)
        CzelErrorManager::AddFunction("CTimeScheduler::GetTriggerInterval()");
    return rc;
}

long CTimeScheduler::GetRemainingTimeSlice(int id, long* seconds)
{
    ZelScopedLock g(Syncro());
    if (VTimeSchedThread == nullptr)
        return TS_ERR_NOT_SET_UP;
    // On an error *seconds is left as it was.
    const long rc = VTimeSchedThread->GetRemainingTimeSlice(id, seconds);
    if (rc != 0)
        CzelErrorManager::AddFunction("CTimeScheduler::GetRemainingTimeSlice()");
    return rc;
}
