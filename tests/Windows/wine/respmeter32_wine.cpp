// RespMeter32 in an application process of its own, its calls going through
// real file mappings, semaphores and mutexes to this process, which plays
// the engine's creating and answering side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "tests/Windows/wine/WinTestEngine.h"

namespace {

// Takes the text up to the first NUL but looks at no more than size bytes, so a field filled to
// its last byte, with no terminator, is still read within its bounds.
std::string Field(const char* text, size_t size)
{
    return std::string(text, ::strnlen(text, size));
}

// SetUp runs before the test body, so the prefix is fresh before an engine is built or a client
// started. Tests that need neither use plain TEST under another suite name, since gtest does not
// let one suite mix TEST and TEST_F.
class RespMeter32 : public testing::Test {
protected:
    void SetUp() override { UseFreshAgentPrefix(); }
};

TEST_F(RespMeter32, CallsAreAnsweredAndCarryTheirFields)
{
    // Built before the client starts, so that its first call already finds an engine;
    // NoEngineAnswersUnreachableAtOnce runs the same client without this line.
    CWinTestEngine engine;
    const TProgramRun run = RunProgram("arm2_client.exe calls");
    ASSERT_TRUE(run.ended) << Unended(run);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    auto lines = ResultLines(run.output);
    EXPECT_EQ(lines["init"], 1);
    EXPECT_EQ(lines["getid"], 100);
    EXPECT_EQ(lines["start"], kFirstHandle);
    EXPECT_EQ(lines["generated"], 1) << "the start's correlator is not handed back";
    EXPECT_EQ(lines["start child"], kFirstHandle + 1);
    EXPECT_EQ(lines["stop child"], 0);
    EXPECT_EQ(lines["stop"], 0);
    EXPECT_EQ(lines["end"], 0);

    const std::vector<TArmMessage> requests = engine.Requests();
    // Seven calls for the eight results above, as "generated" reports on the first start and is no
    // call of its own. The assertion also guards the fixed indexes used below.
    ASSERT_EQ(requests.size(), 7u);
    // The two transactions are nested: entries 2 and 5 start and stop the parent, entries 3 and 4
    // the child.
    const std::vector<int32_t> types = {ARM_INIT, ARM_GETID, ARM_START, ARM_START, ARM_STOP, ARM_STOP, ARM_END};
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].msg_type, types[i]);
        // One application thread, not this process, numbering its calls.
        EXPECT_NE(requests[i].sender_id.processId, ::GetCurrentProcessId());
        EXPECT_EQ(requests[i].sender_id.processId, requests[0].sender_id.processId);
        EXPECT_EQ(requests[i].sender_id.threadId, requests[0].sender_id.threadId);
        // The first request has no predecessor. The numbers need only rise, gaps are allowed.
        if (i > 0) {
            EXPECT_GT(requests[i].request_number, requests[i - 1].request_number);
        }
    }
    const TArmInit& init = requests[0].messages.init;
    EXPECT_EQ(Field(init.app_name, sizeof init.app_name), "WineShop");
    EXPECT_EQ(Field(init.app_user, sizeof init.app_user), "alice");
    const TArmGetID& getid = requests[1].messages.getid;
    EXPECT_EQ(getid.app_id, 1);
    EXPECT_EQ(Field(getid.tran_name, sizeof getid.tran_name), "Buy");
    EXPECT_EQ(Field(getid.tran_detail, sizeof getid.tran_detail), "by card");
    const TArmStart& start = requests[2].messages.start;
    // The id that getid returned above has to come back in the start.
    EXPECT_EQ(start.tran_id, 100);
    EXPECT_GT(start.start_time.seconds, 0);
    EXPECT_EQ(start.user_data.format, 1);
    const TArmStart& child = requests[3].messages.start;
    // The flag says that a parent correlator is present; the handle inside it must then be the one
    // the first start was given.
    EXPECT_NE(child.user_data.flags[0] & ARM_CORR_PARENT_PRESENT, 0);
    EXPECT_EQ(CorrelatorHandle(child.user_data.correlator), kFirstHandle) << "the child names no parent";
    const TArmStop& stopChild = requests[4].messages.stop;
    EXPECT_EQ(stopChild.start_handle, kFirstHandle + 1);
    EXPECT_EQ(stopChild.status, ARM_GOOD);
    const TArmStop& stop = requests[5].messages.stop;
    EXPECT_EQ(stop.start_handle, kFirstHandle);
    EXPECT_EQ(stop.status, ARM_FAILED);
    // Both times become one count of nanoseconds, so that a stop just past a full second still
    // compares as later: 5 s 999999999 ns gives 5999999999, 6 s 0 ns gives 6000000000. The
    // widening comes before the multiplication, as 3 s is already too much for 32 signed bits.
    const int64_t started = int64_t{start.start_time.seconds} * 1000000000 + start.start_time.nanoseconds;
    const int64_t stopped = int64_t{stop.stop_time.seconds} * 1000000000 + stop.stop_time.nanoseconds;
    EXPECT_GE(stopped, started);
    EXPECT_EQ(requests[6].messages.end.app_id, 1);
}

