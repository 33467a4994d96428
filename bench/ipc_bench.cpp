// The cost of a round trip between an application and the engine, beside
// the machine's floors, all in one run:
//   (a) a bare System V semaphore ping-pong between two processes;
//   (b) a bare shared-memory spin ping-pong between two processes;
//   (c) request+reply through the request channel (a stand-in engine
//       process on the engine's channel server), from 1, 2, 4 and 8 client
//       processes, each with its own connection;
//   (d) ARM 4.0 start+stop pairs through the real respengine and the real
//       librespmeter4.so, from 1, 2, 4 and 8 client processes;
//   (e) (c) and (d) with one client, everything pinned to one CPU, with
//       spinning left to decide for itself and with spinning switched off
//       ((c) only in a smoke run);
//   (f) the engine's CPU time while it sits idle (10 s; 0.5 s in a smoke run);
//   (g) ARM 4.0 start, stop and report alone, one client: a call that carries
//       a measurement may cost no more than a start;
//   (h) (d) with 1, 4 and 8 clients with the journal on and off, with the
//       engine's CPU time a pair;
//   (i) a start and a stop record a pair through a ring between two threads;
//   (j) 128-byte records through a ring in a memfd between two processes;
//   (k) the system calls one client makes a pair (counted by strace -c);
//   (m) (d) and (k) with edge starts (no parent) under a policy that
//       measures them: a start whose class the engine answered goes in the
//       client's ring with a handle granted ahead.
//   (n) (m) with starts that ask for their correlator, which their client
//       builds from the class's answer.
// Then every figure, the ratios with their targets, and the machine's load
// average before and after (the figures are only comparable on a quiet
// machine). A smoke run (--smoke, or a
// --benchmark_min_time under 0.1 s as CI passes) makes few calls.
#include <dlfcn.h>
#include <poll.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/model/ArmChannelFrames.h"
#include "tests/support/ArmTestClient.h"
#include "tests/support/CommandTestClient.h"
#include "engine/commands/TCLIMessage.h"
#include "engine/server/CArmChannelServer.h"
#include "util/classlib/IPC/CIPCSpinWait.h"
#include "tests/support/EngineProcess.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "bench/Arm4Clients.h"
#include "bench/BenchRun.h"
#include "bench/EdgePolicy.h"
#include "bench/RecordRing.h"
#include "arm4.h"

namespace {

void RemoveTree(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

using bench::Clock;
using bench::CpuSeconds;
using bench::RunClients;
using bench::TRealEngine;
using bench::LoadAverage;

bool gSmoke = false;
constexpr int kIdleClients = 50;
const std::vector<int> kClientCounts = {1, 2, 4, 8};

// ---- (a) and (b): the floors ---------------------------------------------

void SemStep(int set, unsigned short num, short op)
{
    struct sembuf b = {num, op, 0};
    while (::semop(set, &b, 1) != 0) {
    }
}

struct TPonger {
    int set = -1;
    pid_t pid = -1;
    std::atomic<uint32_t>* word = nullptr;
    cpu_set_t VSaved;

    void StartSemaphore()
    {
        set = ::semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
        pid = ::fork();
        if (pid == 0) {
            for (;;) {
                SemStep(set, 0, -1);
                SemStep(set, 1, 1);
            }
        }
    }
    // The other side turns each odd value even. Two spinners on one CPU
    // would take turns by time slices: each gets a CPU of its own.
    void StartSpin()
    {
        void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        word = new (page) std::atomic<uint32_t>(0);
        ::sched_getaffinity(0, sizeof(VSaved), &VSaved);
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
            if (CPU_ISSET(cpu, &VSaved)) {
                cpus.push_back(cpu);
            }
        }
        if (cpus.size() == 2) {
            PinTo(cpus[1]);
        }
        pid = ::fork();
        if (pid == 0) {
            if (cpus.size() == 2) {
                PinTo(cpus[0]);
            }
            uint32_t seen = 0;
            for (;;) {
                const uint32_t v = word->load(std::memory_order_acquire);
                if (v != seen && (v & 1) != 0) {
                    seen = v + 1;
                    word->store(seen, std::memory_order_release);
                } else {
                    CIPCSpinWait::Pause();
                }
            }
        }
    }
    static void PinTo(int cpu)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof(one), &one);
    }
    void Stop()
    {
        if (word != nullptr) {
            ::sched_setaffinity(0, sizeof(VSaved), &VSaved);
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (set >= 0) {
            ::semctl(set, 0, IPC_RMID);
        }
        if (word != nullptr) {
            ::munmap(word, 4096);
        }
    }
};

