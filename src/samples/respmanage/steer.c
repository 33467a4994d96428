/* respmanage remove, threshold, realtime and stop: one management call each
 * (zmrapi.h), its answer said as it is, an unanswered call as unknown. */
#define _XOPEN_SOURCE 700

#include "samples/respmanage/steer.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "samples/respmanage/arguments.h"
#include "zmrapi.h"

/* The engine's answer to a policy, threshold or listener it does not have. */
#define ZMR_NOT_FOUND (-249)
/* The answer to adding a threshold that is already there; respmanage_threshold then turns to an
   update. */
#define ZMR_THRESHOLD_EXISTS (-850)
/* The most minutes the engine keeps as the realtime send interval. */
#define REALTIME_MAX_MINUTES 59
/* How long a stopped engine may take to end. */
#define STOP_WAIT_SECONDS 60

const char* respmanage_failure_text(int32_t rc)
{
    /* Gives the text to append after the number of a failed call. Each text starts with a space,
       and an unlisted code gives an empty string, so callers can print it with %s right behind the
       number. The strings are literals and must not be freed. */
    switch (rc) {
    case -1: return " (the engine did not take the request in time; nothing was done)";
    case -2: return " (the engine does not run)";
    case ZMR_OUTCOME_UNKNOWN:
        return " (the engine took the request but did not answer in time: it may yet carry it out; "
               "see respmanage status)";
    case -13: return " (this user may not manage the engine)";
    case -1233: return " (the engine could not write records; see its trace)";
    case ZMR_INVALID_EXPRESSION: return " (APP or TRANS is no valid regular expression)";
    case ZMR_POLICY_NEVER_MEASURES: return " (its schedule could never measure)";
    default: return "";
    }
}

/* Keeps "may still happen" apart from "did not happen", so that a script does not blindly repeat a
   request the engine may yet carry out. */
int respmanage_failure_status(int32_t rc) { return rc == ZMR_OUTCOME_UNKNOWN ? RESPMANAGE_UNKNOWN : 1; }

/* Reports a failed call and returns the exit status for it, so that callers can end with one
   return statement. */
static int failed(const char* what, int32_t rc)
{
    fprintf(stderr, "respmanage: %s: %d%s\n", what, (int)rc, respmanage_failure_text(rc));
    return respmanage_failure_status(rc);
}

static int usage_of(const char* line)
{
    fprintf(stderr, "usage: %s\n", line);
    return 2;
}

/* The answer to a removal of what (for instance "edge policy 3"). */
static int removed(int32_t rc, const char* what)
{
    /* The callers' texts come from buffers of 64 bytes, so with " not removed" they need at most
       76 of these 96. */
    char text[96];
    if (rc == 1) {
        printf("%s removed\n", what);
        return 0;
    }
    /* A missing policy or threshold counts as a failure with status 1, so removing the same thing
       twice succeeds the first time and fails the second. */
    if (rc == ZMR_NOT_FOUND) {
        fprintf(stderr, "respmanage: the engine has no %s\n", what);
        return 1;
    }
    snprintf(text, sizeof text, "%s not removed", what);
    return failed(text, rc);
}

int respmanage_remove(int argc, char** argv)
{
    int32_t id = 0;
    char what[64];
    /* argv[0] is the command's own name, so one argument makes argc 2. Nothing is sent unless the
       ID parses. */
    if (argc != 2 || !parse_int(argv[1], &id)) return usage_of("respmanage remove ID");
    snprintf(what, sizeof what, "edge policy %d", (int)id);
    return removed(zmr_remove_edge_policy(id), what);
}

/* The edge threshold of policy id: judged on the policy's own transactions. */
static void edge_pattern(TTransactionPattern* pattern, int32_t id)
{
    /* Zeroed first, so that no stack garbage reaches the engine in fields not set here. */
    memset(pattern, 0, sizeof *pattern);
    pattern->lPolicyID = id;
    pattern->lPatternID = id;
    pattern->lRootPatternID = id;
    /* Three bytes are the two characters and the null. The names match anything, so it is the ID
       that ties the threshold to its policy. */
    memcpy(pattern->pszUser, ".*", 3);
    memcpy(pattern->pszHost, ".*", 3);
    memcpy(pattern->pszApp, ".*", 3);
    memcpy(pattern->pszTrans, ".*", 3);
}

static int remove_threshold(int32_t id)
{
    static const unsigned char none[24];
    char what[64];
    snprintf(what, sizeof what, "threshold of edge policy %d", (int)id);
    return removed(zmr_remove_threshold(id, none, id), what);
}

