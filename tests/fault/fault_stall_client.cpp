// A many-threaded measured application for the stall cases, built on the
// ARM 4.0 client library's static form so that its reply bound can be
// shortened: fault_stall_client <name> <threads> <reply bound ms>.
// Each thread starts and stops one transaction after another until stdin
// closes. Every 100 ms a line:
//   <tick> <measured 0|1> <longest call ms> <calls> <zero handles>
//   <handles seen twice> <replies dropped as another call's> <stalled 0|1>
//   <starts not measured> <calls in flight begun while not stalled>
// The first three are of the tick, the others counted since the start.
// The engine gives out every start handle once: a handle seen twice, or a
// handle 0, is a reply that another call took.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "librespmeter/core/CClientIPC.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "arm4.h"

namespace {

constexpr arm_tran_start_handle_t kNotMeasured = 0x7FFFFFFFFFFFFFFFLL;

std::atomic<bool> gStop{false};
std::atomic<long> gTickLongest{0};
std::atomic<int> gTickMeasured{0};
std::atomic<long> gCalls{0};
std::atomic<long> gZeros{0};
std::atomic<long> gTwice{0};
std::atomic<long> gUnmeasured{0};
std::atomic<long> gUnstalledInFlight{0};
std::mutex gSeenMutex;
std::unordered_set<arm_tran_start_handle_t> gSeen;

bool StdinClosed() {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN)) != 0;
}

void Note(arm_tran_start_handle_t handle, long ms) {
    gCalls.fetch_add(1);
    long seen = gTickLongest.load();
    while (ms > seen && !gTickLongest.compare_exchange_weak(seen, ms)) {
    }
    if (handle == 0) {
        gZeros.fetch_add(1);
        return;
    }
    if (handle == kNotMeasured) {
        gUnmeasured.fetch_add(1);
        return;
    }
    gTickMeasured.store(1);
    std::lock_guard<std::mutex> lock(gSeenMutex);
    if (!gSeen.insert(handle).second) gTwice.fetch_add(1);
}

void Measure(arm_app_start_handle_t app, const arm_id_t& tran) {
    while (!gStop.load()) {
        const auto begin = std::chrono::steady_clock::now();
        // A call begun before the stall may wait its whole bound: the
        // stalled-state checks wait until none is left.
        const bool unstalled = !CClientIPC::Stalled();
        if (unstalled) gUnstalledInFlight.fetch_add(1);
        arm_tran_start_handle_t handle = 0;
        arm_start_transaction(app, &tran, nullptr, 0, nullptr, &handle, nullptr);
        if (unstalled) gUnstalledInFlight.fetch_sub(1);
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - begin)
                                              .count());
        Note(handle, ms);
        arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (CzelThreadLibrary::EnsureInitialized() != 0) return 2;
    CClientIPC::SetReplyTimeout(std::atol(argv[3]));
    arm_id_t app{}, tran{};
    arm_app_start_handle_t appHandle = 0;
    if (arm_register_application(argv[1], nullptr, 0, nullptr, &app) != 0 ||
        arm_register_transaction(&app, "stall tran", nullptr, 0, nullptr, &tran) != 0 ||
        arm_start_application(&app, "stall group", nullptr, 0, nullptr, &appHandle) != 0) {
        std::printf("setup failed\n");
        return 2;
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < std::atoi(argv[2]); ++i) threads.emplace_back(Measure, appHandle, tran);
    for (long tick = 0; !StdinClosed(); ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::printf("%ld %d %ld %ld %ld %ld %ld %d %ld %ld\n", tick, gTickMeasured.exchange(0),
                    gTickLongest.exchange(0), gCalls.load(), gZeros.load(), gTwice.load(),
                    CClientIPC::WrongRepliesDropped(), CClientIPC::Stalled() ? 1 : 0, gUnmeasured.load(),
                    gUnstalledInFlight.load());
    }
    gStop.store(true);
    for (auto& t : threads) t.join();
    arm_stop_application(appHandle, 0, nullptr);
    arm_destroy_application(&app, 0, nullptr);
    CClientIPC::Detach();
    return 0;
}
