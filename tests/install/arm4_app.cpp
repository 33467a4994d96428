// An application of the ARM 4.0 binding in C++, built against an installed
// tree: arm4_app <transaction name> <count>. The null forms go where the
// calls take input and output pointers. Exits 1 on an ARM error.
#include <cstdio>
#include <cstdlib>

#include <arm.h>
#include <arm4.h>
#include <zmrapi.h>

int main(int argc, char** argv)
{
    arm_id_t app;
    arm_id_t tran;
    arm_app_start_handle_t appHandle;
    arm_tran_start_handle_t handle;
    const int count = argc > 2 ? std::atoi(argv[2]) : 10;
    const char* name = argc > 1 ? argv[1] : "installed";
    if (arm_register_application("installed-app", ARM_ID_NONE, ARM_FLAG_NONE, ARM_BUF4_NONE, &app) != 0 ||
        arm_register_transaction(&app, name, ARM_ID_NONE, ARM_FLAG_NONE, ARM_BUF4_NONE, &tran) != 0 ||
        arm_start_application(&app, ARM_STRING_NONE, ARM_STRING_NONE, ARM_FLAG_NONE, ARM_BUF4_NONE, &appHandle) != 0) {
        std::fprintf(stderr, "registration failed\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (arm_start_transaction(appHandle, &tran, ARM_CORR_NONE, ARM_FLAG_NONE, ARM_BUF4_NONE, &handle,
                                  ARM_CORR_NONE) != 0 ||
            arm_stop_transaction(handle, ARM_STATUS_GOOD, ARM_FLAG_NONE, ARM_BUF4_NONE) != 0) {
            std::fprintf(stderr, "transaction %d failed\n", i);
            return 1;
        }
    }
    arm_stop_application(appHandle, ARM_FLAG_NONE, ARM_BUF4_NONE);
    arm_destroy_application(&app, ARM_FLAG_NONE, ARM_BUF4_NONE);
    std::printf("%d transactions\n", count);
    return 0;
}