TEST_F(RespMeter32, NamesInTheExpectedCodesetReachTheEngineAsUTF8)
{
    CWinTestEngine engine;
    const TProgramRun run = RunProgram("arm2_client.exe latin1");
    ASSERT_TRUE(run.ended) << Unended(run);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    // The line end is part of the match, otherwise ISO-8859-15 would pass as well.
    EXPECT_NE(run.output.find("codeset ISO-8859-1\n"), std::string::npos) << run.output;
    auto lines = ResultLines(run.output);
    EXPECT_EQ(lines["set"], 0);
    EXPECT_EQ(lines["init"], 1);
    const std::vector<TArmMessage> requests = engine.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const TArmInit& init = requests[0].messages.init;
    // An e with acute accent is the single byte E9 in ISO-8859-1 and the pair C3 A9 in UTF-8, so
    // bytes passed on unconverted would fail here.
    EXPECT_EQ(Field(init.app_name, sizeof init.app_name), "Caf\xc3\xa9");
    EXPECT_EQ(Field(init.app_user, sizeof init.app_user), "b\xc3\xb6rje");
}

TEST(RespMeter32Exports, EachOrdinalIsItsNamedFunction)
{
    HMODULE library = ::LoadLibraryA((ProgramDirectory() + "RespMeter32.dll").c_str());
    ASSERT_NE(library, nullptr) << ::GetLastError();
    // The position is the contract: entry 0 is ordinal 1, entry 16 is ordinal 17. A program linked
    // by ordinal would call the wrong function if two entries changed places.
    const char* const names[] = {"arm_end", "arm_getid", "arm_init", "arm_start", "arm_stop", "arm_update",
                                 "arm_completeTransaction", "arm_transactionReport", "arm_associateMetricData",
                                 "arm_completeTransactionInstance", "arm_transactionInstanceReport",
                                 "arm_getCorrelatorKey", "w_ArmGetID", "w_ArmInit", "SetExpectedCodeset",
                                 "GetExpectedCodeset", "DllMain"};
    for (WORD ordinal = 1; ordinal <= 17; ++ordinal) {
        SCOPED_TRACE(names[ordinal - 1]);
        // GetProcAddress takes a pointer whose high part is zero as an ordinal instead of a name,
        // which is what the macro makes.
        const FARPROC byOrdinal = ::GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
        // Needed beside the comparison, because two failed lookups are both null and would count
        // as equal.
        EXPECT_NE(byOrdinal, nullptr);
        EXPECT_EQ(byOrdinal, ::GetProcAddress(library, names[ordinal - 1]));
    }
    EXPECT_EQ(::GetProcAddress(library, MAKEINTRESOURCEA(18)), nullptr) << "more than the table";
    ::FreeLibrary(library);
}

TEST_F(RespMeter32, NoEngineAnswersUnreachableAtOnce)
{
    const TProgramRun run = RunProgram("arm2_client.exe calls");
    ASSERT_TRUE(run.ended) << Unended(run);
    auto lines = ResultLines(run.output);
    // Ids are the library's own until an engine takes them; measurements say it is away.
    EXPECT_GE(lines["init"], 0x40000000);
    EXPECT_GE(lines["getid"], 0x40000000);
    EXPECT_EQ(lines["start"], -2);
    EXPECT_EQ(lines["stop"], -2);
}

TEST_F(RespMeter32, ThreadKilledInACallLeavesTheOthersWorking)
{
    CWinTestEngine engine;
    // Set before the client runs, so that its first getid is the one left without an answer.
    engine.HoldNext(ARM_GETID);
    const TProgramRun run = RunProgram("arm2_client.exe killed");
    ASSERT_TRUE(run.ended) << Unended(run);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    auto lines = ResultLines(run.output);
    EXPECT_EQ(lines.count("held"), 0u) << "the killed thread returned";
    // Not 100, the id a first getid gets in CallsAreAnsweredAndCarryTheirFields: the held request
    // was counted too, though its caller was killed.
    EXPECT_EQ(lines["getid after"], 101);
    EXPECT_EQ(lines["start after"], kFirstHandle);
    EXPECT_EQ(lines["stop after"], 0);
    const std::vector<TArmMessage> requests = engine.Requests();
    // The held getid is among the five, at index 1; the getid that follows it, from another
    // thread, is at index 2.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(Field(requests[1].messages.getid.tran_name, 3620), "Held");
    EXPECT_EQ(Field(requests[2].messages.getid.tran_name, 3620), "After");
    EXPECT_NE(requests[1].sender_id.threadId, requests[2].sender_id.threadId);
}

TEST_F(RespMeter32, CreatorGoneMakesCallsUnreachableAtOnce)
{
    CWinTestEngine engine;
    // Both events exist before the client starts, so it does not matter which side reaches them
    // first. They are manual-reset and stay set, so a signal given before the other side waits is
    // not lost.
    HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, TestEventName("ready").c_str());
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, TestEventName("go").c_str());
    // RunProgram gives its result once the program is done, but the engine has to die halfway
    // through. The async policy forces a thread of its own; a deferred call would not start before
    // get(), and the wait for ready would time out.
    auto client = std::async(std::launch::async, [] { return RunProgram("arm2_client.exe gone"); });
    ASSERT_EQ(::WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
    // Has to come before go is set, or the client's next call could still be answered.
    engine.Die();
    ::SetEvent(go);
    const TProgramRun run = client.get();
    ::CloseHandle(ready);
    ::CloseHandle(go);
    ASSERT_TRUE(run.ended) << Unended(run);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    auto lines = ResultLines(run.output);
    EXPECT_EQ(lines["init"], 1);
    EXPECT_GE(lines["getid"], 0x40000000);
    EXPECT_EQ(lines["start"], -2);
    // No wait for an answer that cannot come (each call would wait for ever).
    EXPECT_LT(lines["ms"], 10000);
    // The init made before the engine died is the one request it saw; the later getid and start
    // did not reach it.
    EXPECT_EQ(engine.Requests().size(), 1u);
}

}  // namespace
