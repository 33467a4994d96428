// The management command server of a real engine process: commands sent
// on its command socket as a management client sends them, their replies,
// their effect on the engine, malformed records and frames, and who may
// manage the engine.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>

#include "engine/commands/CCLIEngDriverProtocol.h"
#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineProcess.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "tests/support/ListenerStub.h"

namespace {

using listener_stub::ListenerStub;

// Copies at most N - 1 bytes. The last byte is not written, so the field must have been zeroed
// before to be sure of its closing NUL, as the builders below do.
template <size_t N>
void Text(char (&field)[N], const char* text)
{
    std::strncpy(field, text, N - 1);
}

// The root pattern ID is set equal to the pattern ID, which is what Identity() relies on when it
// names the same threshold for removal.
TTransactionPattern Pattern(int32_t policyID, int32_t patternID, const char* trans = ".*")
{
    TTransactionPattern p;
    std::memset(&p, 0, sizeof p);
    p.lPolicyID = policyID;
    p.lPatternID = patternID;
    p.lRootPatternID = patternID;
    Text(p.pszUser, ".*");
    Text(p.pszHost, ".*");
    Text(p.pszApp, ".*");
    Text(p.pszTrans, trans);
    return p;
}

// Builds a policy that is accepted and active: every day of the week (0x7F sets seven bits), from
// 00:00 to 23:59. The pattern ID is ten times the policy ID, so policy 3 has pattern 30 and
// policies do not share patterns.
TCLIEdgePolicy EdgePolicy(int32_t policyID, const char* trans = ".*")
{
    TCLIEdgePolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.pattern = Pattern(policyID, policyID * 10, trans);
    policy.settings.percentSampleRate = 100;
    policy.settings.daysOfWeekToMeasure = 0x7F;
    policy.settings.uploadInterval = 1;
    policy.settings.endHourOfDay = 23;
    policy.settings.endMinOfDay = 59;
    policy.settings.endDateTime = INT32_MAX;  // no end: a schedule that can measure
    return policy;
}

// Belongs to policy 7 and differs from test to test in its pattern ID, type and maximum. A type of
// 0 is refused by the engine, which one test uses.
TThresholdDefinition Threshold(int32_t patternID, uint8_t type, int32_t maximum = 100)
{
    TThresholdDefinition t;
    std::memset(&t, 0, sizeof t);
    t.max = maximum;
    t.windowMinutes = 5;
    t.windowFailPct = 50;
    t.pattern = Pattern(7, patternID);
    t.type = type;
    return t;
}

TThresholdIdentity Identity(int32_t patternID)
{
    TThresholdIdentity id;
    std::memset(&id, 0, sizeof id);
    id.rootPatternID = patternID;
    id.patternID = patternID;
    return id;
}

// Counts overlapping hits too, since the search goes on one character after the last one. The text
// looked for must not be empty.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Starts a real engine for each test, so a policy, listener or log line of one test cannot show up
// in another. The client is declared after the engine and is therefore destroyed first.
class CommandServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: the client and SocketPath() run in this process and must find the
        // same endpoint as the engine that is started next.
        VEngine.UseInThisProcess();
        ASSERT_TRUE(VEngine.Start(VEngine.StandardArgs()));
        ASSERT_TRUE(VEngine.WaitReady()) << EngineProcess::ReadFile(VEngine.TraceFile());
        ASSERT_TRUE(VClient.Open(10000));
    }

    // Answers 1 while the engine still serves, so the tests call it after each disturbance.
    int32_t Ping() { return VClient.Result(ZMR_PING_ENGINE, TCLIPing{0}); }
    static std::string SocketPath() { return ipcsock::EndpointPath(CLI_SOCKET_NAME); }
    // Reads what the trace holds at this moment. For a line that the engine may write later,
    // LogHas() waits up to the given time.
    std::string Log() const { return EngineProcess::ReadFile(VEngine.TraceFile()); }
    bool LogHas(const std::string& text, int ms) { return VEngine.WaitForText(VEngine.TraceFile(), text, ms); }

    EngineProcess VEngine;
    CommandTestClient VClient;
};

