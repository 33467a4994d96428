/*
 * Checks the host facts CzelSystem reports, and the address and code set it keeps between calls.
 * Results depend on the machine, so the tests check termination, length and agreement between
 * calls rather than fixed values. SetIpAddress and SetCodeSet must run before the stored values
 * are read.
 */
#include "util/classlib/Utility/CzelSystem.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CzelSystem, HostFactsAreTerminatedWithinTheGivenSize)
{
    char name[256];
    const long rc = CzelSystem::GetHostName(name, sizeof name);
    // Either code is accepted, but the name must be non-empty in both cases.
    EXPECT_TRUE(rc == 0 || rc == -3007);
    EXPECT_GT(std::strlen(name), 0u);

    char tiny[3];
    // With no zero byte in the buffer beforehand, a short strlen proves that the call wrote the
    // terminator.
    std::memset(tiny, 'Z', sizeof tiny);
    CzelSystem::GetHostName(tiny, sizeof tiny);
    EXPECT_LT(std::strlen(tiny), sizeof tiny);

    char dotted[16];
    if (CzelSystem::GetIpAddressAsString(dotted, sizeof dotted) == 0) {
        EXPECT_NE(nullptr, std::strchr(dotted, '.'));
        char cut[4];
        ASSERT_EQ(0, CzelSystem::GetIpAddressAsString(cut, sizeof cut));
        // The shortest dotted address has 7 characters, so a 4-byte buffer cuts it to three and
        // still reports success.
        EXPECT_EQ(3u, std::strlen(cut));
    }
    EXPECT_EQ(static_cast<unsigned long>(getpid()), CzelSystem::GetProcessID());
}

TEST(CzelSystem, StoredAddressAndSizes)
{
    EXPECT_EQ(ADDRESS_FORMAT_IPV4, CzelSystem::GetAddressType());
    EXPECT_EQ(0, CzelSystem::GetAddressSize(ADDRESS_FORMAT_NONE));
    EXPECT_EQ(4, CzelSystem::GetAddressSize(ADDRESS_FORMAT_IPV4));
    EXPECT_EQ(6, CzelSystem::GetAddressSize(ADDRESS_FORMAT_6BYTE_A));
    EXPECT_EQ(6, CzelSystem::GetAddressSize(ADDRESS_FORMAT_6BYTE_B));

    unsigned char direct[4] = {0};
    const bool resolved = CzelSystem::GetIpAddress(direct) == 0;
    CzelSystem::SetIpAddress();
    unsigned char stored[4] = {9, 9, 9, 9};
    // GetIpaddress returns what SetIpAddress stored, while GetIpAddress, spelled with a capital A,
    // delivers the address directly. They are compared only if the direct call succeeded.
    CzelSystem::GetIpaddress(stored);
    if (resolved) {
        EXPECT_EQ(0, std::memcmp(direct, stored, 4));
    }
}

TEST(CzelSystem, CodeSetIsSetAndFreed)
{
    CzelSystem::SetCodeSet();
    EXPECT_NE(nullptr, CzelSystem::GetMachineCodeSet());
    CzelSystem::FreeCodeSet();
    EXPECT_EQ(nullptr, CzelSystem::GetMachineCodeSet());
    CzelSystem::FreeCodeSet();  // a second free does nothing
}

}  // namespace
