// The natives of librespcontrol (ArmNative) and librespcli (RespCli) called
// from Java programs in a JVM: what they put on the command queue, checked
// byte by byte at a stand-in server, and their results against a real engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/Core/ARM/zmrapi/EngineTransactions.h"
#include "tests/Core/ARM/zmrapi/ZmrTestSupport.h"
#include "tests/support/EngineProcess.h"
#include "tests/support/FakeCommandServer.h"
#include "tests/support/FakeEngine.h"
#include "tests/Core/ARM/plugin/JavaRun.h"

using listener_stub::ListenerStub;
using namespace zmrtest;

namespace {

// Bytes from..from+n-1, as the Java drivers fill their arrays.
std::string Counting(unsigned char from, size_t n)
{
    std::string s(n, '\0');
    // The cast keeps the low 8 bits, so a run longer than 256 starts over: Counting(0, 512) is 0
    // to 255 twice, which the long suffix below relies on.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(from + i);
    return s;
}

// Builds the part that the policy and threshold records share: three 32-bit numbers, the parent
// UUID, then four text fields, each given with its width in bytes. The parent goes in raw, so a
// caller must pass all 24 bytes or every later field shifts.
std::string PatternOf(int32_t policy, int32_t pattern, int32_t root, const std::string& parent,
                      const std::string& user, const std::string& host, const std::string& app,
                      const std::string& trans)
{
    return Bytes()
        .i32(policy)
        .i32(pattern)
        .i32(root)
        .raw(parent)
        .text(user, 128)
        .text(host, 256)
        .text(app, 1024)
        .text(trans, 4000)
        .str();
}

// Checks the labels in both directions: each expected one must be present with its value, and the
// closing size check then catches a label that was not expected. The status comes first, since a
// driver that died early would otherwise show up only as missing labels. A failed ASSERT here ends
// this helper, not the calling test, which goes on to its next check.
void ExpectResults(const TJavaRun& run, const std::map<std::string, int>& expected)
{
    ASSERT_EQ(run.status, 0) << run.output;
    for (const auto& e : expected) {
        const auto it = run.results.find(e.first);
        ASSERT_NE(it, run.results.end()) << e.first << "\n" << run.output;
        EXPECT_EQ(it->second, e.second) << e.first;
    }
    EXPECT_EQ(run.results.size(), expected.size()) << run.output;
}

// The engine takes its command queue away soon after it answers a stop; a
// caller slow to read finds the queue gone and, the engine having ended,
// reports -2. Either way the engine stops, which the tests check; the
// success value itself is checked against the stand-in server.
TJavaRun StopReplyMayBeLost(TJavaRun run, int success)
{
    auto it = run.results.find("stop");
    // Only -2 is replaced, by the value the driver reports for a good stop: 0 from
    // ArmNativeDriver, 1 from RespCliDriver. Another wrong value stays and fails the comparison,
    // and an absent label is left for ExpectResults to report.
    if (it != run.results.end() && it->second == -2) it->second = success;
    return run;
}

void ExpectRequests(const FakeCommandServer& server, const std::vector<std::pair<int32_t, std::string>>& expected)
{
    const std::vector<TCLIMessage> sent = server.Requests();
    // Fatal, because the loop indexes expected by the position in sent. A refused call that queued
    // a request all the same is caught by this count.
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].command, expected[i].first);
        const std::string payload = FakeCommandServer::Payload(sent[i]);
        // A wrong size does not end the check, so the first differing byte is still reported. With
        // both ends given, mismatch stops at the end of the shorter string, and the two are equal
        // only if it reached both ends. A payload that is right but 4 bytes short differs at byte
        // payload.size().
        EXPECT_EQ(payload.size(), expected[i].second.size());
        const auto diff = std::mismatch(payload.begin(), payload.end(), expected[i].second.begin(),
                                        expected[i].second.end());
        EXPECT_TRUE(diff.first == payload.end() && diff.second == expected[i].second.end())
            << "first difference at byte " << (diff.first - payload.begin());
    }
}

// The natives against a stand-in server that answers every request with success.
class JavaNativesAtAStandIn : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    // Declared before the server, so it is constructed first and destroyed only after the server.
    CIPCSandbox sandbox;
    FakeCommandServer server;
};

class JavaNativesAtAnEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.UseInThisProcess();
        // Both steps are fatal, and a fatal failure in SetUp keeps the test body from running, so
        // no driver is started against an engine that is not ready. The trace file is read only
        // when WaitReady fails.
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    }

    EngineProcess engine;
};

}  // namespace

// Checks one JVM run from two sides: what each native returned to Java, and which records reached
// the server, byte by byte. The numbers passed are mostly distinct, so that two swapped fields
// show as a difference.
TEST_F(JavaNativesAtAStandIn, ArmNativeLaysOutItsArgumentsAndRefusesBadArrays)
{
    const TJavaRun run = RunJava("ArmNativeDriver", {"encode"});
    // 0 is success where the native maps its result; register, filter and running hand on the
    // server's 1 as it is. For a short or null array 1 is the refusal instead, while a null host
    // or user gives -16. Of the 29 labels, 15 pair up in order with the requests listed below,
    // seven are refused calls that must queue nothing, six concern the time natives, and the last
    // shows that the driver ran to its end.
    ExpectResults(run, {
                           {"policyAdd", 0},          {"policyUpdate", 0},       {"thresholdAdd", 0},
                           {"nullHost", -16},         {"nullUser", -16},         {"shortParent", 1},
                           {"nullParent", 1},         {"removeThresholdNull", 1}, {"removeThresholdShort", 1},
                           {"removeThreshold", 0},    {"uploadShort", 1},        {"upload", 0},
                           {"schedule", 0},           {"violationState", 0},     {"suffixLong", 0},
                           {"suffixNull", 0},         {"register", 1},           {"filter", 1},
                           {"removePolicy", 0},       {"running", 1},            {"stop", 0},
                           {"realtime", 0},           {"timeOfThree", -1},       {"threeUnchanged", 1},
                           {"timeOfNull", -1},        {"time", 0},               {"timeInRange", 1},
                           {"nanosOfMicros", 1},      {"done", 1},
                       });

    // 200 characters keep 127 and the NUL; the host, user order of Java
    // becomes the record's user, host order.
    const std::string policy =
        PatternOf(7, 70, 71, Counting(0x40, 24), std::string(127, 'u'), "h.*", "a", "t") +
        Bytes()
            .u8(1)      // collectInstanceData
            .u8(0)      // measureByPattern
            .u8(0xFF)   // percentSampleRate, low 8 bits of 0x1FF
            .u8(0x3E)   // daysOfWeekToMeasure
            .u8(2)      // uploadInterval
            .u8(3)      // uploadStartTime, low 8 bits of 0x103
            .u16(0x0405)
            .u32(0x06070809)
            .i32(11)    // startDateTime
            .i32(12)    // endDateTime
            .u32(13)
            .u32(14)
            .u32(15)
            .u32(16)
            .i32(17)    // perMinuteSampleRate
            .u32(2)     // controlFlags
            .str();
    // The transaction field is 4000 bytes wide and one is kept for the NUL, which leaves 3,999. A
    // 2,000th two-byte character would fill bytes 3,999 and 4,000, so it is dropped whole and not
    // cut in half.
    std::string accents;
    for (int i = 0; i < 1999; ++i) accents += "\xC3\xA9";  // 3,998 bytes: the last whole character before 3,999
    // The zeros after a single byte are padding up to the next multiple of four: 12 bytes of
    // integers, one byte and three zeros put the pattern at offset 16. They are compared like the
    // other bytes, so the native must clear its record before filling it.
    const std::string threshold = Bytes()
                                      .i32(-3)
                                      .i32(250)
                                      .u32(5)
                                      .u8(40)
                                      .zeros(3)
                                      .raw(PatternOf(7, 70, 70, Counting(0x40, 24), "u", "h", "a", accents))
                                      .u8(0x0D)
                                      .zeros(3)
                                      .str();
    const std::string none(24, '\0');
    // The list follows the order of the driver's calls, so a call added to the driver needs its
    // entry at the same place here. Add and update (116 and 122) carry the same policy record. In
    // 121 the fields end at byte 90 (8 + 72 + 8 + 2) and six zeros round the record up to 96. Both
    // suffix requests (128) have a fixed 512-byte area followed by the length, so a null suffix
    // still sends 516 bytes, with length 0.
    ExpectRequests(server, {
                               {116, policy},
                               {122, policy},
                               {118, threshold},
                               {119, Bytes().i32(70).raw(Counting(0x10, 24)).i32(71).str()},
                               {121, Bytes()
                                         .i32(42)
                                         .i32(9)
                                         .raw(none)
                                         .raw(Counting(0x30, 24))
                                         .raw(none)
                                         .i32(1000)
                                         .i32(2000)
                                         .u8(1)
                                         .u8(0)
                                         .zeros(6)
                                         .str()},
                               {123, Bytes().u8(3).u8(6).str()},
                               {124, Bytes().i32(70).u8(5).zeros(3).i32(9).raw(none).str()},
                               {128, Bytes().raw(Counting(0, 512)).u32(512).str()},
                               {128, Bytes().zeros(512).u32(0).str()},
                               {129, Bytes().u16(0xABCD).str()},
                               {130, Bytes().i32(2).i32(1).i32(9).i32(0x21).str()},
                               {117, Bytes().i32(7).str()},
                               {127, Bytes().u32(0).str()},
                               {101, ""},
                               {132, Bytes().i32(120).str()},
                           });
}

