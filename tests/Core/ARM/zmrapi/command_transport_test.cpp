// The exchange on the command socket: long replies in pieces, records that
// break the sequence or overstate their length, streams that break the
// exchange, an engine that does not answer or refuses, concurrent callers,
// a forked child, no engine, and the open and close steps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/commands/CCLIEngDriver.h"
#include "tests/support/FakeCommandServer.h"
#include "tests/support/FakeEngine.h"
#include "zmrapi/ZmrCommandTable.h"
#include "tests/Core/ARM/zmrapi/ZmrTestSupport.h"
#include "zmrapi/ZmrTransport.h"
#include "zmrapi.h"

using namespace zmrtest;

namespace {

// A request of the command as the API lays it out: process id, code, payload.
std::string Request(uint32_t command, const std::string& payload = "")
{
    return Bytes().u32(static_cast<uint32_t>(::getpid())).u32(command).raw(payload).str();
}

// n bytes that differ from record to record, marker and 1 first.
std::string LongReply(size_t n)
{
    std::string s = Bytes().u32(CLI_REPLY_MARKER).i32(1).str();
    while (s.size() < n) s.push_back(static_cast<char>('a' + s.size() % 23));
    return s;
}

// The level word of a debug request: the tests' way of telling the server what to do.
int32_t Level(const TCLIMessage& request)
{
    int32_t level = 0;
    std::memcpy(&level, request.data, 4);
    return level;
}

TCLIMessage Record(uint32_t type, uint32_t length, char fill)
{
    TCLIMessage r;
    std::memset(&r, 0, sizeof r);
    r.type = type;
    r.length = length;
    std::memset(r.data, fill, sizeof r.data);
    return r;
}

}  // namespace

TEST(CommandTransport, LongRepliesArriveInPiecesAndAreCollectedWhole)
{
    CIPCSandbox sandbox;
    const std::string reply = LongReply(25000);
    FakeCommandServer server;
    ASSERT_TRUE(server.Start([&](const TCLIMessage&, FakeCommandServer::Channel& q) {
        FakeCommandServer::Reply(q, reply);
    }));
    const std::string request = Request(ZMR_DUMP);

    char* whole = nullptr;
    ASSERT_EQ(vakt_send_and_rcv_long_msg(request.data(), static_cast<int>(request.size()), &whole, 0), 1);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::string(whole, reply.size()), reply);
    std::free(whole);

    char* copy = nullptr;
    int length = 0;
    ASSERT_TRUE(ZmrExchange(request.data(), static_cast<int>(request.size()), &copy, &length));
    EXPECT_EQ(length, 25000);
    std::free(copy);

    // The API's own buffer keeps the first 10,240 bytes.
    std::vector<char> first(ZMR_MSG_BUFFER, 0);
    ASSERT_EQ(vakt_send_and_rcv(request.data(), static_cast<int>(request.size()), first.data()), 1);
    EXPECT_EQ(std::string(first.data(), first.size()), reply.substr(0, ZMR_MSG_BUFFER));
    EXPECT_EQ(zmr_dump(), 1);
}

TEST(CommandTransport, OutOfOrderPiecesAndOverstatedLengthsStayWithinTheRecord)
{
    CIPCSandbox sandbox;
    // Replies by the request's debug level.
    FakeCommandServer server;
    ASSERT_TRUE(server.Start([](const TCLIMessage& r, FakeCommandServer::Channel& q) {
        auto put = [&](TCLIMessage m) { q.Put(m); };
        switch (Level(r)) {
        case 1:  // a middle piece first: its data is the reply
            put(Record(CLI_APPEND, 9, 'm'));
            break;
        case 2:  // a single record claiming more than it holds
            put(Record(CLI_SINGLE, 0xFFFFFFFFu, 's'));
            break;
        case 3:  // pieces claiming more than they hold
            put(Record(CLI_BEGIN, 20000, 'b'));
            put(Record(CLI_APPEND, 0x80000000u, 'p'));
            put(Record(CLI_END, 3, 'e'));
            break;
        default:
            put(Record(7, 4, 'u'));  // an unknown kind is still the reply
        }
    }));
    const struct {
        int32_t level;
        std::string expected;
    } cases[] = {
        {1, std::string(9, 'm')},
        {2, std::string(CLI_MAX_DATA, 's')},
        {3, std::string(CLI_MAX_DATA, 'b') + std::string(CLI_MAX_DATA, 'p') + "eee"},
        {4, "uuuu"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.level);
        const std::string request = Request(ZMR_DEBUG, Bytes().i32(k.level).str());
        char* copy = nullptr;
        int length = 0;
        ASSERT_TRUE(ZmrExchange(request.data(), static_cast<int>(request.size()), &copy, &length));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy, static_cast<size_t>(length)), k.expected);
        std::free(copy);
    }
    // Nothing of those replies is left over for the next call.
    EXPECT_EQ(zmr_debug(4), -27);
}

