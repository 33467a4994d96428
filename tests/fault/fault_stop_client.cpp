// A measured application for the stop cases, on the ARM 4.0 client library:
//   fault_stop_client <name> serial <threads> <work ms> <stop app 0|1>
//     one thread after another starts a transaction, works, stops it and ends;
//   fault_stop_client <name> burst <threads> <cycles> <stop app 0|1>
//     all threads at once, each starting and stopping cycles transactions,
//     saying "running" once as many were measured as there are threads;
//   fault_stop_client <name> hold
//     starts one transaction, says "started", and at the next line on stdin
//     stops it, saying "stopped <rc> <ms between start's return and stop>",
//     then at each further line starts and stops one more, saying "again
//     <measured 0|1> <stop's rc>", and ends when stdin closes;
//   fault_stop_client <name> discard
//     as hold, but the held transaction is discarded ("stopped <rc> <ms>");
//   fault_stop_client <name> ending <threads>
//     each thread starts a transaction; once all did it says "started", and
//     at the next line on stdin each stops its own and ends; then a line
//     "call <thread id> <stop's rc> <ms from before the start to after the
//     stop>" for each and "done";
//   fault_stop_client <name> reports <threads>
//     each thread reports a transaction of 5 ms every millisecond; "running"
//     once each did, and at the next line on stdin they end; then a line
//     "calls <thread id> <ARM_OK reports> <others>" for each and "done".
//   fault_stop_client <name> kept <count> [end]
//     starts count transactions, says "started <measured>", and at the next
//     line on stdin stops them and reports one, saying "ended <failed
//     calls>", and ends; with end, first stops and destroys its
//     application, saying "application ended <failed calls>", and waits for
//     stdin to close;
//   fault_stop_client <name> report
//     says "ready", then at each line "<ms>" on stdin reports one
//     transaction of that response time, saying "reported <rc>"; ends when
//     stdin closes.
// The first two end with "measured <starts with a handle> lost <stops that
// failed>"; with stop app 0 the process exits without stopping its
// application, as a short job does.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/fault/StopClientCases.h"
#include "arm4.h"

namespace {

constexpr arm_tran_start_handle_t kNotMeasured = 0x7FFFFFFFFFFFFFFFLL;

std::atomic<long> gMeasured{0};
std::atomic<long> gLost{0};
std::atomic<int> gDone{0};

void Measure(arm_app_start_handle_t app, const arm_id_t& tran, int cycles, int workMs) {
    for (int i = 0; i < cycles; ++i) {
        arm_tran_start_handle_t handle = 0;
        arm_start_transaction(app, &tran, nullptr, 0, nullptr, &handle, nullptr);
        if (handle != kNotMeasured && handle != 0) gMeasured.fetch_add(1);
        if (workMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(workMs));
        if (arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr) != 0) gLost.fetch_add(1);
    }
    gDone.fetch_add(1);
}

// This binding's start and stop for the cases of any binding.
auto Starter(arm_app_start_handle_t app, const arm_id_t& tran) {
    return [app, &tran](bool& measured) {
        arm_tran_start_handle_t handle = kNotMeasured;
        const arm_error_t rc = arm_start_transaction(app, &tran, nullptr, 0, nullptr, &handle, nullptr);
        measured = rc == 0 && handle != kNotMeasured && handle != 0;
        return static_cast<int64_t>(handle);
    };
}

long Stopper(int64_t handle) { return static_cast<long>(arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr)); }
long Discarder(int64_t handle) { return static_cast<long>(arm_discard_transaction(handle, 0, nullptr)); }

