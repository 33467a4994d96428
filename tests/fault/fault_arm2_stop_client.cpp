// A measured application for the stop cases, on the ARM 2.0 client library:
//   fault_arm2_stop_client <name> ending <threads>
//     each thread starts a transaction; once all did it says "started", and
//     at the next line on stdin each stops its own and ends; then a line
//     "call <thread id> <stop's rc> <ms from before the start to after the
//     stop>" for each (ms -1: the start was not measured) and "done";
//   fault_arm2_stop_client <name> hold
//     starts one transaction, says "started", and at the next line on stdin
//     stops it, saying "stopped <rc> <ms between start's return and stop>",
//     and ends when stdin closes.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arm.h"

namespace {

long MsSince(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

bool WaitForLine() {
    char line[64];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

bool Measured(arm_int32_t handle) { return handle > 0 && handle != ARM_IGNORE_ID; }

int Ending(arm_int32_t tran, int threads) {
    struct Outcome {
        long thread = 0;
        long rc = 0;
        long ms = 0;
    };
    std::vector<Outcome> outcomes(static_cast<size_t>(threads));
    std::atomic<int> started{0};
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::thread> all;
    for (int i = 0; i < threads; ++i) {
        all.emplace_back([&, i] {
            Outcome& o = outcomes[static_cast<size_t>(i)];
            o.thread = static_cast<long>(::syscall(SYS_gettid));
            const auto before = std::chrono::steady_clock::now();
            const arm_int32_t handle = arm_start(tran, 0, nullptr, 0);
            started.fetch_add(1);
            {
                std::unique_lock<std::mutex> lock(mutex);
                opened.wait(lock, [&] { return open; });
            }
            o.rc = arm_stop(handle, ARM_GOOD, 0, nullptr, 0);
            o.ms = Measured(handle) ? MsSince(before) : -1;
        });
    }
    while (started.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("started\n");
    if (!WaitForLine()) return 4;
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
    for (auto& t : all) t.join();
    for (const Outcome& o : outcomes) std::printf("call %ld %ld %ld\n", o.thread, o.rc, o.ms);
    std::printf("done\n");
    return 0;
}

int Hold(arm_int32_t tran) {
    const arm_int32_t handle = arm_start(tran, 0, nullptr, 0);
    if (!Measured(handle)) return 3;
    const auto started = std::chrono::steady_clock::now();
    std::printf("started\n");
    if (!WaitForLine()) return 4;
    const long ms = MsSince(started);
    const int rc = arm_stop(handle, ARM_GOOD, 0, nullptr, 0);
    std::printf("stopped %d %ld\n", rc, ms);
    while (WaitForLine()) {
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
    if (mode == "hold") rc = Hold(tran);
    if (mode == "ending" && argc > 3) rc = Ending(tran, std::atoi(argv[3]));
    arm_end(app, 0, nullptr, 0);
    return rc;
}
