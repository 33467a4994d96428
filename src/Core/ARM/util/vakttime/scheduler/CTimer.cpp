/*
 * Works out a schedule's status and next action time from its week timetable, validity and trigger
 * interval, and hands the status to the subscribers. The constructor seeds VActionTime with
 * InitActionTime, and UpdateActionTime then advances it; later each CallSubscribers takes one such
 * step before it queues calls. VStatus, VIndex and VActionTime therefore belong together: the
 * status is that of the action being served, the time that of the one to come.
 */
#include "util/vakttime/scheduler/CTimer.h"
#include "util/vakttime/scheduler/TimeSchedulerErrors.h"

#include "util/vakttime/scheduler/CTimeUtils.h"
#include "util/debug/CzelErrorManager.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "util/vakttime/VaktTime.h"

#include <algorithm>

CTimer::CTimer(int id, const int* timetable, long start, long end, long trigger)
    : VTrigger(trigger), VStart(start), VEnd(end), VID(id)
{
    if (timetable != nullptr)
        VTimes.assign(timetable, timetable + 1 + CTimeUtils::Count(timetable));
    else
        VTimes.assign(1, 1); // no timetable: the whole week
    const long now = vakt_time(nullptr);
    InitActionTime(now);
    UpdateActionTime(now);
}

CTimer::~CTimer() = default;

// The epoch at which the local wall clock read Sunday 00:00:00 of t's week.
long CTimer::WeekStart(long t) const
{
    const struct tm lt = CzelTimeUtil::TSlocaltime(&t);
    // Counted back by wall-clock fields, not elapsed seconds: after the clock jumped an hour
    // forward this lies an hour before the real midnight, so that adding an offset still gives the
    // right local time.
    return t - (lt.tm_sec + 60L * lt.tm_min + 3600L * lt.tm_hour + 86400L * lt.tm_wday);
}

int CTimer::Status(long now) const
{
    if (VTimes[0] > 1) {
        const long w = WeekStart(now);
        const bool wrap = Wraps();
        const int n = Count();
        int result = wrap ? TIMER_ON : TIMER_OFF;
        // The first boundary after now decides. With 3600, 7200 and no wrap, now at 3600 skips the
        // first, finds 7200 at an even index and gives ON: starts are inclusive, ends exclusive.
        for (int i = 1; i <= n; ++i) {
            if (VTimes[i] + w > now) {
                const bool odd = (i % 2) == 1;
                result = (odd != wrap) ? TIMER_OFF : TIMER_ON;
                break;
            }
        }
        // The first report in a window stays ON; only a timer that was already active gets
        // TRIGGER.
        if (VTrigger > 0 && result == TIMER_ON && (VStatus == TIMER_ON || VStatus == TIMER_TRIGGER))
            result = TIMER_TRIGGER;
        return result;
    }
    if (now == VStart)
        return TIMER_ON;
    if (now < VStart)
        return TIMER_OFF;
    if (now >= VEnd)
        return TIMER_END;
    return TIMER_TRIGGER;
}

void CTimer::InitActionTime(long now)
{
    const int s = Status(now);
    if ((s == TIMER_ON || s == TIMER_TRIGGER) && VTimes[0] > 1) {
        const long w = WeekStart(now);
        const int n = Count();
        // If no boundary of this week has passed, the window began at the last boundary of the
        // previous week.
        VActionTime = VTimes[n] + w - CTimeUtils::kWeek;
        for (int i = n; i >= 1; --i) {
            if (VTimes[i] + w < now) {
                VActionTime = VTimes[i] + w;
                break;
            }
        }
        // Moves to the latest trigger point not after now: boundary at 3600, trigger 600 and now
        // at 5000 give 4800.
        if (VTrigger != 0)
            VActionTime += ((now - VActionTime) / VTrigger) * VTrigger;
        return;
    }
    VActionTime = now;
}

