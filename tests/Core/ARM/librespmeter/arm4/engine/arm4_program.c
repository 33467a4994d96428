/* A plain C application of the ARM 4.0 binding, linked against
 * librespmeter4.so and compiled against arm4.h alone.
 *   arm4_program pair N     two processes: the first runs N edge
 *                           transactions and hands each one's correlator
 *                           (every other one in a workload manager's
 *                           envelope) to the second, which runs a
 *                           sub-transaction under it; then a generated
 *                           correlator and a report under it. One
 *                           "name value" line each.
 *   arm4_program loop STOP  start/stop pairs until the file STOP exists;
 *                           "measuring", "down" and "back" as the
 *                           transactions are measured, not measured and
 *                           measured again */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "arm4.h"

/* The start call returns 0 even when a transaction is not measured, so the handle has to be
   compared as well as the return code. */
#define NOT_MEASURED ((arm_tran_start_handle_t)0x7FFFFFFFFFFFFFFFLL)

/* Each process fills its own copy through registerShop. None of it crosses the pipes, which carry
   only the number, the correlator and the measured byte. */
typedef struct shop {
    arm_id_t app;
    arm_id_t items;
    arm_id_t depth;
    arm_id_t checkout;
    arm_id_t reserve;
    arm_id_t audit;
    arm_app_start_handle_t instance;
} shop;

/* Flushed at once because stdout is a pipe under the test: buffered lines would otherwise arrive
   late, and loop's reader waits for each state as it happens. */
static void line(const char* what, long value)
{
    printf("%s %ld\n", what, value);
    fflush(stdout);
}

/* Prints the 16 bytes in index order as 32 digits, the length the test checks. */
static void hex(const char* what, const arm_id_t* id)
{
    printf("%s ", what);
    for (int i = 0; i < 16; ++i) {
        printf("%02X", id->id_u.uint8[i]);
    }
    printf("\n");
    fflush(stdout);
}

/* The registrations both processes make: the same names give the same IDs. */
static int registerShop(shop* s, const char* instanceName)
{
    const arm_property_t identity[] = {{"Vendor", "Acme"}, {"Site", "north"}};
    const char* contextNames[] = {"tier", "zone"};
    /* Identity properties carry their values here, but the context gives only names. The values
       follow at the start of the instance and are matched by position. */
    arm_subbuffer_app_identity_t appIdentity = {{ARM_SUBBUFFER_APP_IDENTITY}, 2, identity, 2, contextNames};
    arm_subbuffer_t* appSubs[] = {&appIdentity.header};
    const arm_buffer4_t appBuffer = {1, appSubs};
    int rc = arm_register_application("e2e shop", ARM_ID_NONE, 0, &appBuffer, &s->app);
    if (rc != 0) {
        return rc;
    }
    rc = arm_register_metric(&s->app, "items", ARM_METRIC_FORMAT_COUNTER32, ARM_METRIC_USE_GENERAL, "pieces",
                             ARM_ID_NONE, 0, ARM_BUF4_NONE, &s->items);
    /* From here on the first non-zero code is kept and the remaining calls are skipped, so the
       caller sees the error that came first. */
    rc = rc != 0 ? rc
                 : arm_register_metric(&s->app, "depth", ARM_METRIC_FORMAT_GAUGE32, ARM_METRIC_USE_GENERAL,
                                       ARM_STRING_NONE, ARM_ID_NONE, 0, ARM_BUF4_NONE, &s->depth);
    if (rc != 0) {
        return rc;
    }
    /* Slot 0 is the counter and slot 1 the gauge. fill must use the same slots and formats, since
       its values refer to the metrics by slot alone. */
    arm_metric_binding_t bindings[2];
    memset(bindings, 0, sizeof bindings);
    bindings[0].slot = 0;
    bindings[0].id = s->items;
    bindings[1].slot = 1;
    bindings[1].id = s->depth;
    arm_subbuffer_metric_bindings_t bound = {{ARM_SUBBUFFER_METRIC_BINDINGS}, 2, bindings};
    const arm_property_t tranIdentity[] = {{"Kind", "web"}};
    const char* tranContext[] = {"customer"};
    arm_subbuffer_tran_identity_t tranId = {{ARM_SUBBUFFER_TRAN_IDENTITY}, 1, tranIdentity, 1, tranContext, NULL};
    arm_subbuffer_t* tranSubs[] = {&bound.header, &tranId.header};
    const arm_buffer4_t tranBuffer = {2, tranSubs};
    rc = arm_register_transaction(&s->app, "checkout", ARM_ID_NONE, 0, &tranBuffer, &s->checkout);
    rc = rc != 0 ? rc : arm_register_transaction(&s->app, "reserve", ARM_ID_NONE, 0, &tranBuffer, &s->reserve);
    /* No bindings and no context names for this one, although pair reports it with the same buffer
       as the others; the test still expects 0 from that report. */
    rc = rc != 0 ? rc : arm_register_transaction(&s->app, "audit", ARM_ID_NONE, 0, ARM_BUF4_NONE, &s->audit);
    if (rc != 0) {
        return rc;
    }
    /* In the order of contextNames: tier=front, zone=eu. Swapping them would change the
       application name the test looks for. */
    const char* contextValues[] = {"front", "eu"};
    arm_subbuffer_app_context_t appContext = {{ARM_SUBBUFFER_APP_CONTEXT}, 2, contextValues};
    arm_subbuffer_t* startSubs[] = {&appContext.header};
    const arm_buffer4_t startBuffer = {1, startSubs};
    return arm_start_application(&s->app, "shops", instanceName, 0, &startBuffer, &s->instance);
}

