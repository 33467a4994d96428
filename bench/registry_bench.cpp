// Per-call costs of the engine's registries at 1k, 10k and 100k entries, in
// process: ARM 2.0 arm_init (new and known names), arm_getid and the
// application lookups of a start for the earliest application, the stop of
// the oldest of N unstopped ARM 2.0 starts, and the ARM 4.0 class
// registration. Each figure should stay flat as N grows.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/model/CArmApplicationList.h"
#include "engine/model/CArmTransactionClassList.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/settings/CEUInfo.h"
#include "engine/server/CIDServer.h"
#include "engine/model/CRawTransaction.h"
#include "engine/server/CStartedTransactionList.h"
#include "util/vakttime/CzelTimeUtil.h"
#include "engine/model/TArmMessage.h"

namespace {

// A private engine root: <dir>/Zmr/.Dat for the registry files.
class TRoot {
public:
    // With n applications in its file, "app 0" (ID 1) the earliest.
    explicit TRoot(long n) : TRoot()
    {
        std::ostringstream bytes;
        for (long i = 0; i < n; ++i)
            CArmApplicationList::SaveSingleApplication(
                CArmApplication(static_cast<int32_t>(i + 1), ("app " + std::to_string(i)).c_str(), "user"), bytes);
        std::ofstream(VDir + "/Zmr/.Dat/applications.dat", std::ios::binary) << bytes.str();
    }
    TRoot()
    {
        char pattern[] = "/tmp/registry-bench-XXXXXX";
        VDir = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        ::mkdir((VDir + "/Zmr").c_str(), 0750);
        ::mkdir((VDir + "/Zmr/.Dat").c_str(), 0750);
        ::mkdir((VDir + "/wvd").c_str(), 0750);
        CEUInfo::SetQdfDir(VDir.c_str());
    }
    ~TRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(VDir, ec);
    }
    TRoot(const TRoot&) = delete;
    TRoot& operator=(const TRoot&) = delete;

private:
    std::string VDir;
};

// The ARM 2.0 registries with n applications, loaded from their file.
struct TArm2Registries {
    explicit TArm2Registries(long n) : root(n) {}
    TRoot root;
    CArmApplicationList applications;
    CArmTransactionClassList classes;
};

constexpr int kGrowing = 1000;

void BM_Arm2InitNew(benchmark::State& state)
{
    TArm2Registries r(state.range(0));
    long next = state.range(0);
    char status[2];
    for (auto _ : state)
        benchmark::DoNotOptimize(r.applications.ApplicationInit(("app " + std::to_string(next++)).c_str(), "user", status));
}
BENCHMARK(BM_Arm2InitNew)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(kGrowing)->Unit(benchmark::kMicrosecond);

void BM_Arm2InitKnown(benchmark::State& state)
{
    TArm2Registries r(state.range(0));
    char status[2];
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.applications.ApplicationInit("app 0", "user", status));
        r.applications.ApplicationEnd(1);
    }
}
BENCHMARK(BM_Arm2InitKnown)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// What arm_getid does: the application by ID, then the class by content.
void BM_Arm2GetIdNew(benchmark::State& state)
{
    TArm2Registries r(state.range(0));
    const arm_user_data101_t meta{};
    long next = 0;
    for (auto _ : state) {
        if (r.applications.Exists(1))
            benchmark::DoNotOptimize(
                r.classes.GetID(1, ("tran " + std::to_string(next++)).c_str(), "", 0, meta, 0));
    }
}
BENCHMARK(BM_Arm2GetIdNew)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(kGrowing)->Unit(benchmark::kMicrosecond);

// The application lookups of an ARM 2.0 start and its description strings.
void BM_Arm2StartLookups(benchmark::State& state)
{
    TArm2Registries r(state.range(0));
    TArmName name, user;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.applications.Exists(1));
        benchmark::DoNotOptimize(r.applications.GetApplicationNames(1, name, user));
        benchmark::DoNotOptimize(r.applications.IsCorrelatorGenEnabled(1));
    }
}
BENCHMARK(BM_Arm2StartLookups)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

CzelTimestamp Now()
{
    CzelTimestamp now;
    CzelTimeUtil::GetCurrentTimestamp(now);
    return now;
}

// N unstopped starts; each round stops the oldest and starts it again, so
// the next round's oldest is the next one.
void BM_Arm2StopOldestStarted(benchmark::State& state)
{
    static TRoot root;
    CIDServer* server = CIDServer::GetInstance();
    unsigned short status = 0;
    const long app = server->arm_init("started bench", "user", &status);
    char name[] = "t";
    char detail[] = "";
    const long classId = server->arm_getid(app, name, detail, 0, arm_user_data101_t{}, 0);
    CArmTransactionClass cls;
    if (server->GetTransactionClass(classId, cls) != 0) {
        state.SkipWithError("no class");
        return;
    }
    const arm_user_data1_t none{};
    const CzelTimestamp at = Now();
    auto start = [&](int32_t handle) {
        return CRawTransaction(ARM_START, cls, handle, 0, none, 0, at, nullptr, nullptr);
    };
    CStartedTransactionList list;
    const int32_t n = static_cast<int32_t>(state.range(0));
    for (int32_t h = 1; h <= n; ++h) list.AddTransaction(start(h));
    int32_t oldest = 1;
    int32_t next = n + 1;
    CCompletedTransaction out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            list.StopTransaction(ARM_STOP, CRawTransaction(ARM_STOP, oldest++, 0, none, 0, at, 0), out));
        list.AddTransaction(start(next++));
    }
}
BENCHMARK(BM_Arm2StopOldestStarted)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// ARM 4.0 class registrations of one application through the request
// server's handler; the registry holds N classes before the timed ones.
void BM_Arm4RegisterTransaction(benchmark::State& state)
{
    static TRoot root;
    static long registered = 0;
    CIDServer* server = CIDServer::GetInstance();
    TArmMessage message{};
    TArmReplyMessage reply{};
    TArm4RegisterApplication& app = message.messages.registerApplication;
    std::strcpy(app.app_name, "arm4 bench");
    std::memset(app.app_id, 0x42, sizeof app.app_id);
    server->arm_register_application(app, reply);
    auto registerOne = [&](long i) {
        TArm4RegisterTransaction& tran = message.messages.registerTransaction;
        std::memset(&tran, 0, sizeof tran);
        std::memset(tran.app_id, 0x42, sizeof tran.app_id);
        std::snprintf(tran.tran_name, sizeof tran.tran_name, "tran %ld", i);
        std::memcpy(tran.tran_id, &i, sizeof i);
        tran.tran_id[15] = 0x7E;
        return server->arm_register_transaction(tran, reply);
    };
    while (registered < state.range(0)) registerOne(registered++);
    for (auto _ : state) benchmark::DoNotOptimize(registerOne(registered++));
}
BENCHMARK(BM_Arm4RegisterTransaction)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(kGrowing)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
