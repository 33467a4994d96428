// A test fixture with a real engine of its own: started in the case's own
// tree (also for this process's IPC objects) before each test, with a
// client of its request and reply queues, and stopped with SIGTERM after.
#ifndef RUNNING_ENGINE_TEST_H
#define RUNNING_ENGINE_TEST_H

#include <string>

#include <gtest/gtest.h>

#include "tests/support/ArmTestClient.h"
#include "tests/support/EngineProcess.h"

class RunningEngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    // An engine still running must end with the status of SIGTERM.
    void TearDown() override;
    std::string Trace() const { return EngineProcess::ReadFile(engine.TraceFile()); }

    EngineProcess engine;
    ArmTestClient client;
};

#endif