TEST(CommandTransport, ConcurrentCallersEachGetTheirOwnReply)
{
    CIPCSandbox sandbox;
    FakeCommandServer server;
    ASSERT_TRUE(server.Start([](const TCLIMessage& r, FakeCommandServer::Channel& q) {
        FakeCommandServer::Reply(q, CLI_REPLY_MARKER, Level(r));
    }));
    constexpr int kCalls = 40;
    std::vector<int> wrong(3, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kCalls; ++i) {
                const int32_t level = (t + 1) * 1000 + i;
                if (zmr_debug(level) != level) ++wrong[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(3, 0));
    EXPECT_EQ(server.Requests().size(), 3u * kCalls);
}

TEST(CommandTransport, WithoutAnEngineEveryCallAnswersMinusTwo)
{
    CIPCSandbox sandbox;
    const TTransactionPattern pattern = Pattern(1, 10);
    const TMonitorSettings settings = Settings();
    const unsigned char uuid[24] = {};
    const std::vector<std::function<int32_t()>> calls = {
        [] { return zmr_stop_engine(); },
        [] { return zmr_clear_eng(); },
        [&] { return zmr_add_edge_policy(&pattern, &settings); },
        [&] { return zmr_update_edge_policy(&pattern, &settings); },
        [] { return zmr_remove_edge_policy(1); },
        [&] { return zmr_add_threshold(0, 10, 0, 0, &pattern, 1); },
        [&] { return zmr_update_threshold(0, 10, 0, 0, &pattern, 1); },
        [&] { return zmr_remove_threshold(10, uuid, 10); },
        [&] { return zmr_request_data_upload(1, 1, uuid, uuid, uuid, 0, 0, 0, 0); },
        [] { return zmr_set_upload_schedule(1, 1); },
        [&] { return zmr_set_threshold_violation_state(1, uuid, 10, 1); },
        [] { return zmr_dump(); },
        [] { return zmr_debug(1); },
        [] { return zmr_ping_engine(); },
        [] { return zmr_set_correlator_suffix(reinterpret_cast<const unsigned char*>("x"), 1); },
        [] { return zmr_register_listener(4000); },
        [] { return zmr_set_listener_filter(0, 0, 0, 1); },
        [] { return zmr_deregister_listener(0); },
        [] { return zmr_set_realtime_send_interval(1); },
    };
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -2) << "call " << i;
    EXPECT_FALSE(EngineIsRunning());

    // A server that went away leaves nothing behind to talk to.
    {
        FakeCommandServer server;
        ASSERT_TRUE(server.Start());
        EXPECT_TRUE(EngineIsRunning());
        EXPECT_EQ(zmr_ping_engine(), 1);
    }
    EXPECT_EQ(zmr_ping_engine(), -2);
}

TEST(CommandTransport, AFailedOpenKeepsNothingAndCloseThenHasNothingToClose)
{
    CIPCSandbox sandbox;
    EXPECT_EQ(vakt_ipc_openx(), ZMR_QUEUE_NOT_OPENED);
    EXPECT_EQ(vakt_ipc_closex(), ZMR_NOTHING_TO_CLOSE);
    EXPECT_EQ(vakt_ipc_readx(), ZMR_NOTHING_TO_CLOSE);

    FakeCommandServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(vakt_ipc_openx(), 0);
    EXPECT_EQ(vakt_ipc_closex(), 0);
    EXPECT_EQ(vakt_ipc_closex(), ZMR_NOTHING_TO_CLOSE);

    // The one caller of command 100 has no row to read the reply with.
    const std::string request = Request(100);
    std::vector<char> reply(ZMR_MSG_BUFFER, 0);
    EXPECT_EQ(vaktStartSend(request.data(), static_cast<int>(request.size()), reply.data()), -1);
    EXPECT_EQ(get_command(100), nullptr);
    EXPECT_EQ(server.Requests().size(), 0u);
}

