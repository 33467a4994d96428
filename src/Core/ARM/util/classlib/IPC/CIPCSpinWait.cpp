#include "util/classlib/IPC/CIPCSpinWait.h"

#include "util/vakttime/CzelTimeUtil.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// -1: decide by the CPUs; 0 off; 1 on. VAKT_IPC_SPIN sets it at start.
std::atomic<int>& mode()
{
    static std::atomic<int> setting(CIPCSpinWait::ModeFromText(std::getenv("VAKT_IPC_SPIN")));
    return setting;
}

// The CPUs the calling thread may run on; 1 when only one is online.
int usableCpus()
{
    if (::sysconf(_SC_NPROCESSORS_ONLN) <= 1) {
        return 1;
    }
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof(mask), &mask) != 0) {
        return 1;
    }
    return CPU_COUNT(&mask);
}

std::atomic<CIPCSpinWait::RunnableSource>& runnableSource()
{
    static std::atomic<CIPCSpinWait::RunnableSource> source{&CIPCSpinWait::SystemRunnable};
    return source;
}

// Bumped when a test changes the source: every thread looks again.
std::atomic<unsigned> gSourceGeneration{0};

constexpr long long kRecheckNs = 1000000000LL;  // an affinity set later is seen within a second
// The load changes fast, but reading it costs a few microseconds.
constexpr long long kLoadRecheckNs = 10000000LL;

}  // namespace

long long CIPCSpinWait::NowNs()
{
    return static_cast<long long>(CzelTimeUtil::MonotonicNs());
}

void CIPCSpinWait::YieldCpu()
{
    ::sched_yield();
}

CIPCSpinWait::TWay CIPCSpinWait::Way()
{
    const int forced = mode().load(std::memory_order_relaxed);
    if (forced >= 0) {
        return forced == 1 ? TWay::Spin : TWay::None;
    }
    thread_local bool roomy = true;
    thread_local long long loadAt = 0;
    thread_local unsigned generation = 0;
    const long long now = NowNs();
    int online = 1;
    const int cpus = UsableCpus(now, online);
    const unsigned current = gSourceGeneration.load(std::memory_order_relaxed);
    if (generation != current) {
        generation = current;
        loadAt = 0;
    }
    if (cpus <= 1) {
        return TWay::None;
    }
    if (loadAt == 0 || now - loadAt >= kLoadRecheckNs) {
        // Counted machine-wide, so against the machine's CPUs: threads held
        // to other CPUs (another job's) would else stop spinning here. The
        // count includes the spinners themselves; with more of them than
        // CPUs, all yield.
        const int runnable = runnableSource().load(std::memory_order_relaxed)();
        roomy = runnable <= (online > cpus ? online : cpus);
        loadAt = now;
    }
    return roomy ? TWay::Spin : TWay::Yield;
}

int CIPCSpinWait::UsableCpus(long long now, int& online)
{
    // Affinity is a thread's own, so each thread keeps its own answer.
    thread_local int cpus = 1;
    thread_local int onlineCpus = 1;
    thread_local long long checkedAt = 0;
    if (checkedAt == 0 || now - checkedAt >= kRecheckNs) {
        cpus = usableCpus();
        onlineCpus = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
        checkedAt = now;
    }
    online = onlineCpus;
    return cpus;
}

bool CIPCSpinWait::OneCpu()
{
    int online = 1;
    return UsableCpus(NowNs(), online) <= 1;
}

void CIPCSpinWait::SetRunnableSource(RunnableSource source)
{
    runnableSource().store(source != nullptr ? source : &SystemRunnable, std::memory_order_relaxed);
    gSourceGeneration.fetch_add(1, std::memory_order_relaxed);
}

int CIPCSpinWait::SystemRunnable()
{
    // "0.52 0.58 0.59 3/345 12345": the fourth field is running/threads.
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (n <= 0) {
        return -1;
    }
    text[n] = '\0';
    const char* p = text;
    for (int field = 0; field < 3; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr) {
            return -1;
        }
        ++p;
    }
    char* end = nullptr;
    const long running = std::strtol(p, &end, 10);
    if (end == p || *end != '/' || running < 0 || running > 1000000) {
        return -1;
    }
    return static_cast<int>(running);
}

int CIPCSpinWait::ModeFromText(const char* value)
{
    if (value == nullptr || value[0] == '\0') {
        return -1;
    }
    return std::strcmp(value, "0") == 0 ? 0 : 1;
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
