/* A management program of the control library: steers a running engine
 * through zmrapi.h alone.
 *
 *   respmanage policy ID APP TRANS
 *       adds edge policy ID (or updates it when the engine has it already):
 *       the transactions whose application and transaction names match the
 *       regular expressions APP and TRANS are measured, every one of them,
 *       all day, each with an instance record.
 *   respmanage upload ROOT ID COUNT
 *       asks the engine (root directory ROOT) to upload the data of policy
 *       ID, its open aggregates forced to disk, until the uploads hold COUNT
 *       measured transactions or 30 seconds have passed; prints each file
 *       with its records and how many transactions were measured. A forced
 *       upload carries the hour's aggregates so far: each aggregate counts
 *       once, with its latest count. A ROOT that is not the engine's is
 *       refused.
 *
 * Exit status 0 on success (upload: at least one transaction measured),
 * 1 on a failed call, 2 on bad arguments. */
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
#include "arguments.h"
#include "datafiles.h"
#include "report.h"

static int copy_text(char* field, size_t size, const char* text)
{
    if (strlen(text) >= size) return 0;
    memcpy(field, text, strlen(text) + 1);
    return 1;
}

static int add_policy(int32_t id, const char* app, const char* trans)
{
    TTransactionPattern pattern;
    TMonitorSettings settings;
    int32_t rc;
    const char* done = "added";
    memset(&pattern, 0, sizeof pattern);
    memset(&settings, 0, sizeof settings);
    pattern.lPolicyID = id;
    pattern.lPatternID = id;
    pattern.lRootPatternID = id;
    if (!copy_text(pattern.pszUser, sizeof pattern.pszUser, ".*") ||
        !copy_text(pattern.pszHost, sizeof pattern.pszHost, ".*") ||
        !copy_text(pattern.pszApp, sizeof pattern.pszApp, app) ||
        !copy_text(pattern.pszTrans, sizeof pattern.pszTrans, trans)) {
        fprintf(stderr, "respmanage: a pattern text is too long\n");
        return 2;
    }
    settings.collectInstanceData = 1;
    settings.percentSampleRate = 100;
    settings.daysOfWeekToMeasure = 0x7F;
    settings.startDateTime = 0;
    settings.endDateTime = INT32_MAX;
    settings.controlFlags = ZMR_MONITOR_NO_AGGREGATE_BY_PATTERN;
    rc = zmr_add_edge_policy(&pattern, &settings);
    if (rc != 1) {
        /* An engine that has the policy (a second run) takes the update. */
        const int32_t updated = zmr_update_edge_policy(&pattern, &settings);
        if (updated == 1) {
            rc = 1;
            done = "updated";
        }
    }
    if (rc != 1) {
        fprintf(stderr, "respmanage: edge policy %d not added: %d%s\n", (int)id, (int)rc,
                rc == -2 ? " (the engine does not run)" : "");
        return 1;
    }
    printf("edge policy %d %s: applications \"%s\", transactions \"%s\", every one measured with an instance record\n",
           (int)id, done, app, trans);
    return 0;
}

/* Every aggregate seen, by its identity, with its highest count. */
static struct {
    uint64_t* ids;
    uint32_t* counts;
    size_t used, size;
} seen;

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
        const size_t size = seen.size ? 2 * seen.size : 64;
        uint64_t* ids = realloc(seen.ids, size * sizeof *ids);
        uint32_t* counts;
        if (ids == NULL) return 0;
        seen.ids = ids;
        counts = realloc(seen.counts, size * sizeof *counts);
        if (counts == NULL) return 0;
        seen.counts = counts;
        seen.size = size;
    }
    seen.ids[seen.used] = id;
    seen.counts[seen.used] = count;
    ++seen.used;
    return 1;
}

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
    unsigned long transactions;
    unsigned long aggregates;
    unsigned long instances;
    int failed;             /* out of memory */
    char lines[8192];       /* one line per file */
} found;

static int has_suffix(const char* path, const char* suffix)
{
    const size_t n = strlen(path), m = strlen(suffix);
    return n >= m && strcmp(path + n - m, suffix) == 0;
}

static void add_line(const char* path, const char* what)
{
    const size_t used = strlen(found.lines);
    const char* shown = strlen(path) > found.prefix ? path + found.prefix + 1 : path;
    snprintf(found.lines + used, sizeof found.lines - used, "  %s: %s\n", shown, what);
}

