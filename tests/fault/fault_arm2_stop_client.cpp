// A measured application for the stop cases, on the ARM 2.0 client library:
//   fault_arm2_stop_client <name> ending <threads>
//     each thread starts a transaction; once all did it says "started", and
//     at the next line on stdin each stops its own and ends; then a line
//     "call <thread id> <stop's rc> <ms from before the start to after the
//     stop>" for each (ms -1: the start was not measured) and "done";
//   fault_arm2_stop_client <name> hold
//     starts one transaction, says "started", and at the next line on stdin
//     stops it, saying "stopped <rc> <ms between start's return and stop>",
//     then at each further line starts and stops one more, saying "again
//     <measured 0|1> <stop's rc>", and ends when stdin closes;
//   fault_arm2_stop_client <name> cycle <threads> [paced]
//     each thread starts and stops one transaction after another until stdin
//     closes, writing "<cycle> <measured 0|1> <ms> <stop's rc>" for each
//     (paced: stdin sets the pace, CyclePace.h);
//   fault_arm2_stop_client <name> kept|kept-instance <count> [end]
//     starts count transactions, says "started <measured>", and at the next
//     line on stdin stops them and reports one, saying "ended <failed
//     calls>", and ends (kept-instance: each completed as an instance, not
//     stopped); with end, first ends its application, saying
//     "application ended <failed calls>", and waits for stdin to close;
//   fault_arm2_stop_client <name> report
//     says "ready", then at each line "<ms>" on stdin reports one
//     transaction of that response time, saying "reported <rc>".
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/fault/CyclePace.h"
#include "tests/fault/StopClientCases.h"
#include "arm.h"

namespace {

bool Measured(arm_int32_t handle) { return handle > 0 && handle != ARM_IGNORE_ID; }

// This binding's start and stop for the cases of any binding.
auto Starter(arm_int32_t tran) {
    return [tran](bool& measured) {
        const arm_int32_t handle = arm_start(tran, 0, nullptr, 0);
        measured = Measured(handle);
        return static_cast<int64_t>(handle);
    };
}

long Stopper(int64_t handle) {
    return static_cast<long>(arm_stop(static_cast<arm_int32_t>(handle), ARM_GOOD, 0, nullptr, 0));
}

int Cycle(arm_int32_t tran, int threads, bool paced) {
    std::atomic<long> cycles{0};
    TCyclePace pace(paced);
    const auto cycle = [&] {
        while (pace.Next([] { return false; })) {
            const long n = cycles.fetch_add(1);
            const auto begin = std::chrono::steady_clock::now();
            const arm_int32_t handle = arm_start(tran, 0, nullptr, 0);
            const bool measured = Measured(handle);
            const arm_int32_t rc = arm_stop(handle, ARM_GOOD, 0, nullptr, 0);
            std::printf("%ld %d %ld %d\n", n, measured ? 1 : 0, MsSince(begin), static_cast<int>(rc));
        }
    };
    std::vector<std::thread> all;
    for (int i = 1; i < threads; ++i) all.emplace_back(cycle);
    cycle();
    for (auto& t : all) t.join();
    return 0;
}

int ReportPerLine(arm_int32_t tran) {
    std::printf("ready\n");
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        const long ms = std::atol(line);
        const arm_int32_t rc = arm_transactionReport(tran, 0, nullptr, 0, 1, static_cast<arm_int32_t>(ms / 1000),
                                                     static_cast<arm_int32_t>(ms % 1000 * 1000000), ARM_GOOD);
        std::printf("reported %d\n", static_cast<int>(rc));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argv[2];
    const arm_int32_t app = arm_init(argv[1], "fault", 0, nullptr, 0);
    const arm_int32_t tran = app > 0 ? arm_getid(app, "stop tran", "fault", 0, nullptr, 0) : -1;
    if (tran <= 0) {
        std::printf("setup failed\n");
        return 2;
    }
    int rc = 2;
    if (mode == "hold") rc = HeldTransaction(Starter(tran), Stopper);
    if (mode == "ending" && argc > 3) rc = EndingThreads(std::atoi(argv[3]), Starter(tran), Stopper);
    if (mode == "cycle" && argc > 3) rc = Cycle(tran, std::atoi(argv[3]), argc > 4 && std::string(argv[4]) == "paced");
    if (mode == "report") rc = ReportPerLine(tran);
    // A stop or report that was queued and not answered returns 0, an
    // answered report its handle.
    if ((mode == "kept" || mode == "kept-instance") && argc > 3) {
        const bool instance = mode == "kept-instance";
        rc = KeptStops(
            std::atoi(argv[3]), Starter(tran),
            [instance](int64_t handle) {
                const arm_int32_t h = static_cast<arm_int32_t>(handle);
                return (instance ? arm_completeTransactionInstance(h, 5, ARM_GOOD) : Stopper(handle)) < 0 ? 1L : 0L;
            },
            [tran] { return arm_transactionReport(tran, 0, nullptr, 0, 1, 0, 7000000, ARM_GOOD) >= 0; });
        if (rc == 0 && argc > 4 && std::string(argv[4]) == "end") {
            return EndedApplication([app] { return static_cast<long>(arm_end(app, 0, nullptr, 0) != 0); });
        }
    }
    arm_end(app, 0, nullptr, 0);
    return rc;
}
