// What the benchmarks that print their own summary share: the smoke run's
// switch and the machine's load, without which no figure can be compared.
#ifndef BENCH_BENCH_RUN_H
#define BENCH_BENCH_RUN_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// The arguments for Google Benchmark, without --smoke; smoke is set by
// --smoke or by a --benchmark_min_time under 0.1 s, as CI passes.
inline std::vector<char*> BenchmarkArgs(int argc, char** argv, bool& smoke)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const char* minTime = "--benchmark_min_time=";
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
            continue;
        }
        if (std::strncmp(argv[i], minTime, std::strlen(minTime)) == 0 &&
            std::strtod(argv[i] + std::strlen(minTime), nullptr) < 0.1) {
            smoke = true;
        }
        args.push_back(argv[i]);
    }
    return args;
}

// The 1, 5 and 15 minute load averages.
inline std::string LoadAverage()
{
    double load[3] = {-1, -1, -1};
    if (::getloadavg(load, 3) != 3) {
        return "unknown";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

}  // namespace bench

#endif
