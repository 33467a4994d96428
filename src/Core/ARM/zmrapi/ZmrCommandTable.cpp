#include "ZmrCommandTable.h"

#include <cstring>

#include "TCLIMessage.h"

namespace {

// Rows 150, 151 and 109 have no API function and no engine command.
const TCmdRow CmdTable[] = {
    {150, DefaultWrite, nullptr, 0},
    {151, ARMDummyWrite, nullptr, 0},
    {109, DefaultWrite, DefaultRead, 0},
    {ZMR_CLEAR_ENG, DefaultWrite, DefaultRead, 0},
    {ZMR_STOP_ENGINE, DefaultWrite, DefaultRead, 0},
    {ZMR_ADD_EDGE_POLICY, DefaultWrite, DefaultRead, 0},
    {ZMR_REMOVE_EDGE_POLICY, DefaultWrite, DefaultRead, 0},
    {ZMR_ADD_THRESHOLD, DefaultWrite, DefaultRead, 0},
    {ZMR_REMOVE_THRESHOLD, DefaultWrite, DefaultRead, 0},
    {ZMR_UPDATE_THRESHOLD, DefaultWrite, DefaultRead, 0},
    {ZMR_REQUEST_DATA_UPLOAD, DefaultWrite, DefaultRead, 0},
    {ZMR_UPDATE_EDGE_POLICY, DefaultWrite, DefaultRead, 0},
    {ZMR_SET_UPLOAD_SCHEDULE, DefaultWrite, DefaultRead, 0},
    {ZMR_SET_THRESHOLD_VIOLATION_STATE, DefaultWrite, DefaultRead, 0},
    {ZMR_DUMP, DefaultWrite, DefaultRead, 0},
    {ZMR_DEBUG, DefaultWrite, DefaultRead, 0},
    {ZMR_PING_ENGINE, DefaultWrite, DefaultRead, 0},
    {ZMR_SET_CORR_SUFFIX, DefaultWrite, DefaultRead, 0},
    {ZMR_REGISTER_LISTENER, DefaultWrite, DefaultRead, 0},
    {ZMR_SET_LISTENER_FILTER, DefaultWrite, DefaultRead, 0},
    {ZMR_DEREGISTER_LISTENER, DefaultWrite, DefaultRead, 0},
    {ZMR_SET_REALTIME_SEND_INT, DefaultWrite, DefaultRead, 0},
    {0, nullptr, nullptr, 0},
};

}  // namespace

int DefaultWrite(uint32_t processID, const TCmdRow* row, char* buffer)
{
    std::memcpy(buffer, &processID, 4);
    std::memcpy(buffer + 4, &row->id, 4);
    return 8;
}

int ARMDummyWrite(uint32_t, const TCmdRow* row, char* buffer)
{
    std::memcpy(buffer, &row->id, 4);
    return 4;
}

int32_t DefaultRead(int, const char* buffer)
{
    uint32_t marker = 0;
    std::memcpy(&marker, buffer, 4);
    if (marker != CLI_REPLY_MARKER) return ZMR_BAD_REPLY;
    int32_t result = 0;
    std::memcpy(&result, buffer + 4, 4);
    return result;
}

const TCmdRow* get_command(uint32_t id)
{
    for (const TCmdRow* row = CmdTable; row->id != 0; ++row) {
        if (row->id == id) return row;
    }
    return nullptr;
}
