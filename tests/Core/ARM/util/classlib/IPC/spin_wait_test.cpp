#include <sched.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/classlib/IPC/CIPCSpinWait.h"

namespace {

struct SpinMode {
    explicit SpinMode(int mode) { CIPCSpinWait::SetMode(mode); }
    ~SpinMode() { CIPCSpinWait::SetMode(-1); }
};

// Spinning needs a second CPU for the other side: off in a thread bound to
// one CPU, on with two (where the machine has them) while no more threads
// are runnable on the machine than it has CPUs, giving the CPU up between
// looks past that, and the switch wins over all.
int gRunnable = 1;
int FakeRunnable() { return gRunnable; }

TEST(SpinWait, OnlyWithACpuToSpareForTheOtherSide)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &all)) {
            cpus.push_back(i);
        }
    }
    ASSERT_FALSE(cpus.empty());
    EXPECT_GE(CIPCSpinWait::SystemRunnable(), 1);  // this thread runs
    using TWay = CIPCSpinWait::TWay;
    struct Seen {
        TWay way = TWay::None;
        bool asked = false;
    };
    auto waitIn = [](const std::vector<int>& mask, int mode) {
        Seen seen;
        std::thread t([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : mask) {
                CPU_SET(cpu, &set);
            }
            if (::sched_setaffinity(0, sizeof(set), &set) != 0) {
                return;
            }
            CIPCSpinWait::SetMode(mode);
            seen.way = CIPCSpinWait::Way();
            CIPCSpinWait spin(100, 1000, 10000);
            spin.Spin([&] {
                seen.asked = true;
                return true;
            });
        });
        t.join();
        CIPCSpinWait::SetMode(-1);
        return seen;
    };
    const int online = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    const bool two = cpus.size() > 1 && online > 1;
    struct Case {
        int cpus;      // of the thread's mask
        int mode;      // -1 decide, 0 off, 1 on
        int runnable;  // threads runnable on the machine, -1 unknown
        TWay way;
    } cases[] = {
        {1, -1, 1, TWay::None},  {1, -1, 40, TWay::None}, {1, 1, 1, TWay::Spin},  {2, -1, 1, TWay::Spin},
        {2, -1, 2, TWay::Spin},  {2, -1, -1, TWay::Spin}, {2, 1, 40, TWay::Spin}, {2, 0, 1, TWay::None},
        {2, 0, 40, TWay::None},
        // The count is the machine's: held against the CPUs online, so that
        // threads bound to CPUs outside this thread's do not count as a
        // crowd; past them the wait gives its CPU up between looks.
        {2, -1, online, TWay::Spin}, {2, -1, online + 1, TWay::Yield},
    };
    CIPCSpinWait::SetRunnableSource(&FakeRunnable);
    for (const Case& c : cases) {
        if (c.cpus == 2 && !two) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "cpus " << c.cpus << " mode " << c.mode << " runnable " << c.runnable);
        gRunnable = c.runnable;
        CIPCSpinWait::SetRunnableSource(&FakeRunnable);  // every thread looks again
        std::vector<int> mask(cpus.begin(), cpus.begin() + c.cpus);
        const Seen seen = waitIn(mask, c.mode);
        EXPECT_EQ(seen.way, c.way);
        EXPECT_EQ(seen.asked, c.way != TWay::None);
    }
    CIPCSpinWait::SetRunnableSource(nullptr);
}

// The bound stays within its limits: it grows up to the most after waits a
// spin ended or could have ended, and halves down to the least after waits
// too long for any spin.
TEST(SpinWait, BoundAdaptsWithinItsLimits)
{
    SpinMode spin(1);
    CIPCSpinWait wait(1000, 8000, 64000);
    for (int i = 0; i < 8; ++i) {
        long long start = 0;
        EXPECT_FALSE(wait.Spin([] { return false; }, start));
        EXPECT_NE(start, 0);
        wait.Slept(start - 1000000);  // a wait of more than a millisecond
    }
    EXPECT_EQ(wait.BoundNs(), 1000u);
    uint32_t previous = wait.BoundNs();
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(wait.Spin([] { return true; }));
        EXPECT_GE(wait.BoundNs(), previous);
        previous = wait.BoundNs();
    }
    EXPECT_EQ(wait.BoundNs(), 64000u);
}

}  // namespace
