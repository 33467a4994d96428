// The queue lock word shared between processes: mutual exclusion under
// contention from several processes and threads, and a holder that dies
// (its process killed, or only its thread ended) handing the lock on.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CIPCSharedLock.h"
#include "CIPCSpinWait.h"

namespace {

struct TShared {
    uint32_t lock;
    uint32_t held;      // set while someone is inside
    uint64_t counter;   // changed only inside
    uint32_t overlaps;  // entries that found someone inside
};

class SharedLock : public testing::Test {
protected:
    void SetUp() override
    {
        void* p = ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, p);
        VShared = static_cast<TShared*>(p);
        CIPCSharedLock::Initialise(&VShared->lock);
    }
    void TearDown() override { ::munmap(VShared, sizeof(TShared)); }

    // Enters, checks no one else is inside, counts, leaves.
    static void Round(TShared* s, CIPCSpinWait* spin)
    {
        CIPCSharedLock::Lock(&s->lock, spin);
        if (__atomic_exchange_n(&s->held, 1u, __ATOMIC_RELAXED) != 0) ++s->overlaps;
        ++s->counter;
        __atomic_store_n(&s->held, 0u, __ATOMIC_RELAXED);
        CIPCSharedLock::Unlock(&s->lock);
    }

    TShared* VShared = nullptr;
};

TEST_F(SharedLock, ProcessesAndThreadsNeverHoldItTogether)
{
    constexpr int kProcesses = 3, kThreads = 3, kRounds = 20000;
    for (int mode : {0, 1}) {  // spinning off, then forced on
        SCOPED_TRACE(mode);
        VShared->counter = 0;
        VShared->overlaps = 0;
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                CIPCSpinWait::SetMode(mode);
                CIPCSpinWait spin{500, 4000, 20000};
                std::vector<std::thread> threads;
                for (int t = 0; t < kThreads; ++t)
                    threads.emplace_back([&] {
                        for (int i = 0; i < kRounds; ++i) Round(VShared, &spin);
                    });
                for (auto& t : threads) t.join();
                _exit(0);
            }
            children.push_back(child);
        }
        for (pid_t c : children) {
            int status = 0;
            ASSERT_EQ(c, ::waitpid(c, &status, 0));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(uint64_t(kProcesses) * kThreads * kRounds, VShared->counter);
        EXPECT_EQ(0u, VShared->overlaps);
        EXPECT_EQ(0u, CIPCSharedLock::Holder(&VShared->lock));
    }
    CIPCSpinWait::SetMode(-1);
}

TEST_F(SharedLock, AHolderThatDiesHandsItOn)
{
    // A process killed while it holds the lock, with a waiter asleep behind it.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        CIPCSharedLock::Lock(&VShared->lock, nullptr);
        const char one = 1;
        if (::write(ready[1], &one, 1) != 1) _exit(1);
        for (;;) ::pause();
    }
    char byte;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    EXPECT_EQ(static_cast<uint32_t>(holder), CIPCSharedLock::Holder(&VShared->lock));
    EXPECT_FALSE(CIPCSharedLock::TryLock(&VShared->lock));
    std::thread killer([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(holder, SIGKILL);
    });
    EXPECT_EQ(CIPCSharedLock::TAKEN_FROM_DEAD, CIPCSharedLock::Lock(&VShared->lock, nullptr));
    killer.join();
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(CIPCSharedLock::Self(), CIPCSharedLock::Holder(&VShared->lock));
    CIPCSharedLock::Unlock(&VShared->lock);

    // Only the holding thread ended; its process lives on.
    std::thread([this] { CIPCSharedLock::Lock(&VShared->lock, nullptr); }).join();
    EXPECT_EQ(CIPCSharedLock::TAKEN_FROM_DEAD, CIPCSharedLock::Lock(&VShared->lock, nullptr));
    CIPCSharedLock::Unlock(&VShared->lock);
    EXPECT_EQ(CIPCSharedLock::TAKEN, CIPCSharedLock::Lock(&VShared->lock, nullptr));
    CIPCSharedLock::Unlock(&VShared->lock);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
