// A measured application for the cases of an engine stopped while calls
// wait, on the ARM 4.0 client library's static form so that its reply bound
// can be set: engine_stopped_client <name> <reply bound ms> [scribble].
// It registers, starts its application, says "ready", then at each line
// "start <threads>" that many threads make one start each that waits its
// reply (it names a user, whose start only the engine answers), and it
// says "did <longest ms> <measured> <stalled 0|1>" once all returned. With
// scribble, a thread keeps writing the progress word of its own ring, as a
// client that spoils it would. Ends when stdin closes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "arm4.h"
#include "engine/model/ArmRequestRing.h"
#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/CClientIPCChannel.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"

namespace {

constexpr arm_tran_start_handle_t kNotMeasured = 0x7FFFFFFFFFFFFFFFLL;

// Writes its own ring's progress word until told to stop.
void Scribble(void* ring, const std::atomic<bool>& stop)
{
    uint64_t* word = &ArmRingControlOf(ring)->progress;
    for (uint64_t n = 1; !stop.load(); ++n) {
        __atomic_store_n(word, n * 7919, __ATOMIC_RELEASE);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (CzelThreadLibrary::EnsureInitialized() != 0) return 2;
    CClientIPC::SetReplyTimeout(std::atol(argv[2]));
    const bool scribble = argc > 3 && std::string(argv[3]) == "scribble";
    arm_id_t app{}, tran{};
    arm_app_start_handle_t appHandle = 0;
    if (arm_register_application(argv[1], nullptr, 0, nullptr, &app) != 0 ||
        arm_register_transaction(&app, "stopped engine tran", nullptr, 0, nullptr, &tran) != 0 ||
        arm_start_application(&app, "stopped engine group", nullptr, 0, nullptr, &appHandle) != 0) {
        std::printf("setup failed\n");
        return 2;
    }
    std::atomic<bool> stop{false};
    std::thread scribbler;
    if (scribble) {
        void* ring = clientchannel::State().VRing;
        if (ring == nullptr) {
            std::printf("no ring\n");
            return 2;
        }
        scribbler = std::thread(Scribble, ring, std::cref(stop));
    }
    std::printf("ready\n");
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        int threads = 0;
        if (std::sscanf(line, "start %d", &threads) != 1 || threads < 1) continue;
        std::atomic<long> longest{0};
        std::atomic<int> measured{0};
        std::vector<std::thread> calls;
        for (int i = 0; i < threads; ++i) {
            calls.emplace_back([&] {
                const auto begin = std::chrono::steady_clock::now();
                arm_tran_start_handle_t handle = kNotMeasured;
                arm_subbuffer_user_t user = {{ARM_SUBBUFFER_USER}, "stalled", ARM_FALSE, {}};
                arm_subbuffer_t* subs[] = {&user.header};
                arm_buffer4_t buffer = {1, subs};
                arm_start_transaction(appHandle, &tran, nullptr, 0, &buffer, &handle, nullptr);
                const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - begin)
                                                      .count());
                long seen = longest.load();
                while (ms > seen && !longest.compare_exchange_weak(seen, ms)) {
                }
                if (handle != kNotMeasured && handle != 0) {
                    measured.fetch_add(1);
                    arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr);
                }
            });
        }
        for (auto& t : calls) t.join();
        std::printf("did %ld %d %d\n", longest.load(), measured.load(), CClientIPC::Stalled() ? 1 : 0);
    }
    stop.store(true);
    if (scribbler.joinable()) scribbler.join();
    arm_stop_application(appHandle, 0, nullptr);
    arm_destroy_application(&app, 0, nullptr);
    CClientIPC::Detach();
    return 0;
}
