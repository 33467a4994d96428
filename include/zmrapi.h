/* Management API of the control libraries: one call per management command
 * of a running engine on this host. Each call is one synchronous exchange on
 * the engine's command channel (on Linux a connection of its own to the
 * engine's command socket), with one deadline of 10 s from its start.
 *
 * Results: 1 is success; other positive values are returned values (the
 * engine's listener session id of zmr_register_listener, which starts at 0);
 * negative values are errors:
 *   -1   exchange failed while the engine runs (the engine took no request
 *        by the deadline, among others), or an unknown command; nothing
 *        was carried out
 *   -2   the engine does not run (told at once)
 *   ZMR_OUTCOME_UNKNOWN (-3): the engine took the whole request and gave
 *        no answer by the deadline (stopped, or busy past it): it may yet
 *        carry it out. Find out (a ping, the engine's state) before a
 *        second try of what must not happen twice.
 *   -13  this user may not manage the engine: the command socket's
 *        permission or the engine's check of the calling process refused
 *        it (one trace line says which)
 *   -6   the request does not fit the command record
 *   -16  a required record pointer is null
 *   -27  the reply does not carry the reply marker
 *   -400 a data upload for a policy id below 1
 *   -800, -850 the edge policy or threshold exists already
 *   ZMR_LISTENER_* (-900 to -904): the listener calls, below
 *   ZMR_INVALID_EXPRESSION (-801), ZMR_THRESHOLD_NO_PARENT (-852): the
 *        pattern is refused, it could never match (zmrrecords.h)
 *   other negative values are the engine's own codes.
 *
 * The pattern and monitor-settings records a policy or threshold is built
 * from are declared in zmrrecords.h (5,444 and 44 bytes). Transaction UUIDs
 * are 24 bytes; a null UUID pointer is sent as 24 zero bytes. */
#ifndef RESP_ZMRAPI_H
#define RESP_ZMRAPI_H

#include <stdint.h>

#include "zmrrecords.h"
#include "zmrstatus.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZMR_OUTCOME_UNKNOWN (-3)

int32_t zmr_stop_engine(void);
int32_t zmr_clear_eng(void);
int32_t zmr_add_edge_policy(const struct TTransactionPattern* pattern, const struct TMonitorSettings* settings);
int32_t zmr_update_edge_policy(const struct TTransactionPattern* pattern, const struct TMonitorSettings* settings);
/* Adds the edge policy, or updates it when the engine has the policy id
 * with other records: 1 added, ZMR_POLICY_UPDATED, ZMR_POLICY_UNCHANGED
 * (the engine has exactly these records; nothing was replaced, its counters
 * and tracing state go on), or the error of the add or the update. */
#define ZMR_POLICY_UPDATED 2
#define ZMR_POLICY_UNCHANGED 3
int32_t zmr_put_edge_policy(const struct TTransactionPattern* pattern, const struct TMonitorSettings* settings);
int32_t zmr_remove_edge_policy(int32_t policyID);
int32_t zmr_add_threshold(int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                          const struct TTransactionPattern* pattern, uint8_t type);
int32_t zmr_update_threshold(int32_t min, int32_t max, uint32_t windowMinutes, uint8_t windowFailPct,
                             const struct TTransactionPattern* pattern, uint8_t type);
int32_t zmr_remove_threshold(int32_t rootPatternID, const unsigned char* transUUID, int32_t patternID);
int32_t zmr_request_data_upload(int32_t requestID, int32_t policyID, const unsigned char* originUUID,
                                const unsigned char* parentUUID, const unsigned char* ownUUID, int32_t startTime,
                                int32_t endTime, uint8_t partial, uint8_t instance);
int32_t zmr_set_upload_schedule(uint8_t startHour, uint8_t interval);
int32_t zmr_set_threshold_violation_state(int32_t policyID, const unsigned char* transUUID, int32_t patternID,
                                          uint8_t violations);
int32_t zmr_dump(void);
int32_t zmr_debug(int32_t level);
int32_t zmr_ping_engine(void);
/* The root directory (its RD=, resolved) of the engine running for this
 * host and ARM_AGENT_PREFIX, as it named it at its start; nothing is sent.
 * 1, -2 when no engine named one, -6 when buffer is too small, -16 for a
 * null buffer, ZMR_ROOT_UNTRUSTED when the file is not root's or the
 * engine's user's (or is a link): buffer then says why. */
#define ZMR_ROOT_UNTRUSTED (-7)
int32_t zmr_engine_root(char* buffer, int32_t size);
/* At most 512 bytes are sent; a negative length or a null suffix sends the
 * empty suffix (the engine then removes it). */
int32_t zmr_set_correlator_suffix(const unsigned char* suffix, int32_t length);
/* Listeners (docs/LISTENER-EVENTS.md). The engine connects to port on the
 * local host at once; zmr_register_listener answers the new session id (0
 * or more) only when that connection is made. Otherwise no slot is held
 * and no session id given:
 *   ZMR_LISTENER_UNREACHABLE  nothing accepted the engine's connection
 *   ZMR_LISTENER_BAD_PORT     port 0
 *   ZMR_LISTENER_NO_ROOM      32 listeners are registered
 *   ZMR_LISTENER_NO_MEMORY    the engine could not make the listener
 * zmr_set_listener_filter and zmr_deregister_listener answer 1, or
 * ZMR_LISTENER_UNKNOWN for a session id no registered listener has (a
 * filter then changes nothing). */
#define ZMR_LISTENER_UNKNOWN (-900)
#define ZMR_LISTENER_UNREACHABLE (-901)
#define ZMR_LISTENER_BAD_PORT (-902)
#define ZMR_LISTENER_NO_ROOM (-903)
#define ZMR_LISTENER_NO_MEMORY (-904)
int32_t zmr_register_listener(uint16_t port);
int32_t zmr_set_listener_filter(int32_t sessionID, int32_t policyApplies, int32_t policyID, int32_t filter);
int32_t zmr_deregister_listener(int32_t sessionID);
int32_t zmr_set_realtime_send_interval(int32_t interval);
/* The engine's status record. 1 with *status filled; -2 when the engine
 * does not run; ZMR_STATUS_NO_ANSWER when it runs but gives no answer
 * within timeoutMs (the exchange is left to end on its own thread: the
 * process's next call may wait for it); other values as above. */
#define ZMR_STATUS_NO_ANSWER ZMR_OUTCOME_UNKNOWN
int32_t zmr_engine_status(struct TZmrEngineStatus* status, int32_t timeoutMs);

/* record: the strings of a raw-information record. Mode 1 matches every
 * record; mode 2 matches when its fourth string is first and either second
 * is "*" or its fifth string is second. 1 or 0. */
int theRawInfoRecordMatches(char** record, int mode, const char* first, const char* second);
/* The time plus one day. */
long increaseStartTimer(long seconds);

#ifdef __cplusplus
}
#endif

#endif
