/*
 * Checks the process-wide settings kept by CEUInfo: directories derived from one root, getters
 * with exact buffer limits, a correlator suffix, day arithmetic and command line values. The state
 * is static, so each test first sets what it reads, and the two directory tests put the root back
 * to null. Getters that fill a caller's buffer answer 0, or -1242 when the buffer is too small.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/settings/CEUInfo.h"
#include "util/classlib/Utility/CUUID.h"

namespace {

std::string Get(long (*fn)(char*, int)) {
    char buf[256];
    EXPECT_EQ(0, fn(buf, sizeof buf));
    return buf;
}

}  // namespace

TEST(EngineSettings, DirectoriesDerivedFromRoot) {
    for (const char* root : {"/opt/agent", "/opt/agent/"}) {
        CEUInfo::SetQdfDir(root);
        EXPECT_EQ("/opt/agent/", Get(CEUInfo::GetQdfDir));
        EXPECT_EQ("/opt/agent/Zmr/", Get(CEUInfo::GetEngineDir));
        EXPECT_EQ("/opt/agent/Zmr/.Dat/", Get(CEUInfo::GetVaktDatDir));
        EXPECT_EQ("/opt/agent/Zmr/vus/", Get(CEUInfo::GetVUSDir));
    }
    CEUInfo::SetQdfDir(nullptr);
    EXPECT_EQ("Zmr/", Get(CEUInfo::GetEngineDir));
    EXPECT_EQ("Zmr/.Dat/", Get(CEUInfo::GetVaktDatDir));
    EXPECT_EQ(0, CEUInfo::GetVaktDatDirLength());
}

TEST(EngineSettings, BufferSizesAreExact) {
    CEUInfo::SetQdfDir("/r");
    const int need = CEUInfo::GetVaktDatDirLength();
    EXPECT_EQ(static_cast<int>(std::strlen("/r/Zmr/.Dat/")) + 1, need);
    char buf[64];
    EXPECT_EQ(0, CEUInfo::GetVaktDatDir(buf, need));
    EXPECT_EQ(-1242, CEUInfo::GetVaktDatDir(buf, need - 1));
    // The root is stored as "/r/", which takes 4 bytes with its terminator, so 3 are refused and 4
    // are just enough.
    EXPECT_EQ(-1242, CEUInfo::GetQdfDir(buf, 3));
    EXPECT_EQ(0, CEUInfo::GetQdfDir(buf, 4));
    CEUInfo::SetQdfDir(nullptr);
}

TEST(EngineSettings, CorrelatorSuffix) {
    CEUInfo::setCorrelatorSuffix("abcdef", 6);
    EXPECT_TRUE(CEUInfo::haveCorrelatorSuffix());
    char buf[4];
    int length = 0;
    EXPECT_EQ(buf, CEUInfo::getCorrelatorSuffix(buf, 4, &length));
    // The length reported is that of the whole suffix, 6, even though only 4 bytes fit into the
    // buffer.
    EXPECT_EQ(6, length);
    EXPECT_EQ(0, std::memcmp(buf, "abcd", 4));
    EXPECT_EQ(nullptr, CEUInfo::getCorrelatorSuffix(nullptr, 4, &length));
    for (auto [bytes, len] : {std::pair<const char*, int>{"x", 0}, {nullptr, 5}}) {
        CEUInfo::setCorrelatorSuffix(bytes, len);
        EXPECT_FALSE(CEUInfo::haveCorrelatorSuffix());
        EXPECT_EQ(0, CEUInfo::getCorrelatorSuffixLen());
    }
}

TEST(EngineSettings, DateHelpers) {
    setenv("TZ", "CET-1", 1);
    tzset();
    char day[9];
    CEUInfo::GetTodayString(day, 0);
    EXPECT_STREQ("19700101", day);
    CEUInfo::GetTodayString(day, -1);
    EXPECT_EQ(8u, std::strlen(day));
    // 2004 is a leap year, so 29 February lies between the two dates.
    EXPECT_EQ(2, CEUInfo::GetDays("20040301", "20040228"));
    EXPECT_EQ(-2, CEUInfo::GetDays("20040228", "20040301"));
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    // These rules move the clock forward on 14 March 2004, so the two midnights are 743 hours
    // apart; dividing by 24 without rounding would give 30.
    EXPECT_EQ(31, CEUInfo::GetDays("20040401", "20040301"));
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(EngineSettings, CommandLineValues) {
    CEUInfo::SetEndPoint("host.example");
    char buf[64];
    EXPECT_EQ(0, CEUInfo::GetEndPointUTF8(buf, sizeof buf));
    EXPECT_STREQ("host.example", buf);
    EXPECT_EQ(12, CEUInfo::GetEndPointLength());
    CEUInfo::SetManagementAgentUUID("000102030405060708090A0B0C0D0E0F");
    ASSERT_NE(nullptr, CEUInfo::GetManagementAgentUUID());
    EXPECT_EQ(0x0F, CEUInfo::GetManagementAgentUUID()->GetBytes()[15]);
    CEUInfo::SetEndPoint(nullptr);
    EXPECT_EQ(0, CEUInfo::GetEndPointLength());
}
