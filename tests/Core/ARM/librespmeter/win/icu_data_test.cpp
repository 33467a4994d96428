/*
 * Checks how ICU_DATA is derived from an install directory held in the registry. The fixture gives
 * each test an empty registry and a forgotten earlier result; SetBase writes the directory,
 * ensure_ICU_DATA_EnvVarSet_WIN32 reads it and sets the variable, and Env reads that back. Absent
 * or unreadable values count as success with nothing set, while a refused environment entry is an
 * error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "librespmeter/win/ICUData_WIN32.h"
#include "Windows/win32registry/Win32Registry.h"
#include "tests/Core/ARM/librespmeter/win/WinTestFixture.h"

namespace {

class WinICUData : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        Win32RegistryClear();
        resetICUDataForTest_WIN32();
    }
    void TearDown() override
    {
        resetICUDataForTest_WIN32();
        Win32RegistryClear();
        WinTest::TearDown();
    }
    // With terminated false the value is stored without its closing null, which the registry
    // permits, so the reader must not rely on finding one.
    static void SetBase(const std::string& value, bool terminated = true)
    {
        Win32RegistrySetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestrana\\Kestrana Quelda Service\\Parameters",
                               "VELM_BASE_DIR_HOME", value, terminated);
    }
    static std::string Env()
    {
        const char* v = std::getenv("ICU_DATA");
        return v != nullptr ? v : "";
    }
};

TEST_F(WinICUData, DirectoryComesFromTheServiceParameters)
{
    struct TCase {
        std::string base;
        bool terminated;
    };
    // 259 characters plus a null and 260 without one both take 260 bytes, the limit of the first
    // read.
    const TCase cases[] = {
        {"C:\\Program Files\\norvale", true},
        {"C:\\unterminated", false},
        {std::string(259, 'a'), true},   // fits the first buffer with its terminator
        {std::string(260, 'b'), false},  // fills it exactly
        {std::string(300, 'c'), true},   // read again in a larger buffer
        {std::string(300, 'd'), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.base.size());
        // Without this reset the first case's directory would stick, as SetOncePerProcess shows.
        resetICUDataForTest_WIN32();
        SetBase(c.base, c.terminated);
        ASSERT_EQ(ensure_ICU_DATA_EnvVarSet_WIN32(true), 0);
        EXPECT_EQ(Env(), c.base + "\\bin\\w32-ix86\\data");
    }
    // 300 characters of the last base plus the 18 of "\bin\w32-ix86\data": nothing was cut off.
    EXPECT_EQ(Env().size(), 318u);
}

TEST_F(WinICUData, SetOncePerProcess)
{
    SetBase("C:\\first");
    ASSERT_EQ(ensure_ICU_DATA_EnvVarSet_WIN32(false), 0);
    SetBase("C:\\second");
    ASSERT_EQ(ensure_ICU_DATA_EnvVarSet_WIN32(true), 0);
    EXPECT_EQ(Env(), "C:\\first\\bin\\w32-ix86\\data");
}

TEST_F(WinICUData, MissingKeyOrValueLeavesItUnsetWithoutError)
{
    ASSERT_EQ(ensure_ICU_DATA_EnvVarSet_WIN32(true), 0);
    EXPECT_EQ(Env(), "");
    Win32RegistrySetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestrana\\Kestrana Quelda Service\\Parameters", "Other",
                           "x");
    ASSERT_EQ(ensure_ICU_DATA_EnvVarSet_WIN32(true), 0);
    EXPECT_EQ(Env(), "");
    SetBase("C:\\later");
    // The fault hits one query only, so the same call succeeds further down.
    Win32InjectFault(Win32Call::RegQueryValueEx, ERROR_ACCESS_DENIED);
    ASSERT_EQ(ensure_ICU_DATA_EnvVarSet_WIN32(true), 0);
    EXPECT_EQ(Env(), "");
    // Not remembered as done: the next call finds the value.
    ASSERT_EQ(ensure_ICU_DATA_EnvVarSet_WIN32(true), 0);
    EXPECT_EQ(Env(), "C:\\later\\bin\\w32-ix86\\data");
}

TEST_F(WinICUData, EnvironmentRefusingTheEntryIsAnError)
{
    SetBase("C:\\base");
    Win32InjectFault(Win32Call::PutEnv, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(ensure_ICU_DATA_EnvVarSet_WIN32(true), -3);
    EXPECT_EQ(Env(), "");
}

}  // namespace
