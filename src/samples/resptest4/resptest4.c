/* Sample program of the ARM 4.0 interface: registers an application and a
   transaction class, starts the application and runs transactions until the
   user ends it ("/ap": unattended, fixed names, one transaction). The exit
   code tells which step failed last. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arm4.h"
#include "samples/common/sample_input.h"

/* Prints the prefix, the numeric code and the text the ARM library has for it. If the library
   cannot supply a text, the line still carries the code, so a failure is never reported without
   its number. */
static void showError(const char *prefix, arm_error_t code)
{
    arm_message_buffer_t msg;
    printf("%s", prefix);
    memset(msg, 0, sizeof msg);
    if (arm_get_error_message(ARM_CHARSET_ASCII, code, msg) == 0) {
        printf(" rc[%ld] msg[%s]\n", (long)code, msg);
    } else {
        printf(" rc[%ld] Failed to find error message!\n", (long)code);
    }
}

/* Writes the 16 ID bytes as 32 uppercase hex digits, byte i at positions 2*i and 2*i+1: a byte
   0x0A at index 1 becomes "0A" at text[2] and text[3]. The caller must provide at least 33
   characters, the last for the terminator. */
static void printID(const arm_id_t *id, char *text)
{
    int i;
    for (i = 0; i < 16; ++i) {
        sprintf(text + 2 * i, "%02X", id->id_u.uint8[i]);
    }
    text[32] = '\0';
}

/* Returns a heap buffer with room for count sub-buffer pointers, to be released with freeBuffer4,
   or NULL after printing why. The pointers start out null through calloc, so a buffer that is only
   partly filled can still be freed. With a count below 1 there is no array at all. */
static arm_buffer4_t *allocBuffer4(int count)
{
    arm_buffer4_t *buffer = (arm_buffer4_t *)malloc(sizeof *buffer);
    if (buffer == NULL) {
        printf("ERROR: allocBuffer4, failed to malloc arm_buffer4_t object.\n");
        return NULL;
    }
    buffer->count = count;
    buffer->subbuffer_array = NULL;
    if (count >= 1) {
        buffer->subbuffer_array = (arm_subbuffer_t **)calloc((size_t)count, sizeof(arm_subbuffer_t *));
        if (buffer->subbuffer_array == NULL) {
            printf("ERROR: allocBuffer4, failed to malloc subbuffer array\n");
            free(buffer);
            return NULL;
        }
    }
    return buffer;
}

/* Frees the sub-buffers as well as the array and the buffer itself, so each entry must come from
   malloc or be null. An entry that points to anything else has to be cleared by the caller first. */
static void freeBuffer4(arm_buffer4_t *pTemp)
{
    static const char fn[] = "freeBuffer4";
    int i;
    if (pTemp == NULL) {
        printf("%s, input pTemp is NULL?\n", fn);
        return;
    }
    if (pTemp->subbuffer_array == NULL) {
        if (pTemp->count > 0) {
            printf("%s, pTemp->subbuffer_array is NULL but count is > 0?\n", fn);
        }
    } else {
        for (i = 0; i < pTemp->count; ++i) {
            free(pTemp->subbuffer_array[i]);
        }
        free(pTemp->subbuffer_array);
    }
    free(pTemp);
}

