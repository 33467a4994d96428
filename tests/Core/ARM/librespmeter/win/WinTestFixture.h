// Every case starts from an empty stand-in system and without an agent name.
#ifndef WIN_TEST_FIXTURE_H
#define WIN_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "Windows/win32/Win32Testing.h"

class WinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Win32ResetObjects();
        ::unsetenv("ARM_AGENT_PREFIX");
    }
    void TearDown() override
    {
        Win32ResetObjects();
        ::unsetenv("ARM_AGENT_PREFIX");
    }
};

#endif
