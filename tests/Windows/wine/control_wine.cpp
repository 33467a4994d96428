// respcontrol and respcli loaded by a program of their own (control_client)
// and driven through the test JNIEnv, their requests going through the real
// Windows command queue to this process, which creates it and answers as
// the engine would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/Windows/wine/PeTables.h"
#include "tests/Windows/wine/WinCommandEngine.h"
#include "tests/Windows/wine/WinTestEngine.h"
#include "zmrapi/ZmrTransport.h"

namespace {

// Counts up from first, so Uuid(4) holds the bytes 4, 5 and so on to 27. The records under test
// use different first values for their UUIDs, which makes a swapped or shifted UUID field show up
// in the comparison.
std::vector<unsigned char> Uuid(unsigned char first)
{
    std::vector<unsigned char> u(24);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<unsigned char>(first + i);
    return u;
}

// Turns a fixed array inside a record into a vector, which gtest can compare and print as a whole.
// The caller vouches that n bytes are readable at p.
std::vector<unsigned char> Bytes(const void* p, size_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

// The search for the terminator stops at size, so a field filled to its last byte is read without
// running into its neighbour. Bytes after the first zero are ignored.
std::string Text(const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); }

// Copies with memcpy, so the data needs no particular alignment, but T has to be trivially
// copyable. The length check is an EXPECT because gtest's ASSERT macros need a function returning
// void; a wrong length is recorded and the copy goes on.
template <class T>
T Payload(const TCLIMessage& m)
{
    EXPECT_EQ(m.length, sizeof(T)) << "command " << m.command;
    T out;
    std::memcpy(&out, m.data, sizeof out);
    return out;
}

// Host, application and transaction are the same in every pattern the client sends to these
// checks, so only the ids, the first byte of the parent UUID and the user are parameters.
void ExpectPattern(const TTransactionPattern& p, int32_t policy, int32_t pattern, int32_t root, unsigned char uuid,
                   const std::string& user)
{
    EXPECT_EQ(p.lPolicyID, policy);
    EXPECT_EQ(p.lPatternID, pattern);
    EXPECT_EQ(p.lRootPatternID, root);
    EXPECT_EQ(Bytes(p.lParentTransUUID, 24), Uuid(uuid));
    EXPECT_EQ(Text(p.pszUser, sizeof p.pszUser), user);
    EXPECT_EQ(Text(p.pszHost, sizeof p.pszHost), "hostA");
    EXPECT_EQ(Text(p.pszApp, sizeof p.pszApp), "appC");
    EXPECT_EQ(Text(p.pszTrans, sizeof p.pszTrans), "tranD");
}

// Both libraries' upload request: ids 41 and 42, UUIDs 4.., none, 5..,
// times 100 and 200, the flags true and 2 (not true).
void ExpectUpload(const TCLIMessage& m)
{
    const auto upload = Payload<TCLIDataUploadRequest>(m);
    EXPECT_EQ(upload.requestID, 41);
    EXPECT_EQ(upload.policyID, 42);
    EXPECT_EQ(Bytes(upload.origin, 24), Uuid(4));
    EXPECT_EQ(Bytes(upload.parent, 24), std::vector<unsigned char>(24, 0)) << "an absent UUID is 24 zero bytes";
    EXPECT_EQ(Bytes(upload.own, 24), Uuid(5));
    EXPECT_EQ(upload.startTime, 100);
    EXPECT_EQ(upload.endTime, 200);
    EXPECT_EQ(upload.partial, 1);
    EXPECT_EQ(upload.instance, 0) << "2 is not true";
}

// Every request came from one thread of the client, as a single record.
void ExpectOneSender(const std::vector<TCLIMessage>& requests)
{
    // With no requests the loop does not run and requests[0] is not touched, so callers check the
    // number of requests first. Comparing with this process's own id shows that the records came
    // from the client program.
    for (const TCLIMessage& m : requests) {
        EXPECT_NE(m.sender_id.processId, ::GetCurrentProcessId());
        EXPECT_EQ(m.sender_id.processId, requests[0].sender_id.processId);
        EXPECT_EQ(m.sender_id.threadId, requests[0].sender_id.threadId);
        EXPECT_EQ(m.type, CLI_SINGLE);
    }
}

// The result lines of a control_client run (its arguments) that ended well.
std::map<std::string, long> ClientLines(const std::string& args)
{
    // Waits for the client's outcome, so once this returns the engine's list of requests can be
    // compared as a whole. A run that did not end, or ended with another exit code, is recorded as
    // a failure and its lines are still returned.
    const TProgramRun run = RunProgram("control_client.exe " + args);
    EXPECT_TRUE(run.ended) << args << ": " << Unended(run);
    EXPECT_EQ(run.exitCode, 0u) << args << ": " << run.output;
    return ResultLines(run.output);
}

class ControlLibraries : public testing::Test {
protected:
    // Runs before the body of each test, and so before the engine there is created and before a
    // client is started.
    void SetUp() override { UseFreshAgentPrefix(); }
};

TEST_F(ControlLibraries, RespControlNativesSendTheirRecordsAndMapTheResults)
{
    // The engine has to exist before the client runs, because this process creates the queue that
    // the client's requests go through.
    CWinCommandEngine engine;
    // Two commands get answers of their own and the others keep the engine's default of 1. The -31
    // shows a code passing through the mapping, and the 0 for the listener is the session id that
    // the client should get back.
    engine.Answer(ZMR_REMOVE_EDGE_POLICY, -31);
    engine.Answer(ZMR_REGISTER_LISTENER, 0);
    auto lines = ClientLines("respcontrol calls");
    // Success (1) becomes 0; the engine's own codes pass unchanged.
    for (const char* name : {"addPolicy", "updatePolicy", "addThreshold", "removeThreshold", "upload", "schedule",
                             "violation", "suffix", "realtime", "stop", "time"}) {
        EXPECT_EQ(lines[name], 0) << name;
    }
    EXPECT_EQ(lines["removePolicy"], -31);
    EXPECT_EQ(lines["running"], 1);
    EXPECT_EQ(lines["listener"], 0) << "the session id, not a mapped result";
    EXPECT_EQ(lines["filter"], 1) << "unmapped";
    EXPECT_GT(lines["seconds"], 1600000000);
    // The clock reading is in whole microseconds: 123456000 would pass, 123456789 would not.
    EXPECT_EQ(lines["nanoseconds"] % 1000, 0);
    EXPECT_EQ(lines["outstanding"], 0) << "characters or elements not released";

    const std::vector<TCLIMessage> r = engine.Requests();
    // The commands in the order the client calls the natives; the indexes into r below depend on
    // this order. Reading the time is not among them, since it sends no request.
    const std::vector<int32_t> commands = {ZMR_ADD_EDGE_POLICY, ZMR_UPDATE_EDGE_POLICY, ZMR_REMOVE_EDGE_POLICY,
                                           ZMR_ADD_THRESHOLD, ZMR_REMOVE_THRESHOLD, ZMR_REQUEST_DATA_UPLOAD,
                                           ZMR_SET_UPLOAD_SCHEDULE, ZMR_SET_THRESHOLD_VIOLATION_STATE,
                                           ZMR_SET_CORR_SUFFIX, ZMR_PING_ENGINE, ZMR_REGISTER_LISTENER,
                                           ZMR_SET_LISTENER_FILTER, ZMR_SET_REALTIME_SEND_INT, ZMR_STOP_ENGINE};
    // An ASSERT, because the code below indexes r up to 13 and must not run on a shorter list.
    ASSERT_EQ(r.size(), commands.size());
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].command, commands[i]) << i;
    ExpectOneSender(r);

    const auto added = Payload<TCLIEdgePolicy>(r[0]);
    ExpectPattern(added.pattern, 11, 12, 13, 1, std::string(127, 'u'));
    const TMonitorSettings& s = added.settings;
    EXPECT_EQ(s.collectInstanceData, 0) << "2 is not true";
    EXPECT_EQ(s.collectOnFailureCount, 300);
    EXPECT_EQ(s.daysOfWeekToMeasure, 0x7F);
    EXPECT_EQ(s.endDateTime, 1700000000u);
    EXPECT_EQ(s.JavaFlags, 0x55u);
    EXPECT_EQ(s.measureByPattern, 1);
    // The cast makes the comparison independent of the field's signedness: a signed byte holding
    // 0xFF would read as -1 and not equal 255.
    EXPECT_EQ(static_cast<uint8_t>(s.percentSampleRate), 0xFF);
    EXPECT_EQ(s.perMinuteSampleRate, 60u);
    EXPECT_EQ(s.startDateTime, 1600000000u);
    EXPECT_EQ(s.uploadInterval, 4);
    EXPECT_EQ(s.uploadStartTime, 0x17);
    EXPECT_EQ(s.startHourOfDay, 8u);
    EXPECT_EQ(s.startMinOfDay, 30u);
    EXPECT_EQ(s.endHourOfDay, 17u);
    EXPECT_EQ(s.endMinOfDay, 45u);
    EXPECT_EQ(s.controlFlags, 9u);
    // The update carries the same ids and UUID as the add but a short user, so both a text of 127
    // characters and one of five are compared.
    ExpectPattern(Payload<TCLIEdgePolicy>(r[1]).pattern, 11, 12, 13, 1, "userB");
    EXPECT_EQ(Payload<TCLIEdgePolicyID>(r[2]).policyID, 7);
    const auto threshold = Payload<TThresholdDefinition>(r[3]);
    EXPECT_EQ(threshold.min, 5);
    EXPECT_EQ(threshold.max, 50);
    EXPECT_EQ(threshold.windowMinutes, 15u);
    EXPECT_EQ(threshold.windowFailPct, 20);
    EXPECT_EQ(threshold.type, 2);
    ExpectPattern(threshold.pattern, 21, 22, 23, 2, "userB");
    const auto identity = Payload<TThresholdIdentity>(r[4]);
    EXPECT_EQ(identity.rootPatternID, 31);
    EXPECT_EQ(Bytes(identity.parentTransUUID, 24), Uuid(3));
    EXPECT_EQ(identity.patternID, 32);
    ExpectUpload(r[5]);
    const auto schedule = Payload<TCLIUploadSchedule>(r[6]);
    EXPECT_EQ(schedule.uploadStartTime, 3);
    EXPECT_EQ(schedule.uploadInterval, 6);
    const auto violation = Payload<TThresholdViolationState>(r[7]);
    EXPECT_EQ(violation.patternID, 52);
    EXPECT_EQ(violation.violations, 3);
    EXPECT_EQ(violation.policyID, 51);
    // No transaction UUID here, which travels as 24 zero bytes just like the absent parent in the
    // upload request.
    EXPECT_EQ(Bytes(violation.transUUID, 24), std::vector<unsigned char>(24, 0));
    const auto suffix = Payload<TCLICorrelatorSuffix>(r[8]);
    EXPECT_EQ(suffix.length, 512u) << "700 bytes are cut to 512";
    EXPECT_EQ(Bytes(suffix.suffix, 512), std::vector<unsigned char>(512, 0x5A));
    EXPECT_EQ(Payload<TCLIPing>(r[9]).unused, 0u);
    EXPECT_EQ(Payload<TCLIListenerPort>(r[10]).port, 4711);
    const auto filter = Payload<TCLIListenerFilter>(r[11]);
    // The same value that the engine answered to the listener's registration above.
    EXPECT_EQ(filter.sessionID, 0);
    EXPECT_EQ(filter.policyApplies, 1);
    EXPECT_EQ(filter.policyID, 61);
    EXPECT_EQ(filter.filter, 0xFu);
    EXPECT_EQ(Payload<TCLIRealtimeSendInterval>(r[12]).minutes, 30u);
    // The stop command has no payload, so its length is checked in place of a record.
    EXPECT_EQ(r[13].length, 0u);
}

