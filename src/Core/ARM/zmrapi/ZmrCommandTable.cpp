/*
 * Builds the table of commands at compile time and finds rows in it by id. A caller takes a row
 * from get_command, lets its writer put the header at the start of the request and gives the reply
 * to its reader, if it has one. The table is constant, so threads can share it without a lock.
 */
#include "zmrapi/ZmrCommandTable.h"

#include <cstring>

#include "engine/commands/TCLIMessage.h"

namespace {

constexpr int CountApiRows()
{
    int n = 0;
    for (const TCLICommandCode& code : CLI_COMMAND_CODES) n += code.apiRow ? 1 : 0;
    return n;
}

// Rows 150, 151 and 109 have no API function and no engine command; the
// engine's commands follow, from the one table of codes, and a zero row ends it.
constexpr int kSpecialRows = 3;
struct TCmdTable {
    // The extra last row stays zero and ends the search in get_command.
    TCmdRow rows[kSpecialRows + CountApiRows() + 1];
};

constexpr TCmdTable MakeTable()
{
    TCmdTable t{};
    t.rows[0] = {150, DefaultWrite, nullptr, 0};
    t.rows[1] = {151, ARMDummyWrite, nullptr, 0};
    t.rows[2] = {109, DefaultWrite, DefaultRead, 0};
    int i = kSpecialRows;
    for (const TCLICommandCode& code : CLI_COMMAND_CODES) {
        if (code.apiRow) t.rows[i++] = {static_cast<uint32_t>(code.code), DefaultWrite, DefaultRead, 0};
    }
    return t;
}

constexpr TCmdTable CmdTable = MakeTable();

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
    // Id 0 is the end mark, so it is never found, and a row with that id would hide those after
    // it.
    for (const TCmdRow* row = CmdTable.rows; row->id != 0; ++row) {
        if (row->id == id) return row;
    }
    return nullptr;
}
