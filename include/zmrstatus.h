/* The engine's status record, as the status command answers it after the
 * reply marker and the result. Host byte order, no padding; times are
 * seconds since the epoch on the engine's clock. */
#ifndef RESP_ZMRSTATUS_H
#define RESP_ZMRSTATUS_H

#include <stdint.h>

#define ZMR_STATUS_LAYOUT 1u

/* Why measurements were lost, the index into lost[]. */
enum {
    ZMR_LOST_RECORD_NOT_WRITTEN = 0, /* a record file could not be written */
    ZMR_LOST_NO_EDGE_POLICY = 1,     /* a completed edge whose policy is gone */
    ZMR_LOST_NO_CORRELATOR = 2,      /* a completed transaction without a correlator */
    ZMR_LOST_REASONS = 4
};

#define ZMR_REFUSED_REASONS 4

struct TZmrEngineStatus {
    uint32_t layout; /* ZMR_STATUS_LAYOUT */
    int32_t pid;
    int64_t startTime;
    int64_t now;
    char version[32]; /* NUL-terminated */
    char root[1024];  /* the RD= root, NUL-terminated */
    uint64_t clientsConnected;
    uint64_t requestsTaken; /* requests of the client libraries taken off the request channel */
    uint64_t lost[ZMR_LOST_REASONS];
    int64_t hour; /* the current hour's start */
    uint64_t hourGood, hourFailed, hourAborted;
    /* Connections the request channel refused or closed, by why: index
     * 0 none left, 1 the user's share held, 2 peer unknown, 3 stalled (no
     * HELLO or no whole frame within 5 s). An engine that predates these
     * answers zeros. */
    uint64_t refused[ZMR_REFUSED_REASONS];
};

#endif
