// Cost of an engine log call: filtered out (one lock, no formatting) and
// written to the log file.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "util/log/CzelLog.h"

namespace {

std::string TempLog()
{
    // mkdtemp replaces the X's in place, so the template has to be a writable array rather than a
    // pointer to a literal.
    char tmpl[] = "/tmp/vaktlog-bench-XXXXXX";
    char* dir = mkdtemp(tmpl);
    return std::string(dir != nullptr ? dir : "/tmp") + "/bench.log";
}

void BM_FilteredMessage(benchmark::State& state)
{
    std::string path = TempLog();
    // The log opens at VAKT_LOG_MIN while the loop logs at VAKT_LOG_MAX, the pairing that gets the
    // call filtered.
    VAKTLogInit(path.c_str(), 100000000, VAKT_LOG_MIN, VAKT_COMP_ENGINEMAIN);
    for (auto _ : state) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MAX, "%s: filtered %d", "Bench()", 42);
    }
    VAKTLogDeinit();
    unlink(path.c_str());
}
BENCHMARK(BM_FilteredMessage);

void BM_WrittenMessage(benchmark::State& state)
{
    std::string path = TempLog();
    // The levels are swapped against BM_FilteredMessage, so the same call now passes the filter
    // and pays for formatting and the write.
    VAKTLogInit(path.c_str(), 100000000, VAKT_LOG_MAX, VAKT_COMP_ENGINEMAIN);
    for (auto _ : state) {
        CzelLog::LogMsg(VAKT_COMP_ARMSERVER, VAKT_LOG_MIN, "%s: written %d", "Bench()", 42);
    }
    VAKTLogDeinit();
    unlink(path.c_str());
}
BENCHMARK(BM_WrittenMessage);

}  // namespace

BENCHMARK_MAIN();