TEST_F(ControlLibraries, RespCliNativesCutLongsAndReturnTheResultsAsTheyCome)
{
    // No answers are set, so each command gets the default 1. These natives hand it on as it is,
    // where respcontrol turns the same 1 into 0.
    CWinCommandEngine engine;
    auto lines = ClientLines("respcli calls");
    for (const char* name : {"updatePolicy", "removePolicy", "addThreshold", "removeThreshold", "upload", "schedule",
                             "violation", "stop"}) {
        EXPECT_EQ(lines[name], 1) << name;
    }
    EXPECT_EQ(lines["outstanding"], 0);

    const std::vector<TCLIMessage> r = engine.Requests();
    const std::vector<int32_t> commands = {ZMR_UPDATE_EDGE_POLICY,  ZMR_REMOVE_EDGE_POLICY,
                                           ZMR_ADD_THRESHOLD,       ZMR_REMOVE_THRESHOLD,
                                           ZMR_REQUEST_DATA_UPLOAD, ZMR_SET_UPLOAD_SCHEDULE,
                                           ZMR_SET_THRESHOLD_VIOLATION_STATE, ZMR_STOP_ENGINE};
    ASSERT_EQ(r.size(), commands.size());
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].command, commands[i]) << i;
    ExpectOneSender(r);
    const auto policy = Payload<TCLIEdgePolicy>(r[0]);
    ExpectPattern(policy.pattern, 11, 12, 13, 1, "userB");
    EXPECT_EQ(policy.settings.collectInstanceData, 1);
    EXPECT_EQ(policy.settings.measureByPattern, 0);
    EXPECT_EQ(policy.settings.endDateTime, 1700000000u);
    EXPECT_EQ(policy.settings.startDateTime, 1600000000u);
    EXPECT_EQ(policy.settings.uploadStartTime, 0x17);
    EXPECT_EQ(policy.settings.controlFlags, 0u) << "the tool has no control flags";
    // The Java long is cut to its low 32 bits: 4294967303 is 2^32 + 7, and 7 is what remains.
    EXPECT_EQ(Payload<TCLIEdgePolicyID>(r[1]).policyID, 7) << "2^32 + 7 removes policy 7";
    ExpectPattern(Payload<TThresholdDefinition>(r[2]).pattern, 21, 22, 23, 2, "userB");
    const auto identity = Payload<TThresholdIdentity>(r[3]);
    EXPECT_EQ(identity.rootPatternID, 31);
    EXPECT_EQ(identity.patternID, 32);
    ExpectUpload(r[4]);
    const auto violation = Payload<TThresholdViolationState>(r[6]);
    // The record carries policy -1 here, where respcontrol's violation named policy 51.
    EXPECT_EQ(violation.policyID, -1);
    EXPECT_EQ(violation.patternID, 5);
    EXPECT_EQ(violation.violations, 1);
    EXPECT_EQ(Bytes(violation.transUUID, 24), std::vector<unsigned char>(24, 0));
}