TPonger gSemPonger;
TPonger gSpinPonger;

void BM_SemaphorePingPong(benchmark::State& state)
{
    for (auto _ : state) {
        SemStep(gSemPonger.set, 0, 1);
        SemStep(gSemPonger.set, 1, -1);
    }
}

void BM_SpinPingPong(benchmark::State& state)
{
    std::atomic<uint32_t>& word = *gSpinPonger.word;
    uint32_t v = word.load();
    for (auto _ : state) {
        v += 1;
        word.store(v, std::memory_order_release);
        while (word.load(std::memory_order_acquire) != v + 1) {
            CIPCSpinWait::Pause();
        }
        v += 1;
    }
}

// ---- (i) and (j): the floors of a ring (RecordRing.h) ---------------------

using bench::BM_ThreadRingPair;
using bench::TRing;

// (j): records through a ring in a memfd that a second process maps and drains.
void BM_MemfdRingRecord(benchmark::State& state)
{
    const int fd = ::memfd_create("ipc-bench-ring", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, sizeof(TRing)) != 0) {
        state.SkipWithError("no memfd");
        return;
    }
    void* map = ::mmap(nullptr, sizeof(TRing), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        state.SkipWithError("no mapping");
        return;
    }
    TRing* ring = new (map) TRing();
    const uint64_t records = static_cast<uint64_t>(state.max_iterations);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(ring->Drain(records) ? 0 : 1);
    }
    uint64_t n = 0;
    for (auto _ : state) {
        ring->Write(n++);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("the reader saw a wrong record");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    ring->~TRing();
    ::munmap(map, sizeof(TRing));
}