int Reports(arm_app_start_handle_t app, const arm_id_t& tran, int threads) {
    struct Counts {
        long thread = 0;
        std::atomic<long> ok{0};
        std::atomic<long> failed{0};
    };
    std::vector<Counts> counts(static_cast<size_t>(threads));
    std::atomic<bool> end{false};
    std::vector<std::thread> all;
    for (int i = 0; i < threads; ++i) {
        all.emplace_back([&, i] {
            Counts& c = counts[static_cast<size_t>(i)];
            c.thread = ThreadId();
            while (!end.load()) {
                const arm_error_t rc =
                    arm_report_transaction(app, &tran, ARM_STATUS_GOOD, 5000000, -1, nullptr, nullptr, 0, nullptr);
                (rc == 0 ? c.ok : c.failed).fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (Counts& c : counts)
        while (c.ok.load() + c.failed.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("running\n");
    const bool told = WaitForLine();
    end.store(true);
    for (auto& t : all) t.join();
    if (!told) return 4;
    for (const Counts& c : counts) std::printf("calls %ld %ld %ld\n", c.thread, c.ok.load(), c.failed.load());
    std::printf("done\n");
    return 0;
}

// One report per line on stdin, of the response time the line gives.
int ReportPerLine(arm_app_start_handle_t app, const arm_id_t& tran) {
    std::printf("ready\n");
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        const arm_error_t rc = arm_report_transaction(app, &tran, ARM_STATUS_GOOD, std::atoll(line) * 1000000, -1,
                                                      nullptr, nullptr, 0, nullptr);
        std::printf("reported %d\n", static_cast<int>(rc));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argv[2];
    arm_id_t app{}, tran{};
    arm_app_start_handle_t appHandle = 0;
    if (arm_register_application(argv[1], nullptr, 0, nullptr, &app) != 0 ||
        arm_register_transaction(&app, "stop tran", nullptr, 0, nullptr, &tran) != 0 ||
        arm_start_application(&app, "stop group", nullptr, 0, nullptr, &appHandle) != 0) {
        std::printf("setup failed\n");
        return 2;
    }
    if (mode == "hold") return HeldTransaction(Starter(appHandle, tran), Stopper);
    // As hold, the held transaction discarded instead of stopped.
    if (mode == "discard") return HeldTransaction(Starter(appHandle, tran), Discarder, Stopper);
    if (mode == "ending" && argc > 3) return EndingThreads(std::atoi(argv[3]), Starter(appHandle, tran), Stopper);
    if (mode == "report") return ReportPerLine(appHandle, tran);
    if (mode == "kept" && argc > 3) {
        const int rc = KeptStops(std::atoi(argv[3]), Starter(appHandle, tran), Stopper, [&] {
            return arm_report_transaction(appHandle, &tran, ARM_STATUS_GOOD, 7000000, -1, nullptr, nullptr, 0,
                                          nullptr) == 0;
        });
        if (rc != 0 || argc < 5 || std::string(argv[4]) != "end") return rc;
        return EndedApplication([&] {
            return static_cast<long>(arm_stop_application(appHandle, 0, nullptr) != 0 ||
                                     arm_destroy_application(&app, 0, nullptr) != 0);
        });
    }
    if (mode == "reports" && argc > 3) return Reports(appHandle, tran, std::atoi(argv[3]));
    if (argc < 6) return 2;
    const int threads = std::atoi(argv[3]);
    const int number = std::atoi(argv[4]);
    if (mode == "serial") {
        for (int i = 0; i < threads; ++i) std::thread(Measure, appHandle, tran, 1, number).join();
    } else {
        std::vector<std::thread> all;
        for (int i = 0; i < threads; ++i) all.emplace_back(Measure, appHandle, tran, number, 0);
        // Said once the engine measures them, so that a fault done then
        // meets transactions in flight.
        while (gMeasured.load() < threads && gDone.load() < threads)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::printf("running\n");
        for (auto& t : all) t.join();
    }
    std::printf("measured %ld lost %ld\n", gMeasured.load(), gLost.load());
    if (std::atoi(argv[5]) != 0) {
        arm_stop_application(appHandle, 0, nullptr);
        arm_destroy_application(&app, 0, nullptr);
    }
    return 0;
}
