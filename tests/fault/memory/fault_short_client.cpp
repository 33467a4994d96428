// Short-lived measured applications, linked against the real librespmeter4:
// each registers itself, starts and stops a few transactions and exits, as
// a command-line tool or a CGI program does.
//   fault_short_client <transactions> [processes]
// Runs that many of them one after another, each a process of its own
// forked from this one (which never calls the library, so each child meets
// the engine as a new process would). Each prints
//   <measured> measured <failed> failed
// Exit 0 when every child exited 0.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "arm4.h"

namespace {

int ShortClient(int transactions)
{
    constexpr arm_tran_start_handle_t kNotMeasured = 0x7FFFFFFFFFFFFFFFLL;
    arm_id_t app{}, tran{};
    arm_app_start_handle_t appHandle = 0;
    if (arm_register_application("short client", nullptr, 0, nullptr, &app) != 0 ||
        arm_register_transaction(&app, "short tran", nullptr, 0, nullptr, &tran) != 0 ||
        arm_start_application(&app, "short group", nullptr, 0, nullptr, &appHandle) != 0) {
        std::printf("setup failed\n");
        return 2;
    }
    int failed = 0, measured = 0;
    for (int i = 0; i < transactions; ++i) {
        arm_tran_start_handle_t handle = 0;
        if (arm_start_transaction(appHandle, &tran, nullptr, 0, nullptr, &handle, nullptr) != 0) ++failed;
        if (handle != kNotMeasured) ++measured;
        if (arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, nullptr) != 0) ++failed;
    }
    if (arm_stop_application(appHandle, 0, nullptr) != 0) ++failed;
    if (arm_destroy_application(&app, 0, nullptr) != 0) ++failed;
    std::printf("%d measured %d failed\n", measured, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int transactions = argc > 1 ? std::atoi(argv[1]) : 3;
    const int processes = argc > 2 ? std::atoi(argv[2]) : 1;
    int failed = 0;
    for (int n = 0; n < processes; ++n) {
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid < 0) return 3;
        // The child ends as a program does, its library's exit handlers run.
        if (pid == 0) std::exit(ShortClient(transactions));
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
