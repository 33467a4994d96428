// The ARM 2.0 calls of a real engine process, over its request queue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/ArmTestClient.h"
#include "engine/settings/CfgFile.h"
#include "tests/support/EngineProcess.h"
#include "util/classlib/Utility/ZelUtilityErrors.h"

namespace {

// Each test gets an engine process of its own. Starting and stopping are separate helpers so that
// a test can stop the engine, change its files or environment and start it again with the same
// directory.
class Arm2Engine : public testing::Test {
protected:
    void SetUp() override {
        engine.UseInThisProcess();
        StartEngine();
    }
    void TearDown() override {
        client.Close();
        StopEngine();
    }
    // A failed ASSERT leaves just this helper. When SetUp calls it, GoogleTest then skips the test
    // body; when a test calls it, the test goes on.
    void StartEngine() {
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        ASSERT_TRUE(client.Open(10000));
    }
    void StopEngine() {
        // A test may have stopped the engine already, and TearDown calls this again, so a process
        // that isn't running is no error.
        if (!engine.Running()) return;
        engine.Signal(SIGTERM);
        EXPECT_TRUE(engine.WaitExit(20000));
    }
    // Two results are kept apart: Call must give 0 for the exchange itself, while rc is the
    // engine's answer, an id, a handle or an error code.
    int32_t Rc(const TArmMessage& msg) {
        TArmReplyMessage reply;
        EXPECT_EQ(client.Call(msg, reply), 0);
        return reply.rc;
    }
    int32_t Init(const std::string& app) { return Rc(ArmTestClient::Init(app, "bob")); }
    int32_t GetId(int32_t app, const std::string& tran) { return Rc(ArmTestClient::GetId(app, tran, "")); }

    EngineProcess engine;
    ArmTestClient client;
};

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search goes on behind each match, so overlapping ones aren't counted. The part must not
    // be empty, or the position would never move on.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// One applications.dat record: big-endian ID, name and user with their
// lengths, no open arm_init, a zero time and the flags "FTFF".
std::string AppRecord(uint32_t id, const std::string& name, const std::string& user) {
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto be16 = [](size_t v) { return std::string{char(v >> 8), char(v)}; };
    // A record with one-character name and user takes 4 + 2 + 1 + 2 + 1 + 18 + 4 = 32 bytes; the
    // 18 zero bytes cover both the open count and the time.
    return be32(id) + be16(name.size()) + name + be16(user.size()) + user + std::string(18, '\0') + "FTFF";
}

}  // namespace

TEST_F(Arm2Engine, ListRequestsGoToTheTraceAHundredEntriesAtMost) {
    // The engine takes the records from the file when it starts, so it is down while the file is
    // written.
    client.Close();
    StopEngine();
    // Type 13 lists the applications named "*" of user "*": only a file can hold many.
    std::string records;
    for (uint32_t id = 1; id <= 150; ++id) records += AppRecord(id, "*", "*");
    EngineProcess::WriteFile(engine.Root() + "/Zmr/.Dat/applications.dat", records);
    // The engine's standard output goes to a file of its own.
    const std::string out = engine.Dir() + "/stdout.txt";
    // The engine inherits this process's standard output, so descriptor 1 is switched before the
    // start and the old one kept to be put back. Flushing before the switch keeps earlier test
    // output out of the file.
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::fflush(stdout);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    StartEngine();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    // Three rounds show that the limit holds for each request: 3 times 100 lines make the 300
    // below, and the 50 others are summed up once per round.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Rc(ArmTestClient::Request(ARM_GETAPPLICATIONLIST)), 0);
        // No transaction class has been registered, so the answer is the empty-list code; the
        // trace still gets its closing line with 0 elements.
        EXPECT_EQ(Rc(ArmTestClient::Request(ARM_GETTRANSACTIONLIST)), ZEL_LIST_EMPTY);
    }
    ASSERT_TRUE(client.Ping());
    const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
    EXPECT_EQ(Occurrences(trace, "List of Active Applications. (AppID/AppName/UserID/InitNotEndedno"), 3u);
    EXPECT_EQ(Occurrences(trace, " - * - * - Init not ended = 0"), 300u);
    // The leading space makes the number match as a whole. Finding 100 but not 101 shows that the
    // lowest ids are listed and the rest left out.
    EXPECT_NE(trace.find(" 100 - * - * - Init not ended = 0"), std::string::npos);
    EXPECT_EQ(trace.find(" 101 - * - * - Init not ended = 0"), std::string::npos);
    EXPECT_EQ(Occurrences(trace, "... and 50 more, not listed"), 3u);
    EXPECT_EQ(Occurrences(trace, "End of Transaction list: 0 elements."), 3u);
    StopEngine();
    // Read after the engine has ended, when it can write nothing more: the lists belong in the
    // trace and not on standard output.
    EXPECT_EQ(EngineProcess::ReadFile(out).find("List of Active"), std::string::npos);
}