// Compares the raw bytes instead of the decoded result, so that a change in the layout of a reply
// is noticed.
TEST_F(CommandServerTest, PingIsAnsweredWithTheMarkerAndOne)
{
    CommandReply reply;
    ASSERT_EQ(VClient.Call(CommandTestClient::Record(ZMR_PING_ENGINE, TCLIPing{0}), reply), 0);
    const unsigned char expected[8] = {0xB0, 0x04, 0, 0, 1, 0, 0, 0};  // 1200, 1 in host order
    ASSERT_EQ(reply.bytes.size(), 8u);
    EXPECT_EQ(std::memcmp(reply.bytes.data(), expected, 8), 0);
    EXPECT_EQ(reply.types, std::vector<uint32_t>{CLI_SINGLE});
}

TEST_F(CommandServerTest, MalformedRecordsAreAnsweredAndTheEngineServesOn)
{
    TCLIEdgePolicy unterminated;
    // Only the pattern is filled with letters. The IDs are set afterwards, as the fill overwrote
    // them too, and the settings come from a good policy, so the unterminated texts are the one
    // odd thing about this record.
    std::memset(&unterminated, 'a', sizeof unterminated.pattern);  // no NUL in any text
    unterminated.pattern.lPolicyID = 51;
    unterminated.pattern.lPatternID = 510;
    unterminated.pattern.lRootPatternID = 510;
    unterminated.settings = EdgePolicy(51).settings;

    TCLIMessage oversized = CommandTestClient::Record(ZMR_PING_ENGINE, TCLIPing{0});
    // The length is cut to the record's data, which still begins with a complete ping, so the
    // expected answer is 1.
    oversized.length = 0xFFFFFFFFu;
    TCLIMessage huge = CommandTestClient::Record(ZMR_SET_CORR_SUFFIX, nullptr, 0);
    // Two wrong lengths at once: the record's own, which is cut to 10,240, and the one inside the
    // payload, which is refused with -4.
    huge.length = 20000;
    std::memset(huge.data, 0xFF, sizeof huge.data);  // suffix length word 0xFFFFFFFF
    TCLIMessage beginPiece = CommandTestClient::Record(ZMR_PING_ENGINE, TCLIPing{0});
    // Requests are single records, and the type word that a reply uses to mark its pieces does not
    // change how a request is handled.
    beginPiece.type = CLI_BEGIN;

    const TThresholdDefinition threshold = Threshold(5, 0x01);
    const struct {
        const char* what;
        TCLIMessage record;
        // An unknown code is answered by a frame without data, so there is no result to compare;
        // the other cases bring the marker and a result.
        bool empty;  // an empty reply rather than marker and result
        int32_t result;
    } cases[] = {
        {"unknown code 114", CommandTestClient::Record(114, TCLIPing{0}), true, 0},
        {"unknown code 100", CommandTestClient::Record(100, nullptr, 0), true, 0},
        {"negative code", CommandTestClient::Record(-5, nullptr, 0), true, 0},
        {"length past the record", oversized, false, 1},
        {"suffix length past its field", huge, false, -4},
        {"ping of 3 bytes", CommandTestClient::Record(ZMR_PING_ENGINE, "abc", 3), false, -81},
        {"threshold one byte short", CommandTestClient::Record(ZMR_ADD_THRESHOLD, &threshold, 5463), false, -81},
        {"edge policy without payload", CommandTestClient::Record(ZMR_ADD_EDGE_POLICY, nullptr, 0), false, -81},
        {"filter of 15 bytes", CommandTestClient::Record(ZMR_SET_LISTENER_FILTER, "0123456789abcde", 15), false, -81},
        {"pattern texts without NUL", CommandTestClient::Record(ZMR_ADD_EDGE_POLICY, unterminated), false, 1},
        {"request marked as a first piece", beginPiece, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandReply reply;
        ASSERT_EQ(VClient.Call(c.record, reply), 0);
        EXPECT_EQ(reply.types, std::vector<uint32_t>{CLI_SINGLE});
        if (c.empty) {
            EXPECT_TRUE(reply.bytes.empty());
        } else {
            ASSERT_TRUE(reply.HasResult());
            EXPECT_EQ(reply.Result(), c.result);
        }
        // Asked after every case on the same connection, so a bad record may neither end the
        // engine nor cost the client its connection.
        EXPECT_EQ(Ping(), 1);
    }
    const std::string log = Log();
    EXPECT_NE(log.find("UNKNOWN CLI message received [114][0x72]..."), std::string::npos);
    EXPECT_NE(log.find("exceeds the record's data"), std::string::npos);
    EXPECT_NE(log.find("ERROR: CCLIAddThresholdCmd::CCLIAddThresholdCmd() Input buffer is not big enough [5463]"),
              std::string::npos);
    EXPECT_NE(log.find("ERROR: CCLIAddThreshold::Execute() VErrorCode is bad [-81] on entry"), std::string::npos);
}

// Adding a policy twice gives -800 and leaves the first in place, as the update after it succeeds.
// Updating or removing an unknown one gives -249, and an update never adds: policy 4 stays
// unknown.
TEST_F(CommandServerTest, EdgePoliciesAreAddedUpdatedAndRemoved)
{
    EXPECT_EQ(VClient.Result(ZMR_ADD_EDGE_POLICY, EdgePolicy(3)), 1);
    EXPECT_EQ(VClient.Result(ZMR_ADD_EDGE_POLICY, EdgePolicy(3)), -800);
    EXPECT_EQ(VClient.Result(ZMR_UPDATE_EDGE_POLICY, EdgePolicy(3, "Buy.*")), 1);
    EXPECT_EQ(VClient.Result(ZMR_UPDATE_EDGE_POLICY, EdgePolicy(4)), -249);
    EXPECT_EQ(VClient.Result(ZMR_REMOVE_EDGE_POLICY, TCLIEdgePolicyID{3}), 1);
    EXPECT_EQ(VClient.Result(ZMR_REMOVE_EDGE_POLICY, TCLIEdgePolicyID{3}), -249);
    // Removed, it can be added again.
    EXPECT_EQ(VClient.Result(ZMR_ADD_EDGE_POLICY, EdgePolicy(3)), 1);
    EXPECT_NE(Log().find("WARNING: CCLIAddEdgePolicy::Execute() Edge policy NOT added, it already exists"),
              std::string::npos);
}

// Follows threshold 21 through its life: added, refused as a duplicate with -850, changed, given a
// state, removed. After the removal both a second removal and a new state must fail with -249.
TEST_F(CommandServerTest, ThresholdsAreAddedUpdatedGivenAStateAndRemoved)
{
    EXPECT_EQ(VClient.Result(ZMR_ADD_THRESHOLD, Threshold(21, 0x01)), 1);
    EXPECT_EQ(VClient.Result(ZMR_ADD_THRESHOLD, Threshold(21, 0x01)), -850);
    EXPECT_EQ(VClient.Result(ZMR_ADD_THRESHOLD, Threshold(22, 0x00)), -249);
    EXPECT_EQ(VClient.Result(ZMR_UPDATE_THRESHOLD, Threshold(21, 0x03, 500)), 1);
    EXPECT_EQ(VClient.Result(ZMR_UPDATE_THRESHOLD, Threshold(23, 0x01)), -249);

    TThresholdViolationState state;
    std::memset(&state, 0, sizeof state);
    state.patternID = 21;
    state.violations = 0x01;
    state.policyID = 7;
    state.transUUID[0] = 0xA0;
    EXPECT_EQ(VClient.Result(ZMR_SET_THRESHOLD_VIOLATION_STATE, state), 1);
    state.patternID = 99;
    EXPECT_EQ(VClient.Result(ZMR_SET_THRESHOLD_VIOLATION_STATE, state), -249);

    EXPECT_EQ(VClient.Result(ZMR_REMOVE_THRESHOLD, Identity(21)), 1);
    EXPECT_EQ(VClient.Result(ZMR_REMOVE_THRESHOLD, Identity(21)), -249);
    state.patternID = 21;
    EXPECT_EQ(VClient.Result(ZMR_SET_THRESHOLD_VIOLATION_STATE, state), -249);
}

// A first session ID of 0 must arrive as 0; the usual translation would turn it into 1 and make it
// look like the second session.
TEST_F(CommandServerTest, ListenersAreRegisteredFilteredAndDeregistered)
{
    ListenerStub stub;
    // Session ids count from 0 and are replied untranslated.
    EXPECT_EQ(VClient.Result(ZMR_REGISTER_LISTENER, TCLIListenerPort{stub.port()}), 0);
    ListenerStub second;
    EXPECT_EQ(VClient.Result(ZMR_REGISTER_LISTENER, TCLIListenerPort{second.port()}), 1);
    EXPECT_EQ(VClient.Result(ZMR_SET_LISTENER_FILTER, TCLIListenerFilter{0, 1, 7, 0x20}), 1);
    EXPECT_EQ(VClient.Result(ZMR_DEREGISTER_LISTENER, TCLIListenerSession{0}), 1);
    EXPECT_EQ(VClient.Result(ZMR_DEREGISTER_LISTENER, TCLIListenerSession{0}), -900);
    // A filter that reaches no listener is an error, as the removal is.
    EXPECT_EQ(VClient.Result(ZMR_SET_LISTENER_FILTER, TCLIListenerFilter{0, 1, 7, 0x20}), -900);
    // Session 1 keeps its ID after session 0 is gone; the remaining sessions are not renumbered.
    EXPECT_EQ(VClient.Result(ZMR_DEREGISTER_LISTENER, TCLIListenerSession{1}), 1);
}

TEST_F(CommandServerTest, TheLogLevelDecidesWhichCommandLinesAreWritten)
{
    const std::string received = "ZMR_PING_ENGINE CLI message received...";
    ASSERT_EQ(Ping(), 1);
    EXPECT_EQ(VClient.Result(ZMR_DEBUG, TCLILogLevel{1}), 1);
    // Taken after the level went down, so it includes the line of the first ping. At level 1 the
    // next ping adds nothing, and at level 3 the one after adds exactly one.
    const size_t before = Count(Log(), received);
    ASSERT_EQ(Ping(), 1);
    EXPECT_EQ(Count(Log(), received), before);
    EXPECT_EQ(VClient.Result(ZMR_DEBUG, TCLILogLevel{3}), 1);
    ASSERT_EQ(Ping(), 1);
    EXPECT_EQ(Count(Log(), received), before + 1);
}

// The field holds 512 bytes but only 50 may be used. 50 is accepted, while 51 and 512 are refused
// with -4 although both fit the field. A length of 0 is a request to remove the suffix, not an
// error.
TEST_F(CommandServerTest, CorrelatorSuffixUpToFiftyBytes)
{
    TCLICorrelatorSuffix suffix;
    std::memset(&suffix, 0, sizeof suffix);
    // The whole field is filled once, so the cases differ in the length word alone.
    std::memset(suffix.suffix, 'S', sizeof suffix.suffix);
    for (const auto& c : {std::make_pair(50u, 1), std::make_pair(51u, -4), std::make_pair(512u, -4),
                          std::make_pair(0u, 1), std::make_pair(1u, 1)}) {
        SCOPED_TRACE(c.first);
        suffix.length = c.first;
        EXPECT_EQ(VClient.Result(ZMR_SET_CORR_SUFFIX, suffix), c.second);
    }
    const std::string log = Log();
    EXPECT_NE(log.find("Caller wants to remove the correlator suffix"), std::string::npos);
    EXPECT_NE(log.find("Caller wants to set the correlator suffix"), std::string::npos);
}

TEST_F(CommandServerTest, UploadRequestScheduleAndRealtimeInterval)
{
    TCLIDataUploadRequest request;
    std::memset(&request, 0, sizeof request);
    request.requestID = 42;
    request.policyID = 9;
    request.startTime = static_cast<int32_t>(::time(nullptr)) - 3600;
    request.endTime = static_cast<int32_t>(::time(nullptr));
    // No data of the policy in the window: nothing to upload.
    EXPECT_EQ(VClient.Result(ZMR_REQUEST_DATA_UPLOAD, request), 2);

    // The two values are judged separately, and -4 does not mean that nothing changed. {24, 12}
    // keeps start 3 but takes interval 12; {5, 5} takes start 5 and keeps interval 12. The log
    // lines below prove it by the values they name as kept.
    EXPECT_EQ(VClient.Result(ZMR_SET_UPLOAD_SCHEDULE, TCLIUploadSchedule{3, 6}), 1);
    EXPECT_EQ(VClient.Result(ZMR_SET_UPLOAD_SCHEDULE, TCLIUploadSchedule{24, 12}), -4);
    EXPECT_EQ(VClient.Result(ZMR_SET_UPLOAD_SCHEDULE, TCLIUploadSchedule{5, 5}), -4);
    EXPECT_EQ(VClient.Result(ZMR_SET_REALTIME_SEND_INT, TCLIRealtimeSendInterval{120}), 1);
    const std::string log = Log();
    // The refused value keeps the last good one; the other value is applied.
    EXPECT_NE(log.find("ERROR: Invalid Upload Start Time [24], keeping current value of [3]"), std::string::npos);
    EXPECT_NE(log.find("ERROR: Invalid Upload Interval [5], Keeping Current value of [12]"), std::string::npos);
}

// The reply to the stop must still go out before the engine ends, and nothing after it may be
// served.
TEST_F(CommandServerTest, StopIsAnsweredAndEndsTheEngine)
{
    EXPECT_EQ(VClient.Result(ZMR_STOP_ENGINE), 1);
    // The server took its last record: a request after the stop is never answered.
    CommandReply late;
    EXPECT_NE(VClient.Call(CommandTestClient::Record(ZMR_PING_ENGINE, TCLIPing{0}), late, 5000), 0);
    ASSERT_TRUE(VEngine.WaitExit(20000));
    EXPECT_EQ(VEngine.ExitStatus(), 0);
    // The endpoint went with the engine.
    struct stat st;
    // Both the socket and its lock file have to be gone, or the next start would meet leftovers.
    EXPECT_NE(::lstat(SocketPath().c_str(), &st), 0);
    EXPECT_NE(::lstat((SocketPath() + ".lock").c_str(), &st), 0);
    EXPECT_FALSE(VClient.Open(0));
}

TEST_F(CommandServerTest, FramesThatAreNoCommandRecordCostTheirConnectionOnly)
{
    // A frame header is 16 bytes: kind, length, then the sequence number, which stays zero here.
    const auto header = [](uint32_t kind, uint32_t length) {
        std::string h(16, '\0');
        std::memcpy(&h[0], &kind, 4);
        std::memcpy(&h[4], &length, 4);
        return h;
    };
    // A record frame must announce exactly 10,260 bytes. The frame of 10,261 and the refusal are
    // sent as headers without a body, so the engine has to decide on the header alone.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a record frame one byte short", header(1, 10259) + std::string(10259, 'r')},
        {"an unknown kind", header(7, 8) + std::string(8, 'x')},
        {"a record frame past the record", header(1, 10261)},
        {"the refusal kind", header(2, 0)},
        {"half a header", std::string(9, '\x01')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = -1;
        ASSERT_EQ(ipcsock::Connect(SocketPath(), 5000, &fd), ipcsock::kOk);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        // Half a header is dropped at the request deadline, the others at once:
        // never answered either way.
        char byte;
        struct pollfd p = {fd, POLLIN, 0};
        // The wait of 20 seconds is long enough to cover the engine's request deadline, which the
        // half header has to run into.
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        // A return of 0 means that the peer closed the connection without sending a byte.
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
        // Goes over the fixture's own connection, which must not suffer from what another one
        // sent.
        EXPECT_EQ(Ping(), 1);
    }
    // One line for all of them: a peer cannot flood the trace.
    const std::string log = Log();
    EXPECT_NE(log.find("sent a frame of kind 1 and 10259 bytes, not a command record (0 more such"), std::string::npos);
    EXPECT_EQ(Count(log, "CCLIEngDriver: connection of pid"), 1u) << log;
}

TEST_F(CommandServerTest, AClientThatTakesNoReplyIsDroppedAndOthersAreServed)
{
    int fd = -1;
    ASSERT_EQ(ipcsock::Connect(SocketPath(), 5000, &fd), ipcsock::kOk);
    std::string ping;
    const TCLIMessage record = CommandTestClient::Record(ZMR_PING_ENGINE, TCLIPing{0});
    // One complete ping frame, 16 bytes of header and 10,260 of record, which is sent again and
    // again below.
    ipcsock::AppendFrame(ping, CLI_FRAME_RECORD, 1, &record, sizeof record);
    // Requests until neither the engine nor the buffers take more.
    size_t sent = 0;
    // Sends without blocking and never reads. When the socket has no room for half a second, the
    // engine has stopped taking requests from this client because its replies are stuck.
    for (;;) {
        const ssize_t n = ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(ping.size())) {
            ++sent;
            continue;
        }
        ASSERT_LT(n, 0);
        ASSERT_EQ(errno, EAGAIN);
        struct pollfd p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, 500) == 0) break;
    }
    // Meanwhile another client is answered, and the stalled one is let go.
    EXPECT_EQ(Ping(), 1);
    ASSERT_TRUE(LogHas("its reply was not taken in time", 20000));
    size_t received = 0;
    char buffer[65536];
    // Reads what was already on its way until the connection ends, by a close or by an error.
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received += static_cast<size_t>(n);
    }
    ::close(fd);
    // Whole frames received against requests sent: 30,000 bytes, for example, would be two replies
    // of 10,276 bytes. Fewer replies than requests shows that the engine dropped the rest instead
    // of keeping them for a client that does not read.
    EXPECT_LT(received / (16 + sizeof(TCLIMessage)), sent);
    EXPECT_EQ(Ping(), 1);
}