// The API's rows, against the codes as the management records number them:
// every engine command but the status (sent by its own call) has one, with
// the process id and code as its header and the reply marker's reader.
TEST(CommandTransport, EveryEngineCommandHasItsRowAndNoOtherCodeHasOne)
{
    std::vector<uint32_t> rows = {101};
    for (uint32_t id = 113; id <= 132; ++id) {
        if (id != 114 && id != 115) rows.push_back(id);
    }
    for (uint32_t id : rows) {
        SCOPED_TRACE(id);
        const TCmdRow* row = get_command(id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->id, id);
        char header[8] = {};
        ASSERT_EQ(row->write(77, row, header), 8);
        uint32_t words[2];
        std::memcpy(words, header, 8);
        EXPECT_EQ(words[0], 77u);
        EXPECT_EQ(words[1], id);
        EXPECT_EQ(row->read, &DefaultRead);
    }
    for (uint32_t id : {0u, 100u, 102u, 112u, 114u, 115u, 133u, 134u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(get_command(id), nullptr);
    }
    // The three rows of no API function, as they always were.
    ASSERT_NE(get_command(150), nullptr);
    EXPECT_EQ(get_command(150)->read, nullptr);
    ASSERT_NE(get_command(151), nullptr);
    char header[8] = {};
    EXPECT_EQ(get_command(151)->write(77, get_command(151), header), 4);
    ASSERT_NE(get_command(109), nullptr);
    EXPECT_EQ(get_command(109)->read, &DefaultRead);
}

TEST(CommandTransport, StreamsThatBreakTheExchangeEndItWithTheirCode)
{
    CIPCSandbox sandbox;
    // Answers by the request's debug level.
    FakeCommandServer server;
    ASSERT_TRUE(server.Start([](const TCLIMessage& r, FakeCommandServer::Channel& q) {
        std::string frames;
        switch (Level(r)) {
        case 1:  // never answered
            q.Hold();
            break;
        case 2:  // the refusal of the peer check
            ipcsock::AppendFrame(frames, CLI_FRAME_DENIED, 0, nullptr, 0);
            break;
        case 3:  // a reply of another exchange
            CCLIEngDriver::AppendReply(frames, q.Sequence() + 1, "12345678", 8);
            break;
        case 4:  // a first piece, then the hang-up
            CCLIEngDriver::AppendReply(frames, q.Sequence(), std::string(15000, 'p').data(), 15000);
            frames.resize(16 + sizeof(TCLIMessage));
            break;
        case 5: {  // pieces without end
            const TCLIMessage begin = Record(CLI_BEGIN, 1, 'b');
            for (int i = 0; i <= CLI_MAX_REPLY_RECORDS; ++i)
                ipcsock::AppendFrame(frames, CLI_FRAME_RECORD, q.Sequence(), &begin, sizeof begin);
            break;
        }
        case 6:  // a frame of no known kind
            ipcsock::AppendFrame(frames, 9, q.Sequence(), nullptr, 0);
            break;
        case 7:  // a record frame of half a record
            ipcsock::AppendFrame(frames, CLI_FRAME_RECORD, q.Sequence(), std::string(5000, 'h').data(), 5000);
            break;
        default:
            FakeCommandServer::Reply(q, CLI_REPLY_MARKER, Level(r));
        }
        if (!frames.empty()) q.Write(frames);
    }));
    const struct {
        int32_t level;
        int step;  // of the process's own steps
        int32_t call;  // of the management call
    } cases[] = {
        {1, ZMR_NO_ANSWER, ZMR_OUTCOME_UNKNOWN}, {2, ZMR_DENIED, ZMR_DENIED}, {3, ZMR_BAD_STREAM, -1}, {4, ZMR_ENGINE_GONE, -1},
        {5, ZMR_BAD_STREAM, -1}, {6, ZMR_BAD_STREAM, -1},    {7, ZMR_BAD_STREAM, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // The one that is never answered ends at a short deadline.
        ZmrSetExchangeDeadline(c.level == 1 ? 300 : 0);
        TCLIMessage request = Record(CLI_SINGLE, 4, 0);
        request.command = ZMR_DEBUG;
        std::memcpy(request.data, &c.level, 4);
        ASSERT_EQ(vakt_ipc_openx(), 0);
        ASSERT_EQ(vakt_ipc_writex(&request), 0);
        EXPECT_EQ(vakt_ipc_readx(), c.step);
        EXPECT_EQ(vakt_ipc_closex(), 0);
        EXPECT_EQ(zmr_debug(c.level), c.call);
    }
    ZmrSetExchangeDeadline(0);
    // What was held never held the next caller.
    EXPECT_EQ(zmr_debug(100), 100);
}

TEST(CommandTransport, AForkedChildExchangesOnItsOwnConnection)
{
    CIPCSandbox sandbox;
    FakeCommandServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(vakt_ipc_openx(), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's channel is not the child's; its own calls are.
        const TCLIMessage request = Record(CLI_SINGLE, 0, 0);
        const bool ok = vakt_ipc_writex(&request) == ZMR_NOTHING_TO_CLOSE && zmr_ping_engine() == 1 &&
                        zmr_ping_engine() == 1;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(vakt_ipc_closex(), 0);
    EXPECT_EQ(zmr_ping_engine(), 1);
    EXPECT_EQ(server.Requests().size(), 3u);
}