TEST_F(Arm2Engine, RegistersAndMeasures) {
    const int32_t app = Init("shop");
    ASSERT_GT(app, 0);
    // The same name and user give the same id again and no second entry.
    EXPECT_EQ(Init("shop"), app);
    EXPECT_NE(Init("other"), app);
    const int32_t plain = GetId(app, "buy");
    ASSERT_GT(plain, 0);
    EXPECT_EQ(GetId(app, "buy"), plain);
    // With metric definitions, and a size field larger than the record.
    TArmMessage withMeta = ArmTestClient::GetId(app, "pay", "card");
    withMeta.messages.getid.meta_data.format = 101;
    withMeta.messages.getid.meta_data.flags[1] = 0x01;
    withMeta.messages.getid.meta_data.meta[0].type = 1;
    std::strcpy(withMeta.messages.getid.meta_data.meta[0].name, "items");
    withMeta.messages.getid.data_size = 0x7FFFFFFF;
    const int32_t metered = Rc(withMeta);
    ASSERT_GT(metered, 0);
    EXPECT_NE(metered, plain);
    // Zero, a negative id and an id never given out are refused alike, before any class is
    // registered for them.
    for (int32_t bad : {0, -3, app + 100}) EXPECT_EQ(GetId(bad, "buy"), -2733) << bad;

    // Without an edge policy a start is not measured; the correlator comes back.
    TArmMessage start = ArmTestClient::Request(ARM_START);
    start.messages.start.tran_id = plain;
    TArmReplyMessage reply;
    ASSERT_EQ(client.Call(start, reply), 0);
    EXPECT_EQ(reply.rc, ARM_IGNORE_ID);
    EXPECT_EQ(reply.correlator_flag, 1);
    // An unknown class is an error and brings no correlator, unlike the known but unmeasured class
    // above.
    start.messages.start.tran_id = plain + 1000;
    ASSERT_EQ(client.Call(start, reply), 0);
    EXPECT_EQ(reply.rc, -2733);
    EXPECT_EQ(reply.correlator_flag, 0);

    TArmMessage update = ArmTestClient::Request(ARM_UPDATE);
    // A handle that isn't positive comes back as the answer, so -5 gives -5 and 0 gives 0. Any
    // positive one is accepted with 0, although no measured start exists, and the size of -1
    // changes none of this.
    for (int32_t handle : {-5, 0, 12}) {
        update.messages.update.start_handle = handle;
        update.messages.update.data_size = -1;
        EXPECT_EQ(Rc(update), handle > 0 ? 0 : handle) << handle;
    }
    TArmMessage stop = ArmTestClient::Request(ARM_STOP);
    stop.messages.stop.start_handle = 12;
    for (int32_t status : {ARM_GOOD, ARM_ABORT, ARM_FAILED}) {
        stop.messages.stop.status = status;
        EXPECT_EQ(Rc(stop), 0) << status;
    }

    // A completion by class needs a known id and answers like a start. One by handle accepts 12
    // without a measured start. A negative response time is refused in both forms.
    struct Case {
        int32_t type;
        int32_t id;
        int32_t responseMs;
        int32_t rc;
    } cases[] = {
        {ARM_COMPLETETRANSACTION, plain, 1500, ARM_IGNORE_ID},
        {ARM_COMPLETETRANSACTION, plain + 1000, 1500, -2733},
        {ARM_COMPLETETRANSACTION, plain, -1, -2733},
        {ARM_COMPLETETRANSACTIONINSTANCE, 12, 1500, 0},
        {ARM_COMPLETETRANSACTIONINSTANCE, 12, -1, -2733},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TArmMessage msg = ArmTestClient::Request(c.type);
        msg.messages.complete.id = c.id;
        msg.messages.complete.response_ms = c.responseMs;
        EXPECT_EQ(Rc(msg), c.rc) << c.id;
    }
    TArmMessage report = ArmTestClient::Request(ARM_TRANSACTIONREPORT);
    report.messages.report.id = plain;
    report.messages.report.first_time = {2, 0};
    ASSERT_EQ(client.Call(report, reply), 0);
    EXPECT_EQ(reply.rc, ARM_IGNORE_ID);
    EXPECT_EQ(reply.correlator_flag, 1);
    report.messages.report.id = plain + 1000;
    EXPECT_EQ(Rc(report), -2733);
    TArmMessage instance = ArmTestClient::Request(ARM_TRANSACTIONINSTANCEREPORT);
    instance.messages.report.id = 12;
    instance.messages.report.first_time = {2, 250000000};
    EXPECT_EQ(Rc(instance), 0);
    EXPECT_EQ(Rc(ArmTestClient::Associate(12, 16)), 0);
    EXPECT_EQ(Rc(ArmTestClient::Associate(0, 16)), -2733);

    TArmMessage end = ArmTestClient::Request(ARM_END);
    end.messages.end.app_id = app;
    EXPECT_EQ(Rc(end), 0);
    // Ending an application that was never registered is answered with 0 too.
    end.messages.end.app_id = app + 100;
    EXPECT_EQ(Rc(end), 0);

    ASSERT_EQ(client.Call(ArmTestClient::Request(ARM_GETIDSERVERSTAT), reply), 0);
    // Refused calls count as well: the six getid calls are two for "buy", one for "pay" and the
    // three bad ids, and the two end calls include the unknown application.
    const TArmStatMsg stats = ArmTestClient::Statistics(reply);
    EXPECT_EQ(stats.init_calls, 3u);
    EXPECT_EQ(stats.getid_calls, 6u);
    EXPECT_EQ(stats.end_calls, 2u);
    EXPECT_EQ(stats.update_calls, 3u);
    EXPECT_EQ(stats.report_calls, 2u);
    EXPECT_EQ(stats.associate_calls, 2u);
    EXPECT_TRUE(client.Ping());
}

