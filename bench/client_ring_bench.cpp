// The client's own cost of an ARM 4.0 edge start+stop pair: one process
// makes pairs through the real librespmeter4 into its ring, which a real
// respengine drains (its journal off, then on), under an edge policy that
// measures every start, so that a start waits for no one. Printed: the
// client process's CPU ns a pair, the pair's wall time, and the in-process
// ring pair floor beside them, each the median of the runs; and the user
// instructions the client's thread retires a pair, which a loaded machine
// does not blur (n/a where the kernel counts none for us).
//   CLIENT_RING_BENCH_PAIRS  pairs a run (default 200000)
//   CLIENT_RING_BENCH_RUNS   runs a row (default 5)
//   CLIENT_RING_BENCH_JOURNAL  "off", "on" or unset (both)
// The client's pid goes to stderr before its timed pairs, for a profiler.
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Arm4Clients.h"
#include "bench/BenchRun.h"
#include "bench/EdgePolicy.h"
#include "bench/RecordRing.h"

namespace {

long Setting(const char* name, long otherwise)
{
    const char* v = std::getenv(name);
    const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? n : otherwise;
}

double Seconds(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct TPairCost {
    double cpuNs = -1;
    double wallNs = -1;
    double instructions = -1;
};

// The calling thread's user instructions from now on; -1 when not counted.
int CountInstructions()
{
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

double Counted(int fd)
{
    uint64_t n = 0;
    return fd >= 0 && ::read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n) ? static_cast<double>(n) : -1;
}

// One client process: its setup and a warm-up (the class's answer and the
// granted handles come), then pairs timed by its own CPU clock and the wall.
TPairCost RunClient(long pairs)
{
    int out[2];
    if (::pipe(out) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::function<bool()> pair = bench::TRealEngine::Client();
        bool ok = static_cast<bool>(pair);
        for (long n = 0; ok && n < 2000; ++n) ok = pair();
        std::fprintf(stderr, "client_ring_bench: client pid %d\n", static_cast<int>(::getpid()));
        const int counter = CountInstructions();
        const double instructions0 = Counted(counter);
        const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = Seconds(CLOCK_MONOTONIC);
        for (long n = 0; ok && n < pairs; ++n) ok = pair();
        TPairCost cost;
        const double instructions = Counted(counter);
        if (instructions0 >= 0 && instructions >= instructions0) {
            cost.instructions = (instructions - instructions0) / static_cast<double>(pairs);
        }
        cost.cpuNs = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1e9 / static_cast<double>(pairs);
        cost.wallNs = (Seconds(CLOCK_MONOTONIC) - wall0) * 1e9 / static_cast<double>(pairs);
        const bool sent = ok && ::write(out[1], &cost, sizeof cost) == static_cast<ssize_t>(sizeof cost);
        ::_exit(sent ? 0 : 1);
    }
    ::close(out[1]);
    TPairCost cost;
    const bool got = child > 0 && ::read(out[0], &cost, sizeof cost) == static_cast<ssize_t>(sizeof cost);
    ::close(out[0]);
    int status = 0;
    const bool ended = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                       WEXITSTATUS(status) == 0;
    return got && ended ? cost : TPairCost{};
}

double Median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double gRingPairNs = -1;

class TFloor : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (!run.error_occurred) gRingPairNs = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The journal's row: false when the engine or a client failed.
bool Row(bool journal, long pairs, long runs)
{
    bench::TRealEngine engine;
    if (!engine.Start(-1, journal) || !bench::AddEdgePolicy()) {
        std::fprintf(stderr, "client_ring_bench: the engine or its edge policy failed\n");
        engine.Stop();
        return false;
    }
    std::fprintf(stderr, "client_ring_bench: engine pid %d\n", static_cast<int>(engine.Pid()));
    bench::gEdgeStarts = true;
    std::vector<double> cpu;
    std::vector<double> wall;
    std::vector<double> instructions;
    bool ok = true;
    for (long r = 0; ok && r < runs; ++r) {
        const TPairCost cost = RunClient(pairs);
        ok = cost.cpuNs >= 0;
        cpu.push_back(cost.cpuNs);
        wall.push_back(cost.wallNs);
        instructions.push_back(cost.instructions);
    }
    engine.Stop();
    if (!ok) {
        std::fprintf(stderr, "client_ring_bench: a client failed\n");
        return false;
    }
    const double c = Median(cpu);
    const double w = Median(wall);
    const double i = Median(instructions);
    std::printf("  journal %-3s  client CPU %8.0f ns a pair  wall %8.0f ns a pair  (%5.1fx and %5.1fx the (i) floor)",
                journal ? "on" : "off", c, w, c / gRingPairNs, w / gRingPairNs);
    if (i >= 0) {
        std::printf("  %7.0f instructions a pair\n", i);
    } else {
        std::printf("  instructions n/a\n");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    std::vector<char*> args = bench::BenchmarkArgs(argc, argv, smoke);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    ::setenv("VAKT_TEST_BIN", VAKT_BUILD_DIR, 0);
    const std::string loadBefore = bench::LoadAverage();
    const long pairs = smoke ? 200 : Setting("CLIENT_RING_BENCH_PAIRS", 200000);
    const long runs = smoke ? 1 : Setting("CLIENT_RING_BENCH_RUNS", 5);
    benchmark::RegisterBenchmark("ThreadRingPair", bench::BM_ThreadRingPair)
        ->UseRealTime()
        ->Iterations(smoke ? 2000 : 2000000);
    TFloor floor;
    benchmark::RunSpecifiedBenchmarks(&floor);

    const char* which = std::getenv("CLIENT_RING_BENCH_JOURNAL");
    const bool off = which == nullptr || std::strcmp(which, "on") != 0;
    const bool on = which == nullptr || std::strcmp(which, "off") != 0;
    std::printf("\nEdge start+stop pair, 1 client, %ld pairs a run, median of %ld runs%s\n", pairs, runs,
                smoke ? " (smoke run: too few pairs to be read as measurements)" : "");
    std::printf("  (i) in-process ring pair %8.0f ns\n", gRingPairNs);
    bool ok = true;
    if (off) ok = Row(false, pairs, runs) && ok;
    if (on) ok = Row(true, pairs, runs) && ok;
    std::printf("\nLoad average: before %s, after %s\n", loadBefore.c_str(), bench::LoadAverage().c_str());
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
