/* A management program of the control library: steers a running engine
 * through zmrapi.h alone (usage below, and in the README).
 *
 *   respmanage policy ID APP TRANS
 *       adds edge policy ID (or updates it when the engine has it already).
 *   respmanage remove ID, threshold ID MS, threshold --remove ID,
 *   realtime MINUTES, stop (steer.c)
 *   respmanage upload ROOT ID COUNT [SECONDS]
 *       one upload request of policy ID, made once the engine has the
 *       records of COUNT transactions or SECONDS have passed; a ROOT that
 *       is not the engine's is refused before anything is sent. A forced
 *       upload carries the hour's aggregates so far: each aggregate counts
 *       once, with its latest count. */
#define _XOPEN_SOURCE 700

#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "zmrapi.h"
#include "samples/respmanage/arguments.h"
#include "samples/respmanage/datafiles.h"
#include "samples/respmanage/report.h"
#include "samples/respmanage/steer.h"



/* Copies the text with its terminating null into a fixed field, or returns 0 and leaves the field
   untouched when it does not fit. A text of size characters is already too long, as the null needs
   one byte: a field of 8 takes at most 7 characters. */
static int copy_text(char* field, size_t size, const char* text)
{
    if (strlen(text) >= size) return 0;
    memcpy(field, text, strlen(text) + 1);
    return 1;
}

/* Builds one pattern and its settings from zeroed structures, hands them to the engine in a single
   put call and turns the answer into an exit status. Nothing is sent when a text does not fit its
   field. */
static int add_policy(int32_t id, const char* app, const char* trans)
{
    TTransactionPattern pattern;
    TMonitorSettings settings;
    int32_t rc;
    const char* done = "added";
    /* Both structures start as zeros, so every field not set below reaches the engine as 0 and not
       as stack garbage. */
    memset(&pattern, 0, sizeof pattern);
    memset(&settings, 0, sizeof settings);
    /* The pattern is its own root: policy, pattern and root pattern share the one ID. edge_pattern
       in steer.c fills a threshold's pattern the same way, so the two must stay in step. */
    pattern.lPolicyID = id;
    pattern.lPatternID = id;
    pattern.lRootPatternID = id;
    /* User and host are left open with ".*", so APP and TRANS alone narrow the policy. The ||
       chain stops at the first text that does not fit. */
    if (!copy_text(pattern.pszUser, sizeof pattern.pszUser, ".*") ||
        !copy_text(pattern.pszHost, sizeof pattern.pszHost, ".*") ||
        !copy_text(pattern.pszApp, sizeof pattern.pszApp, app) ||
        !copy_text(pattern.pszTrans, sizeof pattern.pszTrans, trans)) {
        fprintf(stderr, "respmanage: a pattern text is too long\n");
        return 2;
    }
    settings.collectInstanceData = 1;
    settings.percentSampleRate = 100;
    /* Seven low bits set, one for each day of the week. */
    settings.daysOfWeekToMeasure = 0x7F;
    /* From 0 to the largest 32-bit time, so the policy has no practical start or end. */
    settings.startDateTime = 0;
    settings.endDateTime = INT32_MAX;
    settings.controlFlags = ZMR_MONITOR_NO_AGGREGATE_BY_PATTERN;
    /* An unchanged policy is left as the engine has it; an unanswered add
     * may yet be carried out, so no update follows it on a guess. */
    rc = zmr_put_edge_policy(&pattern, &settings);
    /* An update is folded into the success code 1, so that it skips the failure branch and shares
       the final message with an add; the word in done keeps the two apart. */
    if (rc == ZMR_POLICY_UPDATED) {
        done = "updated";
        rc = 1;
    } else if (rc == ZMR_POLICY_UNCHANGED) {
        printf("edge policy %d unchanged: the engine has it as given\n", (int)id);
        return 0;
    }
    if (rc != 1) {
        /* An unknown outcome gets its own wording, because "not added or updated" would claim more
           than is known. respmanage_failure_status likewise gives it an exit status different from
           a plain failure. */
        if (rc == ZMR_OUTCOME_UNKNOWN)
            fprintf(stderr, "respmanage: edge policy %d: outcome unknown: %d%s\n", (int)id, (int)rc,
                    respmanage_failure_text(rc));
        else
            fprintf(stderr, "respmanage: edge policy %d not added or updated: %d%s\n", (int)id, (int)rc,
                    respmanage_failure_text(rc));
        return respmanage_failure_status(rc);
    }
    printf("edge policy %d %s: applications \"%s\", transactions \"%s\", every one measured with an instance record\n",
           (int)id, done, app, trans);
    return 0;
}

