// The command server's record handling in process: reply chunking, the
// length bound of a request, the return-code translation, and the -81 and
// unknown-code answers, which reach no service.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/commands/CCLICommand.h"
#include "engine/commands/CCLIEngDriver.h"
#include "tests/support/CommandTestClient.h"
#include "engine/server/QueueSizeSearch.h"

namespace {

// The i / 251 term keeps the pieces apart. Without it the pattern repeats every 256 bytes, and as
// 10,240 is 40 * 256 all full pieces would be equal and a swapped one would go unnoticed. With it
// byte 0 is 0 and byte 10,240 is 40.
std::string Pattern(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

// The frames of a reply string, read by hand: header (kind, length,
// sequence), then the record's type word at 10,256 and its data.
struct Piece {
    uint32_t kind;
    uint32_t length;
    uint64_t sequence;
    uint32_t type;
    std::string data;
};

std::vector<Piece> Pieces(const std::string& frames)
{
    std::vector<Piece> out;
    size_t at = 0;
    while (at + 16 <= frames.size()) {
        Piece p;
        std::memcpy(&p.kind, frames.data() + at, 4);
        std::memcpy(&p.length, frames.data() + at + 4, 4);
        std::memcpy(&p.sequence, frames.data() + at + 8, 8);
        at += 16;
        // A length other than a whole record, or a record cut off by the end of the string, ends
        // the walk; bytes that remain are reported after the loop.
        if (p.length != 10260 || at + p.length > frames.size()) break;
        uint32_t dataLength = 0;
        // Inside the record the data length is at offset 4 and the data starts at 8. The values
        // are copied out with memcpy because a position in a string need not be aligned for them.
        std::memcpy(&dataLength, frames.data() + at + 4, 4);
        std::memcpy(&p.type, frames.data() + at + 10256, 4);
        p.data = frames.substr(at + 8, dataLength);
        at += p.length;
        out.push_back(p);
    }
    EXPECT_EQ(at, frames.size()) << "bytes left past the last whole frame";
    return out;
}

// The sizes sit on both sides of each multiple of 10,240. An empty reply still takes one frame,
// and 10,241 bytes take two, the second with a single byte of data.
TEST(CommandReplyFrames, LongRepliesTravelInPiecesOfAtMostOneRecord)
{
    struct Case {
        size_t size;
        std::vector<uint32_t> types;
    };
    const Case cases[] = {
        {0, {CLI_SINGLE}},
        {8, {CLI_SINGLE}},
        {10240, {CLI_SINGLE}},
        {10241, {CLI_BEGIN, CLI_END}},
        {20480, {CLI_BEGIN, CLI_END}},
        {20481, {CLI_BEGIN, CLI_APPEND, CLI_END}},
        {30721, {CLI_BEGIN, CLI_APPEND, CLI_APPEND, CLI_END}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = Pattern(c.size);
        std::string frames;
        // Every frame must carry the sequence number of the request, so a client can tell which
        // request a piece answers.
        CCLIEngDriver::AppendReply(frames, 0x1122334455667788ull, bytes.data(), static_cast<long>(bytes.size()));
        std::vector<uint32_t> types;
        std::string data;
        for (const Piece& p : Pieces(frames)) {
            EXPECT_EQ(p.kind, 1u);
            EXPECT_EQ(p.sequence, 0x1122334455667788ull);
            EXPECT_LE(p.data.size(), 10240u);
            types.push_back(p.type);
            data += p.data;
        }
        EXPECT_EQ(types, c.types);
        EXPECT_TRUE(data == bytes);
    }
}

// The length word comes from the client and is cut to the 10,240 bytes a record can hold: 7 stays
// 7, while 10,241 and 0xFFFFFFFF both become 10,240. Command and sender are still taken from such
// a record.
TEST(CommandRecord, LengthIsBoundByTheRecordsData)
{
    for (uint32_t length : {0u, 7u, 10240u, 10241u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        TCLIMessage record = CommandTestClient::Record(ZMR_PING_ENGINE, nullptr, 0);
        record.length = length;
        record.sender_id = {1234, 5678};
        _TIPCIdentifier sender = {};
        long command = 0;
        CzelBuffer payload;
        CCLIEngDriver::ReadRecord(record, sender, command, payload);
        EXPECT_EQ(payload.GetLength(), static_cast<int>(length < 10240 ? length : 10240));
        EXPECT_EQ(command, ZMR_PING_ENGINE);
        EXPECT_EQ(sender.processId, 1234u);
        EXPECT_EQ(sender.threadId, 5678u);
    }
}

// Success, 0, becomes 1, so a client sees the same answer for 0 and 1. Codes without an entry of
// their own, such as -249 or 2, pass unchanged, down to the smallest 32-bit value.
TEST(CommandRecord, ReturnCodesAreTranslated)
{
    const int32_t table[][2] = {{0, 1},           {-312, -46},    {-311, -14}, {-3206, -60}, {-1022, -109},
                                {-1021, -1017},   {-81, -81},     {-249, -249}, {2, 2},      {1, 1},
                                {INT32_MIN, INT32_MIN}};
    for (const auto& row : table) EXPECT_EQ(CCLIRetCodeTranslator::Translate(row[0]), row[1]) << row[0];
}

// Each command has a least payload size, and one byte less must be refused before anything is
// carried out. That is why this can run without an engine behind it. The stop command is not in
// the table, as it is sent without a payload.
TEST(CommandRecord, EveryCommandRefusesAPayloadOneByteShort)
{
    const struct {
        int32_t code;
        int minimum;
    } commands[] = {{ZMR_ADD_EDGE_POLICY, 5488}, {ZMR_REMOVE_EDGE_POLICY, 4},  {ZMR_ADD_THRESHOLD, 5464},
                    {ZMR_REMOVE_THRESHOLD, 32},  {ZMR_UPDATE_THRESHOLD, 5464}, {ZMR_REQUEST_DATA_UPLOAD, 96},
                    {ZMR_UPDATE_EDGE_POLICY, 5488}, {ZMR_SET_UPLOAD_SCHEDULE, 2},
                    {ZMR_SET_THRESHOLD_VIOLATION_STATE, 36}, {ZMR_DEBUG, 4}, {ZMR_PING_ENGINE, 4},
                    {ZMR_SET_CORR_SUFFIX, 516}, {ZMR_REGISTER_LISTENER, 2}, {ZMR_SET_LISTENER_FILTER, 16},
                    {ZMR_DEREGISTER_LISTENER, 4}, {ZMR_SET_REALTIME_SEND_INT, 4}, {ZMR_ENGINE_STATUS, 4}};
    CCLIEngDriver* driver = CCLIEngDriver::GetInstance();
    for (const auto& c : commands) {
        SCOPED_TRACE(c.code);
        const std::string bytes(static_cast<size_t>(c.minimum - 1), 'x');
        const CzelBuffer payload(bytes.data(), static_cast<long>(bytes.size()));
        CzelBuffer reply;
        EXPECT_EQ(driver->ProcessMsg({1, 2}, c.code, payload, reply), -81);
        // Two 32-bit words with the low byte first: 0x04B0 is 1200 and 0xFFFFFFAF is -81.
        const unsigned char expected[8] = {0xB0, 0x04, 0, 0, 0xAF, 0xFF, 0xFF, 0xFF};  // 1200, -81
        ASSERT_EQ(reply.GetLength(), 8);
        EXPECT_EQ(std::memcmp(reply.GetBuffer(), expected, 8), 0);
    }
}

TEST(CommandRecord, UnknownCodesGetAnEmptyReply)
{
    CCLIEngDriver* driver = CCLIEngDriver::GetInstance();
    // -72, the engine's own shutdown code, is no client's to send.
    for (int32_t code : {0, 100, 102, 112, 114, 115, 134, -1, -72, 9999}) {
        SCOPED_TRACE(code);
        // Four bytes would be enough for a ping, so the refusal is due to the code and not to the
        // size.
        const uint32_t word = 0;
        const CzelBuffer payload(&word, 4);
        CzelBuffer reply;
        EXPECT_EQ(driver->ProcessMsg({1, 2}, code, payload, reply), -1300);
        EXPECT_EQ(reply.GetLength(), 0);
    }
}

// A queue the "system" grants up to a limit of slots.
struct LimitedQueue {
    uint16_t size;
    bool initialized;
    bool IsInitialized() const { return initialized; }
    // The search needs this method on any queue type; here it has nothing to do.
    void SetOverflowWait(bool) {}
};

// Each try is the midpoint, rounded down, between the last refused size and the floor or the last
// granted size. For limit 17: 50, 30 and 20 are refused, 15 is granted, 17 is granted, 18 is
// refused, and 17 is made again and kept. For limit 0 even 10 is refused twice and the search
// gives up with -276.
TEST(CommandQueueSize, FiftySlotsSearchedDownToTen)
{
    const struct {
        int limit;
        long rc;
        uint16_t kept;
        std::vector<uint16_t> tried;
    } cases[] = {
        {0, -276, 0, {50, 30, 20, 15, 12, 11, 10, 10}},
        {10, 0, 10, {50, 30, 20, 15, 12, 11, 10}},
        {17, 0, 17, {50, 30, 20, 15, 17, 18, 17}},
        {50, 0, 50, {50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        std::vector<uint16_t> tried;
        // Always returns an object; whether the size was granted shows only in its initialized
        // flag, as with a queue that fails during construction.
        auto make = [&](uint16_t size) {
            tried.push_back(size);
            return std::make_unique<LimitedQueue>(LimitedQueue{size, size <= c.limit});
        };
        std::unique_ptr<LimitedQueue> out;
        EXPECT_EQ(SearchQueueSize("test", 50, true, make, out, 10, VAKT_COMP_COMMAND),
                  c.rc);
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(out ? out->size : 0, c.kept);
    }
}

}  // namespace
