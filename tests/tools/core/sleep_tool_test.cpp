#include <gtest/gtest.h>

#include <vector>

#include "tools/core/SleepTool.h"
#include "tests/tools/core/ToolOutput.h"

namespace {

TEST(SleepTool, UsageWithoutArgument)
{
    // No argument, and one that is no number, are wrong arguments.
    for (const char* argument : {static_cast<const char*>(nullptr), "abc", "12abc", ""}) {
        SCOPED_TRACE(argument != nullptr ? argument : "(none)");
        CToolOutput out, err;
        std::vector<unsigned long> slept;
        const char* argv[] = {"sleeptool", argument, nullptr};
        EXPECT_EQ(RunSleepTool(argument != nullptr ? 2 : 1, argv, [&](unsigned long ms) { slept.push_back(ms); },
                               out.File(), err.File()),
                  2);
        EXPECT_EQ(out.Text(), "");
        EXPECT_NE(err.Text().find("Usage  : sleeptool <MILLISECONDS>\nExample: sleeptool 1000\n"), std::string::npos);
        EXPECT_TRUE(slept.empty());
    }
}

TEST(SleepTool, SleepsTheGivenMilliseconds)
{
    struct TCase {
        const char* argument;
        unsigned long ms;
    };
    const TCase cases[] = {
        {"250", 250},
        {"0", 0},
        {"-5", 0},                       // not a wait of weeks
        {"99999999999", 0xFFFFFFFEul},  // not a wait for ever
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.argument);
        CToolOutput out;
        std::vector<unsigned long> slept;
        const char* argv[] = {"sleeptool", c.argument, nullptr};
        EXPECT_EQ(RunSleepTool(2, argv, [&](unsigned long ms) { slept.push_back(ms); }, out.File()), 0);
        EXPECT_EQ(slept, std::vector<unsigned long>{c.ms});
        EXPECT_EQ(out.Text(), "");
    }
}

}  // namespace
