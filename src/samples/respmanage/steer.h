/* respmanage's verbs that steer what the engine does: remove a policy,
 * edge thresholds, the realtime send interval, the stop. */
#ifndef RESPMANAGE_STEER_H
#define RESPMANAGE_STEER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exit status of a call whose answer did not come in time: the engine took
 * the request and may yet carry it out (as respmanage status's 4). */
#define RESPMANAGE_UNKNOWN 4

/* What a management call's failure says, for the user (" (...)" or ""). */
const char* respmanage_failure_text(int32_t rc);
/* The exit status of a failed call: RESPMANAGE_UNKNOWN or 1. */
int respmanage_failure_status(int32_t rc);

/* argv[0] is the verb; each returns the exit status (2 on bad arguments,
 * with the verb's usage on standard error). */
int respmanage_remove(int argc, char** argv);
int respmanage_threshold(int argc, char** argv);
int respmanage_realtime(int argc, char** argv);
int respmanage_stop(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
