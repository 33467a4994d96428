#include "tests/support/RunningEngineTest.h"

#include <signal.h>

void RunningEngineTest::SetUp()
{
    engine.UseInThisProcess();
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << Trace();
    ASSERT_TRUE(client.Open(10000));
}

void RunningEngineTest::TearDown()
{
    client.Close();
    if (engine.Running()) {
        engine.Signal(SIGTERM);
        EXPECT_TRUE(engine.WaitExit(20000));
        EXPECT_EQ(engine.ExitStatus(), SIGTERM);
    }
}