int main(int argc, char *argv[])
{
    char appName[SAMPLE_TEXT_MAX + 1] = "Arm4Test_App";
    char tranName[SAMPLE_TEXT_MAX + 1] = "Arm4Test_Trans";
    char idText[33];
    arm_subbuffer_charset_t charset;
    arm_buffer4_t *buffer;
    arm_id_t appId;
    arm_id_t tranId;
    arm_app_start_handle_t appHandle = 0;
    arm_tran_start_handle_t tranHandle = 0;
    arm_correlator_t correlator;
    arm_error_t rc;
    int exitCode = 0;
    int more;

    ParseParameters(argc, argv, "resptest4", "Arm4Test_App and Arm4Test_Trans");
    printf("\nThis program generates transactions for ARM4 Agents.\n");

    if (!iAuto) {
        printf("Please enter the name of your application:\n");
        fflush(stdout);
        scan_line(appName, sizeof appName);
    }

    /* This sub-buffer tells the ARM library that the strings passed in are ASCII. It is handed
       over with the registration of the application below. */
    memset(&charset, 0, sizeof charset);
    charset.header.format = ARM_SUBBUFFER_CHARSET;
    charset.charset = ARM_CHARSET_ASCII;
    charset.flags = 0;
    buffer = allocBuffer4(1);
    /* A failed allocation does not end the program: buffer stays NULL and the application is
       registered without the character set sub-buffer. */
    if (buffer == NULL) {
        printf("Failed to allocate a buffer4 with %d sub-buffer\n", 1);
    } else {
        /* The cast works because the header is the first member of each ARM 4 sub-buffer type; the
           library reads the format there to learn the real type. */
        buffer->subbuffer_array[0] = (arm_subbuffer_t *)&charset;
    }

    memset(&appId, 0, sizeof appId);
    rc = arm_register_application(appName, ARM_ID_NONE, 0, buffer, &appId);
    if (rc != 0) {
        showError("arm_register_application failed", rc);
        exitCode = 1;
        /* Nothing is registered yet, so only the buffer is left to release. Later failures jump to
           the label that undoes just the steps that had succeeded. */
        goto release;
    }
    printID(&appId, idText);
    printf("arm_register_application worked.  app_id     [%s]\n", idText);

    rc = arm_start_application(&appId, ARM_STRING_NONE, ARM_STRING_NONE, 0, ARM_BUF4_NONE, &appHandle);
    if (rc != 0) {
        showError("arm_start_application failed", rc);
        exitCode = 3;
        goto destroy;
    }
    printf("arm_start_application    worked.  app_handle [%lld]\n", (long long)appHandle);

    if (!iAuto) {
        printf("Please enter the name of your transaction:\n");
        fflush(stdout);
        scan_line(tranName, sizeof tranName);
    }
    memset(&tranId, 0, sizeof tranId);
    rc = arm_register_transaction(&appId, tranName, ARM_ID_NONE, 0, ARM_BUF4_NONE, &tranId);
    if (rc != 0) {
        showError("arm_register_transaction failed", rc);
        exitCode = 5;
        goto stop;
    }
    printID(&tranId, idText);
    printf("arm_register_transaction worked.  tran_id    [%s]\n", idText);

    more = iAuto ? 1 : waitForStart();
    while (more) {
        memset(&correlator, 0, sizeof correlator);
        rc = arm_start_transaction(appHandle, &tranId, ARM_CORR_NONE, 0, ARM_BUF4_NONE, &tranHandle, &correlator);
        if (rc != 0) {
            showError("arm_start_transaction failed", rc);
            exitCode = 6;
            break;
        }
        printf("arm_start_transaction    worked.  tran_handle[%lld]\n", (long long)tranHandle);
        if (iAuto) {
            delay(1);
            more = 0;
        } else {
            /* Asked while the transaction is still open, so the user's thinking time counts
               towards its response time. */
            more = askForMore();
        }
        rc = arm_stop_transaction(tranHandle, ARM_STATUS_GOOD, 0, ARM_BUF4_NONE);
        if (rc != 0) {
            showError("arm_stop_transaction failed", rc);
            /* Unlike a failed start, a failed stop does not leave the loop: if the user asked for
               more, the next transaction is still started and the exit code stays 7 unless a later
               failure replaces it. */
            exitCode = 7;
        } else {
            printf("arm_stop_transaction     worked.\n");
        }
    }

/* The three labels undo the set-up in reverse order, and each falls through to the next: stop the
   application, destroy its registration, release the buffer. Keep this order when adding a step. A
   failure during this clean-up overwrites the exit code, so 6 from a failed start becomes 4 if
   stopping the application fails too, and then 2 if destroying it also fails. */
stop:
    rc = arm_stop_application(appHandle, 0, ARM_BUF4_NONE);
    if (rc != 0) {
        showError("arm_stop_application failed", rc);
        exitCode = 4;
    } else {
        printf("arm_stop_application     worked.\n");
    }

destroy:
    rc = arm_destroy_application(&appId, 0, ARM_BUF4_NONE);
    if (rc != 0) {
        showError("arm_destroy_application failed", rc);
        exitCode = 2;
    } else {
        printf("arm_destroy_application  worked.\n");
    }

release:
    if (buffer != NULL) {
        /* The sub-buffer lives on the stack. */
        buffer->subbuffer_array[0] = NULL;
        freeBuffer4(buffer);
    }
    fflush(stdout);
    return exitCode;
}
