/* Reports transactions of set response times and statuses through the ARM
 * 2.0 library: report_arm2 APP TRANS STATUS:MS... (status 0 good, 1 aborted,
 * 2 failed). Exits 1 on an ARM error. */
#include <stdio.h>
#include <stdlib.h>

#include <arm.h>

int main(int argc, char** argv)
{
    arm_int32_t app, tran;
    int i;
    if (argc < 3) return 2;
    app = arm_init(argv[1], "*", 0, NULL, 0);
    tran = app < 0 ? -1 : arm_getid(app, argv[2], "detail", 0, NULL, 0);
    if (app < 0 || tran < 0) {
        fprintf(stderr, "registration failed\n");
        return 1;
    }
    for (i = 3; i < argc; ++i) {
        int status = 0;
        long ms = 0;
        if (sscanf(argv[i], "%d:%ld", &status, &ms) != 2) return 2;
        if (arm_transactionReport(tran, 0, NULL, 0, 1, (arm_int32_t)(ms / 1000), (arm_int32_t)(ms % 1000) * 1000000,
                                  status) < 0) {
            fprintf(stderr, "report %d failed\n", i);
            return 1;
        }
    }
    arm_end(app, 0, NULL, 0);
    printf("%d reported\n", argc - 3);
    return 0;
}
