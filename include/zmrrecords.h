/* The records of the management commands that define edge policies and
 * thresholds: written by management programs through the control library
 * (zmrapi.h), read by the engine. Host byte order, no padding; the sizes
 * and offsets are fixed, so a program and the engine agree on every byte.
 * Texts are NUL-terminated within their fields; zero-fill a record before
 * setting its fields. */
#ifndef RESP_ZMRRECORDS_H
#define RESP_ZMRRECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The transaction pattern of an edge policy or a threshold (5,444 bytes).
 * Every text is a regular expression matched against the whole name,
 * ignoring case; ".*" matches everything. pszApp may go on with
 * "##group##instance" and property rules ("#i#name=value", "#c#name=value");
 * pszTrans with property rules.
 *
 * The ids. An edge policy's pattern has its own lPatternID; every
 * transaction the policy measures carries it on (its correlator's origin
 * pattern id), and so do the sub-transactions correlated with it.
 * A threshold's two ids say what it judges:
 *   lPatternID == lRootPatternID: an edge threshold. It judges the
 *     transactions of the edge policy whose lPatternID is this id; the
 *     texts are not matched again.
 *   lPatternID != lRootPatternID: a sub-transaction threshold. It judges
 *     the sub-transactions, below an edge policy whose lPatternID is
 *     lRootPatternID, whose parent is lParentTransUUID (a transaction-class
 *     id of -1: any parent) and whose names match the texts; lPatternID
 *     names the threshold and is what its violations carry. Edge
 *     transactions are never judged by it. One that names no parent (the
 *     null UUID) could never match: the engine refuses it with
 *     ZMR_THRESHOLD_NO_PARENT.
 * A threshold is found again by (lRootPatternID, lParentTransUUID,
 * lPatternID), as zmr_remove_threshold takes them. */
struct TTransactionPattern {
    int32_t lPolicyID;
    int32_t lPatternID;
    int32_t lRootPatternID;
    unsigned char lParentTransUUID[24]; /* host UUID 16, policy id 4, transaction-class id 4 */
    char pszUser[128];
    char pszHost[256];
    char pszApp[1024];
    char pszTrans[4000];
};

/* When and how the transactions of an edge policy are measured (44 bytes).
 * What 0 in each field means, since a zero-filled record is the start:
 *   collectInstanceData    0: instance records only while collectOnFailureCount runs
 *   measureByPattern       0: not discovery mode (the policy measures as its pattern says)
 *   percentSampleRate      0: no sampling by share, every new edge is measured
 *   daysOfWeekToMeasure    0: no day at all: refused (ZMR_POLICY_NEVER_MEASURES);
 *                          0x7F is every day
 *   uploadInterval, uploadStartTime  not read by the engine (zmr_set_upload_schedule sets it)
 *   collectOnFailureCount  0: no instance records after a threshold violation
 *   JavaFlags              0: none carried in the correlators
 *   startDateTime          0: from 1970, that is from now on
 *   endDateTime            0: 1970, an end in the past: refused; INT32_MAX: no end.
 *                          A start after the end is refused as well.
 *   startHourOfDay .. endMinOfDay  all four 0: all day; otherwise measured from the
 *                          start hour:minute up to (not including) the end hour:minute
 *   perMinuteSampleRate    0: no cap per minute
 *   controlFlags           0: aggregate by pattern, no realtime send (below)
 * Aggregation by pattern (the default, without ZMR_MONITOR_NO_AGGREGATE_BY_PATTERN,
 * and unless measureByPattern is set): every transaction the policy measures is
 * aggregated and recorded under the pattern's own texts (pszUser, pszApp,
 * pszTrans: one application and class named after the regular expressions),
 * not under its application's and class's names. With the flag each class
 * keeps its own name and aggregate. */
struct TMonitorSettings {
    int8_t collectInstanceData;     /* 1: an instance record for every transaction */
    int8_t measureByPattern;        /* 1: discovery mode */
    int8_t percentSampleRate;       /* share of new edges measured in percent; 0 or less: all */
    uint8_t daysOfWeekToMeasure;    /* bit n: weekday n (0 Sunday .. 6 Saturday), GMT */
    uint8_t uploadInterval;
    uint8_t uploadStartTime;
    uint16_t collectOnFailureCount; /* edges traced after a threshold violation */
    uint32_t JavaFlags;             /* low 16 bits Java flags, high 16 bits V2 Java flags */
    int32_t startDateTime;          /* first second measured, since the epoch */
    int32_t endDateTime;            /* last second measured, since the epoch */
    uint32_t startHourOfDay;        /* GMT */
    uint32_t startMinOfDay;
    uint32_t endHourOfDay;          /* GMT; 0: no end hour */
    uint32_t endMinOfDay;
    int32_t perMinuteSampleRate;    /* most new edges per minute; 0 or less: no cap */
    uint32_t controlFlags;          /* ZMR_MONITOR_NO_AGGREGATE_BY_PATTERN, ZMR_MONITOR_REALTIME_SEND */
};

