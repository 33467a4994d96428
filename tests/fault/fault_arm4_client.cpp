// A measured application for the fault tests, linked against the real
// librespmeter4: registers itself, then starts and stops one transaction
// after another until it is told to end (SIGTERM or its stdin closing).
// Each cycle writes one line to stdout:
//   <cycle> <measured 0|1> <milliseconds the cycle took>
// "measured" is 1 when the engine gave a real start handle.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "arm4.h"

namespace {

constexpr arm_tran_start_handle_t kNotMeasured = 0x7FFFFFFFFFFFFFFFLL;

volatile sig_atomic_t g_stop = 0;
void OnTerm(int) { g_stop = 1; }

bool StdinClosed() {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "fault client";
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    ::sigaction(SIGTERM, &sa, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    arm_id_t app{}, tran{};
    arm_app_start_handle_t appHandle = 0;
    if (arm_register_application(name.c_str(), nullptr, 0, nullptr, &app) != 0 ||
        arm_register_transaction(&app, "fault tran", nullptr, 0, nullptr, &tran) != 0 ||
        arm_start_application(&app, "fault group", nullptr, 0, nullptr, &appHandle) != 0) {
        std::printf("setup failed\n");
        return 2;
    }
    for (long cycle = 0; !g_stop && !StdinClosed(); ++cycle) {
        const auto begin = std::chrono::steady_clock::now();
        arm_tran_start_handle_t handle = 0;
        arm_start_transaction(appHandle, &tran, nullptr, 0, nullptr, &handle, nullptr);
        arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr);
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - begin)
                                              .count());
        std::printf("%ld %d %ld\n", cycle, handle != kNotMeasured ? 1 : 0, ms);
    }
    arm_stop_application(appHandle, 0, nullptr);
    arm_destroy_application(&app, 0, nullptr);
    return 0;
}
