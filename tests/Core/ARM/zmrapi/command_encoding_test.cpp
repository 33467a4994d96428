// What each management call puts on the command queue and how it reads the
// reply, against a stand-in command server that keeps every record.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/FakeCommandServer.h"
#include "tests/support/FakeEngine.h"
#include "zmrapi/ZmrApiWorker.h"
#include "tests/Core/ARM/zmrapi/ZmrTestSupport.h"
#include "zmrapi.h"

using namespace zmrtest;

namespace {

// Runs management calls against a fake command server and checks both directions: the record each
// call sends, and the value the caller gets back. The fixture's server answers with whatever
// marker and result the test has stored, so a test sets those first, makes the call, then reads
// the recorded request. Expected payloads come from hand-laid bytes, which keeps a layout change
// in the records from hiding itself. The last test needs no server and checks two plain helper
// functions.
class CommandEncoding : public ::testing::Test {
protected:
    // The handler loads the marker and result anew for each request, so a test can change the
    // answer between calls without restarting the server.
    void SetUp() override { ASSERT_TRUE(VServer.Start([this](const TCLIMessage&, FakeCommandServer::Channel& q) {
        FakeCommandServer::Reply(q, VMarker.load(), VResult.load());
    })); }

    // The one record sent since the last call.
    TCLIMessage Last()
    {
        // Works on a snapshot of all requests so far; exactly one more than at the previous call
        // is expected, so a call that sent nothing or sent twice fails here.
        const std::vector<TCLIMessage> all = VServer.Requests();
        EXPECT_EQ(all.size(), VSeen + 1);
        // Catching up even after a mismatch keeps one wrong count from failing the later cases
        // too.
        VSeen = all.size();
        return all.empty() ? TCLIMessage{} : all.back();
    }
    // Counts from the server's start and leaves VSeen alone, so it can be used between calls of
    // Last().
    size_t Sent() const { return VServer.Requests().size(); }

    // Declared before the server so that it is constructed first and destroyed after the server
    // has gone.
    CIPCSandbox VSandbox;
    FakeCommandServer VServer;
    // Atomic because the test changes these while the server's handler may read them; the defaults
    // make a plain call return 1.
    std::atomic<uint32_t> VMarker{CLI_REPLY_MARKER};
    std::atomic<int32_t> VResult{1};
    size_t VSeen = 0;
};

}  // namespace

