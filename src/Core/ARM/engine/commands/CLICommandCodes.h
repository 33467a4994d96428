// The management command codes, once for the engine's command driver and
// the management API: a code added here is known to both, by one name.
#ifndef CLI_COMMAND_CODES_H
#define CLI_COMMAND_CODES_H

#include <cstdint>

// Command codes (field command of a request).
enum : int32_t {
    CLI_SHUTDOWNENGINE = -72,  // the engine's own; from a client an unknown code
    ZMR_STOP_ENGINE = 101,
    ZMR_CLEAR_ENG = 113,
    ZMR_ADD_EDGE_POLICY = 116,
    ZMR_REMOVE_EDGE_POLICY = 117,
    ZMR_ADD_THRESHOLD = 118,
    ZMR_REMOVE_THRESHOLD = 119,
    ZMR_UPDATE_THRESHOLD = 120,
    ZMR_REQUEST_DATA_UPLOAD = 121,
    ZMR_UPDATE_EDGE_POLICY = 122,
    ZMR_SET_UPLOAD_SCHEDULE = 123,
    ZMR_SET_THRESHOLD_VIOLATION_STATE = 124,
    ZMR_DUMP = 125,
    ZMR_DEBUG = 126,
    ZMR_PING_ENGINE = 127,
    ZMR_SET_CORR_SUFFIX = 128,
    ZMR_REGISTER_LISTENER = 129,
    ZMR_SET_LISTENER_FILTER = 130,
    ZMR_DEREGISTER_LISTENER = 131,
    ZMR_SET_REALTIME_SEND_INT = 132,
    ZMR_ENGINE_STATUS = 133,
};

struct TCLICommandCode {
    int32_t code;
    const char* name;      // as the engine's trace names it
    bool changesPolicies;  // journaled, so a killed engine gets its policies back
    bool apiRow;           // sent through the management API's command table
};

// Every command a client may send, in the order of the API's table.
inline constexpr TCLICommandCode CLI_COMMAND_CODES[] = {
    {ZMR_CLEAR_ENG, "ZMR_CLEAR_ENG", false, true},
    {ZMR_STOP_ENGINE, "ZMR_STOP_ENGINE", false, true},
    {ZMR_ADD_EDGE_POLICY, "ZMR_ADD_EDGE_POLICY", true, true},
    {ZMR_REMOVE_EDGE_POLICY, "ZMR_REMOVE_EDGE_POLICY", true, true},
    {ZMR_ADD_THRESHOLD, "ZMR_ADD_THRESHOLD", true, true},
    {ZMR_REMOVE_THRESHOLD, "ZMR_REMOVE_THRESHOLD", true, true},
    {ZMR_UPDATE_THRESHOLD, "ZMR_UPDATE_THRESHOLD", true, true},
    {ZMR_REQUEST_DATA_UPLOAD, "ZMR_REQUEST_DATA_UPLOAD", false, true},
    {ZMR_UPDATE_EDGE_POLICY, "ZMR_UPDATE_EDGE_POLICY", true, true},
    {ZMR_SET_UPLOAD_SCHEDULE, "ZMR_SET_UPLOAD_SCHEDULE", false, true},
    {ZMR_SET_THRESHOLD_VIOLATION_STATE, "ZMR_SET_THRESHOLD_VIOLATION_STATE", false, true},
    {ZMR_DUMP, "ZMR_DUMP", false, true},
    {ZMR_DEBUG, "ZMR_DEBUG", false, true},
    {ZMR_PING_ENGINE, "ZMR_PING_ENGINE", false, true},
    {ZMR_SET_CORR_SUFFIX, "ZMR_SET_CORR_SUFFIX", false, true},
    {ZMR_REGISTER_LISTENER, "ZMR_REGISTER_LISTENER", false, true},
    {ZMR_SET_LISTENER_FILTER, "ZMR_SET_LISTENER_FILTER", false, true},
    {ZMR_DEREGISTER_LISTENER, "ZMR_DEREGISTER_LISTENER", false, true},
    {ZMR_SET_REALTIME_SEND_INT, "ZMR_SET_REALTIME_SEND_INT", false, true},
    // Sent by its API function on a thread of its own, with its own reply.
    {ZMR_ENGINE_STATUS, "ZMR_ENGINE_STATUS", false, false},
};

inline constexpr int CLI_COMMAND_COUNT = static_cast<int>(sizeof CLI_COMMAND_CODES / sizeof CLI_COMMAND_CODES[0]);

// The row of code, or null for a code no client may send.
inline constexpr const TCLICommandCode* CLICommandCode(long code)
{
    for (const TCLICommandCode& row : CLI_COMMAND_CODES) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

#endif
