#ifndef CTIMESCHEDULER_H
#define CTIMESCHEDULER_H

#include "util/vakttime/scheduler/CTimeListener.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "util/vakttime/scheduler/CTimer.h"
#include "util/synchro/CzelEvent.h"
#include "util/synchro/CzelMutex.h"
#include "util/classlib/zelThreads/CzelThread.h"

#include <atomic>
#include <climits>
#include <list>
#include <memory>

// The "Scheduler" thread: keeps the timers in order of their next action
// and sleeps until the earliest is due, a new schedule arrives or Stop.
class CTimeSchedThread : public CzelThread
{
public:
    CTimeSchedThread();
    ~CTimeSchedThread() override;

    // Takes a copy of the timetable; returns the id of the new timer or of
    // an equal existing one when unique is false.
    int Schedule(int* timetable, long start, long end, long trigger, bool unique);
    long Subscribe(int id, CTimeListener& listener, bool ownThread);
    long UnSubscribe(int id, CTimeListener& listener);
    long GetTriggerInterval(int id, long* interval);
    long GetRemainingTimeSlice(int id, long* seconds);

    // Serves every due timer; called with the mutex held.
    void CallSubscribers();
    void Run() override;
    void Stop();

private:
    using Timers = std::list<std::unique_ptr<CTimer>>;
    void InsertInOrder(std::unique_ptr<CTimer> timer);
    Timers::iterator FindTimer(int id);
    // Runs action on the timer with that id under the mutex; -1010 when
    // there are no timers, -1015 when none has the id.
    template <typename Action>
    long WithTimer(int id, const char* label, Action action);
    // Ended timers never become due, whatever the clock reads.
    static long DueAt(const CTimer& t) { return t.IsEnded() ? LONG_MAX : t.GetActionTime(); }

    Timers VTimers;
    std::atomic<int> VTimerCount{0};
    int VNextID = 0;
    CzelEvent VEvent;
    CzelMutex VMutex;  // VTimers and VNextID
    std::atomic<bool> VStop{false};
};

// The time scheduler service (all static). Lock order: Syncro(), then the
// scheduler thread's mutex, then a delivery queue's mutex; listeners are
// called with none of them held.
class CTimeScheduler
{
public:
    static long Setup();
    static void Shutdown();
    // zone: 1 for rules in local time, else the rules' offset east of UTC in
    // seconds (whole and half hours). 0 and *id, or -1020 (zone), -1021
    // (dates), -1022 (trigger), -1023 (not set up), or the rules' parse error
    // (-1002 also for a schedule without rules).
    static long Schedule(int* id, const CTimeScheduleInfo& info, int zone, bool unique);
    static long Subscribe(int id, CTimeListener& listener, bool ownThread);
    static long UnSubscribe(int id, CTimeListener& listener);
    static long GetTriggerInterval(int id, long* interval);
    static long GetRemainingTimeSlice(int id, long* seconds);
    static CzelMutex& Syncro();

private:
    static bool ZoneAccepted(int zone);
    static CTimeSchedThread* VTimeSchedThread;
};

#endif
