// A measured application for the stop cases, on the ARM 4.0 client library:
//   fault_stop_client <name> serial <threads> <work ms> <stop app 0|1>
//     one thread after another starts a transaction, works, stops it and ends;
//   fault_stop_client <name> burst <threads> <cycles> <stop app 0|1>
//     all threads at once, each starting and stopping cycles transactions,
//     saying "running" once as many were measured as there are threads;
//   fault_stop_client <name> hold
//     starts one transaction, says "started", and at the next line on stdin
//     stops it, saying "stopped <rc> <ms between start's return and stop>",
//     and ends when stdin closes;
//   fault_stop_client <name> ending <threads>
//     each thread starts a transaction; once all did it says "started", and
//     at the next line on stdin each stops its own and ends; then a line
//     "call <thread id> <stop's rc> <ms from before the start to after the
//     stop>" for each and "done";
//   fault_stop_client <name> reports <threads>
//     each thread reports a transaction of 5 ms every millisecond; "running"
//     once each did, and at the next line on stdin they end; then a line
//     "calls <thread id> <ARM_OK reports> <others>" for each and "done".
// The first two end with "measured <starts with a handle> lost <stops that
// failed>"; with stop app 0 the process exits without stopping its
// application, as a short job does.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

int Hold(arm_app_start_handle_t app, const arm_id_t& tran) {
    arm_tran_start_handle_t handle = 0;
    if (arm_start_transaction(app, &tran, nullptr, 0, nullptr, &handle, nullptr) != 0 || handle == kNotMeasured)
        return 3;
    const auto started = std::chrono::steady_clock::now();
    std::printf("started\n");
    char line[64];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 4;
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    const int rc = arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr);
    std::printf("stopped %d %ld\n", rc, ms);
    // Alive until told: the engine's handling of the stop owes nothing to
    // its sender's end.
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
    return 0;
}

long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

long MsSince(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

// The threads wait here until the test says go.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(VMutex);
        VOpen = true;
        VChanged.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(VMutex);
        VChanged.wait(lock, [this] { return VOpen; });
    }

private:
    std::mutex VMutex;
    std::condition_variable VChanged;
    bool VOpen = false;
};

void WaitForLine() {
    char line[64];
    if (std::fgets(line, sizeof line, stdin) == nullptr) std::exit(4);
}

struct Outcome {
    long thread = 0;
    long rc = 0;
    long ms = 0;
};

int Ending(arm_app_start_handle_t app, const arm_id_t& tran, int threads) {
    std::vector<Outcome> outcomes(static_cast<size_t>(threads));
    std::atomic<int> started{0};
    Gate gate;
    std::vector<std::thread> all;
    for (int i = 0; i < threads; ++i) {
        all.emplace_back([&, i] {
            Outcome& o = outcomes[static_cast<size_t>(i)];
            o.thread = ThreadId();
            const auto before = std::chrono::steady_clock::now();
            arm_tran_start_handle_t handle = kNotMeasured;
            arm_start_transaction(app, &tran, nullptr, 0, nullptr, &handle, nullptr);
            started.fetch_add(1);
            gate.Wait();
            o.rc = arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr);
            o.ms = handle == kNotMeasured ? -1 : MsSince(before);
        });
    }
    while (started.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("started\n");
    WaitForLine();
    gate.Open();
    for (auto& t : all) t.join();
    for (const Outcome& o : outcomes) std::printf("call %ld %ld %ld\n", o.thread, o.rc, o.ms);
    std::printf("done\n");
    return 0;
}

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
    WaitForLine();
    end.store(true);
    for (auto& t : all) t.join();
    for (const Counts& c : counts) std::printf("calls %ld %ld %ld\n", c.thread, c.ok.load(), c.failed.load());
    std::printf("done\n");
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
    if (mode == "hold") return Hold(appHandle, tran);
    if (mode == "ending" && argc > 3) return Ending(appHandle, tran, std::atoi(argv[3]));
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