void Measure(benchmark::State& state, int clients, long calls, const std::function<std::function<bool()>()>& setup)
{
    for (auto _ : state) {
        const double seconds = RunClients(clients, setup, calls);
        if (seconds < 0) {
            state.SkipWithError("a client failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * clients * calls);
}

// ---- (c): the request channel, with a stand-in engine --------------------

// A process that answers each request at once on the engine's channel
// server, as the engine's request thread would.
class TChannelEngine {
public:
    bool Start(const std::string& sysroot)
    {
        VRoot = sysroot;
        ::mkdir(VRoot.c_str(), 0755);
        ::mkdir((VRoot + "/var").c_str(), 0755);
        ::mkdir((VRoot + "/var/vakt").c_str(), 0755);
        ::setenv("VAKT_SYSROOT", VRoot.c_str(), 1);
        int ready[2];
        if (::pipe(ready) != 0) {
            return false;
        }
        VPid = ::fork();
        if (VPid == 0) {
            Loop(ready[1]);
            ::_exit(0);
        }
        char c = 0;
        const bool ok = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
        return ok;
    }
    void Stop()
    {
        if (VPid <= 0) {
            return;
        }
        ::kill(VPid, SIGKILL);
        ::waitpid(VPid, nullptr, 0);
        VPid = -1;
        RemoveTree(VRoot);
    }
    // For a client process: connects and is welcomed, then one round trip a call.
    std::function<bool()> Client() const
    {
        ::setenv("VAKT_SYSROOT", VRoot.c_str(), 1);
        auto client = std::make_shared<ArmTestClient>();
        if (!client->Open(10000)) {
            return nullptr;
        }
        auto request = std::make_shared<TArmMessage>(ArmTestClient::Request(ARM_GETIDSERVERSTAT));
        auto reader = std::make_shared<ipcsock::CFrameReader>(ArmClientFrameLimit);
        auto sequence = std::make_shared<uint64_t>(0);
        return [=] {
            request->request_number = (request->request_number + 1) & ARM_REQUEST_NUMBER_MASK;
            if (ipcsock::SendFrame(client->Descriptor(), ARM_FRAME_REQUEST, ++*sequence, request.get(),
                                   sizeof(TArmMessage), 10000) != ipcsock::kOk) {
                return false;
            }
            for (;;) {
                ipcsock::FrameHeader header;
                const char* payload = nullptr;
                while (reader->Next(&header, &payload)) {
                    if (header.kind == ARM_FRAME_REPLY) {
                        TArmReplyMessage reply;
                        std::memcpy(&reply, payload, sizeof reply);
                        return ReplyRequestNumber(reply) == request->request_number;
                    }
                }
                struct pollfd p = {client->Descriptor(), POLLIN, 0};
                if (::poll(&p, 1, 10000) <= 0 || (reader->ReadFrom(client->Descriptor()) <= 0 && errno != EAGAIN)) {
                    return false;
                }
            }
        };
    }

private:
    static void Loop(int readyFd)
    {
        CArmChannelServer server;
        char ok = server.Open() == 0 ? 'y' : 'n';
        if (::write(readyFd, &ok, 1) != 1 || ok != 'y') {
            ::_exit(1);
        }
        server.Serve([](const TArmMessage&, TArmReplyMessage&, bool&) {}, [] { return false; });
    }

    std::string VRoot;
    pid_t VPid = -1;
};

// ---- (k): system calls of a client --------------------------------------

using bench::AddEdgePolicy;

// One client process makes pairs start+stop pairs under strace -c once its
// setup is done; the system calls it made a pair (every thread's), or a
// negative value when strace is missing or failed.
double SyscallsPerPair(long pairs, const std::string& dir)
{
    int go[2];
    int ready[2];
    if (::pipe(go) != 0 || ::pipe(ready) != 0) {
        return -1;
    }
    const pid_t client = ::fork();
    if (client == 0) {
        ::close(go[1]);
        ::close(ready[0]);
        std::function<bool()> call = TRealEngine::Client();
        char c = call ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1 || !call || ::read(go[0], &c, 1) < 0) {
            ::_exit(1);
        }
        bool ok = true;
        for (long n = 0; ok && n < pairs; ++n) {
            ok = call();
        }
        ::_exit(ok ? 0 : 2);
    }
    ::close(go[0]);
    ::close(ready[1]);
    char c = 0;
    const bool set = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    const std::string out = dir + "/strace.txt";
    pid_t tracer = -1;
    if (set) {
        tracer = ::fork();
        if (tracer == 0) {
            ::close(go[1]);  // the client's start is its end of file
            const std::string p = std::to_string(client);
            ::execlp("strace", "strace", "-f", "-c", "-o", out.c_str(), "-p", p.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Released only once traced: every call of the pairs is counted.
    bool traced = false;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (tracer > 0 && !traced && Clock::now() < deadline) {
        std::ifstream status("/proc/" + std::to_string(client) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("TracerPid:", 0) == 0) {
                traced = std::strtol(line.c_str() + 10, nullptr, 10) != 0;
            }
        }
        if (!traced && ::waitpid(tracer, nullptr, WNOHANG) == tracer) {
            tracer = -1;  // strace gave up
        } else if (!traced) {
            std::this_thread::yield();
        }
    }
    ::close(go[1]);
    int status = 0;
    const bool ran = ::waitpid(client, &status, 0) == client && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (tracer > 0) {
        ::waitpid(tracer, nullptr, 0);
    }
    if (!traced || !ran) {
        return -1;
    }
    // The summary's last line: "100.00 seconds usecs/call calls [errors] total".
    std::ifstream in(out);
    std::string line;
    double calls = -1;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (w.size() >= 5 && w.back() == "total") {
            calls = std::strtod(w[3].c_str(), nullptr);
        }
    }
    return calls >= 0 ? calls / static_cast<double>(pairs) : -1;
}

// ---- (l): idle clients ---------------------------------------------------

// CPU seconds of the engine and of every child of this thread.
double EngineAndClientsCpu(pid_t engine)
{
    double sum = CpuSeconds(engine);
    std::ifstream children("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/children");
    for (pid_t pid; children >> pid;) {
        if (pid != engine) sum += CpuSeconds(pid);
    }
    return sum;
}

// Client processes that made one pair each and then wait: the CPU the
// engine and they use over seconds, as a share of one core (negative when
// a client failed).
double IdleClientsCpu(pid_t engine, int clients, double seconds)
{
    int release[2];
    if (::pipe(release) != 0) {
        return -1;
    }
    const auto setup = [&] {
        std::function<bool()> call = TRealEngine::Client();
        ::close(release[1]);
        const int wait = release[0];
        // Waits, without a call, until the measurement is done.
        return call && call() ? std::function<bool()>([wait] {
            char c;
            return ::read(wait, &c, 1) == 0;
        })
                              : std::function<bool()>();
    };
    double before = -1;
    double after = -1;
    Clock::time_point start;
    const auto measure = [&] {
        if (before < 0) {
            before = EngineAndClientsCpu(engine);
            start = Clock::now();
        } else if (after < 0 && std::chrono::duration<double>(Clock::now() - start).count() >= seconds) {
            after = EngineAndClientsCpu(engine);
            ::close(release[1]);
        }
    };
    const bool ran = RunClients(clients, setup, 1, measure) >= 0;
    ::close(release[0]);
    return ran && after >= before ? (after - before) / seconds : -1;
}

// ---- the run --------------------------------------------------------------

// Keeps each run's time per iteration and items per second.
class TRecorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            VNs[run.run_name.function_name] = run.GetAdjustedRealTime();
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) {
                VRate[run.run_name.function_name] = rate->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> VNs;
    std::map<std::string, double> VRate;
};

TRecorder gRecorder;

long QueueCalls() { return gSmoke ? 50 : 20000; }
// IPC_BENCH_CALLS sets the calls per client and iteration (longer runs for
// a noisy machine).
long ArmCalls()
{
    static const long calls = [] {
        const char* v = std::getenv("IPC_BENCH_CALLS");
        const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
        return n > 0 ? n : 5000L;
    }();
    return gSmoke ? 20 : calls;
}

// IPC_BENCH_ROWS names the rows to run, by their letters (all when unset):
// "a" the floors (a, b, i, j), "c", "d" (d, g, k), "m", "l" (l, f), "h"
// the journal off, "e". A row left out prints n/a.
bool Wanted(char row)
{
    static const char* rows = std::getenv("IPC_BENCH_ROWS");
    return rows == nullptr || rows[0] == '\0' || std::strchr(rows, row) != nullptr;
}

// IPC_BENCH_NOJOURNAL=1 runs the rows d, m and l on an engine without its
// journal: the engine's own cost, without what the disk and the ACKs' wait add.
bool NoJournal()
{
    static const char* v = std::getenv("IPC_BENCH_NOJOURNAL");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// The engine's CPU time per call of each run given an engine, in microseconds.
std::map<std::string, double> gEngineUsPerCall;

void RegisterClients(const std::string& name, int clients, long calls, std::function<std::function<bool()>()> setup,
                     pid_t engine = -1)
{
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        const double before = engine > 0 ? CpuSeconds(engine) : -1;
        Measure(state, clients, calls, setup);
        const double after = engine > 0 ? CpuSeconds(engine) : -1;
        const double made = static_cast<double>(state.iterations()) * clients * calls;
        if (before >= 0 && after >= before && made > 0) {
            gEngineUsPerCall[name] = (after - before) * 1e6 / made;
        }
    });
    b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(gSmoke ? 1 : 3);
}

void RunRegistered()
{
    benchmark::RunSpecifiedBenchmarks(&gRecorder);
    benchmark::ClearRegisteredBenchmarks();
}

bool PinToOneCpu()
{
    cpu_set_t mask;
    if (::sched_getaffinity(0, sizeof(mask), &mask) != 0) {
        return false;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return ::sched_setaffinity(0, sizeof(one), &one) == 0;
        }
    }
    return false;
}