/* Metric values and the customer context of one transaction. */
typedef struct tranData {
    arm_metric_t metrics[2];
    arm_subbuffer_metric_values_t values;
    const char* customer[1];
    arm_subbuffer_tran_context_t context;
    arm_subbuffer_t* subs[2];
    arm_buffer4_t buffer;
} tranData;

/* The returned buffer points into *d, so d must stay alive and in place until the ARM call is
   over; a copied tranData would still point at the first one. The counter repeats every ten: i =
   23 gives 3. */
static const arm_buffer4_t* fill(tranData* d, int i)
{
    memset(d, 0, sizeof *d);
    d->metrics[0].slot = 0;
    d->metrics[0].format = ARM_METRIC_FORMAT_COUNTER32;
    d->metrics[0].valid = ARM_TRUE;
    d->metrics[0].metric_u.counter32 = (arm_uint32_t)(i % 10);
    d->metrics[1].slot = 1;
    d->metrics[1].format = ARM_METRIC_FORMAT_GAUGE32;
    d->metrics[1].valid = ARM_TRUE;
    d->metrics[1].metric_u.gauge32 = 4;
    d->values.header.format = ARM_SUBBUFFER_METRIC_VALUES;
    d->values.count = 2;
    d->values.metric_value_array = d->metrics;
    d->customer[0] = "alice";
    d->context.header.format = ARM_SUBBUFFER_TRAN_CONTEXT;
    d->context.context_value_count = 1;
    d->context.context_value_array = d->customer;
    d->subs[0] = &d->values.header;
    d->subs[1] = &d->context.header;
    d->buffer.count = 2;
    d->buffer.subbuffer_array = d->subs;
    return &d->buffer;
}

/* A pipe may deliver fewer bytes than asked for, so this reads on until size is reached. End of
   file and errors both give -1, even after part of the data has arrived. */
static int readAll(int fd, void* to, size_t size)
{
    char* p = to;
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0) {
            return -1;
        }
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

/* The counterpart of readAll: goes on after a short write, and gives -1 as soon as a write makes
   no progress. */
static int writeAll(int fd, const void* from, size_t size)
{
    const char* p = from;
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0) {
            return -1;
        }
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

/* The second process: one sub-transaction under each correlator it is
 * given, status by its number; answers 1 when it was measured. */