TEST_F(ControlLibraries, RefusedArgumentsSendNothing)
{
    // One engine stays up through both client runs, so the check for no requests at the end covers
    // both libraries.
    CWinCommandEngine engine;
    auto lines = ClientLines("respcontrol refused");
    EXPECT_EQ(lines["nullUser"], -16);
    EXPECT_EQ(lines["noChars"], -6);
    EXPECT_EQ(lines["pendingAfterNoChars"], 0) << "nothing is thrown into Java";
    EXPECT_EQ(lines["shortUuid"], 1);
    EXPECT_EQ(lines["nullUuid"], 1);
    EXPECT_EQ(lines["nullThresholdUuid"], 1);
    EXPECT_EQ(lines["raisingSuffix"], 1);
    EXPECT_EQ(lines["pending"], 0);
    EXPECT_EQ(lines["threeTime"], -1);
    EXPECT_EQ(lines["threeUnchanged"], 1);
    EXPECT_EQ(lines["outstanding"], 0);

    // The assignment replaces the first run's lines. Names used by both runs can therefore have
    // different values: nullUuid is 1 for respcontrol above and -16 for respcli here.
    lines = ClientLines("respcli refused");
    EXPECT_EQ(lines["nullUuid"], -16);
    EXPECT_EQ(lines["shortUuid"], -16);
    EXPECT_EQ(lines["nullTrans"], -16);
    EXPECT_EQ(lines["noChars"], -6);
    EXPECT_EQ(lines["outstanding"], 0);
    EXPECT_TRUE(engine.Requests().empty());
}

