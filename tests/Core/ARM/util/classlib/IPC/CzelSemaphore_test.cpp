/*
 * Checks a counting semaphore kept in a System V set whose key is derived from a key file: which
 * bounds make it usable, what posts and waits return, and how several processes share one set. An
 * object given an initial and a maximum count creates the set, while one given the name alone
 * opens an existing set and learns the maximum from it. Child processes act as the other side and
 * report through their exit status.
 */
#include <sys/sem.h>
#include <sys/stat.h>

#include "CzelSemaphore.h"
#include "IPCTestEnv.h"

namespace {

class Semaphore : public IPCTestEnv {};

struct BoundCase {
    long initial;
    long maximum;
    bool valid;
};

TEST_F(Semaphore, BoundsDecideWhetherItIsUsable)
{
    // The maximum must lie in 1 to 32766 and the initial count in 0 to the maximum. 32767, the
    // usual System V limit for a semaphore value, is already refused.
    const BoundCase cases[] = {
        {0, 0, false}, {0, 32767, false}, {5, 4, false}, {-1, 4, false},
        {0, 1, true},  {0, 32766, true},  {4, 4, true},
    };
    const std::string name = Name("bounds.vakt");
    for (const BoundCase& c : cases) {
        CzelSemaphore named(name.c_str(), c.initial, c.maximum);
        CzelSemaphore unnamed(c.initial, c.maximum);
        EXPECT_EQ(named.IsInitialized(), c.valid) << c.initial << "/" << c.maximum;
        EXPECT_EQ(unnamed.IsInitialized(), c.valid) << c.initial << "/" << c.maximum;
        if (!c.valid) {
            // An unusable object has to answer at once, Wait included; a call that blocked here
            // would hang the test.
            EXPECT_EQ(named.Wait(0), ZEL_SEM_NOT_INITIALIZED);
            EXPECT_EQ(named.TryWait(), ZEL_SEM_NOT_INITIALIZED);
            EXPECT_EQ(named.Post(1), ZEL_SEM_NOT_INITIALIZED);
            EXPECT_EQ(unnamed.Post(1), ZEL_SEM_NOT_INITIALIZED);
        }
    }
}

TEST_F(Semaphore, PostBeyondTheMaximumAddsNothingAndKeepsPosting)
{
    // The semaphore starts full, so the first post has no room. One TryWait lowers it to 32765,
    // after which exactly one post fits.
    CzelSemaphore sem(Name("max.vakt").c_str(), 32766, 32766);
    ASSERT_TRUE(sem.IsInitialized());
    EXPECT_EQ(sem.Post(1), ZEL_SEM_MAX_EXCEEDED);
    // The post lock was released on the refusing path: the next post runs.
    EXPECT_EQ(sem.TryWait(), 0);
    EXPECT_EQ(sem.Post(1), 0);
    EXPECT_EQ(sem.Post(1), ZEL_SEM_MAX_EXCEEDED);
}

TEST_F(Semaphore, TryWaitTakesOnlyWhatWasPosted)
{
    CzelSemaphore sem(Name("try.vakt").c_str(), 0, 10);
    ASSERT_TRUE(sem.IsInitialized());
    EXPECT_EQ(sem.TryWait(), ZEL_SEM_BUSY);
    EXPECT_EQ(sem.Post(2), 0);
    EXPECT_EQ(sem.TryWait(), 0);
    EXPECT_EQ(sem.TryWait(), 0);
    EXPECT_EQ(sem.TryWait(), ZEL_SEM_BUSY);
    // In a raw semop, 0 waits for the value to reach zero and a negative number takes from it, so
    // neither may pass through as a post.
    EXPECT_EQ(sem.Post(0), ZEL_SEM_POST_FAILED);
    EXPECT_EQ(sem.Post(-3), ZEL_SEM_POST_FAILED);
    EXPECT_EQ(sem.TryWait(), ZEL_SEM_BUSY);
}

TEST_F(Semaphore, OpeningNeedsAnExistingSetAndReadsItsMaximum)
{
    const std::string name = Name("open.vakt");
    // The failing open has to come first, because the creator below brings both the key file and
    // the set into being.
    CzelSemaphore missing(name.c_str());
    EXPECT_FALSE(missing.IsInitialized());

    CzelSemaphore creator(name.c_str(), 0, 3);
    ASSERT_TRUE(creator.IsInitialized());
    struct stat st;
    EXPECT_EQ(::stat(KeyFile(name).c_str(), &st), 0) << "creating makes the key file";
    CzelSemaphore opener(name.c_str());
    ASSERT_TRUE(opener.IsInitialized());
    EXPECT_EQ(opener.Post(3), 0);
    EXPECT_EQ(opener.Post(1), ZEL_SEM_MAX_EXCEEDED) << "the opener knows the creator's maximum";
}

TEST_F(Semaphore, WaitBlocksUntilAnotherProcessPosts)
{
    const std::string name = Name("xproc.vakt");
    CzelSemaphore sem(name.c_str(), 0, 5);
    ASSERT_TRUE(sem.IsInitialized());
    // The clock starts before the fork, so the child's 300 ms sleep lies wholly inside the
    // measured time; 250 leaves some slack.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = RunChild([&] {
        SleepMs(300);
        CzelSemaphore opener(name.c_str());
        return opener.IsInitialized() && opener.Post(1) == 0 ? 0 : 1;
    });
    // The 0 does not mean giving up at once: the count is 0, and the call blocks until the child
    // posts.
    EXPECT_EQ(sem.Wait(0), 0);
    EXPECT_GE(ElapsedMs(start), 250);
    EXPECT_EQ(WaitChild(child), 0);
}