static int visit(const char* path, const struct stat* st, int kind, struct FTW* ftw)
{
    char what[128];
    FILE* in;
    (void)st;
    (void)ftw;
    if (kind != FTW_F) return 0;
    if (!has_suffix(path, "Aggregate.agg") && !has_suffix(path, "Instance.raw")) return 0;
    in = fopen(path, "rb");
    if (in == NULL) {
        add_line(path, "not readable");
        return 0;
    }
    if (has_suffix(path, "Aggregate.agg")) {
        uint32_t count = 0;
        uint64_t id = 0;
        if (read_aggregate(in, &count, &id) == 0) {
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
    struct timespec wait = {0, 200 * 1000 * 1000};
    nanosleep(&wait, NULL);
}

/* ROOT holds an engine's settings directory. */
static int engine_root(const char* root)
{
    char path[PATH_MAX];
    struct stat st;
    if (snprintf(path, sizeof path, "%s/wvd", root) >= (int)sizeof path) return 0;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static int upload(const char* root, int32_t policy, int32_t expected)
{
    char dir[PATH_MAX];
    unsigned long total = 0;
    int32_t request = 1;
    const time_t deadline = time(NULL) + 30;
    int uploads = 0;
    if (!engine_root(root)) {
        fprintf(stderr, "respmanage: %s is no engine root directory (it has no wvd/)\n", root);
        return 2;
    }
    do {
        const time_t now = time(NULL);
        int32_t rc;
        /* A request id of its own: an upload never lands in an earlier one's directory. */
        for (;; ++request) {
            snprintf(dir, sizeof dir, "%s/Zmr/.Dat/Upload/%08X", root, (unsigned)request);
            if (!exists(dir)) break;
        }
        rc = zmr_request_data_upload(request, policy, NULL, NULL, NULL, (int32_t)(now - 3600), (int32_t)now, 1, 1);
        if (rc == 2 && uploads == 0) {
            printf("no data of policy %d to upload\n", (int)policy);
            return 1;
        }
        if (rc != 1 && rc != 2) {
            fprintf(stderr, "respmanage: upload of policy %d failed: %d%s\n", (int)policy, (int)rc,
                    rc == -1233 ? " (the engine could not write records; see its trace)" : "");
            return 1;
        }
        if (rc == 1 && !exists(dir)) {
            /* The engine answered with an upload made below its own root. */
            fprintf(stderr, "respmanage: %s is not the root directory of the engine: it put upload %08X elsewhere\n",
                    root, (unsigned)request);
            return 2;
        }
        if (rc == 1) {
            memset(&found, 0, sizeof found);
            found.prefix = strlen(dir);
            nftw(dir, visit, 16, FTW_PHYS);
            if (found.failed) {
                fprintf(stderr, "respmanage: out of memory\n");
                return 1;
            }
            printf("upload %08X of policy %d: %lu aggregate file%s (%lu transaction%s), %lu instance record%s, in %s\n%s",
                   (unsigned)request, (int)policy, found.aggregates, found.aggregates == 1 ? "" : "s",
                   found.transactions, found.transactions == 1 ? "" : "s", found.instances,
                   found.instances == 1 ? "" : "s", dir, found.lines);
            total = seen_total();
            ++uploads;
        }
        if (total >= (unsigned long)expected) break;
        pause_briefly();
    } while (time(NULL) < deadline);
    printf("%lu transaction%s measured under edge policy %d\n", total, total == 1 ? "" : "s", (int)policy);
    return total > 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    struct respmanage_args args;
    if (argc >= 2 && strcmp(argv[1], "report") == 0) return respmanage_report(argc - 1, argv + 1);
    if (argc >= 2 && strcmp(argv[1], "status") == 0) return respmanage_status(argc - 1, argv + 1);
    switch (parse_arguments(argc, argv, &args)) {
    case RESPMANAGE_POLICY:
        return add_policy(args.id, args.app, args.trans);
    case RESPMANAGE_UPLOAD:
        return upload(args.root, args.id, args.count);
    default:
        break;
    }
    fprintf(stderr, "usage: respmanage policy ID APP TRANS
       respmanage upload ROOT ID COUNT
"
                    "       respmanage report ROOT [--hour H | --from H --to H | --upload ID] [--app W] [--class W]
"
                    "                         [--format text|csv|json] [--html FILE]
"
                    "       respmanage status [--json]
");
    return 2;
}