TEST_F(CommandEncoding, EveryCallSendsItsCodeAndPayloadAsTheThreadThatCalled)
{
    // Policy 7 and pattern 70 differ, and the UUID bytes count up from 0x40, so swapped or shifted
    // fields show in the comparison.
    const TTransactionPattern pattern = Pattern(7, 70, Uuid(0x40), "Buy.*");
    const std::string patternBytes = PatternBytes(7, 70, Uuid(0x40), "Buy.*");
    TMonitorSettings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.collectInstanceData = 1;
    settings.measureByPattern = 1;
    settings.percentSampleRate = 50;
    settings.daysOfWeekToMeasure = 0x3E;
    settings.uploadInterval = 2;
    settings.uploadStartTime = 3;
    // The bytes within this value and the next differ, so a wrong width or byte order cannot pass.
    settings.collectOnFailureCount = 0x0405;
    settings.JavaFlags = 0x06070809;
    settings.startDateTime = 11;
    settings.endDateTime = 12;
    settings.startHourOfDay = 13;
    settings.startMinOfDay = 14;
    settings.endHourOfDay = 15;
    settings.endMinOfDay = 16;
    settings.perMinuteSampleRate = 17;
    settings.controlFlags = 0x2;
    // The fields add up to 44 bytes without padding: six single bytes and the 16-bit value end at
    // offset 8, where the 32-bit fields begin.
    const std::string settingsBytes = Bytes()
                                          .u8(1)
                                          .u8(1)
                                          .u8(50)
                                          .u8(0x3E)
                                          .u8(2)
                                          .u8(3)
                                          .u16(0x0405)
                                          .u32(0x06070809)
                                          .i32(11)
                                          .i32(12)
                                          .u32(13)
                                          .u32(14)
                                          .u32(15)
                                          .u32(16)
                                          .i32(17)
                                          .u32(0x2)
                                          .str();
    // Both single-byte fields are followed by three zeros of alignment padding, which are compared
    // as well, so the call must send them cleared. Add and update share this payload and differ
    // only in their command code.
    const std::string threshold =
        Bytes().i32(-3).i32(250).u32(5).u8(40).zeros(3).raw(patternBytes).u8(0x0D).zeros(3).str();
    // The ranges do not overlap (0x10 to 0x27, 0x30 to 0x47, 0x50 to 0x67), so the upload case
    // notices UUIDs sent in the wrong order.
    const std::string a = Uuid(0x10), b = Uuid(0x30), c = Uuid(0x50);

    const struct {
        const char* call;
        std::function<int32_t()> run;
        int32_t command;
        std::string payload;
    } cases[] = {
        {"stop", [] { return zmr_stop_engine(); }, 101, ""},
        {"clear", [] { return zmr_clear_eng(); }, 113, ""},
        {"add policy", [&] { return zmr_add_edge_policy(&pattern, &settings); }, 116, patternBytes + settingsBytes},
        {"update policy", [&] { return zmr_update_edge_policy(&pattern, &settings); }, 122,
         patternBytes + settingsBytes},
        {"remove policy", [] { return zmr_remove_edge_policy(-7); }, 117, Bytes().i32(-7).str()},
        {"add threshold", [&] { return zmr_add_threshold(-3, 250, 5, 40, &pattern, 0x0D); }, 118, threshold},
        {"update threshold", [&] { return zmr_update_threshold(-3, 250, 5, 40, &pattern, 0x0D); }, 120, threshold},
        {"remove threshold", [&] { return zmr_remove_threshold(70, U(a), 71); }, 119,
         Bytes().i32(70).raw(a).i32(71).str()},
        {"remove threshold, no UUID", [] { return zmr_remove_threshold(70, nullptr, 71); }, 119,
         Bytes().i32(70).zeros(24).i32(71).str()},
        {"upload", [&] { return zmr_request_data_upload(42, 9, U(a), U(b), U(c), 1000, 2000, 1, 0); }, 121,
         Bytes().i32(42).i32(9).raw(a).raw(b).raw(c).i32(1000).i32(2000).u8(1).u8(0).zeros(6).str()},
        {"schedule", [] { return zmr_set_upload_schedule(3, 6); }, 123, Bytes().u8(3).u8(6).str()},
        // Payload order: pattern id, violations, policy id, UUID.
        {"violation state", [&] { return zmr_set_threshold_violation_state(9, U(b), 70, 0x05); }, 124,
         Bytes().i32(70).u8(0x05).zeros(3).i32(9).raw(b).str()},
        {"dump", [] { return zmr_dump(); }, 125, ""},
        {"debug", [] { return zmr_debug(3); }, 126, Bytes().i32(3).str()},
        {"ping", [] { return zmr_ping_engine(); }, 127, Bytes().u32(0).str()},
        {"register", [] { return zmr_register_listener(0xABCD); }, 129, Bytes().u16(0xABCD).str()},
        {"filter", [] { return zmr_set_listener_filter(2, 1, 9, 0x21); }, 130,
         Bytes().i32(2).i32(1).i32(9).i32(0x21).str()},
        {"deregister", [] { return zmr_deregister_listener(2); }, 131, Bytes().i32(2).str()},
        {"realtime", [] { return zmr_set_realtime_send_interval(120); }, 132, Bytes().i32(120).str()},
    };
    // The calls below run on this very thread, so its kernel thread id is the one each record has
    // to carry.
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    const uint32_t tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.call);
        EXPECT_EQ(k.run(), 1);
        // Has to be read once per case, or the count kept by Last() would be off for the next one.
        const TCLIMessage r = Last();
        EXPECT_EQ(r.command, k.command);
        // The length covers the payload alone, so a call without arguments, such as stop, sends 0.
        EXPECT_EQ(r.length, k.payload.size());
        EXPECT_EQ(FakeCommandServer::Payload(r), k.payload);
        EXPECT_EQ(r.sender_id.processId, pid);
        EXPECT_EQ(r.sender_id.threadId, tid);
        EXPECT_EQ(r.type, CLI_SINGLE);
    }
}

