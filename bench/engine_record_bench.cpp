// The engine's own CPU a record, through its real handlers in this process
// and without the socket, so that the figure does not depend on the
// transport:
//   (a) the floor of the same run: a start and a stop record a pair through
//       a ring that another thread drains (the writer's CPU a pair);
//   (b) ARM 4.0 start+stop pairs of a class an edge policy measures, handed
//       over in turns of 16 records as the request thread does, with the
//       journal on and off;
//   (c) ARM 2.0 start+stop pairs, through the raw queue and "RawTProc".
// A thread takes the completed records as "CTQueue Reader" would, without
// aggregating them, and then again doing the reader's work on each. The
// engine's figure is the CPU of every thread of the process a pair, which
// holds on a loaded machine where wall time does not.
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/aggregation/CTransactionQueueReader.h"
#include "engine/model/CCompletedTransaction.h"
#include "engine/server/CCompletedTransactionQueue.h"
#include "engine/settings/CEUInfo.h"
#include "engine/policies/CEdgePolicy.h"
#include "bench/BenchRun.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/server/CIDServer.h"
#include "engine/policies/CMonitorSettings.h"
#include "engine/policies/CPattern.h"
#include "engine/server/CRawTransactionProcessor.h"
#include "engine/server/CRawTransactionQueue.h"
#include "engine/data/CRequestJournal.h"
#include "engine/policies/PolicyRecords.h"
#include "bench/RecordRing.h"
#include "engine/model/TArmMessage.h"
#include "engine/model/TArmTransUUID.h"

