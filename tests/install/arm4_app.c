/* An application of the ARM 4.0 binding, built against an installed tree:
 * arm4_app <transaction name> <count>. Exits 1 on an ARM error. */
#include <stdio.h>
#include <stdlib.h>

#include <arm4.h>

/* Registers an application and a transaction, starts one application instance, then times count
   start/stop pairs in sequence: the registered ids feed the start calls, and the handle from a
   start feeds its stop. */
int main(int argc, char** argv)
{
    arm_id_t app;
    arm_id_t tran;
    arm_app_start_handle_t app_handle;
    arm_tran_start_handle_t handle;
    int i;
    const int count = argc > 2 ? atoi(argv[2]) : 10;
    const char* name = argc > 1 ? argv[1] : "installed";
    /* The || chain ends at the first failure, so app is filled in before the two later calls read
       it through &app. */
    if (arm_register_application("installed-app", NULL, 0, NULL, &app) != 0 ||
        arm_register_transaction(&app, name, NULL, 0, NULL, &tran) != 0 ||
        arm_start_application(&app, "group", "instance", 0, NULL, &app_handle) != 0) {
        fprintf(stderr, "registration failed\n");
        return 1;
    }
    for (i = 0; i < count; ++i) {
        if (arm_start_transaction(app_handle, &tran, NULL, 0, NULL, &handle, NULL) != 0 ||
            arm_stop_transaction(handle, ARM_STATUS_GOOD, 0, NULL) != 0) {
            fprintf(stderr, "transaction %d failed\n", i);
            return 1;
        }
    }
    arm_stop_application(app_handle, 0, NULL);
    arm_destroy_application(&app, 0, NULL);
    printf("%d transactions\n", count);
    return 0;
}
