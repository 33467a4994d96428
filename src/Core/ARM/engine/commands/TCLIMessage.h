// The management command record of the command channel and every command
// payload, as the engine and the management control library both lay them
// out. Host byte order, no padding. The pattern, monitor-settings and
// threshold records come from the policy headers included here.
#ifndef TCLI_MESSAGE_H
#define TCLI_MESSAGE_H

#include <cstddef>
#include <cstdint>

#include "engine/commands/CLICommandCodes.h"
#include "util/classlib/IPC/IPCIdentifier.h"
#include "engine/policies/PolicyRecords.h"
#include "engine/policies/ThresholdRecords.h"

// Base name of the Windows engine's command queue (Linux: CCLIEngDriverProtocol.h).
#define CLI_IPC_NAME "/var/vakt/controls_cl.vakt"
// The file beside it where a running engine names its root directory, so a
// management program can tell the engine's root from another before it sends.
#define CLI_ROOT_FILE_NAME "/var/vakt/controls_root.vakt"

inline constexpr uint32_t CLI_MAX_DATA = 10240;
inline constexpr uint32_t CLI_REPLY_MARKER = 1200;

// Record kinds (field type): requests are single records, replies may be split.
enum : uint32_t {
    CLI_SINGLE = 0,
    CLI_BEGIN = 1,
    CLI_APPEND = 2,
    CLI_END = 3,
};

struct TCLIMessage {
    int32_t command;
    uint32_t length;  // meaningful bytes of data; never trusted beyond CLI_MAX_DATA
    unsigned char data[CLI_MAX_DATA];
    _TIPCIdentifier sender_id;
    uint32_t type;
};

static_assert(sizeof(TCLIMessage) == 10260, "command record is 10,260 bytes");
static_assert(offsetof(TCLIMessage, command) == 0, "command at 0");
static_assert(offsetof(TCLIMessage, length) == 4, "length at 4");
static_assert(offsetof(TCLIMessage, data) == 8, "data at 8");
static_assert(offsetof(TCLIMessage, sender_id) == 10248, "sender at 10,248");
static_assert(offsetof(TCLIMessage, type) == 10256, "type at 10,256");

// The reply of every command: the marker, then the (translated) result.
struct TCLIReply {
    uint32_t marker;
    int32_t result;
};
static_assert(sizeof(TCLIReply) == 8, "reply is 8 bytes");
static_assert(offsetof(TCLIReply, result) == 4, "result at 4");

// 117: remove an edge policy.
struct TCLIEdgePolicyID {
    int32_t policyID;
};
static_assert(sizeof(TCLIEdgePolicyID) == 4, "policy id payload is 4 bytes");

// 116, 122: add or update an edge policy.
struct TCLIEdgePolicy {
    TTransactionPattern pattern;
    TMonitorSettings settings;
};
static_assert(sizeof(TCLIEdgePolicy) == kEdgePolicyPayloadSize, "edge-policy payload is 5,488 bytes");
static_assert(offsetof(TCLIEdgePolicy, settings) == 5444, "settings at 5,444");

// 121: request a data upload.
struct TCLIDataUploadRequest {
    int32_t requestID;
    int32_t policyID;
    unsigned char origin[24];  // three TArmTransUUID values as their raw bytes
    unsigned char parent[24];
    unsigned char own[24];
    int32_t startTime;  // seconds since the epoch
    int32_t endTime;
    int8_t partial;   // force the policy's partial aggregates to disk first
    int8_t instance;  // upload the instance data too
    uint8_t unused[6];
};
static_assert(sizeof(TCLIDataUploadRequest) == 96, "upload request is 96 bytes");
static_assert(offsetof(TCLIDataUploadRequest, policyID) == 4, "policy id at 4");
static_assert(offsetof(TCLIDataUploadRequest, origin) == 8, "first UUID at 8");
static_assert(offsetof(TCLIDataUploadRequest, parent) == 32, "second UUID at 32");
static_assert(offsetof(TCLIDataUploadRequest, own) == 56, "third UUID at 56");
static_assert(offsetof(TCLIDataUploadRequest, startTime) == 80, "start time at 80");
static_assert(offsetof(TCLIDataUploadRequest, endTime) == 84, "end time at 84");
static_assert(offsetof(TCLIDataUploadRequest, partial) == 88, "partial flag at 88");
static_assert(offsetof(TCLIDataUploadRequest, instance) == 89, "instance flag at 89");

// 123: the scheduled upload's start hour and interval.
struct TCLIUploadSchedule {
    uint8_t uploadStartTime;  // hour
    uint8_t uploadInterval;   // hours
};
static_assert(sizeof(TCLIUploadSchedule) == 2, "upload schedule is 2 bytes");

// 126: the engine's log level.
struct TCLILogLevel {
    int32_t level;
};
static_assert(sizeof(TCLILogLevel) == 4, "log level is 4 bytes");

// 127: ping; its word is not read.
struct TCLIPing {
    uint32_t unused;
};
static_assert(sizeof(TCLIPing) == 4, "ping is 4 bytes");

// 133: the engine's status (a TCLIPing payload); the reply carries a
// TZmrEngineStatus (zmrstatus.h) after the marker and the result.

// 128: set (or, with length 0, remove) the correlator suffix. The engine's
// layout: the bytes first, the length after them.
struct TCLICorrelatorSuffix {
    unsigned char suffix[512];
    uint32_t length;
};
static_assert(sizeof(TCLICorrelatorSuffix) == 516, "suffix payload is 516 bytes");
static_assert(offsetof(TCLICorrelatorSuffix, length) == 512, "suffix length at 512");

// The longest suffix a correlator has room for.
inline constexpr uint32_t CLI_MAX_CORRELATOR_SUFFIX = 50;

// 129: register a listener.
struct TCLIListenerPort {
    uint16_t port;
};
static_assert(sizeof(TCLIListenerPort) == 2, "listener port is 2 bytes");

// 130: a listener's filter.
struct TCLIListenerFilter {
    int32_t sessionID;
    int32_t policyApplies;  // true when not 0
    int32_t policyID;
    uint32_t filter;  // event filter bits
};
static_assert(sizeof(TCLIListenerFilter) == 16, "listener filter is 16 bytes");
static_assert(offsetof(TCLIListenerFilter, policyApplies) == 4, "policy applies at 4");
static_assert(offsetof(TCLIListenerFilter, policyID) == 8, "policy id at 8");
static_assert(offsetof(TCLIListenerFilter, filter) == 12, "filter at 12");

// 131: deregister a listener.
struct TCLIListenerSession {
    int32_t sessionID;
};
static_assert(sizeof(TCLIListenerSession) == 4, "session id is 4 bytes");

// 132: the realtime send interval.
struct TCLIRealtimeSendInterval {
    uint32_t minutes;
};
static_assert(sizeof(TCLIRealtimeSendInterval) == 4, "realtime interval is 4 bytes");

#endif