// (c) and (d) with one client, all on one CPU, spinning as mode says.
bool RunPinned(const std::string& label, int mode, const std::string& sandbox)
{
    CIPCSpinWait::SetMode(mode);
    if (mode >= 0) {
        ::setenv("VAKT_IPC_SPIN", std::to_string(mode).c_str(), 1);
    } else {
        ::unsetenv("VAKT_IPC_SPIN");
    }
    TChannelEngine channel;
    if (!channel.Start(sandbox + "/" + label)) {
        return false;
    }
    RegisterClients("ChannelRoundTrip/pinned/" + label + "/clients:1", 1, QueueCalls(), [&] { return channel.Client(); });
    RunRegistered();
    channel.Stop();
    if (gSmoke) {
        return true;  // two more engine starts would make up most of a smoke run
    }
    TRealEngine engine;
    if (!engine.Start(mode)) {
        return false;
    }
    RegisterClients("Arm4StartStop/pinned/" + label + "/clients:1", 1, ArmCalls(), [] { return TRealEngine::Client(); });
    RunRegistered();
    engine.Stop();
    return true;
}

double Rate(const std::string& name)
{
    const auto it = gRecorder.VRate.find(name);
    return it == gRecorder.VRate.end() ? 0 : it->second;
}

double Ns(const std::string& name)
{
    const auto it = gRecorder.VNs.find(name);
    return it == gRecorder.VNs.end() ? 0 : it->second;
}

