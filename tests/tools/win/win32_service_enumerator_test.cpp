/*
 * Checks the service enumerator and RunSvcState against a service list that the tests supply
 * through Win32SetServices. That list is shared state, so the fixture empties it before and after
 * each test. The enumerator tests open the manager, enumerate and then close it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/win/CWin32ServiceEnumerator.h"
#include "tools/core/SvcState.h"
#include "Windows/win32/Win32Testing.h"

namespace {

class Win32Services : public ::testing::Test {
protected:
    void SetUp() override
    {
        Win32ResetObjects();
        Win32SetServices({});
    }
    void TearDown() override
    {
        Win32ResetObjects();
        Win32SetServices({});
    }
};

TEST_F(Win32Services, ListsEveryServiceWithoutAdministratorRights)
{
    std::vector<TWin32Service> all;
    for (int i = 0; i < 40; ++i) {
        // States cycle through 1 to 7, the whole range of Windows service states: i = 6 gives 7
        // and i = 7 gives 1 again.
        all.push_back({"svc" + std::to_string(i), "Service number " + std::to_string(i), static_cast<DWORD>(1 + i % 7)});
    }
    Win32SetServices(all);
    CWin32ServiceEnumerator manager;
    unsigned long error = 0;
    ASSERT_TRUE(manager.Open(&error));
    std::vector<TServiceRecord> services;
    ASSERT_EQ(manager.Enumerate(services, &error), TEnumResult::Listed);
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the same i.
    ASSERT_EQ(services.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(services[i].displayName, all[i].displayName);
        EXPECT_EQ(services[i].state, all[i].state);
    }
    EXPECT_TRUE(manager.Close(&error));
}

TEST_F(Win32Services, NoServiceAtAllAndFailures)
{
    CWin32ServiceEnumerator manager;
    unsigned long error = 0;
    ASSERT_TRUE(manager.Open(&error));
    std::vector<TServiceRecord> services;
    EXPECT_EQ(manager.Enumerate(services, &error), TEnumResult::None);

    // With one service present, Failed comes from the injected fault and cannot be confused with
    // an empty list.
    Win32SetServices({{"a", "A", 4}});
    Win32InjectFault(Win32Call::EnumServicesStatusEx, ERROR_ACCESS_DENIED);
    EXPECT_EQ(manager.Enumerate(services, &error), TEnumResult::Failed);
    EXPECT_EQ(error, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(manager.SystemMessage(5), "System error 5.\r\n");
    EXPECT_TRUE(manager.Close(&error));
    EXPECT_FALSE(manager.Close(&error));
}

TEST_F(Win32Services, ToolExitsWithTheState)
{
    Win32SetServices({{"q", "Kestrana Quelda Service", SERVICE_PAUSED}});
    CWin32ServiceEnumerator manager;
    std::FILE* out = std::tmpfile();
    const char* argv[] = {"svcstate", "Kestrana Quelda Service", nullptr};
    // The exit code is the service's state, and SERVICE_PAUSED is 7. The manager is handed over
    // without a call to Open.
    EXPECT_EQ(RunSvcState(2, argv, manager, out), 7);
    std::fclose(out);
}

}  // namespace