namespace {

constexpr int kRecordsATurn = 16;
constexpr int64_t kUnmeasured = 0x7FFFFFFFFFFFFFFFLL;
bool gSmoke = false;
using bench::LoadAverage;

double ProcessCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

_TIPCIdentifier Sender()
{
    _TIPCIdentifier id{};
    id.threadId = 4242;
    return id;
}

// ---- the engine's parts in this process -----------------------------------

// Takes every completed record off the engine's queue, as its reader does;
// while Aggregate is on, it does the reader's work on each as well (edge
// policy, aggregate, events), through a reader of its own that has no
// thread or timer of its own.
class TTaker {
public:
    TTaker() : VThread([this] { Run(); }) {}
    ~TTaker()
    {
        VStop = true;
        VThread.join();
    }
    // Waits (to a deadline) until count records in all were taken.
    bool WaitFor(long count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (VTaken.load() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    long Taken() const { return VTaken.load(); }
    void Aggregate(bool on) { VAggregate = on; }
    // The taker thread's CPU so far, as of its last batch.
    double CpuNs() const { return VCpuNs.load(); }

private:
    void Run()
    {
        CCompletedTransactionQueue* queue = CCompletedTransactionQueue::GetInstance();
        std::unique_ptr<CTransactionQueueReader> reader;
        std::vector<CCompletedTransactionQueue::TSlot> batch(128);
        while (!VStop) {
            const size_t n = queue->GetCompletedTransactions(batch.data(), batch.size(), 20);
            if (VAggregate && n > 0) {
                if (!reader) reader = std::make_unique<CTransactionQueueReader>(queue);
                for (size_t i = 0; i < n; ++i) {
                    if (i + 1 < n) CTransactionQueueReader::Prefetch(*batch[i + 1]);
                    reader->ProcessTransaction(*batch[i]);
                }
            }
            timespec t{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            VCpuNs = static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
            VTaken += static_cast<long>(n);
        }
    }
    std::atomic<bool> VStop{false};
    std::atomic<bool> VAggregate{false};
    std::atomic<long> VTaken{0};
    std::atomic<double> VCpuNs{0};
    std::thread VThread;
};

// A root of its own, one edge policy that measures every class, an ARM 4.0
// application, instance and class, an ARM 2.0 class, and the taker.
class TEngine {
public:
    bool Start()
    {
        char templ[] = "/tmp/vakt-engine-record-XXXXXX";
        if (::mkdtemp(templ) == nullptr) return false;
        VRoot = templ;
        for (const char* d : {"/Zmr", "/Zmr/.Dat", "/wvd", "/journal"}) ::mkdir((VRoot + d).c_str(), 0750);
        CEUInfo::SetQdfDir(VRoot.c_str());
        CEUInfo::SetManagementServerUUID("0123456789ABCDEF0123456789ABCDEF");
        CEUInfo::SetManagementAgentUUID("FEDCBA9876543210FEDCBA9876543210");
        VIds = CIDServer::GetInstance();
        const CPattern pattern(77, 770, 770, TArmTransUUID(), ".*", ".*", ".*", ".*");
        TMonitorSettings s{};
        s.daysOfWeekToMeasure = 0x7F;
        s.endDateTime = 0x7FFFFFFF;
        s.controlFlags = MONITOR_NO_AGGREGATE_BY_PATTERN;
        const CMonitorSettings settings(&s);
        const CEdgePolicy policy(&pattern, &settings);
        if (CEdgePolicyManager::GetInstance()->AddEdgePolicy(&policy) != 0) return false;
        return RegisterArm4() && RegisterArm2() && CRawTransactionProcessor::GetInstance()->Initialize() == 0;
    }
    void Stop()
    {
        CRawTransactionProcessor::GetInstance()->Shutdown();
        CRequestJournal::Get().Close();
        std::error_code ec;
        std::filesystem::remove_all(VRoot, ec);
    }
    bool Journal(bool on)
    {
        CRequestJournal& journal = CRequestJournal::Get();
        journal.Close();
        std::error_code ec;
        std::filesystem::remove_all(VRoot + "/journal", ec);
        ::mkdir((VRoot + "/journal").c_str(), 0750);
        return !on || journal.Open(VRoot + "/journal");
    }
    // The journal's bytes so far (0 without one).
    double JournalBytes() const
    {
        std::error_code ec;
        const auto n = std::filesystem::file_size(VRoot + "/journal/RequestJournal", ec);
        return ec ? 0 : static_cast<double>(n);
    }

    // One ARM 4.0 pair; false when the start was not measured or a call failed.
    bool Arm4Pair()
    {
        TArmReplyMessage reply{};
        VIds->arm_start_transaction(*VStart, reply, Sender(), true);
        if (reply.rc != 0 || reply.data.handle == kUnmeasured) return false;
        VStop->start_handle = reply.data.handle;
        TArmReplyMessage stopped{};
        VIds->arm_stop_transaction(*VStop, stopped, Sender());
        return stopped.rc == 0;
    }
    bool Arm2Pair()
    {
        const arm_user_data1_t none{};
        arm_app_correlator_t correlator{};
        bool present = false;
        const CzelTimestamp now(static_cast<uint32_t>(::time(nullptr)), 0);
        const long handle = VIds->arm_start(VArm2Class, 0, none, 0, now, Sender(), present, correlator);
        if (handle <= 0) return false;
        return VIds->arm_stop(handle, 0, 0, none, 0, now, Sender()) == 0;
    }

    TTaker VTaker;

private:
    bool RegisterArm4()
    {
        static const unsigned char app[16] = {0xA1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        static const unsigned char tran[16] = {0xB2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        constexpr int64_t kInstance = 0x0123456789ABLL;
        TArmReplyMessage reply{};
        auto a = std::make_unique<TArm4RegisterApplication>();
        std::memset(a.get(), 0, sizeof *a);
        std::strcpy(a->app_name, "bench-shop");
        std::memcpy(a->app_id, app, 16);
        VIds->arm_register_application(*a, reply);
        if (reply.rc != 0) return false;
        auto t = std::make_unique<TArm4RegisterTransaction>();
        std::memset(t.get(), 0, sizeof *t);
        std::memcpy(t->app_id, app, 16);
        std::strcpy(t->tran_name, "buy");
        std::memcpy(t->tran_id, tran, 16);
        VIds->arm_register_transaction(*t, reply);
        if (reply.rc != 0) return false;
        auto i = std::make_unique<TArm4StartApplication>();
        std::memset(i.get(), 0, sizeof *i);
        std::memcpy(i->app_id, app, 16);
        std::strcpy(i->group_name, "group");
        std::strcpy(i->instance_name, "one");
        i->app_instance_handle = kInstance;
        VIds->arm_start_application(*i, reply);
        if (reply.rc != 0) return false;
        VStart = std::make_unique<TArm4StartTransaction>();
        std::memset(VStart.get(), 0, sizeof *VStart);
        VStart->app_instance_handle = kInstance;
        std::memcpy(VStart->tran_id, tran, 16);
        VStop = std::make_unique<TArm4StopTransaction>();
        std::memset(VStop.get(), 0, sizeof *VStop);
        return true;
    }
    bool RegisterArm2()
    {
        unsigned short status = 0;
        const long app = VIds->arm_init("bench-shop2", "amy", &status);
        char name[] = "sell";
        char detail[] = "";
        VArm2Class = VIds->arm_getid(app, name, detail, 0, arm_user_data101_t{}, 0);
        return app > 0 && VArm2Class > 0;
    }

    std::string VRoot;
    CIDServer* VIds = nullptr;
    std::unique_ptr<TArm4StartTransaction> VStart;
    std::unique_ptr<TArm4StopTransaction> VStop;
    long VArm2Class = 0;
};

TEngine* gEngine = nullptr;

// Pairs in turns as the request thread hands them over; the CPU of the
// whole process a pair, with the taker's share, in the counter.
void RunPairs(benchmark::State& state, bool arm4, bool aggregate)
{
    CCompletedTransactionQueue* completed = CCompletedTransactionQueue::GetInstance();
    CRawTransactionQueue* raw = CRawTransactionQueue::GetInstance();
    gEngine->VTaker.Aggregate(aggregate);
    const long before = gEngine->VTaker.Taken();
    const double taker0 = gEngine->VTaker.CpuNs();
    // As the request thread: what a turn made is released before its ACK.
    completed->HoldOnThisThread(true);
    raw->HoldOnThisThread(true);
    const double cpu0 = ProcessCpuNs();
    long pairs = 0;
    bool ok = true;
    for (auto _ : state) {
        ok = (arm4 ? gEngine->Arm4Pair() : gEngine->Arm2Pair()) && ok;
        if (++pairs % (kRecordsATurn / 2) == 0) {
            raw->Release();
            completed->Release();
        }
    }
    raw->HoldOnThisThread(false);
    completed->HoldOnThisThread(false);
    ok = gEngine->VTaker.WaitFor(before + static_cast<long>(state.iterations())) && ok;
    const double cpu = ProcessCpuNs() - cpu0;
    if (!ok) {
        state.SkipWithError("a pair was not measured, or its record never came");
        return;
    }
    state.counters["engine_cpu_ns_a_pair"] = cpu / static_cast<double>(state.iterations());
    state.counters["reader_cpu_ns_a_pair"] =
        (gEngine->VTaker.CpuNs() - taker0) / static_cast<double>(state.iterations());
    state.counters["journal_bytes_a_pair"] = gEngine->JournalBytes() / static_cast<double>(state.iterations());
}

double gFloorNs = 0;
double gEngineNs[2][2][2] = {};  // [reader's work][arm4][journal]
double gReaderNs[2][2][2] = {};  // the taker thread's share

class TRecorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (name == "ThreadRingPair") gFloorNs = run.GetAdjustedCPUTime();
            const auto it = run.counters.find("engine_cpu_ns_a_pair");
            if (it == run.counters.end()) continue;
            const bool arm4 = name.rfind("Arm4", 0) == 0;
            const bool journal = name.find("journal:on") != std::string::npos;
            const bool work = name.find("/reader") != std::string::npos;
            gEngineNs[work][arm4][journal] = it->second.value;
            const auto reader = run.counters.find("reader_cpu_ns_a_pair");
            if (reader != run.counters.end()) gReaderNs[work][arm4][journal] = reader->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args = bench::BenchmarkArgs(argc, argv, gSmoke);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    const std::string loadBefore = LoadAverage();
    TEngine engine;
    if (!engine.Start()) {
        std::fprintf(stderr, "engine_record_bench: the engine's parts did not start\n");
        return 1;
    }
    gEngine = &engine;
    // Fixed counts: every pair journaled is a few hundred bytes on disk.
    const int64_t pairs = gSmoke ? 200 : 100000;
    benchmark::RegisterBenchmark("ThreadRingPair", bench::BM_ThreadRingPair)->Iterations(gSmoke ? 2000 : 2000000);
    for (const bool work : {false, true}) {
        for (const bool journal : {false, true}) {
            for (const bool arm4 : {true, false}) {
                const std::string name = std::string(arm4 ? "Arm4Pair" : "Arm2Pair") + "/journal:" +
                                         (journal ? "on" : "off") + (work ? "/reader" : "");
                benchmark::RegisterBenchmark(name.c_str(), [journal, arm4, work](benchmark::State& state) {
                    if (!gEngine->Journal(journal)) {
                        state.SkipWithError("the journal did not open");
                        return;
                    }
                    RunPairs(state, arm4, work);
                })->Iterations(pairs)->Unit(benchmark::kMicrosecond);
            }
        }
    }
    TRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    engine.Stop();

    std::printf("\nThe engine's CPU a start+stop pair (every thread), against the floor of this run:\n");
    std::printf("  %-44s %10.0f ns\n", "floor: ring pair between two threads", gFloorNs);
    for (const bool work : {false, true}) {
        if (work) std::printf("With the reader's work on each record (its thread's share after the figure):\n");
        for (const bool arm4 : {true, false}) {
            for (const bool journal : {false, true}) {
                char what[64];
                std::snprintf(what, sizeof what, "ARM %s, journal %s", arm4 ? "4.0" : "2.0", journal ? "on" : "off");
                const double ns = gEngineNs[work][arm4][journal];
                if (ns > 0 && gFloorNs > 0)
                    std::printf("  %-44s %10.0f ns  %7.1fx the floor, %6.2f us a record, reader %5.0f ns a pair\n",
                                what, ns, ns / gFloorNs, ns / 2000.0, gReaderNs[work][arm4][journal]);
                else
                    std::printf("  %-44s        n/a\n", what);
            }
        }
    }
    std::printf("Load average before %s, after %s\n", loadBefore.c_str(), LoadAverage().c_str());
    return 0;
}
