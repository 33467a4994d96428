/*
 * Turns the command line into one respmanage_args without running a subcommand. parse_arguments
 * tries the known forms in turn and keeps RESPMANAGE_USAGE when none fits. Numbers go through
 * parse_range, and a steering verb becomes a function pointer for the caller.
 */
#include "samples/respmanage/arguments.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "samples/respmanage/steer.h"

int parse_range(const char* text, int32_t min, int32_t max, int32_t* out)
{
    char* end = NULL;
    long value;
    errno = 0;
    value = strtol(text, &end, 10);
    /* errno catches numbers that overflow long; min and max catch those that fit long but not the
       range, so the cast below loses nothing. The text x12 fails by end == text, 12x by the
       character left over. */
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return 0;
    *out = (int32_t)value;
    return 1;
}

int parse_int(const char* text, int32_t* out) { return parse_range(text, 1, INT32_MAX, out); }

static int (*steer_verb(const char* verb))(int, char**)
{
    if (strcmp(verb, "remove") == 0) return respmanage_remove;
    if (strcmp(verb, "threshold") == 0) return respmanage_threshold;
    if (strcmp(verb, "realtime") == 0) return respmanage_realtime;
    if (strcmp(verb, "stop") == 0) return respmanage_stop;
    return NULL;
}

/* Go by the command before using other fields: an upload with a bad count still leaves id set,
   while the command stays RESPMANAGE_USAGE. */
enum respmanage_command parse_arguments(int argc, char** argv, struct respmanage_args* out)
{
    memset(out, 0, sizeof *out);
    out->command = RESPMANAGE_USAGE;
    out->seconds = 30;
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        out->command = RESPMANAGE_HELP;
    } else if (argc >= 2 && strcmp(argv[1], "report") == 0) {
        out->command = RESPMANAGE_REPORT;
    } else if (argc >= 2 && strcmp(argv[1], "status") == 0) {
        out->command = RESPMANAGE_STATUS;
    } else if (argc >= 2 && (out->steer = steer_verb(argv[1])) != NULL) {
        out->command = RESPMANAGE_STEER;
    } else if (argc == 5 && strcmp(argv[1], "policy") == 0 && parse_int(argv[2], &out->id)) {
        out->app = argv[3];
        out->trans = argv[4];
        out->command = RESPMANAGE_POLICY;
    } else if ((argc == 5 || argc == 6) && strcmp(argv[1], "upload") == 0 && parse_int(argv[3], &out->id) &&
               parse_int(argv[4], &out->count) && (argc == 5 || parse_int(argv[5], &out->seconds))) {
        out->root = argv[2];
        out->command = RESPMANAGE_UPLOAD;
    }
    return out->command;
}
