/*
 * Checks on a real System V semaphore set that posts handed to CIPCWakeThread arrive as
 * increments. The fixture creates a private set of three and removes it afterwards, since such a
 * set outlives its process. After a burst of posts the waker leaves its scope before the counts
 * are read, because its end is what guarantees delivery.
 */
#include <sys/ipc.h>
#include <sys/sem.h>

#include <thread>

#include <gtest/gtest.h>

#include "CIPCWakeThread.h"
#include "IPCSysV.h"

namespace {

class WakeThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        VSet = ::semget(IPC_PRIVATE, 3, IPC_CREAT | 0600);
        ASSERT_GE(VSet, 0);
    }
    void TearDown() override
    {
        if (VSet >= 0) {
            ::semctl(VSet, 0, IPC_RMID);
        }
    }
    int Value(int num) const { return ::semctl(VSet, num, GETVAL); }

    int VSet = -1;
};

TEST_F(WakeThread, EveryPostArrivesBeforeTheThreadEnds)
{
    {
        CIPCWakeThread waker(VSet);
        for (int i = 0; i < 500; ++i) {
            // Even turns post to 2 and odd ones to 0, 250 each; 1 must stay untouched.
            ASSERT_TRUE(waker.Post(static_cast<unsigned short>(i % 2 == 0 ? 2 : 0)));
        }
    }
    EXPECT_EQ(Value(0), 250);
    EXPECT_EQ(Value(1), 0);
    EXPECT_EQ(Value(2), 250);
}

TEST_F(WakeThread, ASleeperIsWoken)
{
    CIPCWakeThread waker(VSet);
    std::thread sleeper([this] {
        struct sembuf take = {1, -1, 0};
        // Bounded only so that a lost post fails the test instead of hanging it.
        EXPECT_EQ(ipcsysv::SemTimedOp(VSet, &take, 1, 60000), 0);
    });
    // Posting earlier could let the sleeper find the count already raised and never sleep.
    while (ipcsysv::WaitingCount(VSet, 1) == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(waker.Post(1));
    sleeper.join();
    EXPECT_EQ(Value(1), 0);
}

TEST_F(WakeThread, ASemaphoreAtItsMaximumCostsTheOthersNoPost)
{
    ipcsysv::semun arg;
    // The highest value Linux allows, so both posts to 0 fail. A semop applies all its operations
    // or none, so 1 and 2 gain their posts only if that failure is kept apart from them.
    arg.val = 32767;
    ASSERT_EQ(::semctl(VSet, 0, SETVAL, arg), 0);
    {
        CIPCWakeThread waker(VSet);
        for (unsigned short num : {0, 1, 2, 0}) {
            ASSERT_TRUE(waker.Post(num));
        }
    }
    EXPECT_EQ(Value(0), 32767);
    EXPECT_EQ(Value(1), 1);
    EXPECT_EQ(Value(2), 1);
}

}  // namespace