// No queue and a queue whose creator is gone: the open says which, every
// call answers that the engine does not run, at once (a re-check after a
// failed exchange would cost 2 s a call).
TEST_F(ControlLibraries, NoEngineAndAGoneEngineAnswerNotRunningAtOnce)
{
    // Has to come before the engine below is created, as only then is there no queue to open.
    EXPECT_EQ(vakt_ipc_openx(), ZMR_QUEUE_NOT_OPENED);
    EXPECT_EQ(vakt_ipc_closex(), ZMR_NOTHING_TO_CLOSE) << "a failed open leaves nothing open";
    for (const char* lib : {"respcontrol", "respcli"}) {
        auto lines = ClientLines(std::string(lib) + " few");
        EXPECT_EQ(lines["removePolicy"], -2) << lib;
        EXPECT_EQ(lines["stop"], -2) << lib;
        // The client makes at least two calls in this run, so a re-check of 2 s in each would take
        // 4000 ms or more and break the limit of 3500.
        EXPECT_LT(lines["ms"], 3500) << lib;
    }
    EXPECT_EQ(ClientLines("respcontrol few")["running"], 0);

    CWinCommandEngine engine;
    // From here the queue is still there but its creator is gone, which the open reports with a
    // code different from the one for no queue. The natives answer -2 in both situations.
    engine.Die();
    EXPECT_EQ(vakt_ipc_openx(), ZMR_ENGINE_GONE);
    EXPECT_EQ(vakt_ipc_closex(), ZMR_NOTHING_TO_CLOSE);
    auto lines = ClientLines("respcli few");
    EXPECT_EQ(lines["removePolicy"], -2);
    EXPECT_EQ(lines["stop"], -2);
    EXPECT_LT(lines["ms"], 3500);
    EXPECT_TRUE(engine.Requests().empty());
}

