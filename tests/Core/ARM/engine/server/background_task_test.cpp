// The worker the request thread hands slow work to: an ask never waits, and
// asks made while a run is due or under way make one more run at most.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/server/CBackgroundTask.h"

TEST(BackgroundTask, AsksWhileARunIsUnderWayMakeOneMoreRun)
{
    std::mutex m;
    std::condition_variable changed;
    bool release = false;
    int entered = 0;
    CBackgroundTask task([&] {
        std::unique_lock<std::mutex> lock(m);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    ASSERT_TRUE(task.Ask());
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered == 1; }));
    }
    // The run holds: a thousand asks return at once and merge into one run.
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(task.Ask());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        changed.notify_all();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (task.Runs() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    task.Stop();
    EXPECT_EQ(task.Runs(), 2);
    EXPECT_EQ(task.Asked(), 1001);
    EXPECT_FALSE(task.Ask());
}