TEST_F(CommandServerTest, OnlyTheEnginesUserAndGroupManageTheEngine)
{
    struct stat st;
    ASSERT_EQ(::lstat(SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    ASSERT_EQ(::lstat((SocketPath() + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The file modes above are checked for any user; the rest needs root, so it is skipped
    // otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "another user needs root to switch to";
    // As another user and group: first the socket's permission refuses the
    // connect, then (the socket opened to all) the engine's peer check.
    for (const std::string& dir : {VEngine.Dir(), VEngine.SysRoot(), VEngine.SysRoot() + "/var", VEngine.IPCDir()})
        ASSERT_EQ(::chmod(dir.c_str(), 0711), 0) << dir;
    // With 0660 the kernel refuses the connect; with 0666 the connect succeeds and the engine has
    // to refuse the peer by its user and group. The trace shows the modes in decimal, 432 and 438.
    for (mode_t mode : {0660, 0666}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(SocketPath().c_str(), mode), 0);
        // The child leaves through _exit on every path, so it runs no fixture cleanup and does not
        // stop the engine that belongs to the parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, because after giving up root the process may no longer change
            // it. Exit code 3 tells a failed switch from a wrong answer, which is 1.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            CommandTestClient foreign;
            CommandReply reply;
            // Sends a stop on purpose: if it were obeyed, the ping in the parent would fail as
            // well.
            const long rc = foreign.Call(CommandTestClient::Record(ZMR_STOP_ENGINE, nullptr, 0), reply, 5000);
            ::_exit(rc == CommandTestClient::kDenied ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(Ping(), 1);
    }
    // This line can only come from the second round, since in the first the connect never reached
    // the engine.
    EXPECT_NE(Log().find("(uid 65534, gid 65534) refused: only the engine's user and group may manage the engine"),
              std::string::npos);
}

}  // namespace

TEST_F(CommandServerTest, CommandsOfAClientGoneBeforeTheirRepliesAreAllCarriedOut)
{
    // Sent while the engine stands still, so that the client is gone before
    // the first reply can be written.
    VEngine.Signal(SIGSTOP);
    int fd = -1;
    // Works although the engine is stopped, because the kernel completes a connect to a listening
    // socket without the process taking part.
    ASSERT_EQ(ipcsock::Connect(SocketPath(), 5000, &fd), ipcsock::kOk);
    std::string frames;
    for (int32_t id : {11, 12, 13}) {
        const TCLIMessage record = CommandTestClient::Record(ZMR_ADD_EDGE_POLICY, EdgePolicy(id));
        ipcsock::AppendFrame(frames, CLI_FRAME_RECORD, static_cast<uint64_t>(id), &record, sizeof record);
    }
    // Nobody reads yet, so all three frames, 3 * 10,276 = 30,828 bytes, must fit into the socket's
    // buffer. They stay readable for the engine after this side has closed.
    ASSERT_EQ(::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
    ::close(fd);
    VEngine.Signal(SIGCONT);
    for (int32_t id : {11, 12, 13}) {
        SCOPED_TRACE(id);
        // An update answers 1 only for a policy that exists.
        int32_t rc = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The update travels over another connection and may be handled before the add, so it is
        // repeated until it answers 1 or the time is up.
        while ((rc = VClient.Result(ZMR_UPDATE_EDGE_POLICY, EdgePolicy(id))) != 1 &&
               std::chrono::steady_clock::now() < end)
            ::poll(nullptr, 0, 50);
        EXPECT_EQ(rc, 1);
    }
}