static int subTransactions(int in, int out)
{
    shop s;
    if (registerShop(&s, "back office") != 0) {
        return 1;
    }
    arm_int32_t i = 0;
    arm_correlator_t parent;
    /* The order matches pair's writes: number, then correlator. The negative end mark comes
       without a correlator, so i is tested before the second read, which would otherwise wait for
       bytes that never come. A closed pipe ends the loop too. */
    while (readAll(in, &i, sizeof i) == 0 && i >= 0 && readAll(in, &parent, sizeof parent) == 0) {
        tranData d;
        arm_tran_start_handle_t h = 0;
        const int rc = arm_start_transaction(s.instance, &s.reserve, &parent, 0, fill(&d, i), &h, NULL);
        const char measured = rc == 0 && h != NOT_MEASURED;
        /* 0 to 3 stand for good, aborted, failed and unknown. With 1000 edges each gets 250, and
           the unknown ones are not aggregated, which leaves 750. The stop precedes the answer, so
           the sub-transaction is over before its edge is stopped. */
        arm_stop_transaction(h, i % 4, 0, ARM_BUF4_NONE);
        if (writeAll(out, &measured, 1) != 0) {
            return 1;
        }
    }
    arm_stop_application(s.instance, 0, ARM_BUF4_NONE);
    return 0;
}

/* The correlator as a workload manager hands it on: its own 8-byte head,
 * then ours at the end. */
static arm_correlator_t asBridgeCorrelator(const arm_correlator_t* ours)
{
    arm_correlator_length_t length = 0;
    arm_get_correlator_length(ours, &length);
    arm_correlator_t bridge;
    memset(&bridge, 0, sizeof bridge);
    /* The total goes into the first two bytes, high byte first: a length of 114 gives 122, stored
       as 0x00 0x7A. Byte 7 holds our own length alone. The head plus our bytes must fit into
       opaque. */
    const int total = 8 + length;
    bridge.opaque[0] = (arm_uint8_t)(total >> 8);
    bridge.opaque[1] = (arm_uint8_t)(total & 0xFF);
    bridge.opaque[2] = 0xCB;
    bridge.opaque[7] = (arm_uint8_t)length;
    memcpy(bridge.opaque + 8, ours->opaque, (size_t)length);
    return bridge;
}

/* Runs both processes in lockstep, one edge at a time. Only a failed pipe or fork changes the exit
   code; results of ARM calls are printed for the test to compare. */