/* Each class of the policy aggregated under its own name (see above). */
#define ZMR_MONITOR_NO_AGGREGATE_BY_PATTERN 0x1u
/* The policy's measurements sent at the realtime send interval
 * (zmr_set_realtime_send_interval), beside the hourly files. */
#define ZMR_MONITOR_REALTIME_SEND 0x2u

/* The engine's answers to a pattern it refuses (zmr_add_edge_policy,
 * zmr_update_edge_policy, zmr_add_threshold, zmr_update_threshold); the
 * engine's trace names the field. */
#define ZMR_INVALID_EXPRESSION (-801)  /* a text is no valid regular expression */
#define ZMR_THRESHOLD_NO_PARENT (-852) /* a sub-transaction threshold that names no parent */
/* An edge policy whose schedule could never open: no day of the week, an
 * end in the past, or a start after its end (zmr_add_edge_policy,
 * zmr_update_edge_policy; nothing is installed or changed). */
#define ZMR_POLICY_NEVER_MEASURES (-802)

/* Threshold kinds (type, violations). */
#define ZMR_THRESHOLD_MAX 0x01u /* response time above max */
#define ZMR_THRESHOLD_MIN 0x02u /* response time below min */
#define ZMR_THRESHOLD_RC 0x04u  /* status neither good nor aborted */
#define ZMR_THRESHOLD_WIN 0x08u /* judged over a window of minutes */

/* Add or update a threshold (5,464 bytes). */
struct TThresholdDefinition {
    int32_t min; /* milliseconds */
    int32_t max; /* milliseconds */
    uint32_t windowMinutes;
    uint8_t windowFailPct;
    uint8_t unused1[3];
    struct TTransactionPattern pattern;
    uint8_t type; /* ZMR_THRESHOLD_* */
    uint8_t unused2[3];
};

/* Remove a threshold (32 bytes). */
struct TThresholdIdentity {
    int32_t rootPatternID;
    unsigned char parentTransUUID[24];
    int32_t patternID;
};

/* Set the violations a threshold remembers for one host (36 bytes). */
struct TThresholdViolationState {
    int32_t patternID;
    uint8_t violations; /* ZMR_THRESHOLD_MAX, _MIN, _RC */
    uint8_t unused[3];
    int32_t policyID;
    unsigned char transUUID[24]; /* only the host UUID, its first 16 bytes, is read */
};

typedef struct TTransactionPattern TTransactionPattern;
typedef struct TMonitorSettings TMonitorSettings;
typedef struct TThresholdDefinition TThresholdDefinition;
typedef struct TThresholdIdentity TThresholdIdentity;
typedef struct TThresholdViolationState TThresholdViolationState;

/* A compiler that lays a record out otherwise refuses to build. */
#define ZMR_RECORD_CHECK(name, condition) typedef char zmr_record_check_##name[(condition) ? 1 : -1]
ZMR_RECORD_CHECK(pattern_size, sizeof(struct TTransactionPattern) == 5444);
ZMR_RECORD_CHECK(pattern_trans, offsetof(struct TTransactionPattern, pszTrans) == 1444);
ZMR_RECORD_CHECK(settings_size, sizeof(struct TMonitorSettings) == 44);
ZMR_RECORD_CHECK(settings_flags, offsetof(struct TMonitorSettings, controlFlags) == 40);
ZMR_RECORD_CHECK(definition_size, sizeof(struct TThresholdDefinition) == 5464);
ZMR_RECORD_CHECK(definition_type, offsetof(struct TThresholdDefinition, type) == 5460);
ZMR_RECORD_CHECK(identity_size, sizeof(struct TThresholdIdentity) == 32);
ZMR_RECORD_CHECK(violation_size, sizeof(struct TThresholdViolationState) == 36);
#undef ZMR_RECORD_CHECK

#ifdef __cplusplus
}
#endif

#endif