// The same kind of check for the second library, whose conventions differ: success reaches Java as
// 1, and refused arrays give -16, the code that ArmNative keeps for null texts. Values checked
// against one library therefore cannot be copied to the other.
TEST_F(JavaNativesAtAStandIn, RespCliUsesTheLow32BitsAndRefusesBadArraysWithMinus16)
{
    const TJavaRun run = RunJava("RespCliDriver", {"encode"});
    // Eight labels pair up in order with the eight requests below. The four with -16 are refused
    // before anything is queued, and done closes the run.
    ExpectResults(run, {
                           {"removePolicy", 1},        {"violationState", 1},      {"policyAdd", 1},
                           {"thresholdUpdate", 1},     {"nullUser", -16},          {"removeThresholdNull", -16},
                           {"removeThresholdShort", -16}, {"removeThreshold", 1},  {"uploadShort", -16},
                           {"upload", 1},              {"schedule", 1},            {"stop", 1},
                           {"done", 1},
                       });
    const std::string none(24, '\0');
    // The fields come in the same order as in the ArmNative record, so its notes can be read
    // across: 100 is percentSampleRate, 0x7F is daysOfWeekToMeasure and 17 is perMinuteSampleRate.
    // Of the 0x105 handed in, only the low byte 5 fits uploadStartTime.
    const std::string policy = PatternOf(7, 70, 70, Counting(0, 24), "u", ".*", ".*", ".*") + Bytes()
                                                                                        .u8(1)
                                                                                        .u8(1)
                                                                                        .u8(100)
                                                                                        .u8(0x7F)
                                                                                        .u8(1)
                                                                                        .u8(5)  // 0x105
                                                                                        .u16(1)
                                                                                        .u32(3)
                                                                                        .i32(11)
                                                                                        .i32(12)
                                                                                        .u32(0)
                                                                                        .u32(0)
                                                                                        .u32(23)
                                                                                        .u32(59)
                                                                                        .i32(17)
                                                                                        .u32(0)  // no control flags
                                                                                        .str();
    // The threshold goes out as 120 here and as 118 in the ArmNative test, with the same layout.
    // The upload puts its UUID in the third of the three slots, where the ArmNative test uses the
    // second, and its second flag byte is 1 instead of 0; between them the tests would notice
    // slots or flags that were mixed up.
    ExpectRequests(server, {
                               {117, Bytes().i32(7).str()},
                               // Policy -1 and an empty UUID.
                               {124, Bytes().i32(5).u8(1).zeros(3).i32(-1).raw(none).str()},
                               {116, policy},
                               {120, Bytes()
                                         .i32(0)
                                         .i32(100000)
                                         .u32(0)
                                         .u8(0)
                                         .zeros(3)
                                         .raw(PatternOf(7, 70, 70, Counting(0, 24), ".*", ".*", ".*", ".*"))
                                         .u8(4)
                                         .zeros(3)
                                         .str()},
                               {119, Bytes().i32(70).raw(Counting(0x10, 24)).i32(71).str()},
                               {121, Bytes()
                                         .i32(42)
                                         .i32(9)
                                         .raw(none)
                                         .raw(none)
                                         .raw(Counting(0x50, 24))
                                         .i32(1000)
                                         .i32(2000)
                                         .u8(1)
                                         .u8(1)
                                         .zeros(6)
                                         .str()},
                               {123, Bytes().u8(3).u8(6).str()},
                               {101, ""},
                           });
}