TEST_F(Arm2Engine, ARestartKeepsTheIds) {
    const int32_t app = Init("kept");
    ASSERT_GT(app, 0);
    const int32_t cls = GetId(app, "t");
    ASSERT_GT(cls, 0);
    client.Close();
    StopEngine();
    StartEngine();
    EXPECT_EQ(Init("kept"), app);
    // The class is known again by its application; a new id never repeats an old one.
    const int32_t again = GetId(app, "t");
    EXPECT_GT(again, 0);
    EXPECT_EQ(GetId(app, "t"), again);
    EXPECT_GE(again, cls);
}

TEST_F(Arm2Engine, AnIdleApplicationGoesInTheDailyWindow) {
    // This registration outlasts the stop, so the next engine, with its clock moved on, finds an
    // application unused for about two hours.
    const int32_t idle = Init("idle");
    ASSERT_GT(idle, 0);
    client.Close();
    StopEngine();

    // About two hours later by the engine's clock, with a one-hour
    // application timeout; the clock is set a few seconds before a whole
    // minute and the daily window opens at that minute. A slow start-up
    // that ends inside the window has it opened at once.
    const time_t real = ::time(nullptr);
    // Brings the engine's clock to second 57: at second 20 it adds 37, at second 58 it adds 59,
    // since 58 + 59 = 117 and 117 % 60 = 57. The extra 60 keeps the remainder from going negative.
    long ahead = 7200 + (57 - static_cast<long>((real + 7200) % 60) + 60) % 60;
    struct tm at {};
    for (;;) {
        const time_t engineNow = real + ahead;
        // Rounded up to the next whole minute, which from second 57 is three seconds away.
        const time_t opens = engineNow - engineNow % 60 + 60;
        ::gmtime_r(&opens, &at);
        // A window set at 23:59 is moved to 23:58: a slow start-up misses it.
        if (at.tm_hour != 23 || at.tm_min != 59) break;
        // A whole minute more keeps second 57 and moves the opening from 23:59 to 00:00.
        ahead += 60;
    }
    char start[8];
    std::snprintf(start, sizeof start, "%02d:%02d", at.tm_hour, at.tm_min);
    ASSERT_EQ(CFG_SetValue(engine.PropertyFile().c_str(), "ENGINE::CLEANUP", "ApplicationTimeout", "1:00"), 0);
    ASSERT_EQ(CFG_SetValue(engine.PropertyFile().c_str(), "ENGINE::CLEANUP", "StartTime", start), 0);
    // Settings and offset are put in place while the engine is down: a process gets its
    // environment when it starts.
    engine.SetEnv("VAKT_CLOCK_OFFSET", std::to_string(ahead));
    StartEngine();
    // Registered under the shifted clock, so it is far younger than the one-hour timeout and must
    // survive the same cleanup.
    const int32_t fresh = Init("fresh");
    ASSERT_GT(fresh, 0);
    // The first engine's run may have had its own window (20:00 by default).
    ASSERT_TRUE(engine.WaitForTrace("Cleanup Manager. Cleanup method invoked.", 60000));
    // The removed application is now refused just like an id that was never given out.
    EXPECT_EQ(GetId(idle, "t"), -2733);
    EXPECT_GT(GetId(fresh, "t"), 0);
}
