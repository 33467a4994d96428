// Cost of formatting one typical log line with the toolkit's printf engine.
#include <benchmark/benchmark.h>

#include "plxlog/src/util/CxStringBuff.h"
#include "plxlog/src/PLxPrintf.h"

static void BM_LogLine(benchmark::State& state) {
    // One zeroed buffer serves the whole run; restarting it each round keeps the lines from piling
    // up behind one another.
    CxStringBuff b{};
    for (auto _ : state) {
        CxStringBuffRestart(&b);
        CxStringBuffPrintf(nullptr, &b, "%s [%5d] %-12s %ld %.3f %s", "2026-12-15 03:40:00.123", 4711,
                           "respengine", 9000000000L, 12.5, "a message text of moderate length");
        benchmark::DoNotOptimize(b.text);
    }
    CxStringBuffDiscard(&b);
}
BENCHMARK(BM_LogLine);

static void BM_Positional(benchmark::State& state) {
    CxStringBuff b{};
    for (auto _ : state) {
        CxStringBuffRestart(&b);
        // The numbers pick arguments by position, not by order of appearance: the result is
        // "second 42 third", with the int fetched after the string that follows it.
        CxStringBuffPrintf(nullptr, &b, "%2$s %1$d %3$s", 42, "second", "third");
        benchmark::DoNotOptimize(b.text);
    }
    CxStringBuffDiscard(&b);
}
BENCHMARK(BM_Positional);

BENCHMARK_MAIN();
