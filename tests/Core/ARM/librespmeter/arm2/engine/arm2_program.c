/* A plain C application of the ARM 2.0 interface, linked against
 * librespmeter.so and compiled against arm.h alone.
 *   arm2_program run N        one registration, N measured cycles, the
 *                             extension calls and the end, one line each
 *   arm2_program calls        every call once, one line each
 *   arm2_program loop STOP    start/stop cycles until the file STOP exists;
 *                             "measuring", "down" and "back" as the engine
 *                             answers, stops answering and answers again */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "arm.h"

/* Drives the ARM 2.0 calls in one of three modes picked by main and prints results as lines of a
   name, a blank and a value. Both run and loop get their class id from registerAll, and userData
   refills the buffer that goes into the starts. That buffer works both ways: a start is asked for
   a correlator through flags[0], and the caller looks in the same byte afterwards to see whether
   one came back. While run boils its results down to counts and 0 or 1, calls prints the raw
   return codes and loop reports only changes of state. */
static void line(const char* what, long rc)
{
    printf("%s %ld\n", what, rc);
    /* Stdout into a pipe is block buffered, so without the flush a reader waiting for a line would
       get it late or only at exit. */
    fflush(stdout);
}

/* Leaves the result of arm_init in *app even when it fails, and then returns that same code in
   place of a class id. Callers therefore need only one test: above 0 is a usable class, anything
   else is the error. */
static arm_int32_t registerAll(arm_int32_t* app)
{
    arm_user_data101_t meta;
    memset(&meta, 0, sizeof meta);
    meta.format = 101;
    meta.flags[1] = 0x80 | 0x40 | 0x04; /* slots 0, 1 and the string */
    meta.meta[0].type = ARM_Counter32;
    strcpy(meta.meta[0].name, "items");
    meta.meta[1].type = ARM_Gauge32;
    strcpy(meta.meta[1].name, "queue depth");
    meta.meta[6].type = ARM_String32;
    strcpy(meta.meta[6].name, "customer");
    *app = arm_init("e2e shop", "*", 0, NULL, 0);
    if (*app <= 0) {
        return *app;
    }
    return arm_getid(*app, "buy", "checkout", 0, (char*)&meta, (arm_data_sz_t)sizeof meta);
}

/* Rebuilds the whole buffer, so flags and correlator from an earlier call are gone afterwards.
   With i = 20 the counter is 20, the gauge 20 % 17 = 3 and the string "customer 20". */
static void userData(arm_user_data1_t* data, int i, unsigned char flags)
{
    memset(data, 0, sizeof *data);
    data->format = 1;
    data->flags[0] = flags;
    data->metric[0].counter32 = (arm_uint32_t)i;
    data->metric[1].gauge32 = i % 17;
    snprintf(data->string32, sizeof data->string32, "customer %d", i);
}

/* Always returns 0; a failed call shows only in the printed values. A start that returns an error
   adds to neither measured nor ignored, so "started" falls below the number of cycles. */
static int run(int cycles)
{
    arm_int32_t app = 0;
    const arm_int32_t tran = registerAll(&app);
    line("init", app > 0);
    line("getid", tran > 0);
    long measured = 0, ignored = 0, generated = 0, children = 0, updates = 0, stops = 0;
    arm_int32_t lastHandle = 0;
    arm_user_data1_t data;
    for (int i = 0; i < cycles; ++i) {
        userData(&data, i, ARM_CORR_REQUESTED);
        const arm_int32_t h = arm_start(tran, 0, (char*)&data, (arm_data_sz_t)sizeof data);
        if (h == ARM_IGNORE_ID) {
            ++ignored;
        } else if (h > 0) {
            ++measured;
            lastHandle = h;
        }
        /* Tested apart from the handle, because an ignored start can hand back a correlator too. */
        if (data.flags[0] & ARM_CORR_GENERATED) {
            ++generated;
            /* The new correlator as the parent of a child. */
            arm_user_data1_t child = data;
            /* Assigning the byte, not or-ing into it, drops the GENERATED flag copied from the
               parent's buffer. */
            child.flags[0] = ARM_CORR_PARENT_PRESENT | ARM_CORR_REQUESTED;
            const arm_int32_t ch = arm_start(tran, 0, (char*)&child, (arm_data_sz_t)sizeof child);
            if (ch == ARM_IGNORE_ID || ch > 0) {
                ++children;
            }
            /* The child ends inside its parent, and its stop is left out of the count, so "stops"
               can be compared with the number of cycles. */
            arm_stop(ch, ARM_GOOD, 0, (char*)&child, (arm_data_sz_t)sizeof child);
        }
        /* Must come after the child has copied the buffer, since this wipes the correlator. The
           metrics move on by one, and flags of 0 request no further correlator. */
        userData(&data, i + 1, 0);
        updates += arm_update(h, 0, (char*)&data, (arm_data_sz_t)sizeof data) == 0;
        /* Goes through the statuses 0, 1 and 2 by turns; cycle 4 stops with 4 % 3 = 1. */
        stops += arm_stop(h, i % 3, 0, (char*)&data, (arm_data_sz_t)sizeof data) == 0;
    }
    line("started", measured + ignored);
    line("correlators", generated);
    line("children", children);
    line("updates", updates);
    line("stops", stops);

    userData(&data, 1, ARM_CORR_REQUESTED);
    const arm_int32_t reported = arm_transactionReport(tran, 0, (char*)&data, (arm_data_sz_t)sizeof data, 1, 2,
                                                       500000000, ARM_GOOD);
    line("report", reported == ARM_IGNORE_ID || reported > 0);
    line("report correlator", (data.flags[0] & ARM_CORR_GENERATED) != 0);
    userData(&data, 2, 0);
    /* If every start was ignored, lastHandle is still 0, and 12 stands in as a positive handle.
       Otherwise the handle is one that has already been stopped. */
    line("instance report", arm_transactionInstanceReport(lastHandle > 0 ? lastHandle : 12, 0, (char*)&data,
                                                          (arm_data_sz_t)sizeof data, 0, 1, 0, ARM_GOOD));
    const arm_int32_t completed = arm_completeTransaction(tran, 1500, ARM_GOOD);
    line("complete", completed == ARM_IGNORE_ID || completed > 0);
    line("complete instance", arm_completeTransactionInstance(lastHandle > 0 ? lastHandle : 12, 250, ARM_ABORT));
    /* Fifteen characters and the terminating NUL fill the 16 bytes exactly. */
    const char blob[16] = "metric data 16b";
    line("associate", arm_associateMetricData(lastHandle > 0 ? lastHandle : 12, blob, (arm_int32_t)sizeof blob));
    line("key", strcmp(arm_getCorrelatorKey(), "ARM_CORRELATOR") == 0);
    line("end", arm_end(app, 0, NULL, 0));
    return 0;
}

