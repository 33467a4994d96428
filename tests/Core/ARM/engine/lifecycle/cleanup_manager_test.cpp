#include <gtest/gtest.h>

#include "../model/ModelTestDir.h"
#include "CEUCleanupManager.h"
#include "CEUPropertyManager.h"
#include "CTimeScheduler.h"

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
