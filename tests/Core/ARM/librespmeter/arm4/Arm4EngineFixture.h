// A test's own IPC sandbox with a fake engine, and the registrations most
// ARM 4.0 call tests start from.
#ifndef ARM4_ENGINE_FIXTURE_H
#define ARM4_ENGINE_FIXTURE_H

#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librespmeter/core/CClientIPC.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "tests/support/FakeEngine.h"
#include "arm4.h"

class Arm4EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CzelThreadLibrary::EnsureInitialized(), 0);
        CClientIPC::SetReplyTimeout(30000);
    }
    void TearDown() override
    {
        CClientIPC::Detach();
        VEngine.Kill();
    }

    bool StartEngine(bool remember = false)
    {
        TFakeEngineOptions options;
        options.remember = remember;
        options.logPath = LogPath();
        return VEngine.Start(options);
    }
    std::string LogPath() const { return VSandbox.Root() + "/requests.log"; }

    // "<type> <result>" per request the engine answered, oldest first.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        std::ifstream in(LogPath());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Requests() once it holds n lines, or at a deadline: a stop does not
    // wait until the engine has taken it.
    std::vector<std::string> RequestsOnceThere(size_t n) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::string> lines = Requests();
        while (lines.size() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lines = Requests();
        }
        return lines;
    }

    // True once the engine has acknowledged every measurement this process
    // sent: one killed before its ACK came would have them sent again.
    static bool AllAcknowledged()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (CClientIPC::Unacknowledged() != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // An application with one started instance and one class.
    void RegisterBasics()
    {
        ASSERT_EQ(arm_register_application("fixture app", nullptr, 0, nullptr, &VApp), 0);
        ASSERT_EQ(arm_register_transaction(&VApp, "fixture tran", nullptr, 0, nullptr, &VTran), 0);
        ASSERT_EQ(arm_start_application(&VApp, nullptr, nullptr, 0, nullptr, &VAppHandle), 0);
    }

    CIPCSandbox VSandbox;
    CFakeEngine VEngine;
    arm_id_t VApp{};
    arm_id_t VTran{};
    arm_app_start_handle_t VAppHandle = 0;
};

#endif