/* Every aggregate seen, by its identity, with its highest count. */
static struct {
    /* ids and counts are parallel arrays: counts[i] belongs to ids[i] for every i below used, and
       both have room for at least size entries. */
    uint64_t* ids;
    uint32_t* counts;
    size_t used, size;
} seen;

/* Returns 1 once the aggregate is recorded, 0 when memory runs out. The same aggregate may turn up
   in several files, so a known id keeps its highest count instead of adding up: counts 5 and then
   8 for one id leave 8, not 13. */
static int note_aggregate(uint64_t id, uint32_t count)
{
    size_t i;
    for (i = 0; i < seen.used; ++i) {
        if (seen.ids[i] == id) {
            if (count > seen.counts[i]) seen.counts[i] = count;
            return 1;
        }
    }
    if (seen.used == seen.size) {
        /* Capacity starts at 64 and doubles: 64, 128, 256. */
        const size_t size = seen.size ? 2 * seen.size : 64;
        uint64_t* ids = realloc(seen.ids, size * sizeof *ids);
        uint32_t* counts;
        if (ids == NULL) return 0;
        /* Stored at once, since realloc may have moved the block and the old pointer is then dead.
           If the second realloc fails, ids is merely larger than size says, and the table stays
           consistent. */
        seen.ids = ids;
        counts = realloc(seen.counts, size * sizeof *counts);
        if (counts == NULL) return 0;
        seen.counts = counts;
        /* Raised only after both arrays have grown, because the check on used relies on it for
           both. */
        seen.size = size;
    }
    seen.ids[seen.used] = id;
    seen.counts[seen.used] = count;
    ++seen.used;
    return 1;
}

/* Counts each aggregate once, with the highest count note_aggregate kept. This is the figure
   upload compares with the expected transactions. */
static unsigned long seen_total(void)
{
    unsigned long total = 0;
    size_t i;
    for (i = 0; i < seen.used; ++i) total += seen.counts[i];
    return total;
}

/* The files of one upload, read as they are found. */
static struct {
    size_t prefix;          /* length of the upload directory's path */
    /* Plain sum over the files read, so an aggregate present in two files counts twice here;
       seen_total gives the figure without repeats. */
    unsigned long transactions;
    unsigned long aggregates;
    unsigned long instances;
    int failed;             /* out of memory */
    char lines[8192];       /* one line per file */
} found;

static int has_suffix(const char* path, const char* suffix)
{
    /* The length test comes first: with a path shorter than the suffix, path + n - m would point
       before the start of the string. */
    const size_t n = strlen(path), m = strlen(suffix);
    return n >= m && strcmp(path + n - m, suffix) == 0;
}

static void add_line(const char* path, const char* what)
{
    /* The lines are appended to one string, so its present length is where the next one goes. The
       buffer must be zeroed before the first call. */
    const size_t used = strlen(found.lines);
    /* Shows the path relative to the upload directory: the prefix and the slash after it are
       skipped. With a prefix of 10, a path "/r/Upload1/a/Instance.raw" is shown as
       "a/Instance.raw". */
    const char* shown = strlen(path) > found.prefix ? path + found.prefix + 1 : path;
    /* used is at most one less than the buffer size, so there is room for at least the null. Once
       the buffer is full, further lines are cut off, while the totals in found still count those
       files. */
    snprintf(found.lines + used, sizeof found.lines - used, "  %s: %s\n", shown, what);
}

/* The nftw callback for an upload directory. It has no argument for caller data, so results go
   through the static found and seen. It returns 0 in every case, because another value would end
   the walk and leave the remaining files uncounted. */