// Builds a raw request of 12 bytes: the process id at 0, the command at 4 and the value at 8, in
// the host's byte order. With the command that removes a policy, the value arrives as the policy
// id. The sender's thread id is not part of it and has to be added on the way to the engine.
std::vector<unsigned char> Request(int32_t command, int32_t value)
{
    std::vector<unsigned char> request(12);
    const uint32_t pid = ::GetCurrentProcessId();
    std::memcpy(request.data(), &pid, 4);
    std::memcpy(request.data() + 4, &command, 4);
    std::memcpy(request.data() + 8, &value, 4);
    return request;
}

TEST_F(ControlLibraries, CallsFromTwoThreadsGoOneAtATimeAndEachGetsItsOwnReply)
{
    CWinCommandEngine engine;
    // Makes the replies differ by request, so that the client can tell its own reply from the
    // other thread's and count the wrong ones.
    engine.Echo();
    auto lines = ClientLines("respcli threads");
    EXPECT_EQ(lines["wrong"], 0) << "a thread got another's reply";
    const std::vector<TCLIMessage> r = engine.Requests();
    ASSERT_EQ(r.size(), 40u);
    std::set<uint32_t> threads;
    // The set keeps one entry per thread id, so 40 requests from two threads leave two entries.
    for (const TCLIMessage& m : r) threads.insert(m.sender_id.threadId);
    EXPECT_EQ(threads.size(), 2u);
}

// The reply's bytes as the engine sent them, whatever records carried them.
TEST_F(ControlLibraries, AReplyIsCollectedWholeWhateverRecordsCarryIt)
{
    struct TCase {
        CWinCommandEngine::EReply mode;
        // The length of the whole reply, including the 8 bytes of marker and result at its front.
        int bytes;
        const char* what;
    };
    const TCase cases[] = {{CWinCommandEngine::EReply::Chunks, 25000, "a first, middle and last chunk"},
                           {CWinCommandEngine::EReply::AppendFirst, 100, "a middle chunk first (unexpected)"},
                           {CWinCommandEngine::EReply::Single, 8, "one record"}};
    const std::vector<unsigned char> request = Request(ZMR_REMOVE_EDGE_POLICY, 9);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case creates an engine of its own, so it also gets a fresh prefix first, beyond the
        // one from SetUp. The engine of the case before is already destroyed by then.
        UseFreshAgentPrefix();
        CWinCommandEngine engine(c.mode, static_cast<size_t>(c.bytes));
        char* reply = nullptr;
        int length = 0;
        // On success reply points to an allocated buffer that now belongs to the caller, who
        // releases it with std::free as done at the end of the loop.
        ASSERT_TRUE(ZmrExchange(reinterpret_cast<const char*>(request.data()), 12, &reply, &length));
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(length, c.bytes);
        TCLIReply head;
        std::memcpy(&head, reply, sizeof head);
        EXPECT_EQ(head.marker, CLI_REPLY_MARKER);
        EXPECT_EQ(head.result, 1);
        size_t wrong = 0;
        // Each byte past the head must equal its position modulo 251. As 251 is prime, chunks of a
        // round size do not line up with the pattern: byte 256 is 5, not 0, so a chunk put in the
        // wrong place shows. Counting the mismatches gives one failure in place of thousands. For
        // the reply of 8 bytes the loop does not run.
        for (int i = 8; i < length; ++i) wrong += static_cast<unsigned char>(reply[i]) != i % 251;
        EXPECT_EQ(wrong, 0u) << "the chunks are not joined in order";
        std::free(reply);
    }
}