TEST_F(CommandEncoding, CorrelatorSuffixIsCutToItsFieldAndTheEmptyOneRemoves)
{
    // Longer than the 512-byte field, so the first case really cuts; the short cases pass the same
    // buffer and show that the length, not the data, decides what is sent.
    const std::string suffix(600, 'S');
    const struct {
        const char* what;
        const unsigned char* bytes;
        int32_t length;
        uint32_t sent;
    } cases[] = {
        {"600 bytes", U(suffix), 600, 512}, {"3 bytes", U(suffix), 3, 3},   {"empty", U(suffix), 0, 0},
        {"negative", U(suffix), -5, 0},     {"null with length", nullptr, 40, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(zmr_set_correlator_suffix(k.bytes, k.length), 1);
        const TCLIMessage r = Last();
        // The payload is 516 bytes whatever the suffix: for 3 bytes it is "SSS", 509 zeros and the
        // number 3. A negative length or a null pointer gives 512 zeros and 0, the same as an
        // empty suffix.
        EXPECT_EQ(r.command, 128);
        // The engine's layout: 512 suffix bytes, the used part first, then the length.
        EXPECT_EQ(FakeCommandServer::Payload(r), Bytes().text(std::string(k.sent, 'S'), 512).u32(k.sent).str());
    }
}

TEST_F(CommandEncoding, RepliesAreDecodedByTheirMarker)
{
    // With the right marker the result comes back unchanged, be it 1, an error such as -249 or
    // another number. With any other marker tried here the result 1 is ignored and the caller gets
    // -27.
    const struct {
        uint32_t marker;
        int32_t result;
        int32_t expected;
    } cases[] = {
        {CLI_REPLY_MARKER, 1, 1},     {CLI_REPLY_MARKER, -249, -249}, {CLI_REPLY_MARKER, 7, 7},
        {CLI_REPLY_MARKER + 1, 1, -27}, {0, 1, -27},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.marker);
        // Both values must be stored before the call, since the handler reads them when it
        // answers.
        VMarker = k.marker;
        VResult = k.result;
        EXPECT_EQ(zmr_ping_engine(), k.expected);
        EXPECT_EQ(zmr_debug(2), k.expected);
    }
    // A session id goes out as the engine sent it: the first is 0.
    VMarker = CLI_REPLY_MARKER;
    // Zero must reach the caller as a valid id and not be taken for a failure.
    VResult = 0;
    EXPECT_EQ(zmr_register_listener(4000), 0);
}

TEST_F(CommandEncoding, RefusedCallsSendNothing)
{
    // With the 8-byte header this makes 10241 bytes, one more than the 10240-byte buffer holds.
    const std::string big(10233, 'x');
    const struct {
        const char* what;
        std::function<int32_t()> run;
        int32_t expected;
    } cases[] = {
        {"upload for policy 0", [] { return zmr_request_data_upload(1, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0); },
         -400},
        {"upload for policy -5", [] { return zmr_request_data_upload(1, -5, nullptr, nullptr, nullptr, 0, 0, 0, 0); },
         -400},
        {"code without a row", [] { return zmr_api_worker("test()", 100, nullptr, 0); }, -1},
        {"header and payload over the buffer", [&] { return zmr_api_worker("test()", 125, big.data(), 10233); }, -6},
        {"no pattern", [] { return zmr_add_edge_policy(nullptr, nullptr); }, -16},
        {"no threshold pattern", [] { return zmr_update_threshold(0, 1, 0, 0, nullptr, 1); }, -16},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.run(), k.expected);
    }
    // Checked before the accepted call below, which would raise the count; zero shows that the
    // refusals were made on the caller's side.
    EXPECT_EQ(Sent(), 0u);
    // One byte less fits beside the 8-byte header.
    EXPECT_EQ(zmr_api_worker("test()", 125, big.data(), 10232), 1);
    // Also confirms that the largest accepted payload travels in one record, as Last() expects a
    // single new one.
    EXPECT_EQ(Last().length, 10232u);
}

TEST(RawInfoRecord, MatchesByModeAndNames)
{
    // Writable arrays, because the record is an array of char pointers and string literals would
    // not convert to them.
    char s0[] = "a", s1[] = "b", s2[] = "c", app[] = "shop", tran[] = "buy";
    char* record[] = {s0, s1, s2, app, tran};
    // Mode 1 matches whatever the names are. Mode 2 compares the first name with entry 3 and the
    // second with entry 4, where "*" accepts any second name. Modes 0 and 3 give 0 even when both
    // names fit.
    const struct {
        int mode;
        const char* first;
        const char* second;
        int expected;
    } cases[] = {
        {1, "x", "y", 1},      {2, "shop", "*", 1}, {2, "shop", "buy", 1}, {2, "shop", "sell", 0},
        {2, "bank", "*", 0}, {3, "shop", "buy", 0}, {0, "shop", "buy", 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(theRawInfoRecordMatches(record, k.mode, k.first, k.second), k.expected)
            << k.mode << " " << k.first << " " << k.second;
    }
    // The result is one day later: 1000 + 86400 seconds.
    EXPECT_EQ(increaseStartTimer(1000), 87400);
}