TEST_F(JavaNativesAtAnEngine, ArmNativeConfiguresItAndAViolationIsHeard)
{
    // Created before the driver runs, because its port is passed to the driver as an argument.
    ListenerStub listener;

    // This JVM has exited before the transaction runs, so what it configured must live on in the
    // engine. The -800 for a policy added twice reaches Java unchanged, while success is mapped to
    // 0.
    ExpectResults(RunJava("ArmNativeDriver", {"setup", std::to_string(listener.port())}),
                  {
                      {"running", 1},
                      {"register", 0},  // the session id, not mapped
                      {"filter", 1},    // not mapped either
                      {"policyAdd", 0},
                      {"policyAddAgain", -800},
                      {"policyUpdate", 0},
                      {"thresholdAdd", 0},
                      {"thresholdUpdate", 0},
                      {"done", 1},
                  });
    // The stub needs its connection before the transaction, or the violation could be raised with
    // nobody listening. An ASSERT that fails inside a helper ends only that helper;
    // ASSERT_NO_FATAL_FAILURE makes it end the test too, before the teardown driver is started.
    ASSERT_TRUE(listener.WaitForAccept(10000));
    ASSERT_NO_FATAL_FAILURE(FailedTransaction());
    ASSERT_NO_FATAL_FAILURE(ExpectViolation(listener, 7, 70));

    ExpectResults(StopReplyMayBeLost(RunJava("ArmNativeDriver", {"teardown"}), 0), {
                                                                {"violationState", 0},
                                                                {"removeThresholdShort", 1},
                                                                {"removeThreshold", 0},
                                                                {"removeThresholdAgain", -249},
                                                                {"removePolicy", 0},
                                                                {"removePolicyAgain", -249},
                                                                {"policyLongTexts", 0},
                                                                {"removeLongTexts", 0},
                                                                {"upload", 2},
                                                                {"uploadPolicy0", -400},
                                                                {"schedule", 0},
                                                                {"scheduleBad", -4},
                                                                {"realtime", 0},
                                                                {"suffix", 0},
                                                                {"suffixLong", -4},
                                                                {"suffixNull", 0},
                                                                {"stop", 0},
                                                                {"runningAfterStop", 0},
                                                                {"done", 1},
                                                            });
    // An answer to the stop does not prove that the engine ended, and a -2 may have been replaced
    // above, so the process itself has to exit, and with status 0.
    ASSERT_TRUE(engine.WaitExit(20000));
    EXPECT_EQ(engine.ExitStatus(), 0);
}

// Takes the second library through a whole engine life in one JVM: add, update, remove, upload,
// schedule, stop. No listener is involved, so only the returned codes and the engine's exit are
// checked.
TEST_F(JavaNativesAtAnEngine, RespCliConfiguresAndStopsIt)
{
    // Success is 1 here, so that is also the value put in for a lost stop reply. The error codes
    // -249 and -400 and the upload's 2 are the same as through ArmNative, which shows that both
    // libraries hand them on unchanged.
    ExpectResults(StopReplyMayBeLost(RunJava("RespCliDriver", {"engine"}), 1), {
                                                            {"policyAdd", 1},
                                                            {"policyUpdate", 1},
                                                            {"thresholdAdd", 1},
                                                            {"thresholdUpdate", 1},
                                                            {"removeThreshold", 1},
                                                            {"removeThresholdAgain", -249},
                                                            {"removePolicy", 1},
                                                            {"removePolicyAgain", -249},
                                                            {"upload", 2},
                                                            {"uploadPolicy0", -400},
                                                            {"schedule", 1},
                                                            {"stop", 1},
                                                            {"done", 1},
                                                        });
    ASSERT_TRUE(engine.WaitExit(20000));
    EXPECT_EQ(engine.ExitStatus(), 0);
}
