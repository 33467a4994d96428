// Round trip of one request-sized record put on the request queue and
// answered on the reply queue by another process, next to the floor of the
// mechanism: a bare ping-pong between two processes over two System V
// semaphores. Prints both and their ratio; then throughput with 1, 2 and 4
// client processes. --smoke runs a few iterations only.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
#include "IPCTrace.h"

namespace {

struct TBenchRequest {
    _TIPCIdentifier sender;
    uint32_t type;
    uint32_t sequence;
    char payload[IPC_ARM_MESSAGE_SIZE - 16];
};
static_assert(sizeof(TBenchRequest) == IPC_ARM_MESSAGE_SIZE, "request-sized");

struct TBenchReply {
    int32_t rc;
    uint32_t sequence;
    char payload[IPC_ARM_REPLY_SIZE - 8];
};
static_assert(sizeof(TBenchReply) == IPC_ARM_REPLY_SIZE, "reply-sized");

constexpr uint32_t kStop = 0xdead;
const char kRequestName[] = "/var/vakt/controls_ae.vakt";
const char kReplyName[] = "/var/vakt/controls_ea.vakt";

bool gSmoke = false;
std::string gRoot;
pid_t gEngine = -1;
int gPingSet = -1;
pid_t gPonger = -1;

_TIPCIdentifier Self()
{
    return {static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::syscall(SYS_gettid))};
}

struct TClient {
    CIPCSimpleQueue<TBenchRequest> requests{kRequestName};
    CIPCQueue<TBenchReply> replies{kReplyName, false};
    TBenchRequest request{};
    TBenchReply reply{};

    bool Ready() const { return requests.IsInitialized() && replies.IsInitialized() && requests.IsReadyForIO(); }
    bool RoundTrip(uint32_t sequence)
    {
        request.sender = Self();
        request.sequence = sequence;
        return requests.Put(request) == 0 && replies.Get(request.sender, reply) == 0 && reply.sequence == sequence;
    }
};

void EngineLoop(int readyFd)
{
    CIPCQueue<TBenchReply> replies(kReplyName, 500, true);
    CIPCSimpleQueue<TBenchRequest> requests(kRequestName, 1250);
    replies.SetOverflowWait(true);
    requests.SetReadyForIO(true);
    char ok = replies.IsInitialized() && requests.IsInitialized() ? 'y' : 'n';
    if (::write(readyFd, &ok, 1) != 1 || ok != 'y') {
        ::_exit(1);
    }
    TBenchRequest request;
    TBenchReply reply;
    std::memset(&reply, 0, sizeof(reply));
    while (requests.Get(request, 0) == 0 && request.type != kStop) {
        reply.sequence = request.sequence;
        replies.Put(request.sender, reply);
    }
}

bool StartEngine()
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return false;
    }
    gEngine = ::fork();
    if (gEngine == 0) {
        EngineLoop(ready[1]);
        ::_exit(0);
    }
    char c = 0;
    const bool ok = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
    return ok;
}

void StopEngine()
{
    if (gEngine <= 0) {
        return;
    }
    CIPCSimpleQueue<TBenchRequest> requests(kRequestName);
    TBenchRequest stop{};
    stop.type = kStop;
    if (requests.PutFirst(stop) != 0) {
        ::kill(gEngine, SIGKILL);
    }
    ::waitpid(gEngine, nullptr, 0);
}

void SemStep(int set, unsigned short num, short op)
{
    struct sembuf b = {num, op, 0};
    while (::semop(set, &b, 1) != 0) {
    }
}

void StartPonger()
{
    gPingSet = ::semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    gPonger = ::fork();
    if (gPonger == 0) {
        for (;;) {
            SemStep(gPingSet, 0, -1);
            SemStep(gPingSet, 1, 1);
        }
    }
}

void BM_SemaphorePingPong(benchmark::State& state)
{
    for (auto _ : state) {
        SemStep(gPingSet, 0, 1);
        SemStep(gPingSet, 1, -1);
    }
}

void BM_QueueRoundTrip(benchmark::State& state)
{
    static std::unique_ptr<TClient> client;
    if (!client) {
        client = std::make_unique<TClient>();
    }
    if (!client->Ready()) {
        state.SkipWithError("queues not reachable");
        return;
    }
    uint32_t sequence = 0;
    for (auto _ : state) {
        if (!client->RoundTrip(++sequence)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
}

void BM_QueueThroughput(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    const uint32_t calls = gSmoke ? 20 : 2000;
    for (auto _ : state) {
        std::vector<pid_t> children;
        for (int i = 0; i < clients; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                TClient client;
                bool ok = client.Ready();
                for (uint32_t s = 1; ok && s <= calls; ++s) {
                    ok = client.RoundTrip(s);
                }
                ::_exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        bool ok = true;
        for (pid_t pid : children) {
            int status = 0;
            ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
        }
        if (!ok) {
            state.SkipWithError("a client failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * clients * calls);
}

// Keeps the time per iteration of each run for the ratio at the end.
class TRecorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            VTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> VTimes;
};

bool MakeSandbox()
{
    char templ[] = "/tmp/vakt-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) {
        return false;
    }
    gRoot = templ;
    ::setenv("VAKT_SYSROOT", gRoot.c_str(), 1);
    ::setenv("ARM_AGENT_PREFIX", ("bench" + std::to_string(::getpid())).c_str(), 1);
    return ::mkdir((gRoot + "/var").c_str(), 0755) == 0 && ::mkdir((gRoot + "/var/vakt").c_str(), 0755) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            gSmoke = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    CIPCTrace::UseClientTrace(nullptr);
    if (!MakeSandbox() || !StartEngine()) {
        std::fprintf(stderr, "ipc_bench: could not start the engine side\n");
        return 1;
    }
    StartPonger();

    auto* ping = benchmark::RegisterBenchmark("SemaphorePingPong", BM_SemaphorePingPong)->UseRealTime();
    auto* trip = benchmark::RegisterBenchmark("QueueRoundTrip", BM_QueueRoundTrip)->UseRealTime();
    auto* flow = benchmark::RegisterBenchmark("QueueThroughput", BM_QueueThroughput)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
    if (gSmoke) {
        ping->Iterations(50);
        trip->Iterations(50);
        flow->Iterations(1);
    } else {
        flow->Iterations(5);
    }
    TRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);

    ::kill(gPonger, SIGKILL);
    ::waitpid(gPonger, nullptr, 0);
    ::semctl(gPingSet, 0, IPC_RMID);
    StopEngine();
    const std::string cmd = "rm -rf '" + gRoot + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "ipc_bench: could not remove %s\n", gRoot.c_str());
    }

    const auto pingTime = recorder.VTimes.find("SemaphorePingPong/iterations:50");
    double floorNs = 0;
    double tripNs = 0;
    for (const auto& entry : recorder.VTimes) {
        if (entry.first.rfind("SemaphorePingPong", 0) == 0) {
            floorNs = entry.second;
        } else if (entry.first.rfind("QueueRoundTrip", 0) == 0) {
            tripNs = entry.second;
        }
    }
    (void)pingTime;
    if (floorNs > 0 && tripNs > 0) {
        std::printf("queue round trip %.0f ns, semaphore ping-pong %.0f ns, ratio %.2f\n", tripNs, floorNs,
                    tripNs / floorNs);
    }
    benchmark::Shutdown();
    return 0;
}