// The engine's microseconds of CPU a call, 0 when not measured.
double EngineUs(const std::string& name)
{
    const auto it = gEngineUsPerCall.find(name);
    return it == gEngineUsPerCall.end() ? 0 : it->second;
}

// Nanoseconds per call of one client, from its rate.
double PerCallNs(const std::string& name)
{
    const double rate = Rate(name);
    return rate > 0 ? 1e9 / rate : 0;
}

void Ratio(const char* what, double value, double base, const char* target)
{
    if (value > 0 && base > 0) {
        std::printf("  %-58s %8.2f   (%s)\n", what, value / base, target);
    } else {
        std::printf("  %-58s      n/a   (%s)\n", what, target);
    }
}

// (a), (b), (i) and (j): the machine's floors.
void RunFloors()
{
    gSemPonger.StartSemaphore();
    gSpinPonger.StartSpin();
    auto* ping = benchmark::RegisterBenchmark("SemaphorePingPong", BM_SemaphorePingPong)->UseRealTime();
    auto* spin = benchmark::RegisterBenchmark("SpinPingPong", BM_SpinPingPong)->UseRealTime();
    if (gSmoke) {
        ping->Iterations(200);
        spin->Iterations(2000);
    }
    RunRegistered();
    gSpinPonger.Stop();
    gSemPonger.Stop();
    // The rings' floors run once the spinner is gone and this process may
    // again use every CPU (the ping-pong pins it to one: a writer and its
    // reader would take turns there by time slices). Fixed counts, since
    // each run starts its reader anew and a short run measures that start.
    benchmark::RegisterBenchmark("ThreadRingPair", BM_ThreadRingPair)->UseRealTime()->Iterations(gSmoke ? 2000 : 2000000);
    benchmark::RegisterBenchmark("MemfdRingRecord", BM_MemfdRingRecord)->UseRealTime()->Iterations(gSmoke ? 2000 : 4000000);
    RunRegistered();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args = bench::BenchmarkArgs(argc, argv, gSmoke);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    ::setenv("VAKT_TEST_BIN", VAKT_BUILD_DIR, 0);
    ::setenv("TZ", "UTC", 1);
    char templ[] = "/tmp/vakt-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) {
        return 1;
    }
    const std::string sandbox = templ;
    ::setenv("ARM_AGENT_PREFIX", ("bench" + std::to_string(::getpid())).c_str(), 1);
    bool ok = true;
    const std::string loadBefore = LoadAverage();

    // (a), (b), (c), (d) on every CPU, spinning as it decides.
    if (Wanted('a')) RunFloors();

    TChannelEngine channel;
    if (!Wanted('c')) {
    } else if (channel.Start(sandbox + "/channel")) {
        for (int clients : kClientCounts) {
            RegisterClients("ChannelRoundTrip/clients:" + std::to_string(clients), clients, QueueCalls(),
                            [&] { return channel.Client(); });
        }
        RunRegistered();
        channel.Stop();
    } else {
        ok = false;
    }

    TRealEngine engine;
    double idleCpu = -1;
    double syscalls = -1;
    double edgeSyscalls = -1;
    double correlatorSyscalls = -1;
    double idleClients = -1;
    const double idleSeconds = gSmoke ? 0.5 : 10.0;
    if (!Wanted('d') && !Wanted('m') && !Wanted('l')) {
    } else if (engine.Start(-1, !NoJournal())) {
        // For a profiler: the engine the rows below measure.
        std::fprintf(stderr, "ipc_bench: engine pid %d\n", static_cast<int>(engine.Pid()));
        for (int clients : Wanted('d') ? kClientCounts : std::vector<int>{}) {
            RegisterClients("Arm4StartStop/clients:" + std::to_string(clients), clients, ArmCalls(),
                            [] { return TRealEngine::Client(); }, engine.Pid());
        }
        for (const char kind : Wanted('d') ? std::string("aor") : std::string()) {
            RegisterClients(std::string("Arm4Call/") + kind + "/clients:1", 1, ArmCalls(),
                            [kind] { return TRealEngine::OneCall(kind, ArmCalls()); });
        }
        RunRegistered();
        if (Wanted('d')) syscalls = SyscallsPerPair(gSmoke ? 20 : 2000, sandbox);
        // (m) edge starts under a policy that measures every one: after the
        // first, a start of the class waits for no one.
        if (!Wanted('m')) {
        } else if (AddEdgePolicy()) {
            bench::gEdgeStarts = true;
            for (int clients : {1, 4, 8}) {
                RegisterClients("Arm4EdgeStartStop/clients:" + std::to_string(clients), clients, ArmCalls(),
                                [] { return TRealEngine::Client(); }, engine.Pid());
            }
            RunRegistered();
            edgeSyscalls = SyscallsPerPair(gSmoke ? 20 : 2000, sandbox);
            // (n) the same, each start asking for its correlator.
            bench::gEdgeCorrelators = true;
            for (int clients : {1, 4, 8}) {
                RegisterClients("Arm4EdgeCorrelator/clients:" + std::to_string(clients), clients, ArmCalls(),
                                [] { return TRealEngine::Client(); }, engine.Pid());
            }
            RunRegistered();
            correlatorSyscalls = SyscallsPerPair(gSmoke ? 20 : 2000, sandbox);
            bench::gEdgeCorrelators = false;
            bench::gEdgeStarts = false;
        } else {
            ok = false;
        }
        if (Wanted('l')) {
            idleClients = IdleClientsCpu(engine.Pid(), kIdleClients, idleSeconds);
            // (f) right after the load: whatever spinning follows the last
            // request is counted too.
            const double before = CpuSeconds(engine.Pid());
            std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
            const double after = CpuSeconds(engine.Pid());
            if (before >= 0 && after >= 0) {
                idleCpu = (after - before) / idleSeconds;
            }
        }
        engine.Stop();
    } else {
        ok = false;
    }

    TRealEngine unjournaled;
    if (!Wanted('h')) {
    } else if (unjournaled.Start(-1, false)) {
        for (int clients : {1, 4, 8}) {
            RegisterClients("Arm4StartStop/nojournal/clients:" + std::to_string(clients), clients, ArmCalls(),
                            [] { return TRealEngine::Client(); }, unjournaled.Pid());
        }
        RunRegistered();
        unjournaled.Stop();
    } else {
        ok = false;
    }

    // (e): one CPU for everything started from here on.
    if (!Wanted('e')) {
    } else if (PinToOneCpu()) {
        ok = RunPinned("auto", -1, sandbox) && ok;
        ok = RunPinned("nospin", 0, sandbox) && ok;
    } else {
        std::fprintf(stderr, "ipc_bench: could not pin to one CPU\n");
    }
    RemoveTree(sandbox);

    const double a = Ns("SemaphorePingPong");
    const double b = Ns("SpinPingPong");
    const double c1 = PerCallNs("ChannelRoundTrip/clients:1");
    std::printf("\nFigures%s\n", gSmoke ? " (smoke run: too few calls to be read as measurements)" : "");
    std::printf("  (a) semaphore ping-pong round trip              %10.0f ns\n", a);
    std::printf("  (b) shared-memory spin ping-pong round trip     %10.0f ns\n", b);
    for (int n : kClientCounts) {
        const std::string name = "ChannelRoundTrip/clients:" + std::to_string(n);
        std::printf("  (c) channel round trip, %d client(s)             %10.0f ns  %10.0f /s\n", n,
                    n * PerCallNs(name), Rate(name));
    }
    for (int n : kClientCounts) {
        const std::string name = "Arm4StartStop/clients:" + std::to_string(n);
        std::printf("  (d) ARM 4.0 start+stop pair, %d client(s)        %10.0f ns  %10.0f /s\n", n,
                    n * PerCallNs(name), Rate(name));
    }
    for (int n : {1, 4, 8}) {
        const std::string with = "Arm4StartStop/clients:" + std::to_string(n);
        const std::string without = "Arm4StartStop/nojournal/clients:" + std::to_string(n);
        std::printf("  (h) start+stop pair, %d client(s), journal on  %10.0f ns  %10.0f /s  engine %7.2f us a pair\n", n,
                    n * PerCallNs(with), Rate(with), EngineUs(with));
        std::printf("  (h) start+stop pair, %d client(s), journal off %10.0f ns  %10.0f /s  engine %7.2f us a pair\n", n,
                    n * PerCallNs(without), Rate(without), EngineUs(without));
    }
    for (int n : {1, 4, 8}) {
        const std::string name = "Arm4EdgeStartStop/clients:" + std::to_string(n);
        std::printf("  (m) edge start+stop pair, %d client(s)           %10.0f ns  %10.0f /s  engine %7.2f us a pair\n",
                    n, n * PerCallNs(name), Rate(name), EngineUs(name));
    }
    std::printf("  (m) system calls of one client, an edge pair     %6.2f\n", edgeSyscalls);
    for (int n : {1, 4, 8}) {
        const std::string name = "Arm4EdgeCorrelator/clients:" + std::to_string(n);
        std::printf("  (n) (m) with its correlator, %d client(s)        %10.0f ns  %10.0f /s  engine %7.2f us a pair\n",
                    n, n * PerCallNs(name), Rate(name), EngineUs(name));
    }
    std::printf("  (n) system calls of one client, such a pair      %6.2f\n", correlatorSyscalls);
    std::printf("  (i) in-process ring, start+stop record pair      %10.0f ns\n", Ns("ThreadRingPair"));
    std::printf("  (j) memfd ring between two processes, a record  %10.0f ns  %10.0f /s\n", Ns("MemfdRingRecord"),
                Rate("MemfdRingRecord"));
    std::printf("  (k) system calls of one client, a pair          %10.2f\n", syscalls);
    for (const auto& call : {std::make_pair('a', "start"), std::make_pair('o', "stop"), std::make_pair('r', "report")}) {
        std::printf("  (g) ARM 4.0 %-6s alone, 1 client               %10.0f ns\n", call.second,
                    PerCallNs(std::string("Arm4Call/") + call.first + "/clients:1"));
    }
    for (const char* label : {"auto", "nospin"}) {
        std::printf("  (e) one CPU, spinning %-6s: channel %8.0f ns, start+stop %10.0f ns\n", label,
                    PerCallNs(std::string("ChannelRoundTrip/pinned/") + label + "/clients:1"),
                    PerCallNs(std::string("Arm4StartStop/pinned/") + label + "/clients:1"));
    }
    std::printf("  (f) engine CPU while idle for %.1f s             %10.3f %% of one core\n", idleSeconds,
                idleCpu * 100);
    std::printf("  (l) engine and %d idle clients, CPU for %.1f s   %10.3f %% of one core\n", kIdleClients, idleSeconds,
                idleClients * 100);

    std::printf("\nRatios\n");
    Ratio("(m) edge start+stop pair, 1 client / (i)", PerCallNs("Arm4EdgeStartStop/clients:1"), Ns("ThreadRingPair"),
          "target <= 5");
    Ratio("(m) system calls an edge pair, one client", edgeSyscalls, 1.0, "target <= 0.1");
    Ratio("(m) edge pairs/s, 8 clients / (j) pairs/s", Rate("Arm4EdgeStartStop/clients:8"), Rate("MemfdRingRecord") / 2,
          "target >= 0.125");
    Ratio("(m) edge pairs/s, 8 clients / 1 client", Rate("Arm4EdgeStartStop/clients:8"),
          Rate("Arm4EdgeStartStop/clients:1"), "target >= 3");
    Ratio("(m) engine CPU an edge pair, 8 clients / 2 us", EngineUs("Arm4EdgeStartStop/clients:8"), 2.0,
          "target <= 1");
    Ratio("(d) start+stop pair, 1 client / (i)", PerCallNs("Arm4StartStop/clients:1"), Ns("ThreadRingPair"),
          "target <= 5");
    if (syscalls >= 0) {
        std::printf("  %-58s %8.2f   (target <= 0.1)\n", "(k) system calls a pair, one client", syscalls);
    } else {
        std::printf("  %-58s      n/a   (target <= 0.1; strace missing or failed)\n", "(k) system calls a pair, one client");
    }
    Ratio("(d) pairs/s, 8 clients / (j) pairs/s", Rate("Arm4StartStop/clients:8"), Rate("MemfdRingRecord") / 2,
          "target >= 0.125");
    Ratio("(d) pairs/s, 8 clients / 1 client", Rate("Arm4StartStop/clients:8"), Rate("Arm4StartStop/clients:1"),
          "target >= 3");
    Ratio("(d) engine CPU a pair, 8 clients / 2 us", EngineUs("Arm4StartStop/clients:8"), 2.0, "target <= 1");
    Ratio("(c) unmeasured round trip, 1 client / (b)", c1, b, "target <= 5");
    Ratio("(d) measured start+stop pair, 1 client / (b)", PerCallNs("Arm4StartStop/clients:1"), b, "target <= 20");
    Ratio("(c) round trips/s, 4 clients / 1 client", Rate("ChannelRoundTrip/clients:4"), Rate("ChannelRoundTrip/clients:1"),
          "target >= 3");
    Ratio("(c) round trips/s, 8 clients / 4 clients", Rate("ChannelRoundTrip/clients:8"),
          Rate("ChannelRoundTrip/clients:4"), "target >= 1.3");
    Ratio("(c) 1 client / (a)", c1, a, "");
    for (int n : kClientCounts) {
        // Time per pair seen by each client, against the semaphore floor.
        const std::string name = "Arm4StartStop/clients:" + std::to_string(n);
        const std::string what = "(d) " + std::to_string(n) + " client(s), ns per pair / (a)";
        Ratio(what.c_str(), n * PerCallNs(name), a, "");
    }
    Ratio("(d) pairs/s, 4 clients / 1 client", Rate("Arm4StartStop/clients:4"), Rate("Arm4StartStop/clients:1"),
          "target >= 2.5");
    Ratio("(d) pairs/s, 8 clients / 4 clients", Rate("Arm4StartStop/clients:8"), Rate("Arm4StartStop/clients:4"),
          "target >= 1");
    Ratio("(e) channel on one CPU / the same, spinning off", PerCallNs("ChannelRoundTrip/pinned/auto/clients:1"),
          PerCallNs("ChannelRoundTrip/pinned/nospin/clients:1"), "target <= 1.2");
    Ratio("(e) start+stop on one CPU / the same, spinning off", PerCallNs("Arm4StartStop/pinned/auto/clients:1"),
          PerCallNs("Arm4StartStop/pinned/nospin/clients:1"), "target <= 1.2");
    std::printf("  %-58s %8.3f %%  (target < 1)\n", "(f) engine idle CPU", idleCpu * 100);
    std::printf("  %-58s %8.3f %%  (target < 1)\n", "(l) engine and its idle clients, CPU", idleClients * 100);
    Ratio("(g) stop / start", PerCallNs("Arm4Call/o/clients:1"), PerCallNs("Arm4Call/a/clients:1"), "target <= 1");
    Ratio("(g) report / start", PerCallNs("Arm4Call/r/clients:1"), PerCallNs("Arm4Call/a/clients:1"), "target <= 1");
    std::printf("\nLoad average: before %s, after %s (%ld CPUs online)\n", loadBefore.c_str(), LoadAverage().c_str(),
                ::sysconf(_SC_NPROCESSORS_ONLN));
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
