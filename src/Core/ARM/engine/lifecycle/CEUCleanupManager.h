// The engine's daily cleanup: one schedule of one minute a day, at the
// ENGINE::CLEANUP StartTime, whose "on" call asks the request server to
// drop idle ARM 2.0 applications and stale started transactions.
#ifndef CEU_CLEANUP_MANAGER_H
#define CEU_CLEANUP_MANAGER_H

#include <string>

#include "util/vakttime/scheduler/CTimeListener.h"
#include "util/synchro/CzelMutex.h"

class CEUCleanupManager : public CTimeListener {
public:
    static CEUCleanupManager* GetInstance();

    long Initialize();
    long Shutdown();
    // The start time may have changed: schedule again.
    void SetStatus();
    long InitializeTimerListener();
    void Cleanup();

    void TimerONCallBack() override { Cleanup(); }
    void TimerOFFCallBack() override {}
    void TimerENDCallBack() override {}
    void TimerTRIGGERCallBack() override {}

    // The rule of the daily window for a start time given as hours and
    // minutes: "TimeRule=EVERYDAY[HH:MM-EH:EM]".
    static std::string RuleText(int hours, int minutes);
    int ScheduleID() const { return VScheduleID; }

private:
    CEUCleanupManager() = default;

    int VScheduleID = -1;
    CzelMutex VMutex;  // the cleanup timer's subscription
};

#endif