static int visit(const char* path, const struct stat* st, int kind, struct FTW* ftw)
{
    char what[128];
    FILE* in;
    (void)st;
    (void)ftw;
    if (kind != FTW_F) return 0;
    if (!has_suffix(path, "Aggregate.agg") && !has_suffix(path, "Instance.raw")) return 0;
    in = fopen(path, "rb");
    /* A file that cannot be opened is listed and adds nothing to the totals; the walk goes on. */
    if (in == NULL) {
        add_line(path, "not readable");
        return 0;
    }
    if (has_suffix(path, "Aggregate.agg")) {
        uint32_t count = 0;
        uint64_t id = 0;
        if (read_aggregate(in, &count, &id) == 0) {
            /* Running out of memory is remembered here and reported by upload after the walk,
               where the totals are given up as a whole. */
            if (!note_aggregate(id, count)) found.failed = 1;
            ++found.aggregates;
            found.transactions += count;
            snprintf(what, sizeof what, "1 aggregate record, %lu transaction%s", (unsigned long)count,
                     count == 1 ? "" : "s");
        } else {
            snprintf(what, sizeof what, "no aggregate record read");
        }
    } else {
        unsigned long records = 0;
        const int rc = count_instance_records(in, &records);
        /* Records read before an error still count, which is why the line below can give a number
           and then mention unreadable bytes. */
        found.instances += records;
        snprintf(what, sizeof what, "%lu instance record%s%s", records, records == 1 ? "" : "s",
                 rc == 0 ? "" : " (then unreadable bytes)");
    }
    fclose(in);
    add_line(path, what);
    return 0;
}

static int exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

static void pause_briefly(void)
{
    /* 100 million nanoseconds, a tenth of a second. A signal may cut the sleep short, which does
       no harm, as the callers loop and test their condition again. */
    struct timespec wait = {0, 100 * 1000 * 1000};
    nanosleep(&wait, NULL);
}

