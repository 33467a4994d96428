// A measured application for the fault tests, linked against the real
// librespmeter4: registers itself, then starts and stops one transaction
// after another until it is told to end (SIGTERM or its stdin closing).
//   fault_arm4_client <name> [metrics|child] [paced]
// With "metrics" the transaction binds a gauge at slot 0, each stop passes
// the cycle number + 1 in it, and four threads measure. With "child" each
// cycle measures a sub-transaction ("fault child") within the transaction.
// With "paced" stdin sets the pace (CyclePace.h) and only its end ends it.
// Each cycle writes one line to stdout:
//   <cycle> <measured 0|1> <milliseconds the cycle took> <stop's rc>
// "measured" is 1 when the engine gave a real start handle.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "arm4.h"
#include "tests/fault/CyclePace.h"

namespace {

constexpr arm_tran_start_handle_t kNotMeasured = 0x7FFFFFFFFFFFFFFFLL;
constexpr int kMetricThreads = 4;

volatile sig_atomic_t g_stop = 0;
void OnTerm(int) { g_stop = 1; }

bool Given(int argc, char** argv, const char* word) {
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], word) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "fault client";
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    ::sigaction(SIGTERM, &sa, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const bool metrics = Given(argc, argv, "metrics");
    const bool child = Given(argc, argv, "child");
    TCyclePace pace(Given(argc, argv, "paced"));
    arm_id_t app{}, tran{}, childTran{};
    arm_metric_binding_t binding{};
    arm_subbuffer_metric_bindings_t bound = {{ARM_SUBBUFFER_METRIC_BINDINGS}, 1, &binding};
    arm_subbuffer_t* tranSubs[] = {&bound.header};
    const arm_buffer4_t tranBuffer = {1, tranSubs};
    arm_app_start_handle_t appHandle = 0;
    int rc = arm_register_application(name.c_str(), nullptr, 0, nullptr, &app);
    if (rc == 0 && metrics) {
        rc = arm_register_metric(&app, "items", ARM_METRIC_FORMAT_GAUGE32, ARM_METRIC_USE_GENERAL, nullptr,
                                 nullptr, 0, nullptr, &binding.id);
    }
    if (rc != 0 || arm_register_transaction(&app, "fault tran", nullptr, 0, metrics ? &tranBuffer : nullptr, &tran) != 0 ||
        (child && arm_register_transaction(&app, "fault child", nullptr, 0, nullptr, &childTran) != 0) ||
        arm_start_application(&app, "fault group", nullptr, 0, nullptr, &appHandle) != 0) {
        std::printf("setup failed\n");
        return 2;
    }
    // Threads of their own: after a restart they meet the new engine at once.
    std::atomic<long> cycles{0};
    const auto cycle = [&] {
        while (pace.Next([] { return g_stop != 0; })) {
            const long n = cycles.fetch_add(1);
            const auto begin = std::chrono::steady_clock::now();
            arm_tran_start_handle_t handle = 0;
            arm_correlator_t correlator{};
            arm_start_transaction(appHandle, &tran, nullptr, 0, nullptr, &handle, child ? &correlator : nullptr);
            if (child) {
                arm_tran_start_handle_t inner = 0;
                arm_start_transaction(appHandle, &childTran, &correlator, 0, nullptr, &inner, nullptr);
                arm_stop_transaction(inner, ARM_STATUS_GOOD, 0, nullptr);
            }
            arm_metric_t value{};
            value.slot = 0;
            value.format = ARM_METRIC_FORMAT_GAUGE32;
            value.valid = ARM_TRUE;
            value.metric_u.gauge32 = static_cast<arm_int32_t>(n + 1);
            arm_subbuffer_metric_values_t values = {{ARM_SUBBUFFER_METRIC_VALUES}, 1, &value};
            arm_subbuffer_t* stopSubs[] = {&values.header};
            const arm_buffer4_t stopBuffer = {1, stopSubs};
            const arm_error_t rc = arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, metrics ? &stopBuffer : nullptr);
            const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - begin)
                                                  .count());
            std::printf("%ld %d %ld %d\n", n, handle != kNotMeasured ? 1 : 0, ms, static_cast<int>(rc));
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < (metrics ? kMetricThreads : 1); ++i) threads.emplace_back(cycle);
    cycle();
    for (auto& t : threads) t.join();
    arm_stop_application(appHandle, 0, nullptr);
    arm_destroy_application(&app, 0, nullptr);
    return 0;
}
