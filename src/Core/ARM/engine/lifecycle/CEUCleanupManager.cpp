/*
 * Turns the configured start time into a one-minute daily time rule and subscribes this object to
 * it, so the scheduler's "on" callback runs the cleanup on the request server. Initialize and
 * SetStatus both go through InitializeTimerListener, which drops the old subscription before
 * making a new one, so at most one schedule id is held. An id of -1 means there is nothing to
 * unsubscribe. VMutex covers changes to that id, while the cleanup itself runs without it.
 */
#include "engine/lifecycle/CEUCleanupManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/settings/CEUPropertyManager.h"
#include "engine/server/CIDServerManager.h"
#include "util/vakttime/scheduler/CTimeScheduleInfo.h"
#include "util/vakttime/scheduler/CTimeScheduler.h"
#include "util/log/CzelLog.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "util/vakttime/CzelTimestamp.h"
#include "util/classlib/Utility/ZelScopedLock.h"

namespace {
const char kSection[] = "ENGINE::CLEANUP";
const char kKey[] = "StartTime";
const char kDefault[] = "20:00";
// The largest signed 32-bit time less one day.
constexpr long kEndTime = 2147397247L;

// Cuts spaces and tabs at both ends; blank or empty text gives an empty string, which atoi later
// reads as 0.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
}  // namespace

CEUCleanupManager* CEUCleanupManager::GetInstance() {
    static CEUCleanupManager* instance = new CEUCleanupManager();
    return instance;
}

std::string CEUCleanupManager::RuleText(int hours, int minutes) {
    // The window stays inside the day.
    if (hours == 23 && minutes == 59) minutes = 58;
    // Minute 59 carries into the next hour: 9 and 59 give [09:59-10:00]. For 23 and 59 the step
    // above has already moved the start back, which gives [23:58-23:59].
    int endHours = hours;
    int endMinutes = minutes + 1;
    if (endMinutes == 60) {
        endMinutes = 0;
        endHours = (hours + 1) % 24;
    }
    char rule[64];
    std::snprintf(rule, sizeof rule, "TimeRule=EVERYDAY[%02d:%02d-%02d:%02d]", hours, minutes, endHours, endMinutes);
    return rule;
}

// Takes no lock itself: Initialize and SetStatus hold VMutex around the call.
long CEUCleanupManager::InitializeTimerListener() {
    if (VScheduleID != -1) {
        CTimeScheduler::UnSubscribe(VScheduleID, *this);
        VScheduleID = -1;
    }
    char text[257] = {};
    // When the setting cannot be read, the default is stored as well as used, so the window
    // becomes 20:00-20:01.
    if (CEUPropertyManager::GetValue(kSection, kKey, text, kDefault) != 0) {
        CEUPropertyManager::SetValue(kSection, kKey, kDefault);
        std::strcpy(text, kDefault);
    }
    const std::string value(text);
    // Without a colon the whole text is the hour and the minutes stay empty, so "7" means 07:00.
    // Anything after a second colon is ignored: "8:30:15" means 08:30.
    const size_t colon = value.find(':');
    const std::string hoursText = Trimmed(value.substr(0, colon));
    std::string minutesText;
    if (colon != std::string::npos) {
        const std::string rest = value.substr(colon + 1);
        minutesText = Trimmed(rest.substr(0, rest.find(':')));
    }
    const int hours = std::atoi(hoursText.c_str());
    const int minutes = std::atoi(minutesText.c_str());

    CTimeScheduleInfo schedule;
    schedule.AddRule(RuleText(hours, minutes).c_str());
    CzelTimestamp now;
    CzelTimeUtil::GetCurrentTimestamp(now);
    // The zone offset shifts the current time to local time, and the extra second puts the start
    // just before it.
    schedule.VStartDate = static_cast<int32_t>(static_cast<long>(now.GetSeconds()) + CzelTimeUtil::TSLocalTimeZone() - 1);
    schedule.VEndDate = static_cast<int32_t>(kEndTime);
    schedule.VTriggerInterval = 0;
    int id = -1;
    long rc = CTimeScheduler::Schedule(&id, schedule, 1, false);
    // The id is still -1 on this path, so a later Shutdown has nothing to unsubscribe.
    if (rc != 0) {
        CzelLog::LogMsg(127, VAKT_LOG_MIN, "Cleanup Manager - Scheduling Initialization failed. Error Code %ld", rc);
        return rc;
    }
    // Stored before subscribing, so that even if Subscribe fails the next reschedule or Shutdown
    // still unsubscribes this id.
    VScheduleID = id;
    return CTimeScheduler::Subscribe(id, *this, true);
}

long CEUCleanupManager::Initialize() {
    long rc;
    {
        ZelScopedLock lock(VMutex);
        rc = InitializeTimerListener();
    }
    if (rc == 0)
        CzelLog::LogMsg(127, VAKT_LOG_MAX, "Cleanup Manager initialized.");
    else
        CzelLog::LogMsg(127, VAKT_LOG_MIN, "Cleanup Manager initialization failed.");
    return rc;
}

long CEUCleanupManager::Shutdown() {
    long rc = 0;
    {
        ZelScopedLock lock(VMutex);
        if (VScheduleID != -1) {
            rc = CTimeScheduler::UnSubscribe(VScheduleID, *this);
            VScheduleID = -1;
        }
    }
    CzelLog::LogMsg(127, VAKT_LOG_MAX, "Cleanup Manager shutdown completed.");
    return rc;
}

void CEUCleanupManager::SetStatus() {
    {
        // The old schedule is dropped and the new one made under one lock, so a concurrent
        // Shutdown cannot see the id halfway through.
        ZelScopedLock lock(VMutex);
        (void)InitializeTimerListener();
    }
    CzelLog::LogMsg(127, VAKT_LOG_MAX, "Cleanup Manager parameters changed.");
}

void CEUCleanupManager::Cleanup() {
    CIDServerManager* server = CIDServerManager::GetInstance();
    if (server == nullptr) {
        CzelLog::LogMsg(127, VAKT_LOG_MIN, "Cleanup Manager. Unable to retrieve ID Server Manager.");
        return;
    }
    if (server->Cleanup())
        CzelLog::LogMsg(127, VAKT_LOG_MAX, "Cleanup Manager. Cleanup method invoked.");
    else
        CzelLog::LogMsg(127, VAKT_LOG_MAX, "Cleanup Manager. The request server is not up yet: the cleanup runs when it is.");
}
