/* The events a listener registered with zmr_register_listener (zmrapi.h)
 * receives over TCP from the engine at 127.0.0.1, and the filter bits of
 * zmr_set_listener_filter that select them. A listener gets nothing until a
 * filter selects something: zmr_set_listener_filter(session, 0, 0, bits)
 * for the engine's own events, (session, 1, policy, bits) for the events of
 * the transactions of one edge policy (policy -1: of every policy).
 * The packet layouts are in docs/LISTENER-EVENTS.md. */
#ifndef RESP_ZMREVENTS_H
#define RESP_ZMREVENTS_H

/* Event types; the filter bit of type n is 1 << n. */
#define ZMR_EVENT_PERF_VIOLATION 0       /* a transaction broke a response-time threshold */
#define ZMR_EVENT_RC_VIOLATION 1         /* a transaction broke a result-code threshold */
#define ZMR_EVENT_PERF_RECOVERY 2        /* a response-time threshold is kept again */
#define ZMR_EVENT_RC_RECOVERY 3          /* a result-code threshold is kept again */
#define ZMR_EVENT_DATA_ROLLUP_NOT_FOUND 4 /* an upload found no data (engine event) */
#define ZMR_EVENT_DATA_UPLOAD 5          /* an upload directory is ready (engine event) */
#define ZMR_EVENT_NEW_EDGE 6             /* the first transaction of a new edge was measured */
#define ZMR_EVENT_ENGINE_SHUTDOWN 7      /* the engine stops (engine event) */
#define ZMR_EVENT_ENGINE_STARTUP 8       /* the engine started (engine event) */
#define ZMR_EVENT_TRANS_START 9          /* a measured transaction started */
#define ZMR_EVENT_TRANS_COMPLETE 10      /* a measured transaction completed */

#define ZMR_FILTER_BIT(type) (1u << (type))
#define ZMR_FILTER_PERF_VIOLATION ZMR_FILTER_BIT(ZMR_EVENT_PERF_VIOLATION)
#define ZMR_FILTER_RC_VIOLATION ZMR_FILTER_BIT(ZMR_EVENT_RC_VIOLATION)
#define ZMR_FILTER_PERF_RECOVERY ZMR_FILTER_BIT(ZMR_EVENT_PERF_RECOVERY)
#define ZMR_FILTER_RC_RECOVERY ZMR_FILTER_BIT(ZMR_EVENT_RC_RECOVERY)
#define ZMR_FILTER_DATA_ROLLUP_NOT_FOUND ZMR_FILTER_BIT(ZMR_EVENT_DATA_ROLLUP_NOT_FOUND)
#define ZMR_FILTER_DATA_UPLOAD ZMR_FILTER_BIT(ZMR_EVENT_DATA_UPLOAD)
#define ZMR_FILTER_NEW_EDGE ZMR_FILTER_BIT(ZMR_EVENT_NEW_EDGE)
#define ZMR_FILTER_ENGINE_SHUTDOWN ZMR_FILTER_BIT(ZMR_EVENT_ENGINE_SHUTDOWN)
#define ZMR_FILTER_ENGINE_STARTUP ZMR_FILTER_BIT(ZMR_EVENT_ENGINE_STARTUP)
#define ZMR_FILTER_TRANS_START ZMR_FILTER_BIT(ZMR_EVENT_TRANS_START)
#define ZMR_FILTER_TRANS_COMPLETE ZMR_FILTER_BIT(ZMR_EVENT_TRANS_COMPLETE)

/* Every packet: a 6-byte header, then size bytes of payload. Multi-byte
 * fields are in host byte order (the engine and its listeners share the host). */
#define ZMR_PACKET_VERSION 1 /* byte 0 */
/* byte 1: the packet type */
#define ZMR_PACKET_PERF_VIOLATION2 16
#define ZMR_PACKET_RC_VIOLATION2 17
#define ZMR_PACKET_PERF_RECOVERY2 18
#define ZMR_PACKET_RC_RECOVERY2 19
#define ZMR_PACKET_NEW_EDGE2 20
#define ZMR_PACKET_TRANS_START 21
#define ZMR_PACKET_TRANS_COMPLETE 22
#define ZMR_PACKET_DATA_UPLOAD 5
#define ZMR_PACKET_ENGINE_EVENT 6 /* payload: u32 code, then the message (u32 length, bytes) */
#define ZMR_PACKET_KEEP_ALIVE 7   /* no payload */
/* bytes 2-5: u32 payload size */
#define ZMR_PACKET_HEADER_SIZE 6

/* The codes of an engine-event packet. */
#define ZMR_ENGINE_EVENT_SHUTDOWN 0        /* message: the exit code in decimal */
#define ZMR_ENGINE_EVENT_ROLLUP_NOT_FOUND 1 /* message: "request_id=<id>" */
#define ZMR_ENGINE_EVENT_STARTED_UP 2      /* message: empty */

#endif
