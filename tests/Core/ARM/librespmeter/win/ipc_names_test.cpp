#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "librespmeter/win/CIPCQueue_WIN32.h"
#include "librespmeter/win/CIPCUtils_WIN32.h"
#include "librespmeter/win/CzelSharedMemory_WIN32.h"
#include "librespmeter/win/Win32Everyone.h"
#include "tests/Core/ARM/librespmeter/win/WinQueueCreator.h"
#include "tests/Core/ARM/librespmeter/win/WinTestFixture.h"

namespace {

using WinIPCNames = WinTest;

// size is the limit handed to createIPCName and must stay within the 256 bytes of out.
std::string Build(const char* base, const char* suffix, int size = 128)
{
    char out[256];
    CIPCUtils_WIN32::createIPCName(base, suffix, size, out);
    return out;
}

HANDLE MakeMutex(const std::string& name)
{
    return ::CreateMutexA(nullptr, FALSE, name.c_str());
}

TEST_F(WinIPCNames, RequestBlockLockCarriesGlobalPrefixBaseSuffixAndAgent)
{
    ::setenv("ARM_AGENT_PREFIX", "V", 1);
    // Made by hand under the full name: the client must find exactly this one.
    const std::string block = "Global\\/var/vakt/controls_ae.vakt_mem.V";
    HANDLE lock = MakeMutex(block + ".s");
    HANDLE mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, (block + ".M").c_str());
    CzelSharedMemory_WIN32 memory("/var/vakt/controls_ae.vakt_mem");
    EXPECT_EQ(memory.GetInitResult(), 0);
    EXPECT_STREQ(memory.GetName(), block.c_str());
    ::CloseHandle(lock);
    ::CloseHandle(mapping);
}

// A null suffix and no agent leave just prefix and base, and the prefix goes once the probe can be
// neither created nor opened.
TEST_F(WinIPCNames, GlobalPrefixFollowsTheProbe)
{
    struct TCase {
        const char* what;
        bool createFails;
        bool openFails;
        const char* expected;
    };
    const TCase cases[] = {
        {"probe made", false, false, "Global\\/var/vakt/controls_ea.vakt"},
        {"probe only opened", true, false, "Global\\/var/vakt/controls_ea.vakt"},
        {"probe neither made nor opened", true, true, "/var/vakt/controls_ea.vakt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Win32ResetObjects();
        HANDLE other = nullptr;
        if (c.createFails) {
            Win32InjectFault(Win32Call::CreateSemaphore, ERROR_ACCESS_DENIED, "VELMUnused");
        }
        if (c.openFails) {
            Win32InjectFault(Win32Call::OpenSemaphore, ERROR_ACCESS_DENIED, "VELMUnused");
        } else if (c.createFails) {
            // Another process holds the probe open.
            other = ::CreateSemaphoreA(nullptr, 1, 1, "Global\\VELMUnused");
        }
        EXPECT_EQ(Build("/var/vakt/controls_ea.vakt", nullptr), c.expected);
        if (other != nullptr) {
            ::CloseHandle(other);
        }
    }
}

TEST_F(WinIPCNames, ProbeGrantsEveryoneOnlyWaitAndSignal)
{
    // Called only for its side effect: the probe becomes the first entry in the creation log.
    Build("x", nullptr);
    const auto log = Win32CreationLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().name, "Global\\VELMUnused");
    EXPECT_EQ(log.front().everyoneRights, static_cast<DWORD>(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE));
}

TEST_F(WinIPCNames, EveryoneMayWaitAndSignalButNotChangeAccess)
{
    CWin32Everyone everyone(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE);
    HANDLE made = ::CreateSemaphoreA(everyone.Attributes(), 1, 1, "Global\\probe");
    ASSERT_NE(made, nullptr);
    HANDLE opened = ::OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, "Global\\probe");
    EXPECT_NE(opened, nullptr);
    // WRITE_DAC would let a client rewrite the access list. The last error is read at once, before
    // another call can replace it.
    EXPECT_EQ(::OpenSemaphoreA(WRITE_DAC, FALSE, "Global\\probe"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::CloseHandle(opened);
    ::CloseHandle(made);
}

TEST_F(WinIPCNames, EveryStepIsBoundedByTheBuffer)
{
    ::setenv("ARM_AGENT_PREFIX", "agent", 1);
    struct TCase {
        int size;
        const char* expected;
    };
    // The size includes the terminator: 12 holds the 7 characters of "Global\", the 4 of "base"
    // and the null; 19 cuts the agent to "ag", and 1 leaves room for the null alone.
    const TCase cases[] = {
        {1, ""},
        {5, "Glob"},
        {12, "Global\\base"},
        {16, "Global\\base_sfx"},
        {19, "Global\\base_sfx.ag"},
        {64, "Global\\base_sfx.agent"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.size);
        char out[80];
        // The fill makes the byte just after the allowed size a marker; at size 64 it still lies
        // inside out.
        std::memset(out, 'Z', sizeof out);
        CIPCUtils_WIN32::createIPCName("base", "_sfx", c.size, out);
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(out[c.size], 'Z') << "wrote past the buffer";
    }
}

TEST_F(WinIPCNames, HeadSemaphoresAreNamedByHexIndex)
{
    ::setenv("ARM_AGENT_PREFIX", "7", 1);
    // 26 heads have the indexes 0 to 25, in hex 0 to 19, and the index follows the agent directly,
    // as in "vakt.719" for the last.
    CWinReplyQueueCreator creator("/var/vakt/controls_ea.vakt", 26);
    const std::string name = "Global\\/var/vakt/controls_ea.vakt.7";
    const char* suffixes[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c",
                              "d", "e", "f", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19"};
    for (const char* s : suffixes) {
        EXPECT_TRUE(Win32ObjectExists(name + s)) << s;
    }
    EXPECT_TRUE(Win32ObjectExists(name + ".e"));
    CIPCQueue_WIN32<TArmReplyMessage> queue("/var/vakt/controls_ea.vakt", false);
    EXPECT_TRUE(queue.IsInitialized());
}

}  // namespace
