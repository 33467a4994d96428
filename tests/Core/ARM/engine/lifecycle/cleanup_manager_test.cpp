#include <gtest/gtest.h>

#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "engine/settings/CCLIParamValidator.h"
#include "engine/lifecycle/CEUCleanupManager.h"
#include "engine/lifecycle/CEngineParts.h"
#include "engine/settings/CEUPropertyManager.h"
#include "util/vakttime/scheduler/CTimeScheduler.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "util/vakttime/VaktTime.h"

#include <cstdio>

TEST(CleanupManager, TheDailyWindowIsOneMinuteInsideTheDay) {
    struct Case {
        int hours;
        int minutes;
        const char* rule;
    } cases[] = {
        {20, 0, "TimeRule=EVERYDAY[20:00-20:01]"},
        {9, 59, "TimeRule=EVERYDAY[09:59-10:00]"},
        {23, 59, "TimeRule=EVERYDAY[23:58-23:59]"},
        {0, 0, "TimeRule=EVERYDAY[00:00-00:01]"},
    };
    for (const Case& c : cases) EXPECT_EQ(CEUCleanupManager::RuleText(c.hours, c.minutes), c.rule);
}

TEST(CleanupManager, SchedulesAndUnschedules) {
    ModelTestDir dir;
    CEUCleanupManager* manager = CEUCleanupManager::GetInstance();
    // Nothing registered yet: nothing to undo.
    EXPECT_EQ(manager->Shutdown(), 0);
    ASSERT_EQ(CTimeScheduler::Setup(), 0);
    ASSERT_EQ(manager->Initialize(), 0);
    EXPECT_NE(manager->ScheduleID(), -1);
    // The missing start time was written with its default.
    char value[257] = {};
    EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::CLEANUP", "StartTime", value, "x"), 0);
    EXPECT_STREQ(value, "20:00");
    EXPECT_EQ(manager->Shutdown(), 0);
    EXPECT_EQ(manager->ScheduleID(), -1);
    CTimeScheduler::Shutdown();
}

// The engine's start-up hooks the cleanup manager to the parameter-change
// notification: a changed start time moves the daily window.
TEST(CleanupManager, AChangedStartTimeMovesTheDailyWindow) {
    ModelTestDir dir;
    ASSERT_EQ(CTimeScheduler::Setup(), 0);
    CEUCleanupManager* manager = CEUCleanupManager::GetInstance();
    ASSERT_EQ(CEngineParts::Get().StartCleanupManager(), 0);

    // A start time a few hours ahead of the local clock, clear of 20:00 and
    // of 23:59 (whose window opens a minute early, to stay inside the day).
    const long now = vakt_time(nullptr);
    long ahead = 3 * 3600;
    long at = now + ahead;
    struct tm local = CzelTimeUtil::TSlocaltime(&at);
    if ((local.tm_hour >= 19 && local.tm_hour <= 20) || (local.tm_hour == 23 && local.tm_min == 59)) {
        ahead = 6 * 3600;
        at = now + ahead;
        local = CzelTimeUtil::TSlocaltime(&at);
    }
    char start[8];
    std::snprintf(start, sizeof start, "%02d:%02d", local.tm_hour, local.tm_min);
    ASSERT_EQ(CEUPropertyManager::SetValue("ENGINE::CLEANUP", "StartTime", start), 0);

    CCLIParamValidator validator;
    ASSERT_EQ(validator.SetChangedStatusModule("CleanupStartTime"), 0);
    validator.CallChangedStatusModule();
    ASSERT_NE(manager->ScheduleID(), -1);
    long remaining = 0;
    ASSERT_EQ(CTimeScheduler::GetRemainingTimeSlice(manager->ScheduleID(), &remaining), 0);
    // The window opens at the start of that minute.
    EXPECT_LE(remaining, ahead + 1) << start;
    EXPECT_GE(remaining, ahead - 61) << start;

    EXPECT_EQ(manager->Shutdown(), 0);
    CCLIParamValidator::SetStatusModule(3, nullptr);
    CTimeScheduler::Shutdown();
}