int respmanage_threshold(int argc, char** argv)
{
    static const char line[] = "respmanage threshold ID MS | respmanage threshold --remove ID";
    TTransactionPattern pattern;
    int32_t id = 0, ms = 0, rc;
    const char* done = "added";
    char what[80];
    /* Both forms have three arguments, so the option has to be tested before argv[1] is read as an
       ID. */
    if (argc == 3 && strcmp(argv[1], "--remove") == 0) {
        if (!parse_int(argv[2], &id)) return usage_of(line);
        return remove_threshold(id);
    }
    if (argc != 3 || !parse_int(argv[1], &id) || !parse_int(argv[2], &ms)) return usage_of(line);
    edge_pattern(&pattern, id);
    rc = zmr_add_threshold(0, ms, 0, 0, &pattern, ZMR_THRESHOLD_MAX);
    /* Adding comes first and the update follows only on the definite answer that the threshold
       exists. After an unknown outcome nothing more is sent. The update has to carry the same
       values as the add. */
    if (rc == ZMR_THRESHOLD_EXISTS) {
        rc = zmr_update_threshold(0, ms, 0, 0, &pattern, ZMR_THRESHOLD_MAX);
        done = "updated";
    }
    if (rc != 1) {
        snprintf(what, sizeof what, "threshold of edge policy %d not %s", (int)id, done);
        return failed(what, rc);
    }
    printf("threshold of edge policy %d %s: a transaction slower than %d ms violates it\n", (int)id, done, (int)ms);
    return 0;
}

int respmanage_realtime(int argc, char** argv)
{
    int32_t minutes = 0;
    int32_t rc;
    /* Values outside 0 to 59 are refused here, before the engine is asked. */
    if (argc != 2 || !parse_range(argv[1], 0, REALTIME_MAX_MINUTES, &minutes))
        return usage_of("respmanage realtime MINUTES   (0 to 59; 0: no realtime sends)");
    rc = zmr_set_realtime_send_interval(minutes);
    if (rc != 1) return failed("realtime send interval not set", rc);
    /* 0 switches the sends off, so it gets its own message instead of "every 0 minutes". */
    if (minutes == 0)
        printf("realtime sends off\n");
    else
        printf("realtime send interval %d minute%s: policies that ask for it send every %d minute%s\n", (int)minutes,
               minutes == 1 ? "" : "s", (int)minutes, minutes == 1 ? "" : "s");
    return 0;
}

static void pause_briefly(void)
{
    struct timespec wait = {0, 100 * 1000 * 1000};
    nanosleep(&wait, NULL);
}

/* The process has ended: no such process, or one that only waits to be
 * reaped by its parent. */
static int gone(pid_t pid)
{
    char path[64], line[512];
    const char* state;
    FILE* in;
    /* Signal 0 delivers nothing and just tests for the process. An error other than ESRCH, such as
       a missing permission, means that it exists, so the check goes on with /proc. */
    if (kill(pid, 0) != 0 && errno == ESRCH) return 1;
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    in = fopen(path, "r");
    /* Without the file nothing is proved, so the process counts as still there; if it has just
       ended, the next kill says so. */
    if (in == NULL) return 0;
    line[0] = '\0';
    if (fgets(line, sizeof line, in) == NULL) line[0] = '\0';
    fclose(in);
    /* The name in brackets may itself hold spaces or brackets, so the last ")" marks its end. In
       "812 (a) b) Z 1" the character two places after it is the state, Z for a zombie. An empty
       line has no bracket and counts as not gone. */
    state = strrchr(line, ')');
    return state != NULL && (state[2] == 'Z' || state[2] == 'X');
}

int respmanage_stop(int argc, char** argv)
{
    struct TZmrEngineStatus status;
    time_t deadline;
    int32_t rc;
    (void)argv;
    if (argc != 1) return usage_of("respmanage stop");
    /* Its pid first: the stop is done when that process has ended. */
    memset(&status, 0, sizeof status);
    /* The status is taken before the stop because a stopped engine can no longer tell its pid or
       its root, and both are needed afterwards. */
    rc = zmr_engine_status(&status, 5000);
    if (rc == ZMR_STATUS_NO_ANSWER) {
        fprintf(stderr, "respmanage: the engine was not stopped: %d (it does not answer; nothing was sent)\n",
                (int)rc);
        fflush(stderr);
        /* _exit leaves stdio buffers unwritten, hence the flush before it. */
        _exit(RESPMANAGE_UNKNOWN); /* the unanswered exchange still holds its thread */
    }
    if (rc != 1) return failed("the engine was not stopped", rc);
    /* The answer 1 means that the engine took the stop, not that it has ended; the loop below
       waits for that. */
    rc = zmr_stop_engine();
    if (rc != 1) return failed("the engine was not stopped", rc);
    /* The time starts after the stop was accepted, so a slow answer does not use it up. */
    deadline = time(NULL) + STOP_WAIT_SECONDS;
    while (!gone((pid_t)status.pid)) {
        /* Looked at after gone has said no, so an engine that has ended is reported as stopped
           even when the time is up. Running out of time returns the unknown status, as the engine
           may still end later. */
        if (time(NULL) >= deadline) {
            fprintf(stderr, "respmanage: the engine (pid %d) took the stop but still runs after %d s\n",
                    (int)status.pid, STOP_WAIT_SECONDS);
            return RESPMANAGE_UNKNOWN;
        }
        pause_briefly();
    }
    printf("engine (pid %d, root %s) stopped\n", (int)status.pid, status.root);
    return 0;
}
