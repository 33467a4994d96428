/*
 * Checks opening, querying and closing registry keys against values planted with
 * Win32RegistrySetString. The planted values and injected faults are shared by the process, so the
 * fixture clears them between tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Windows/win32registry/Win32Registry.h"
#include "Windows/win32/Win32Testing.h"

namespace {

constexpr const char kKey[] = "SOFTWARE\\Vendor\\Product";

class Win32RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Win32RegistryClear(); }
    void TearDown() override
    {
        Win32RegistryClear();
        Win32ClearFaults();
    }
};

TEST_F(Win32RegistryTest, QueryReportsSizesAsWindowsDoes)
{
    Win32RegistrySetString(HKEY_LOCAL_MACHINE, kKey, "Home", "C:\\base");
    // The false leaves out the terminator, so three bytes are stored.
    Win32RegistrySetString(HKEY_LOCAL_MACHINE, kKey, "Raw", "abc", false);
    HKEY key = nullptr;
    // Key paths and value names compare without regard to case.
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\VENDOR\\product", 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    // Without a data buffer the call reports only type and size: seven characters and the
    // terminator make 8.
    ASSERT_EQ(::RegQueryValueExA(key, "home", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 8u);  // with its terminator
    char small[4];
    // The size is both input and output, so it is set anew before each read. Here 4 is too little,
    // and the call replaces it with the 8 needed.
    size = sizeof small;
    EXPECT_EQ(::RegQueryValueExA(key, "Home", nullptr, nullptr, reinterpret_cast<LPBYTE>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    char buffer[16];
    // The fill shows whether the query writes past the three stored bytes.
    std::memset(buffer, 'Z', sizeof buffer);
    size = sizeof buffer;
    ASSERT_EQ(::RegQueryValueExA(key, "Raw", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buffer[3], 'Z') << "an unterminated value comes back unterminated";
    EXPECT_EQ(::RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(::RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(::RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(Win32RegistryTest, OpenNeedsTheKeyAndQueryTheRight)
{
    HKEY key = nullptr;
    EXPECT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &key), ERROR_FILE_NOT_FOUND);
    // The same path under another root must not satisfy the open below.
    Win32RegistrySetString(HKEY_CURRENT_USER, kKey, "Home", "x");
    EXPECT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &key), ERROR_FILE_NOT_FOUND);
    // The open succeeds with the right to set values; the missing query right shows only at the
    // query.
    ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(::RegQueryValueExA(key, "Home", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    ::RegCloseKey(key);
    // The key exists under this root, so the refusal can come only from the fault.
    Win32InjectFault(Win32Call::RegOpenKeyEx, ERROR_ACCESS_DENIED);
    EXPECT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key), ERROR_ACCESS_DENIED);
}

}  // namespace
