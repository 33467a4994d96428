#include "CIPCSpinWait.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sched.h>
#include <unistd.h>

namespace {

// -1: decide by the CPUs; 0 off; 1 on. VAKT_IPC_SPIN sets it at start.
std::atomic<int>& mode()
{
    static std::atomic<int> setting([] {
        const char* value = std::getenv("VAKT_IPC_SPIN");
        if (value == nullptr || value[0] == '\0') {
            return -1;
        }
        return std::strcmp(value, "0") == 0 ? 0 : 1;
    }());
    return setting;
}

bool severalCpus()
{
    if (::sysconf(_SC_NPROCESSORS_ONLN) <= 1) {
        return false;
    }
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof(mask), &mask) != 0) {
        return false;
    }
    return CPU_COUNT(&mask) > 1;
}

constexpr long long kRecheckNs = 1000000000LL;  // an affinity set later is seen within a second

}  // namespace

long long CIPCSpinWait::NowNs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool CIPCSpinWait::Enabled()
{
    const int forced = mode().load(std::memory_order_relaxed);
    if (forced >= 0) {
        return forced == 1;
    }
    // Affinity is a thread's own, so each thread keeps its own answer.
    thread_local bool on = false;
    thread_local long long checkedAt = 0;
    const long long now = NowNs();
    if (checkedAt == 0 || now - checkedAt >= kRecheckNs) {
        on = severalCpus();
        checkedAt = now;
    }
    return on;
}

void CIPCSpinWait::SetMode(int setting)
{
    mode().store(setting < 0 ? -1 : (setting == 0 ? 0 : 1), std::memory_order_relaxed);
}

void CIPCSpinWait::Succeeded(long long ns)
{
    // Allow twice what this wait took, and grow a little so a slowly
    // rising latency is followed.
    long long bound = VBoundNs.load(std::memory_order_relaxed);
    long long next = bound + bound / 8;
    if (next < 2 * ns) {
        next = 2 * ns;
    }
    if (next > VMaxNs) {
        next = VMaxNs;
    }
    VBoundNs.store(static_cast<uint32_t>(next), std::memory_order_relaxed);
}

void CIPCSpinWait::Slept(long long start)
{
    if (start == 0) {
        return;
    }
    const long long waited = NowNs() - start;
    if (2 * waited <= VMaxNs) {
        // A longer spin would have ended it: worth the CPU next time.
        Succeeded(waited);
        return;
    }
    uint32_t bound = VBoundNs.load(std::memory_order_relaxed) / 2;
    VBoundNs.store(bound < VMinNs ? VMinNs : bound, std::memory_order_relaxed);
}