TEST_F(Semaphore, CreatorReplacesALeftoverSetOfAnotherSize)
{
    const std::string name = Name("size.vakt");
    FILE* f = std::fopen(KeyFile(name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // ftok needs an existing file, hence the empty one made above. The set planted under this key
    // has one semaphore, and semget fails when asked for more than an existing set holds.
    key_t key = ::ftok(KeyFile(name).c_str(), 1);
    ASSERT_GE(::semget(key, 1, IPC_CREAT | 0600), 0);
    CzelSemaphore sem(name.c_str(), 1, 2);
    ASSERT_TRUE(sem.IsInitialized());
    EXPECT_EQ(sem.TryWait(), 0);
    EXPECT_EQ(sem.TryWait(), ZEL_SEM_BUSY);
    // Only the creator removes the set.
    {
        CzelSemaphore opener(name.c_str());
        ASSERT_TRUE(opener.IsInitialized());
    }
    CzelSemaphore again(name.c_str());
    EXPECT_TRUE(again.IsInitialized());
}

TEST_F(Semaphore, ConcurrentPostersNeverExceedTheMaximum)
{
    const std::string name = Name("race.vakt");
    CzelSemaphore sem(name.c_str(), 0, 50);
    ASSERT_TRUE(sem.IsInitialized());
    // Four children make 160 attempts at 50 places and nobody takes meanwhile, so exactly 50
    // succeed in whatever order they run. A check and an increment that could interleave would let
    // more through.
    pid_t children[4];
    for (pid_t& child : children) {
        child = RunChild([&] {
            CzelSemaphore opener(name.c_str());
            int accepted = 0;
            for (int i = 0; i < 40; ++i) {
                if (opener.Post(1) == 0) {
                    ++accepted;
                }
            }
            // An exit status carries only 8 bits; the largest possible count, 40, fits.
            return accepted;
        });
    }
    int accepted = 0;
    for (pid_t child : children) {
        accepted += WaitChild(child);
    }
    EXPECT_EQ(accepted, 50);
    // Draining the semaphore compares its real value with what the posters were told.
    int taken = 0;
    while (sem.TryWait() == 0) {
        ++taken;
    }
    EXPECT_EQ(taken, 50);
}

}  // namespace