TEST_F(ControlLibraries, TheCallersOfAChunkedReplyGetItsFirst10240Bytes)
{
    CWinCommandEngine engine(CWinCommandEngine::EReply::Chunks, 25000);
    const std::vector<unsigned char> request = Request(ZMR_REMOVE_EDGE_POLICY, 9);
    // The call fills a buffer of the caller, which must hold ZMR_MSG_BUFFER bytes; of the 25000 in
    // the reply, the other 14760 do not reach the caller.
    std::vector<char> first(ZMR_MSG_BUFFER);
    EXPECT_EQ(vakt_send_and_rcv(reinterpret_cast<const char*>(request.data()), 12, first.data()), 1);
    // The last byte that fits, at index 10239, is 199 in the pattern, as 10239 is 40 times 251
    // plus 199.
    EXPECT_EQ(static_cast<unsigned char>(first[ZMR_MSG_BUFFER - 1]), (ZMR_MSG_BUFFER - 1) % 251);
    // Through a native: the same exchange, the result mapped.
    EXPECT_EQ(ClientLines("respcli few")["removePolicy"], 1);
    const std::vector<TCLIMessage> r = engine.Requests();
    ASSERT_EQ(r.size(), 3u) << "the API call, removeEdgePolicy and stop";
    EXPECT_EQ(Payload<TCLIEdgePolicyID>(r[0]).policyID, 9);
    // The sender is this process and the calling thread, although the request built above names
    // only the process.
    EXPECT_EQ(r[0].sender_id.processId, ::GetCurrentProcessId());
    EXPECT_EQ(r[0].sender_id.threadId, ::GetCurrentThreadId());
}

// What a VM finds in the libraries: their natives, and nothing else.
TEST(ControlLibraryExports, EachLibraryExportsExactlyItsNatives)
{
    const std::map<std::string, std::set<std::string>> expected = {
        {"respcontrol.dll",
         {"addOrUpdateManagementPolicy", "addOrUpdateThreshold", "getAccurateCurrentTime", "isArmRunning",
          "registerListener", "removeManagementPolicy", "removeThreshold", "requestDataUpload", "setCorrelatorSuffix",
          "setListenerFilter", "setRealtimeSendInterval", "setThresholdViolationState", "setUploadSchedule", "stop"}},
        {"respcli.dll",
         {"addOrUpdateEdgePolicyNative", "addOrUpdateThresholdNative", "removeEdgePolicy", "removeThreshold",
          "requestDataUpload", "setThresholdViolationState", "setUploadSchedule", "stop"}},
    };
    for (const auto& [dll, methods] : expected) {
        SCOPED_TRACE(dll);
        // The full path picks the library beside the test program and not one found along the
        // search path.
        HMODULE library = ::LoadLibraryA((ProgramDirectory() + dll).c_str());
        ASSERT_NE(library, nullptr) << ::GetLastError();
        const std::string prefix = dll == "respcontrol.dll" ? "Java_com_norvale_kestrana_quelda_arm_impl_ArmNative_"
                                                            : "Java_com_kestrana_vakt_respcli_RespCli_";
        std::set<std::string> names;
        for (const std::string& m : methods) names.insert(prefix + m);
        const std::vector<std::string> exported = ExportedNames(library);
        EXPECT_EQ(std::set<std::string>(exported.begin(), exported.end()), names);
        // The set above drops duplicates, so the count is compared as well.
        EXPECT_EQ(exported.size(), names.size());
        // The lookup uses the plain name. In a 32-bit build JNICALL is __stdcall, whose exports
        // can carry a decoration such as _name@8, and these must not.
        for (const std::string& n : names) EXPECT_NE(::GetProcAddress(library, n.c_str()), nullptr) << n;
        ::FreeLibrary(library);
    }
}

}  // namespace
