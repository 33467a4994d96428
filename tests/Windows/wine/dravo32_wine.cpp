// libDRAVO32 loaded by a script engine's program through LoadLibrary, its
// exports found by ordinal, driven from three threads; its ARM 2.0 calls
// go through RespMeter32 to this process, which answers as the engine.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Windows/wine/WinTestEngine.h"
#include "tests/Windows/scriptmeter/engine/ScriptDriverResults.h"

namespace {

constexpr int kThreads = 3;

std::map<std::string, std::string> Lines(const std::string& output)
{
    std::map<std::string, std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t space = line.rfind(' ');
        if (space != std::string::npos) lines[line.substr(0, space)] = line.substr(space + 1);
    }
    return lines;
}

TEST(ScriptRuntimeOnWindows, ThreadsKeepTheirOwnNestedTransactions)
{
    UseFreshAgentPrefix();
    CWinTestEngine engine;
    const TProgramRun run = RunProgram("script_driver.exe libDRAVO32.dll " + std::to_string(kThreads));
    ASSERT_TRUE(run.ended) << Unended(run);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    std::map<std::string, std::string> got = Lines(run.output);
    for (int t = 0; t < kThreads; ++t) {
        const std::string p = "t" + std::to_string(t) + " ";
        for (const auto& [what, value] : ScriptDriverResults()) EXPECT_EQ(got[p + what], value) << p << what;
        EXPECT_NE(got[p + "correlator"], "") << p;
    }

    // Each start as the engine saw it: name, thread, the handle it got and
    // the parent its correlator names.
    struct Start {
        std::string name;
        uint32_t thread;
        int32_t parent;
    };
    const std::vector<TArmMessage> requests = engine.Requests();
    const std::vector<int32_t> answers = engine.Answers();
    std::map<int32_t, Start> starts;
    std::set<std::string> applications;
    std::map<int32_t, int32_t> stopStatus;
    for (size_t i = 0; i < requests.size(); ++i) {
        const TArmMessage& r = requests[i];
        if (r.msg_type == ARM_INIT) applications.insert(r.messages.init.app_name);
        if (r.msg_type == ARM_STOP) stopStatus[r.messages.stop.start_handle] = r.messages.stop.status;
        if (r.msg_type != ARM_START) continue;
        const arm_user_data1_t& data = r.messages.start.user_data;
        const bool parented = (data.flags[0] & ARM_CORR_PARENT_PRESENT) != 0;
        starts[answers[i]] = {engine.ClassName(r.messages.start.tran_id), r.sender_id.threadId,
                              parented ? CorrelatorHandle(data.correlator) : 0};
    }
    EXPECT_EQ(applications, std::set<std::string>{"ScriptShop"});
    std::map<std::string, int32_t> handleOf;
    // In start order: a name used again later (the step beneath Left) keeps its first start.
    for (const auto& [handle, s] : starts) handleOf.emplace(s.name, handle);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        const std::string T = "T" + std::to_string(t);
        ASSERT_EQ(handleOf.count(T + "Buy"), 1u);
        const Start& buy = starts[handleOf[T + "Buy"]];
        EXPECT_EQ(buy.parent, 0);
        for (const char* child : {"Buy__Level2_Step1", "Buy__Level2_Step2", "Pay"}) {
            ASSERT_EQ(handleOf.count(T + child), 1u) << child;
            const Start& s = starts[handleOf[T + child]];
            EXPECT_EQ(s.parent, handleOf[T + "Buy"]) << child;
            EXPECT_EQ(s.thread, buy.thread) << child;
        }
        EXPECT_EQ(stopStatus[handleOf[T + "Buy__Level2_Step2"]], 1);
        EXPECT_EQ(stopStatus[handleOf[T + "Pay"]], 2);
        EXPECT_EQ(stopStatus[handleOf[T + "Buy"]], 0);
        // Left was still running when its thread ended.
        ASSERT_EQ(handleOf.count(T + "Left"), 1u);
        EXPECT_EQ(stopStatus.count(handleOf[T + "Left"]), 1u) << "Left was not stopped at the thread's end";
    }
    std::set<uint32_t> threads;
    for (const auto& [handle, s] : starts) threads.insert(s.thread);
    EXPECT_EQ(threads.size(), static_cast<size_t>(kThreads));
}

}  // namespace
