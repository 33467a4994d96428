/* Reports transactions of set response times and statuses through the ARM
 * 4.0 library: report_arm4 APP TRANS STATUS:MS... (MS may have a fraction) (status 0 good, 1 aborted,
 * 2 failed). Exits 1 on an ARM error. */
#include <stdio.h>
#include <stdlib.h>

#include <arm4.h>

int main(int argc, char** argv)
{
    arm_id_t app;
    arm_id_t tran;
    arm_app_start_handle_t handle;
    int i;
    if (argc < 3) return 2;
    if (arm_register_application(argv[1], NULL, 0, NULL, &app) != 0 ||
        arm_register_transaction(&app, argv[2], NULL, 0, NULL, &tran) != 0 ||
        arm_start_application(&app, NULL, NULL, 0, NULL, &handle) != 0) {
        fprintf(stderr, "registration failed\n");
        return 1;
    }
    for (i = 3; i < argc; ++i) {
        int status = 0;
        double ms = 0;
        if (sscanf(argv[i], "%d:%lf", &status, &ms) != 2) return 2;
        if (arm_report_transaction(handle, &tran, status, (arm_response_time_t)(ms * 1000000 + 0.5), -1, NULL, NULL, 0,
                                   NULL) != 0) {
            fprintf(stderr, "report %d failed\n", i);
            return 1;
        }
    }
    arm_stop_application(handle, 0, NULL);
    arm_destroy_application(&app, 0, NULL);
    printf("%d reported\n", argc - 3);
    return 0;
}
