/* An application of the ARM 2.0 binding, built against an installed tree:
 * arm2_app <transaction name> <count>. Exits 1 on an ARM error. */
#include <stdio.h>
#include <stdlib.h>

#include <arm.h>

int main(int argc, char** argv)
{
    int i;
    const int count = argc > 2 ? atoi(argv[2]) : 10;
    const char* name = argc > 1 ? argv[1] : "installed";
    const arm_int32_t app = arm_init("installed-app2", "*", 0, NULL, 0);
    const arm_int32_t tran = app < 0 ? -1 : arm_getid(app, name, "detail", 0, NULL, 0);
    if (app < 0 || tran < 0) {
        fprintf(stderr, "registration failed\n");
        return 1;
    }
    for (i = 0; i < count; ++i) {
        const arm_int32_t handle = arm_start(tran, 0, NULL, 0);
        if (handle < 0 || arm_stop(handle, ARM_GOOD, 0, NULL, 0) < 0) {
            fprintf(stderr, "transaction %d failed\n", i);
            return 1;
        }
    }
    arm_end(app, 0, NULL, 0);
    printf("%d transactions\n", count);
    return 0;
}
