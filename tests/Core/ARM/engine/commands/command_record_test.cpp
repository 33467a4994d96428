// The command server's record handling in process: reply chunking, the
// length bound of a request, the return-code translation, and the -81 and
// unknown-code answers, which reach no service.
#include <thread>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "CCLICommand.h"
#include "CCLIEngDriver.h"
#include "CommandTestClient.h"
#include "EngineProcess.h"
#include "QueueSizeSearch.h"

namespace {

std::string Pattern(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

// A command queue created in this process, as the engine creates it.
class ReplyQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VTree.UseInThisProcess();
        ::mkdir(VTree.SysRoot().c_str(), 0755);
        ::mkdir((VTree.SysRoot() + "/var").c_str(), 0755);
        ::mkdir(VTree.IPCDir().c_str(), 0755);
        VQueue = std::make_unique<CIPCQueue<TCLIMessage>>(CLI_IPC_NAME, 10, true, 0660);
        ASSERT_TRUE(VQueue->IsInitialized());
        // As the engine makes it: a piece waits for the requester to take the last.
        VQueue->SetOverflowWait(true);
        ASSERT_TRUE(VClient.Open(2000));
    }

    static _TIPCIdentifier Self() { return CommandTestClient::Record(0, nullptr, 0).sender_id; }

    EngineProcess VTree;
    std::unique_ptr<CIPCQueue<TCLIMessage>> VQueue;
    CommandTestClient VClient;
};

TEST_F(ReplyQueueTest, LongRepliesTravelInPiecesOfAtMostOneRecord)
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
        CommandReply reply;
        long sent = 1;
        // The requester reads as the pieces come.
        const _TIPCIdentifier requester = Self();
        std::thread engine([&] {
            sent = CCLIEngDriver::SendReply(*VQueue, requester, bytes.data(), static_cast<long>(bytes.size()));
        });
        const long received = VClient.Receive(reply, 2000);
        engine.join();
        EXPECT_EQ(sent, 0);
        ASSERT_EQ(received, 0);
        EXPECT_EQ(reply.types, c.types);
        EXPECT_TRUE(reply.bytes == bytes);
    }
}

TEST_F(ReplyQueueTest, RecordsLeftUnreadGiveWayToTheNextReply)
{
    // A requester that never read its last ten replies fills the queue; the
    // next reply neither waits for it nor fails.
    for (int i = 0; i < 10; ++i) {
        const uint32_t word = static_cast<uint32_t>(i);
        ASSERT_EQ(CCLIEngDriver::SendReply(*VQueue, Self(), reinterpret_cast<const char*>(&word), 4), 0);
    }
    const TCLIReply latest = {CLI_REPLY_MARKER, 77};
    ASSERT_EQ(CCLIEngDriver::SendReply(*VQueue, Self(), reinterpret_cast<const char*>(&latest), 8), 0);
    CommandReply reply;
    ASSERT_EQ(VClient.Receive(reply, 2000), 0);
    ASSERT_TRUE(reply.HasResult());
    EXPECT_EQ(reply.Result(), 77);
    EXPECT_NE(VClient.Receive(reply, 50), 0);
}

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

TEST(CommandRecord, ReturnCodesAreTranslated)
{
    const int32_t table[][2] = {{0, 1},           {-312, -46},    {-311, -14}, {-3206, -60}, {-1022, -109},
                                {-1021, -1017},   {-81, -81},     {-249, -249}, {2, 2},      {1, 1},
                                {INT32_MIN, INT32_MIN}};
    for (const auto& row : table) EXPECT_EQ(CCLIRetCodeTranslator::Translate(row[0]), row[1]) << row[0];
}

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
        const unsigned char expected[8] = {0xB0, 0x04, 0, 0, 0xAF, 0xFF, 0xFF, 0xFF};  // 1200, -81
        ASSERT_EQ(reply.GetLength(), 8);
        EXPECT_EQ(std::memcmp(reply.GetBuffer(), expected, 8), 0);
    }
}

TEST(CommandRecord, UnknownCodesGetAnEmptyReply)
{
    CCLIEngDriver* driver = CCLIEngDriver::GetInstance();
    for (int32_t code : {0, 100, 102, 112, 114, 115, 134, -1, 9999}) {
        SCOPED_TRACE(code);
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
    void SetOverflowWait(bool) {}
};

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
        auto make = [&](uint16_t size) {
            tried.push_back(size);
            return std::make_unique<LimitedQueue>(LimitedQueue{size, size <= c.limit});
        };
        std::unique_ptr<LimitedQueue> out;
        EXPECT_EQ(SearchQueueSize("test", CCLIEngDriver::kQueueSize, true, make, out, CCLIEngDriver::kMinQueueSize,
                                  VAKT_COMP_COMMAND),
                  c.rc);
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(out ? out->size : 0, c.kept);
    }
}

}  // namespace
