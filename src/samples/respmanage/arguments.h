/* respmanage's command line, read apart from what the subcommands do. */
#ifndef RESPMANAGE_ARGUMENTS_H
#define RESPMANAGE_ARGUMENTS_H

#include <stdint.h>

enum respmanage_command {
    RESPMANAGE_USAGE,
    RESPMANAGE_HELP,
    RESPMANAGE_POLICY,
    RESPMANAGE_UPLOAD,
    RESPMANAGE_REPORT, /* the subcommand reads argv + 1 itself */
    RESPMANAGE_STATUS,
    RESPMANAGE_STEER, /* steer: the verb of steer.h, reads argv + 1 itself */
};

struct respmanage_args {
    enum respmanage_command command;
    int32_t id;
    int32_t count;      /* upload */
    int32_t seconds;    /* upload: how long to wait, 30 by default */
    const char* root;   /* upload */
    const char* app;    /* policy */
    const char* trans;  /* policy */
    int (*steer)(int argc, char** argv);
};

/* 1 with a decimal number from min to max and nothing after it in out. */
int parse_range(const char* text, int32_t min, int32_t max, int32_t* out);
/* parse_range from 1 to INT32_MAX. */
int parse_int(const char* text, int32_t* out);

/* The subcommand and its arguments (pointers into argv); RESPMANAGE_USAGE
 * for any command line that is not one of them. */
enum respmanage_command parse_arguments(int argc, char** argv, struct respmanage_args* out);

#endif