void CTimer::UpdateActionTime(long now)
{
    // Status() reads VStatus to tell TRIGGER from ON, so the replay below must restore this value
    // before judging again.
    const int prev = VStatus;
    VStatus = Status(now);
    if (VTimes[0] > 1) {
        const int n = Count();
        long w = WeekStart(VActionTime);
        int next = VIndex + 1;
        if (next > n) {
            next = 1;
            w += CTimeUtils::kWeek;
        }
        long candidate = 0;
        int index = 0;
        // With a window 3600 to 7200 and the ON at 3600 served only at 8000, this step still
        // reports ON and makes 7200 the next action; the following step reports OFF.
        if (VIndex != -1 && VTimes[next] + w <= now) {
            // A boundary passed unserved (host asleep, clock moved forward):
            // replay it with the status it had.
            // A boundary computed before a clock change is judged where it
            // falls in the week of its action, so an ON served an hour late
            // after a short window closed is still the ON.
            VStatus = prev;
            const long judged =
                VBoundaryAction ? VTimes[VIndex] + WeekStart(VActionTime) : VActionTime;
            VStatus = Status(judged);
            candidate = VTimes[next] + w;
            index = next;
        } else {
            w = WeekStart(now);
            candidate = VTimes[1] + w + CTimeUtils::kWeek;
            index = 1;
            for (int i = 1; i <= n; ++i) {
                if (VTimes[i] + w > now) {
                    candidate = VTimes[i] + w;
                    index = i;
                    break;
                }
            }
        }
        // A trigger point that coincides with a boundary gives way to it, so the status change
        // gets its own action.
        if (VTrigger > 0 && (VStatus == TIMER_ON || VStatus == TIMER_TRIGGER) &&
            VActionTime + VTrigger < candidate) {
            VActionTime += VTrigger;
            VBoundaryAction = false;
        } else {
            VActionTime = candidate;
            VIndex = index;
            VBoundaryAction = true;
        }
        if (VEnd <= VActionTime)
            VStatus = TIMER_END;
    } else if (VActionTime < VStart) {
        VActionTime = VStart;
    } else if (VTrigger > 0) {
        // Capped so that the last action falls on VEnd, where Status() gives END: from 900 with
        // trigger 300 and VEnd 1000 the next action is 1000.
        VActionTime = std::min(VActionTime + VTrigger, VEnd);
    } else {
        VActionTime = VEnd;
    }
    if (VStatus == TIMER_END)
        VActionTime = kEnded;
}

void CTimer::CallSubscribers(long now)
{
    // An ended timer has nothing more to say, whatever the clock reads.
    if (VStatus == TIMER_END)
        return;
    UpdateActionTime(now);
    // Before VStart the timer still steps through its boundaries, but silently.
    if (now < VStart)
        return;
    for (auto& s : VSubscribers) {
        if (s->GetStatus() == TIMER_END)
            continue;
        s->SetStatus(VStatus);
        s->CallTimeListener();
    }
}

long CTimer::Subscribe(CTimeListener& listener, bool ownThread)
{
    auto s = std::make_unique<CTimeSubscriber>(ownThread);
    s->SetTimeListener(&listener);
    CTimeSubscriber& added = *s;
    VSubscribers.push_back(std::move(s));
    // A listener that joins an active timer hears ON at once instead of waiting for the next
    // action.
    if (VStatus == TIMER_ON || VStatus == TIMER_TRIGGER) {
        added.SetStatus(TIMER_ON);
        const long now = vakt_time(nullptr);
        if (VStart <= now && now <= VEnd)
            added.CallTimeListener();
    }
    return 0;
}

long CTimer::UnSubscribe(CTimeListener& listener)
{
    // A listener subscribed twice ends its live subscriptions one by one; one
    // whose subscription the timer has ended already can still leave.
    auto mine = [&](const auto& s) { return s->GetTimeListener() == &listener; };
    auto it = std::find_if(VSubscribers.begin(), VSubscribers.end(),
                           [&](const auto& s) { return mine(s) && s->GetStatus() != TIMER_END; });
    if (it == VSubscribers.end())
        it = std::find_if(VSubscribers.begin(), VSubscribers.end(), mine);
    if (it == VSubscribers.end()) {
        CzelErrorManager::SetError(TS_ERR_NOT_FOUND, "CTimer::UnSubscribe()");
        return TS_ERR_NOT_FOUND;
    }
    (*it)->SetStatus(TIMER_END);
    // With calls still queued on its own thread the subscription stays, marked ended, until
    // RemoveOldSubscribers finds it deletable.
    if ((*it)->IsDeletable())
        VSubscribers.erase(it);
    return 0;
}

void CTimer::RemoveOldSubscribers()
{
    VSubscribers.erase(std::remove_if(VSubscribers.begin(), VSubscribers.end(),
                                      [](const auto& s) { return s->IsDeletable(); }),
                       VSubscribers.end());
}

bool CTimer::operator==(const CTimer& other) const
{
    // ID, status and subscribers are left out: timers are equal when their schedules are.
    return VTrigger == other.VTrigger && VStart == other.VStart && VEnd == other.VEnd &&
           VTimes == other.VTimes;
}