static int pair(int count)
{
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0) {
        return 2;
    }
    /* Forked before the first ARM call, so each process registers for itself instead of inheriting
       the state of calls already made. */
    const pid_t child = fork();
    if (child < 0) {
        return 2;
    }
    if (child == 0) {
        /* Each side closes the ends it does not use. A writing end left open here would keep this
           process from ever seeing end of file on its own input. */
        close(down[1]);
        close(up[0]);
        /* _exit leaves out the exit handlers and stdio buffers copied from the first process. */
        _exit(subTransactions(down[0], up[1]));
    }
    close(down[0]);
    close(up[1]);

    shop s;
    line("registered", registerShop(&s, "front office"));
    hex("app", &s.app);
    hex("checkout", &s.checkout);
    long edges = 0, children = 0, stops = 0;
    for (arm_int32_t i = 0; i < count; ++i) {
        tranData d;
        arm_tran_start_handle_t h = 0;
        arm_correlator_t current;
        memset(&current, 0, sizeof current);
        if (arm_start_transaction(s.instance, &s.checkout, ARM_CORR_NONE, 0, fill(&d, i), &h, &current) == 0 &&
            h != NOT_MEASURED) {
            ++edges;
        }
        char measured = 0;
        /* Even numbers go as they are, odd ones in the envelope, so 1000 edges give 500 of each. */
        const arm_correlator_t handed = i % 2 == 0 ? current : asBridgeCorrelator(&current);
        if (writeAll(down[1], &i, sizeof i) != 0 || writeAll(down[1], &handed, sizeof handed) != 0 ||
            readAll(up[0], &measured, 1) != 0) {
            break;
        }
        children += measured;
        /* Counts stops that returned 0, measured or not: the test expects 1000 without an engine
           as well. The edge stays open until the answer for its sub-transaction is in. */
        stops += arm_stop_transaction(h, ARM_STATUS_GOOD, 0, fill(&d, i)) == 0;
    }
    const arm_int32_t end = -1;
    /* Has to come before waitpid: the second process would otherwise keep reading while this one
       waits for it to exit. */
    writeAll(down[1], &end, sizeof end);
    int status = 0;
    waitpid(child, &status, 0);
    line("edges", edges);
    line("children", children);
    line("stops", stops);
    line("second process", WIFEXITED(status) ? WEXITSTATUS(status) : -1);

    arm_correlator_t generated;
    memset(&generated, 0, sizeof generated);
    line("generate", arm_generate_correlator(s.instance, &s.checkout, ARM_CORR_NONE, 0, ARM_BUF4_NONE, &generated));
    arm_correlator_length_t length = 0;
    arm_get_correlator_length(&generated, &length);
    line("generated length", length);
    /* The test expects 1 here without an engine and 0 with one. */
    line("generated ignored", (generated.opaque[109] & 0x01) != 0);
    tranData d;
    /* 250000000 ns are the 250 ms the test finds as minimum, maximum and total. The generated
       correlator is passed as the parent. */
    line("report", arm_report_transaction(s.instance, &s.audit, ARM_STATUS_GOOD, 250000000LL, ARM_USE_CURRENT_TIME,
                                          &generated, ARM_CORR_NONE, 0, fill(&d, 3)));
    line("stop application", arm_stop_application(s.instance, 0, ARM_BUF4_NONE));
    line("destroy", arm_destroy_application(&s.app, 0, ARM_BUF4_NONE));
    return 0;
}

/* Prints changes of state only, not single transactions. Unmeasured pairs before the first
   measured one leave state at 0 and print nothing, so "down" can only follow "measuring" or
   "back". */
static int loop(const char* stopFile)
{
    shop s;
    if (registerShop(&s, "looping") != 0) {
        return 1;
    }
    int state = 0; /* 0 before the first measured pair, 1 measuring, 2 not */
    for (arm_int32_t i = 0; access(stopFile, F_OK) != 0; ++i) {
        tranData d;
        arm_tran_start_handle_t h = 0;
        const int rc = arm_start_transaction(s.instance, &s.checkout, ARM_CORR_NONE, 0, fill(&d, i), &h, NULL);
        arm_stop_transaction(h, ARM_STATUS_GOOD, 0, ARM_BUF4_NONE);
        /* A lost engine does not end the loop, because unmeasured starts return 0; only a real
           error code does. */
        if (rc != 0) {
            line("error", rc);
            return 1;
        }
        if (h != NOT_MEASURED) {
            if (state != 1) {
                printf(state == 0 ? "measuring\n" : "back\n");
                fflush(stdout);
                state = 1;
            }
        } else {
            if (state == 1) {
                printf("down\n");
                fflush(stdout);
                state = 2;
            }
            /* One millisecond, and only while unmeasured, so that waiting for the engine does not
               spin; measured pairs follow each other without a pause. */
            const struct timespec pause = {0, 1000000};
            nanosleep(&pause, NULL);
        }
    }
    arm_stop_application(s.instance, 0, ARM_BUF4_NONE);
    arm_destroy_application(&s.app, 0, ARM_BUF4_NONE);
    return 0;
}

/* Both modes need exactly one argument. atoi turns text that is no number into 0, which runs pair
   without edges but still with the report. */
int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "pair") == 0) {
        return pair(atoi(argv[2]));
    }
    if (argc == 3 && strcmp(argv[1], "loop") == 0) {
        return loop(argv[2]);
    }
    fprintf(stderr, "usage: arm4_program pair N | loop STOPFILE\n");
    return 2;
}