/* ROOT holds an engine's settings directory. */
static int engine_root(const char* root)
{
    char path[PATH_MAX];
    struct stat st;
    /* snprintf returns the length it wanted to write, so a value at or above the buffer size means
       a truncated path. Such a root is refused instead of testing some other, shorter path. */
    if (snprintf(path, sizeof path, "%s/wvd", root) >= (int)sizeof path) return 0;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* The instance records the engine has written so far for the policy, in
 * its open hours (one per measured transaction). */
static struct {
    char marker[32]; /* "/Instance/<policy>/" */
    unsigned long records;
} pending;

/* The nftw callback behind pending_records: adds up the records of the one policy whose directory
   name is in pending.marker. The marker has to be set before the walk. */
static int count_pending(const char* path, const struct stat* st, int kind, struct FTW* ftw)
{
    FILE* in;
    unsigned long records = 0;
    (void)st;
    (void)ftw;
    if (kind != FTW_F || !has_suffix(path, "Instance.raw") || strstr(path, pending.marker) == NULL) return 0;
    in = fopen(path, "rb");
    /* A file that cannot be opened counts as nothing this time; the next poll looks at it again. */
    if (in == NULL) return 0;
    /* The result is not needed: whatever number of records could be read is the count so far, even
       if the end of the file does not read as a record. */
    count_instance_records(in, &records);
    fclose(in);
    pending.records += records;
    return 0;
}

static unsigned long pending_records(const char* root, int32_t policy)
{
    char current[PATH_MAX];
    /* The policy directory is named by eight hexadecimal digits: policy 26 gives
       "/Instance/0000001A/". The slashes at both ends make the whole directory name match. With
       its null the marker takes 20 of the 32 bytes. */
    snprintf(pending.marker, sizeof pending.marker, "/Instance/%08X/", (unsigned)policy);
    /* Each call counts afresh from zero, so repeated polling does not add the same records twice. */
    pending.records = 0;
    snprintf(current, sizeof current, "%s/Zmr/.Dat/Current", root);
    /* The directory may not exist yet, which simply means 0 records. The walk keeps at most 16
       directories open and, with FTW_PHYS, does not follow symbolic links. */
    if (exists(current)) nftw(current, count_pending, 16, FTW_PHYS);
    return pending.records;
}

/* 0 when ROOT is the root of the engine that would get the request (nothing
 * is sent to find out), else the exit status, said why. */
static int check_root(const char* root)
{
    char mine[PATH_MAX], theirs[PATH_MAX + 1];
    int32_t rc;
    /* realpath resolves relative parts and symbolic links, so that ROOT may be given in any
       spelling and still compare equal to the engine's path below. Both tests are local and come
       before the engine's root is asked for. */
    if (!engine_root(root) || realpath(root, mine) == NULL) {
        fprintf(stderr, "respmanage: %s is no engine root directory (it has no wvd/); nothing was sent\n", root);
        return 2;
    }
    rc = zmr_engine_root(theirs, (int32_t)sizeof theirs);
    if (rc == -2) {
        fprintf(stderr, "respmanage: no engine runs for this host (and ARM_AGENT_PREFIX); nothing was sent\n");
        return 1;
    }
    if (rc == ZMR_ROOT_UNTRUSTED) {
        fprintf(stderr, "respmanage: the engine's root file is not trusted: %s; nothing was sent\n", theirs);
        return 1;
    }
    if (rc != 1) {
        fprintf(stderr, "respmanage: the engine's root directory cannot be read (%d); nothing was sent\n", (int)rc);
        return 1;
    }
    /* The strings must be identical. A directory that has a wvd/ but belongs to another engine
       ends here, with status 2 like any other bad argument. */
    if (strcmp(mine, theirs) != 0) {
        fprintf(stderr, "respmanage: %s is not the root directory of the engine (%s); nothing was sent\n", root,
                theirs);
        return 2;
    }
    return 0;
}

/* Runs in a fixed order: check the root, wait for the records, pick a free request id, send the
   request, wait for its directory, read the files, then compare with the count. Returns 0 only
   when at least the expected transactions were found. */
static int upload(const char* root, int32_t policy, int32_t expected, int32_t seconds)
{
    char dir[PATH_MAX];
    unsigned long total;
    int32_t request = 1;
    /* One deadline for both polling loops: the time spent waiting for records is no longer
       available when waiting for the directory. */
    const time_t deadline = time(NULL) + seconds;
    time_t now;
    int32_t rc;
    const int refused = check_root(root);
    if (refused != 0) return refused;
    /* One request carries what the engine has by then: wait, up to the
     * deadline, until it has written the records of the transactions expected. */
    while (pending_records(root, policy) < (unsigned long)expected && time(NULL) < deadline) pause_briefly();
    /* A request id of its own: an upload never lands in an earlier one's directory. */
    for (;; ++request) {
        /* The directory name is the request id as eight hexadecimal digits. If 00000001 and
           00000002 exist, request 3 is used. dir is kept, as it is also where the result is
           awaited and read. */
        snprintf(dir, sizeof dir, "%s/Zmr/.Dat/Upload/%08X", root, (unsigned)request);
        if (!exists(dir)) break;
    }
    now = time(NULL);
    /* The time span asked for is the last 3600 seconds up to now. */
    rc = zmr_request_data_upload(request, policy, NULL, NULL, NULL, (int32_t)(now - 3600), (int32_t)now, 1, 1);
    /* The answer 2 is no failure of the call: there was nothing to upload. It is said on standard
       output, yet the exit status is 1. */
    if (rc == 2) {
        printf("no data of policy %d to upload (%d transaction%s expected)\n", (int)policy, (int)expected,
               expected == 1 ? "" : "s");
        return 1;
    }
    if (rc != 1) {
        fprintf(stderr, "respmanage: upload of policy %d failed: %d%s\n", (int)policy, (int)rc,
                respmanage_failure_text(rc));
        return respmanage_failure_status(rc);
    }
    while (!exists(dir) && time(NULL) < deadline) pause_briefly();
    /* Tested once more, so a directory that appeared just as the deadline passed is still
       accepted. */
    if (!exists(dir)) {
        fprintf(stderr, "respmanage: the engine answered upload %08X but its directory %s did not appear\n",
                (unsigned)request, dir);
        return 1;
    }
    /* Zeroing also empties found.lines, which add_line needs to find its end, and prefix has to be
       set before the walk, as visit shortens paths by it. */
    memset(&found, 0, sizeof found);
    found.prefix = strlen(dir);
    nftw(dir, visit, 16, FTW_PHYS);
    if (found.failed) {
        fprintf(stderr, "respmanage: out of memory\n");
        return 1;
    }
    printf("upload %08X of policy %d: %lu aggregate file%s (%lu transaction%s), %lu instance record%s, in %s\n%s",
           (unsigned)request, (int)policy, found.aggregates, found.aggregates == 1 ? "" : "s", found.transactions,
           found.transactions == 1 ? "" : "s", found.instances, found.instances == 1 ? "" : "s", dir, found.lines);
    /* May be lower than the transactions in the line above: if one aggregate lies in two files
       with counts 5 and 8, that line says 13 and this total is 8. */
    total = seen_total();
    printf("%lu transaction%s measured under edge policy %d, %d expected\n", total, total == 1 ? "" : "s",
           (int)policy, (int)expected);
    return total >= (unsigned long)expected ? 0 : 1;
}

/* The stream is the caller's choice: help that was asked for goes to standard output, help after
   bad arguments to standard error. The exit statuses listed here are a promise to scripts and must
   change together with the code. */
static void usage(FILE* out)
{
    fprintf(out,
            "usage: respmanage policy ID APP TRANS\n"
            "       respmanage remove ID\n"
            "       respmanage threshold ID MS | respmanage threshold --remove ID\n"
            "       respmanage realtime MINUTES\n"
            "       respmanage upload ROOT ID COUNT [SECONDS]\n"
            "       respmanage report ROOT [--hour H | --from H --to H | --upload ID] [--app W] [--class W]\n"
            "                         [--format text|csv|json] [--html FILE]\n"
            "       respmanage status [--json]\n"
            "       respmanage stop\n"
            "  policy     add (or update) edge policy ID: every transaction whose application and\n"
            "             transaction names match the regular expressions APP and TRANS is measured,\n"
            "             with an instance record, all day\n"
            "  remove     remove edge policy ID\n"
            "  threshold  an edge threshold on policy ID: a transaction of the policy slower than\n"
            "             MS milliseconds violates it (listeners hear it); --remove removes it\n"
            "  realtime   the realtime send interval in minutes (0 to 59, 0 off) of the policies\n"
            "             that ask for realtime sends\n"
            "  upload     ROOT being the running engine's root directory (its RD=): wait up to\n"
            "             SECONDS (default 30) until the engine has the records of COUNT transactions\n"
            "             of policy ID, then have it force the policy's aggregates to disk and move\n"
            "             them with the instance records to ROOT/Zmr/.Dat/Upload/<request>, in one\n"
            "             request; print what that upload holds\n"
            "  report     the response times a root's data holds, per application and class\n"
            "             (respmanage report --help tells more)\n"
            "  status     whether this host's engine runs, and what it has done: exit 0 running,\n"
            "             3 not running, 4 present but not answering\n"
            "  stop       the engine stops in order; done when its process has ended\n"
            "Exit status: 0 on success (upload: at least COUNT transactions measured), 1 on a\n"
            "failed or refused call or fewer transactions, 2 on bad arguments or a ROOT that is\n"
            "not the engine's, 4 when the engine took a request but did not answer in time (it\n"
            "may yet carry it out: the outcome is unknown).\n");
}

int main(int argc, char** argv)
{
    struct respmanage_args args;
    /* parse_arguments decides which command it is; for policy, upload and the steering commands
       the values are taken from args. */
    switch (parse_arguments(argc, argv, &args)) {
    case RESPMANAGE_HELP:
        usage(stdout);
        return 0;
    case RESPMANAGE_REPORT:
        /* Shifted by one, so that the command sees its own name as argv[0] and its first argument
           as argv[1], just like a main function. The argument counts tested in status.cpp and
           steer.c depend on this. */
        return respmanage_report(argc - 1, argv + 1);
    case RESPMANAGE_STATUS:
        return respmanage_status(argc - 1, argv + 1);
    case RESPMANAGE_STEER:
        return args.steer(argc - 1, argv + 1);
    case RESPMANAGE_POLICY:
        return add_policy(args.id, args.app, args.trans);
    case RESPMANAGE_UPLOAD:
        return upload(args.root, args.id, args.count, args.seconds);
    default:
        break;
    }
    usage(stderr);
    return 2;
}
