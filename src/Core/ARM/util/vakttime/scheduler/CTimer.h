#ifndef CTIMER_H
#define CTIMER_H

#include "util/vakttime/scheduler/CTimeListener.h"
#include "util/vakttime/scheduler/CTimeSubscriber.h"

#include <memory>
#include <vector>

// One registered schedule: its week timetable, validity, trigger interval
// and subscribers. It knows its status at any time and its next action
// time; at each action it queues a call for each subscriber. No lock of its
// own: the scheduler thread's mutex guards it.
class CTimer
{
public:
    static constexpr long kEnded = 2147483647L;

    // timetable: count word and values (see CTimeUtils). Reads the clock and
    // computes the first action; no listener is called.
    CTimer(int id, const int* timetable, long start, long end, long trigger);
    ~CTimer();

    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    int Status(long now) const;
    void InitActionTime(long now);
    void UpdateActionTime(long now);
    // Moves to the next action and queues the calls of this one.
    void CallSubscribers(long now);

    long Subscribe(CTimeListener& listener, bool ownThread);
    // 0, or -1015 when the listener has no subscription here.
    long UnSubscribe(CTimeListener& listener);
    void RemoveOldSubscribers();

    long GetActionTime() const { return VActionTime; }
    long GetTrigger() const { return VTrigger; }
    int GetID() const { return VID; }
    int GetStatus() const { return VStatus; }
    bool IsEnded() const { return VStatus == TIMER_END; }
    bool Own(int id) const { return id == VID; }
    int GetSubscribersNumber() const { return static_cast<int>(VSubscribers.size()); }

    bool operator==(const CTimer& other) const;
    bool operator<(const CTimer& o) const { return VActionTime < o.VActionTime; }
    bool operator<=(const CTimer& o) const { return VActionTime <= o.VActionTime; }
    bool operator>(const CTimer& o) const { return VActionTime > o.VActionTime; }
    bool operator>=(const CTimer& o) const { return VActionTime >= o.VActionTime; }

private:
    long WeekStart(long t) const;
    int Count() const { return VTimes[0] & ~1; }
    bool Wraps() const { return (VTimes[0] & 1) != 0; }

    long VActionTime = 0;
    int VIndex = -1;
    std::vector<int> VTimes;
    long VTrigger;
    std::vector<std::unique_ptr<CTimeSubscriber>> VSubscribers;
    int VStatus = TIMER_OFF;
    long VStart;
    long VEnd;
    int VID;
    // VActionTime stands for the boundary VIndex itself, not a trigger point.
    bool VBoundaryAction = false;
};

#endif
