// What the fault cases do to a running engine besides starting it: an edge
// policy that measures every transaction (without one the engine measures
// no ARM 4.0 start), sent on the command queue.
#ifndef FAULT_ENGINE_H
#define FAULT_ENGINE_H

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/MeasureAllPolicy.h"
#include "engine/commands/TCLIMessage.h"
#include "zmrapi.h"
#include "zmrstatus.h"

inline TCLIEdgePolicy MeasureEverything(int32_t policyID)
{
    return engine_aggregates::MeasureAll(policyID, policyID, ".*", ".*");
}

// Only errors traced: the trace stays small under a file-size limit or a
// flood of events.
inline void UseQuietLogging(const EngineProcess& engine)
{
    EngineProcess::WriteFile(engine.Dir() + "/config/respengine-logging.properties",
                             "respengine.className=plx_basiclogger\n"
                             "respengine.listenerNames=file\n"
                             "respengine.level=ERROR\n"
                             "file.className=plx_filehandler\n");
}

// 1 when the policy was added, -800 when the engine has it already.
inline int32_t AddMeasureEverything(int ms = 10000)
{
    CommandTestClient client;
    if (!client.Open(ms)) return INT32_MIN;
    return client.Result(CommandTestClient::Record(ZMR_ADD_EDGE_POLICY, MeasureEverything(5)), ms);
}

// Policy 7: every transaction measured and its instance record written,
// aggregated by application name. 1 when added, -800 when the engine has it.
inline int32_t AddRecordEverything(int ms = 10000)
{
    TCLIEdgePolicy policy = MeasureEverything(7);
    policy.settings.collectInstanceData = 1;
    policy.settings.controlFlags = MONITOR_NO_AGGREGATE_BY_PATTERN;
    CommandTestClient client;
    if (!client.Open(ms)) return INT32_MIN;
    return client.Result(CommandTestClient::Record(ZMR_ADD_EDGE_POLICY, policy), ms);
}

// Instance records the running engine counts as not written; -1 when it
// does not answer.
inline long NotWritten()
{
    TZmrEngineStatus s;
    std::memset(&s, 0, sizeof s);
    return zmr_engine_status(&s, 10000) == 1 ? static_cast<long>(s.lost[ZMR_LOST_RECORD_NOT_WRITTEN]) : -1;
}

// A quiet engine of this case's tree, started and measuring everything;
// call under ASSERT_NO_FATAL_FAILURE.
inline void StartMeasuringEngine(EngineProcess& engine)
{
    engine.UseInThisProcess();
    UseQuietLogging(engine);
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    ASSERT_EQ(AddMeasureEverything(), 1);
}

// Every thread of the process stopped (a stop signal is taken at each
// thread's next return to user space), at most ms.
inline bool AllStopped(pid_t pid, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (std::string running;;) {
        running.clear();
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            const std::string stat = EngineProcess::ReadFile(task.path().string() + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size()) continue;  // gone meanwhile
            // Stopped, or unable to run its own code again before it stops:
            // waiting in the kernel without signals (an fsync on a loaded
            // disk), or ending.
            const char state = stat[close + 2];
            if (std::strchr("TtDZXx", state) == nullptr)
                running += " " + task.path().filename().string() + ":" + state + stat.substr(0, close + 1);
        }
        if (running.empty() && !ec) return true;
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "engine threads not stopped:%s\n", running.c_str());
            return false;
        }
        ::poll(nullptr, 0, 1);
    }
}

// A case's engine, stopped or not, ended by SIGTERM.
inline void EndEngine(EngineProcess& engine)
{
    if (engine.Running()) {
        engine.Signal(SIGCONT);
        engine.Signal(SIGTERM);
        EXPECT_TRUE(engine.WaitExit(20000));
    }
}

// The same, writing every instance record under policy 7.
inline void StartRecordingEngine(EngineProcess& engine)
{
    engine.UseInThisProcess();
    UseQuietLogging(engine);
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    ASSERT_EQ(AddRecordEverything(), 1);
}

#endif
