// What the journal and its checkpoints cost ARM 4.0 start+stop pairs from 4
// client processes through the real engine and library: an engine with the
// journal and one without (VAKT_JOURNAL=0) measured in turns, several rounds
// in alternating order; the journal's largest size under that load; and the
// engine's start after a SIGKILL while its journal is that full (the time
// until it is ready). First, the journal's own CPU a record in this process:
// records staged and written in turns as the request thread does, without
// the engine's other work, so that the figure holds on a loaded machine,
// with the staging's share; a record's packed encoding and its checksum
// apart; what a rotation of full files costs the thread that writes. Then
// the machine's load before and after.
//   journal_bench [--smoke] [--records]   (--records: only the journal's own
//   figure; JOURNAL_BENCH_CALLS pairs a client and run, JOURNAL_BENCH_ROUNDS)
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Arm4Clients.h"
#include "engine/data/CRequestJournal.h"
#include "engine/model/ArmRequestOrigin.h"
#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"

namespace {

using bench::Clock;
using bench::TRealEngine;

constexpr int kClients = 4;

long Setting(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? n : fallback;
}

long FileBytes(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The live journal and the older one beside it.
long JournalBytes(TRealEngine& engine)
{
    const std::string dat = engine.Process().Root() + "/Zmr/.Dat/";
    return FileBytes(dat + "RequestJournal") + FileBytes(dat + "RequestJournal.prev");
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Uptime()
{
    FILE* p = ::popen("uptime", "r");
    if (p == nullptr) return "unknown";
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    std::string s = read ? line : "unknown";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The CPU time of every thread of the process so far, in microseconds
// (utime and stime of /proc/pid/stat); -1 when it cannot be read.
double ProcessCpuUs(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return -1;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* p = read ? std::strrchr(line, ')') : nullptr;
    if (p == nullptr) return -1;
    unsigned long long utime = 0, stime = 0;
    // After the name: state and 11 fields, then utime and stime.
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
    return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Pairs a second from kClients clients, calls pairs each; 0 when one failed.
// The engine's CPU a pair in cpuUs, when asked for: unlike the rate it
// holds on a loaded machine.
double PairsPerSecond(TRealEngine& engine, long calls, const std::function<void()>& whileRunning,
                      double* cpuUs = nullptr)
{
    engine.UseInThisProcess();
    const pid_t pid = engine.Process().Pid();
    const double cpu0 = ProcessCpuUs(pid);
    const double seconds = bench::RunClients(kClients, [] { return TRealEngine::Client(); }, calls, whileRunning);
    const double cpu1 = ProcessCpuUs(pid);
    if (cpuUs != nullptr) *cpuUs = cpu0 >= 0 && cpu1 >= 0 ? (cpu1 - cpu0) / (static_cast<double>(kClients) * calls) : 0;
    return seconds > 0 ? static_cast<double>(kClients) * static_cast<double>(calls) / seconds : 0;
}

double ThreadCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct TRecordCost {
    double ns = 0;       // this thread's CPU a record, its write(2) calls with it
    double stageNs = 0;  // of that, staging (encoding, checksum, the counts)
    double bytes = 0;    // journaled a record
};

// A record as the engine completes one: its names set, a correlator and no
// parent.
std::unique_ptr<CCompletedTransaction> BenchRecord(int handle)
{
    auto record = policytest::Completed(100 + static_cast<uint64_t>(handle), 0, policytest::Corr{}, handle + 1);
    record->set_VApplicationName(TArmName("bench-shop"));
    record->set_VTransactionName(TArmName("buy"));
    record->set_VUserName(TArmName("amy"));
    return record;
}

// The origin of the bench's records: one connection of this process.
TArmRequestOrigin BenchOrigin()
{
    TArmRequestOrigin origin;
    std::memset(origin.client, 0x5C, sizeof origin.client);
    origin.peer = {true, ::getpid(), ::getuid()};
    return origin;
}

// Records of one connection staged under the journal's lock and written
// once a turn of turn records, in a fresh journal in dir; the median of
// rounds. The records are built before, as many as a turn (the request
// thread journals a record it just made, in its cache): their cost is not
// the journal's.
TRecordCost JournalCost(const std::string& dir, int turn, long records, long rounds)
{
    CRequestJournal& journal = CRequestJournal::Get();
    TArmRequestOrigin origin = BenchOrigin();
    std::vector<std::unique_ptr<CCompletedTransaction>> made;
    for (int i = 0; i < turn; ++i) made.push_back(BenchRecord(i));
    std::vector<double> ns, stageNs;
    TRecordCost cost;
    // Each round twice: as the request thread does it, and with the staging
    // timed apart (a clock read each side of it, whose own cost the first
    // run does not bear).
    for (long r = 0; r < 2 * rounds; ++r) {
        const bool split = r % 2 != 0;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // No cut without checkpoints: nothing held by the bound either.
        journal.SetBoundBytes(1ull << 40);
        if (!journal.Open(dir)) return {};
        const double begin = ThreadCpuNs();
        double staging = 0;
        for (long i = 0; i < records;) {
            std::lock_guard<std::mutex> lock(journal.Mutex());
            const double turnBegin = split ? ThreadCpuNs() : 0;
            for (const long end = std::min(records, i + turn); i < end; ++i) {
                origin.sequence = static_cast<uint64_t>(i + 1);
                const CRequestOriginScope scope(origin);
                journal.StageUnlocked(*made[static_cast<size_t>(i % turn)]);
            }
            if (split) staging += ThreadCpuNs() - turnBegin;
            journal.Flush();
        }
        (split ? stageNs : ns).push_back((split ? staging : ThreadCpuNs() - begin) / static_cast<double>(records));
        journal.Close();
        cost.bytes = static_cast<double>(FileBytes(dir + "/RequestJournal")) / static_cast<double>(records);
    }
    journal.SetBoundBytes(CRequestJournal::kBoundBytes);
    std::filesystem::remove_all(dir);
    cost.ns = Median(ns);
    cost.stageNs = Median(stageNs);
    return cost;
}

// What a rotation costs: the wall time of the write that rotates (owed by
// a checkpoint that found the lock held, as under load) with the live file
// and the older one beside it at about bytes each, and of the checkpoint
// after it, which frees the older file; the medians of rounds, in ms.
struct TRotationCost {
    double writeMs = 0;
    double freeMs = 0;
};

TRotationCost RotationCost(const std::string& dir, long bytes, int rounds)
{
    CRequestJournal& journal = CRequestJournal::Get();
    TArmRequestOrigin origin = BenchOrigin();
    const std::unique_ptr<CCompletedTransaction> record = BenchRecord(1);
    uint64_t seq = 0;
    // Records staged in turns of 64 until the live file grew by bytes.
    const auto fill = [&] {
        const long until = FileBytes(dir + "/RequestJournal") + bytes;
        while (FileBytes(dir + "/RequestJournal") < until) {
            std::lock_guard<std::mutex> lock(journal.Mutex());
            for (int i = 0; i < 64; ++i) {
                ++origin.sequence;
                const CRequestOriginScope scope(origin);
                journal.StageUnlocked(*record);
            }
            journal.Flush();
            seq = record->get_VJournalSeq();
        }
    };
    const auto checkpoint = [&] {
        journal.InstancesDone(seq);
        journal.Checkpointed(seq, seq);
    };
    const auto ms = [](Clock::time_point since) {
        return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    };
    std::vector<double> write, freed;
    for (int r = 0; r < rounds; ++r) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        journal.SetBoundBytes(1ull << 40);
        if (!journal.Open(dir)) return {};
        journal.SetRotateEveryMs(0);
        fill();
        checkpoint();  // the first older file
        fill();
        {
            std::lock_guard<std::mutex> producer(journal.Mutex());
            std::thread(checkpoint).join();
            ++origin.sequence;
            const CRequestOriginScope scope(origin);
            journal.StageUnlocked(*record);
            const auto begin = Clock::now();
            journal.Flush();
            write.push_back(ms(begin));
        }
        journal.SetRotateEveryMs(CRequestJournal::kRotateEveryMs);
        const auto begin = Clock::now();
        std::thread(checkpoint).join();
        freed.push_back(ms(begin));
        journal.Close();
    }
    journal.SetBoundBytes(CRequestJournal::kBoundBytes);
    std::filesystem::remove_all(dir);
    return {Median(write), Median(freed)};
}

// The steps of staging one record apart, in CPU ns each (the least of 400
// runs): its packed encoding, and the checksum of those bytes; its whole
// and packed sizes.
struct TStepCost {
    double encodeNs = 0;
    double sumNs = 0;
    size_t whole = 0;
    size_t packed = 0;
};

// The least of several runs: what other work on the machine took of this
// thread's caches and cores is left out.
template <class F>
double LeastNs(long records, F&& step)
{
    double least = 0;
    for (int run = 0; run < 400; ++run) {
        const double begin = ThreadCpuNs();
        for (long i = 0; i < records; ++i) step();
        const double ns = (ThreadCpuNs() - begin) / static_cast<double>(records);
        least = run == 0 ? ns : std::min(least, ns);
    }
    return least;
}

TStepCost StepCost(long records)
{
    const std::unique_ptr<CCompletedTransaction> record = BenchRecord(1);
    TStepCost cost;
    cost.whole = record->ToJournal().size();
    std::string out;
    out.reserve(4096);
    cost.encodeNs = LeastNs(records, [&] {
        out.clear();
        record->AppendJournalPacked(out);
        benchmark::DoNotOptimize(out.data());
    });
    cost.packed = out.size();
    uint32_t sum = 0;
    cost.sumNs = LeastNs(records, [&] {
        sum += CRequestJournal::RecordChecksum(out.data(), out.size());
        benchmark::DoNotOptimize(sum);
    });
    return cost;
}

}  // namespace

int main(int argc, char** argv)
{
    // A smoke run, as the test command makes it: --smoke, or a
    // --benchmark_min_time under 0.1 s.
    bool smoke = false;
    bool recordsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const char* minTime = "--benchmark_min_time=";
        recordsOnly = recordsOnly || std::strcmp(argv[i], "--records") == 0;
        smoke = smoke || std::strcmp(argv[i], "--smoke") == 0 ||
                (std::strncmp(argv[i], minTime, std::strlen(minTime)) == 0 &&
                 std::strtod(argv[i] + std::strlen(minTime), nullptr) < 0.1);
    }
    const long calls = smoke ? 200 : Setting("JOURNAL_BENCH_CALLS", 20000);
    const long rounds = smoke ? 1 : Setting("JOURNAL_BENCH_ROUNDS", 6);
    ::setenv("VAKT_TEST_BIN", VAKT_BUILD_DIR, 0);
    ::setenv("TZ", "UTC", 1);
    ::setenv("ARM_AGENT_PREFIX", ("jbench" + std::to_string(::getpid())).c_str(), 1);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string loadBefore = Uptime();

    const std::string scratch = "jbench-records" + std::to_string(::getpid());
    const long records = smoke ? 500 : 100000;
    std::printf("The journal's own CPU a record, in this process (median of %ld rounds of %ld records):\n",
                smoke ? 1 : 5L, records);
    for (const int turn : {1, 8, 16, 64}) {
        const TRecordCost cost = JournalCost(scratch, turn, records, smoke ? 1 : 5);
        if (cost.bytes <= 0) return 1;
        std::printf("  written once a turn of %2d records  %8.0f ns a record, %5.0f ns of it staging  (%.0f bytes a record)\n",
                    turn, cost.ns, cost.stageNs, cost.bytes);
    }
    const TStepCost steps = StepCost(smoke ? 50 : 2000);
    std::printf("  of that: encoding a record %.0f ns (%zu bytes whole, %zu packed), its checksum %.0f ns\n",
                steps.encodeNs, steps.whole, steps.packed, steps.sumNs);
    const long rotated = smoke ? (1 << 20) : (16 << 20);
    const TRotationCost rotation = RotationCost(scratch, rotated, smoke ? 1 : 5);
    std::printf("  a rotation with both files at %ld MiB: the writing thread %.2f ms, the older file freed by the "
                "checkpoint's thread %.2f ms\n",
                rotated >> 20, rotation.writeMs, rotation.freeMs);
    if (recordsOnly) {
        std::printf("\nLoad: before: %s\n      after:  %s\n", loadBefore.c_str(), Uptime().c_str());
        return 0;
    }

    TRealEngine journaled, unjournaled;
    if (!journaled.Start(-1, true) || !unjournaled.Start(-1, false)) return 1;
    std::vector<double> with, without, cpuWith, cpuWithout;
    long largest = 0;
    const auto sample = [&] { largest = std::max(largest, JournalBytes(journaled)); };
    bool ok = true;
    double runSeconds = 0;
    for (long r = 0; r < rounds && ok; ++r) {
        // Alternating order: a trend of the machine's load falls on both.
        for (int turn = 0; turn < 2 && ok; ++turn) {
            const bool on = (turn == 0) == (r % 2 == 0);
            const auto begin = Clock::now();
            double cpu = 0;
            const double rate = on ? PairsPerSecond(journaled, calls, sample, &cpu)
                                   : PairsPerSecond(unjournaled, calls, nullptr, &cpu);
            if (on) runSeconds = std::max(runSeconds, std::chrono::duration<double>(Clock::now() - begin).count());
            ok = rate > 0;
            (on ? with : without).push_back(rate);
            (on ? cpuWith : cpuWithout).push_back(cpu);
            std::printf("round %ld, journal %-3s  %10.0f pairs/s  %7.2f us engine CPU a pair\n", r + 1,
                        on ? "on" : "off", rate, cpu);
        }
    }
    unjournaled.Stop();

    // Killed under the same load once its journal is about as full as it got.
    long atKill = 0;
    bool killed = false;
    const auto begin = Clock::now();
    const auto killWhenFull = [&] {
        if (killed) return;
        const long now = JournalBytes(journaled);
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        if (now >= largest * 9 / 10 || elapsed > 2 * runSeconds + 1) {
            journaled.Process().Kill();
            killed = true;
            atKill = now;
        }
    };
    if (ok) PairsPerSecond(journaled, calls * 4, killWhenFull);  // its clients fail once it is gone
    if (!killed) journaled.Process().Kill();
    const long beforeStart = JournalBytes(journaled);
    const auto restart = Clock::now();
    const bool ready = journaled.Process().Start(journaled.Process().StandardArgs()) &&
                       journaled.Process().WaitReady(120000);
    const double startMs = std::chrono::duration<double, std::milli>(Clock::now() - restart).count();
    journaled.Stop();

    const double on = Median(with), off = Median(without);
    std::printf("\nFigures%s (%d clients, %ld pairs each a run, %ld rounds)\n",
                smoke ? " (smoke run: too few calls to be read as measurements)" : "", kClients, calls, rounds);
    std::printf("  start+stop pairs/s, journal on  (median)  %10.0f\n", on);
    std::printf("  start+stop pairs/s, journal off (median)  %10.0f\n", off);
    std::printf("  cost of the journal and checkpoints        %9.1f %%   (target <= 10 %%)\n",
                off > 0 ? (1 - on / off) * 100 : 0.0);
    const double cpuOn = Median(cpuWith), cpuOff = Median(cpuWithout);
    std::printf("  engine CPU a pair, journal on / off (median) %7.2f / %.2f us: the journal's %.2f us\n", cpuOn,
                cpuOff, cpuOn - cpuOff);
    std::printf("  journal's largest size under that load     %10ld bytes (%.1f KiB, live and older file together)\n",
                largest, largest / 1024.0);
    std::printf("  journal at the SIGKILL                     %10ld bytes (%ld at the start)\n", atKill, beforeStart);
    if (ready)
        std::printf("  start after the SIGKILL until ready        %10.0f ms\n", startMs);
    else
        std::printf("  start after the SIGKILL: not ready within 120 s\n");
    std::printf("\nLoad: before: %s\n      after:  %s\n", loadBefore.c_str(), Uptime().c_str());
    return ok && ready ? 0 : 1;
}
