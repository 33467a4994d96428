/* Sample program of the ARM 2.0 interface: arm_init, arm_getid, then
   transactions with arm_start and arm_stop until the user ends it ("/ap":
   unattended, fixed names, one transaction), and arm_end. The exit code
   tells which call failed last. */
#include <stdio.h>

#include "arm.h"
#include "samples/common/sample_input.h"

/* Turns the result of a failed ARM 2.0 call into text for the user. The calls that return a handle
   are taken as failed below 1, so a 0 from them arrives here and gets the dummy agent warning.
   arm_stop and arm_end return 0 on success, so they come here only with other codes. */
static void showError(long code)
{
    switch (code) {
    case -2:
        printf("\n[ERROR: The ARM agent is not running]\n\n");
        break;
    case -1:
        printf("\n[ERROR: An invalid argument was used in the call]\n\n");
        break;
    case 0:
        printf("\n[WARNING: The ARM \"dummy agent\" is being used]\n\n");
        break;
    default:
        printf("\n[ERROR: Unknown error code [%d]]\n\n", (int)code);
        break;
    }
}

int main(int argc, char *argv[])
{
    char appName[SAMPLE_TEXT_MAX + 1] = "Arm2Test_App";
    char tranName[SAMPLE_TEXT_MAX + 1] = "Arm2Test_Trans";
    long appId;
    long tranId;
    long startHandle;
    long rc;
    int exitCode = 0;
    int more;

    ParseParameters(argc, argv, "resptest", "Arm2Test_App and Arm2Test_Trans");
    printf("\nThis program generates transactions for ARM Agents.\n");

    if (!iAuto) {
        printf("Please enter the name of your application:\n");
        fflush(stdout);
        scan_line(appName, sizeof appName);
    }
    appId = arm_init(appName, "*", 0, NULL, 0);
    /* Without an application handle there is nothing to end, so this failure returns at once; the
       later ones still go on to arm_end. */
    if (appId < 1) {
        printf("arm_init failed\n");
        showError(appId);
        fflush(stdout);
        return 1;
    }
    printf("arm_init  worked.  Application handle [%ld]\n", appId);

    if (!iAuto) {
        printf("Please enter the name of your transaction:\n");
        fflush(stdout);
        scan_line(tranName, sizeof tranName);
    }
    tranId = arm_getid((arm_int32_t)appId, tranName, "Windows", 0, NULL, 0);
    if (tranId < 1) {
        printf("arm_getid failed\n");
        showError(tranId);
        exitCode = 2;
    } else {
        printf("arm_getid worked.  Transaction handle [%ld]\n", tranId);
        /* Unattended, the loop body runs exactly once; otherwise waitForStart decides whether a
           first transaction is started at all. */
        more = iAuto ? 1 : waitForStart();
        while (more) {
            startHandle = arm_start((arm_int32_t)tranId, 0, NULL, 0);
            if (startHandle < 1) {
                printf("arm_start failed [%ld]\n", startHandle);
                showError(startHandle);
                exitCode = 3;
                break;
            }
            printf("arm_start worked.  Start handle       [%ld]\n", startHandle);
            if (iAuto) {
                delay(1);
                more = 0;
            } else {
                /* The question is put between start and stop, so the time the user takes to answer
                   becomes part of the measured transaction. The answer takes effect only after
                   arm_stop, so the last transaction is stopped too. */
                more = askForMore();
            }
            rc = arm_stop((arm_int32_t)startHandle, ARM_GOOD, 0, NULL, 0);
            if (rc != 0) {
                printf("arm_stop failed[%ld]\n", rc);
                showError(rc);
                exitCode = 4;
                break;
            }
            printf("arm_stop  worked.\n");
        }
    }

    /* Reached after a failed arm_getid, arm_start or arm_stop as well, because the application
       handle is valid by now. A failure here replaces the earlier exit code: 3 from arm_start
       becomes 5. */
    rc = arm_end((arm_int32_t)appId, 0, NULL, 0);
    if (rc != 0) {
        printf("arm_end failed [%ld]\n", rc);
        showError(rc);
        exitCode = 5;
    } else {
        printf("arm_end   worked.\n");
    }
    fflush(stdout);
    return exitCode;
}