/* Uses fixed ids such as 1 instead of what the registrations returned, so each call is made
   whatever the ones before it answered. */
static int calls(void)
{
    arm_user_data1_t data;
    userData(&data, 1, ARM_CORR_REQUESTED);
    const char blob[4] = "abc";
    line("arm_init", arm_init("e2e shop", "bob", 0, NULL, 0));
    line("arm_getid", arm_getid(1, "buy", NULL, 0, NULL, 0));
    line("arm_start", arm_start(1, 0, (char*)&data, (arm_data_sz_t)sizeof data));
    line("arm_update", arm_update(ARM_IGNORE_ID, 0, NULL, 0));
    line("arm_stop", arm_stop(ARM_IGNORE_ID, ARM_GOOD, 0, NULL, 0));
    line("arm_transactionReport", arm_transactionReport(1, 0, NULL, 0, 1, 0, 0, 0));
    line("arm_transactionInstanceReport", arm_transactionInstanceReport(ARM_IGNORE_ID, 0, NULL, 0, 1, 0, 0, 0));
    line("arm_completeTransaction", arm_completeTransaction(1, 10, 0));
    line("arm_completeTransactionInstance", arm_completeTransactionInstance(-1, 10, 0));
    line("arm_associateMetricData", arm_associateMetricData(1, blob, 4));
    line("arm_end", arm_end(1, 0, NULL, 0));
    line("w_ArmInit", w_ArmInit(0, "e2e shop", NULL, 0, NULL, 0));
    line("w_ArmGetID", w_ArmGetID(0, 0, "buy", NULL, 0, NULL, 0));
    /* Only arm_start was given this buffer, so the value shows what that call did to the request
       flag. */
    line("correlator flags", data.flags[0]);
    printf("key %s\n", arm_getCorrelatorKey());
    return 0;
}

static int loop(const char* stopFile)
{
    arm_int32_t app = 0;
    arm_int32_t tran = -1;
    int state = 0; /* 0 before the first answer, 1 measuring, 2 down */
    arm_user_data1_t data;
    for (int i = 0; access(stopFile, F_OK) != 0; ++i) {
        if (tran <= 0) {
            tran = registerAll(&app);
        }
        /* A failed registration passes its error code on in h, so the branch below handles it like
           a failed start. */
        arm_int32_t h = tran;
        if (tran > 0) {
            userData(&data, i, ARM_CORR_REQUESTED);
            h = arm_start(tran, 0, (char*)&data, (arm_data_sz_t)sizeof data);
        }
        if (h == ARM_IGNORE_ID || h > 0) {
            arm_stop(h, ARM_GOOD, 0, NULL, 0);
            if (state != 1) {
                printf(state == 0 ? "measuring\n" : "back\n");
                fflush(stdout);
                state = 1;
            }
        } else {
            /* These three codes keep the class id, and the next pass tries just the start again.
               Any other code, -1 for example, makes the next pass register anew. */
            if (h != -2 && h != -8 && h != -9) {
                tran = -1; /* a restarted engine no longer knows the class */
            }
            /* Failures before the first answer print nothing, and a long outage prints "down"
               once. */
            if (state == 1) {
                printf("down\n");
                fflush(stdout);
                state = 2;
            }
            /* One millisecond, spent only on failed passes, keeps the wait for an engine from
               spinning. */
            const struct timespec pause = {0, 1000000};
            nanosleep(&pause, NULL);
        }
    }
    arm_end(app, 0, NULL, 0);
    return 0;
}

/* The argument count must match exactly, or the usage text and exit code 2 follow. A cycle count
   that is not a number becomes 0 through atoi, and run then skips its loop. */
int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "run") == 0) {
        return run(atoi(argv[2]));
    }
    if (argc == 2 && strcmp(argv[1], "calls") == 0) {
        return calls();
    }
    if (argc == 3 && strcmp(argv[1], "loop") == 0) {
        return loop(argv[2]);
    }
    fprintf(stderr, "usage: arm2_program run N | calls | loop STOPFILE\n");
    return 2;
}
