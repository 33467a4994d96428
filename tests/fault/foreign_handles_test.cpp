// Start handles belong to the process that got them: another user naming a
// victim's handles (ARM 4.0 and ARM 2.0; stop, update, discard) is refused,
// and every transaction is recorded as the victim ended it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ArmTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultEngine.h"
#include "tests/support/InstanceRecords.h"

namespace {

constexpr int kStarts = 40;
// The reply code every ARM 4.0 row demands for a foreign stop, update or discard; any other value,
// 0 included, counts as wrong in Foreign.
constexpr int32_t kNotStarted4 = -50003;
constexpr int32_t kAny = 1;  // any answer: an ARM 2.0 stop is paired later

// arm4 chooses how Start registers the victim and which stop the victim itself sends later; type
// is only what the other user sends.
struct TCase {
    const char* what;
    bool arm4;
    int32_t type;          // what the other user sends for each handle
    int32_t foreignRc;     // the answer it must get (kAny: not looked at)
};

class ForeignHandles : public testing::Test {
protected:
    void SetUp() override
    {
        // The engine starts first, then its directories are opened to 0755, because Foreign runs
        // as uid 65534 and could not enter directories closed to other users.
        ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
        ASSERT_EQ(::chmod(engine.Dir().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(engine.SysRoot().c_str(), 0755), 0);
        ASSERT_TRUE(victim.Open(10000));
    }
    void TearDown() override
    {
        victim.Close();
        // The test stops the engine itself when it runs to its end, so this branch serves a skip
        // or a failed assertion that left it running.
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }

    TArmReplyMessage Call(ArmTestClient& client, const TArmMessage& msg)
    {
        TArmReplyMessage reply;
        // Zeroed so that a call failing before it fills the reply hands back zeros, not
        // indeterminate bytes. The failure is recorded and the test goes on, since a function
        // returning a value cannot use ASSERT.
        std::memset(&reply, 0, sizeof reply);
        EXPECT_EQ(client.Call(msg, reply, 10000), 0);
        return reply;
    }

    // kStarts started transactions of an application named app.
    std::vector<int64_t> Start(const TCase& row, const std::string& app)
    {
        std::vector<int64_t> handles;
        // In ARM 2.0 each reply code is itself the result: the application id, then the
        // transaction id, then one start handle per call. In ARM 4.0 below, the code only reports
        // success and the handle comes in the reply's data.
        if (!row.arm4) {
            const int32_t appId = Call(victim, ArmTestClient::Init(app, "victim")).rc;
            EXPECT_GT(appId, 0);
            const int32_t tran = Call(victim, ArmTestClient::GetId(appId, "t", "")).rc;
            EXPECT_GT(tran, 0);
            for (int i = 0; i < kStarts; ++i) {
                TArmMessage start = ArmTestClient::Request(ARM_START);
                start.messages.start.tran_id = tran;
                handles.push_back(Call(victim, start).rc);
            }
            return handles;
        }
        std::memset(appUuid, 0, sizeof appUuid);
        // The id is the name's first 16 bytes padded with zeros, so "victim0" gives 7 bytes and 9
        // zeros. The transaction id puts 0x7A in front and takes at most 15 bytes, which keeps it
        // different from the application's, whose first byte is 'v' (0x76).
        std::memcpy(appUuid, app.data(), std::min(app.size(), sizeof appUuid));
        unsigned char tranUuid[16] = {0x7A};
        std::memcpy(tranUuid + 1, app.data(), std::min(app.size(), sizeof tranUuid - 1));
        TArmMessage reg = ArmTestClient::Request(ARM_REGISTERAPPLICATION);
        std::strcpy(reg.messages.registerApplication.app_name, app.c_str());
        std::memcpy(reg.messages.registerApplication.app_id, appUuid, 16);
        EXPECT_EQ(Call(victim, reg).rc, 0);
        TArmMessage tran = ArmTestClient::Request(ARM_REGISTERTRANSACTION);
        std::memcpy(tran.messages.registerTransaction.app_id, appUuid, 16);
        std::strcpy(tran.messages.registerTransaction.tran_name, "t");
        std::memcpy(tran.messages.registerTransaction.tran_id, tranUuid, 16);
        EXPECT_EQ(Call(victim, tran).rc, 0);
        TArmMessage inst = ArmTestClient::Request(ARM_STARTAPPLICATION);
        std::memcpy(inst.messages.startApplication.app_id, appUuid, 16);
        // Raised before use, so the three ARM 4.0 rows send 0x5501, 0x5502 and 0x5503; the victim
        // is one connection for all rows and needs a new instance handle for each.
        inst.messages.startApplication.app_instance_handle = ++instance;
        EXPECT_EQ(Call(victim, inst).rc, 0);
        for (int i = 0; i < kStarts; ++i) {
            TArmMessage start = ArmTestClient::Request(ARM_STARTTRANSACTION);
            start.messages.startTransaction.app_instance_handle = instance;
            std::memcpy(start.messages.startTransaction.tran_id, tranUuid, 16);
            const TArmReplyMessage r = Call(victim, start);
            EXPECT_EQ(r.rc, 0);
            handles.push_back(r.data.handle);
        }
        return handles;
    }

    // status goes only into the two stop messages; update and discard ignore it. ARM 2.0 messages
    // carry the handle narrowed to 32 bits.
    static TArmMessage On(int32_t type, int64_t handle, int32_t status)
    {
        TArmMessage m = ArmTestClient::Request(type);
        switch (type) {
        case ARM_STOPTRANSACTION:
            m.messages.stopTransaction.start_handle = handle;
            m.messages.stopTransaction.status = status;
            break;
        case ARM_UPDATETRANSACTION:
            m.messages.updateTransaction.start_handle = handle;
            break;
        case ARM_DISCARDTRANSACTION:
            m.messages.discardTransaction.start_handle = handle;
            break;
        case ARM_STOP:
            m.messages.stop.start_handle = static_cast<int32_t>(handle);
            m.messages.stop.status = status;
            break;
        case ARM_UPDATE:
            m.messages.update.start_handle = static_cast<int32_t>(handle);
            break;
        default:
            break;
        }
        return m;
    }

    // As nobody: each handle acted on; exit 0 when every answer was rc.
    int Foreign(const TCase& row, const std::vector<int64_t>& handles)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The group is changed first, because after setuid gives up root the process may no
            // longer change it. The child leaves through _exit, so it does not run the parent's
            // exit handlers or flush its copied output buffers.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
            ArmTestClient other;
            if (!other.Open(10000)) ::_exit(91);
            int wrong = 0;
            for (int64_t h : handles) {
                TArmReplyMessage reply;
                // Sent as ARM_FAILED while the victim later stops with ARM_GOOD, so a foreign stop
                // that took effect would show in the record's status.
                if (other.Call(On(row.type, h, ARM_FAILED), reply, 10000) != 0) ::_exit(92);
                if (row.foreignRc != kAny && reply.rc != row.foreignRc) ++wrong;
            }
            ::_exit(wrong == 0 ? 0 : 93);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal gives 128 plus its number, for example 139 for signal 11, so a
        // crash cannot pass for the 0 of success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The application's instance records once want of them came, or by a deadline.
    std::vector<TInstanceRecord> Records(const std::string& app, size_t want)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<TInstanceRecord> mine;
        for (;;) {
            bool bad = false;
            mine.clear();
            // The name must end after app or go on with "#", so "victim1" does not also collect
            // records of a "victim10".
            for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad))
                // An ARM 4.0 record's name carries "#" and its instance; an
                // hour's end also writes its aggregates' fastest and slowest again.
                if ((r.type & 0xC) != 0 && r.application.compare(0, app.size(), app) == 0 &&
                    (r.application.size() == app.size() || r.application[app.size()] == '#'))
                    mine.push_back(r);
            // A read flagged bad is tried again even when enough records were found. At the
            // deadline whatever was read is returned, and the caller's size check reports the
            // shortage.
            if ((!bad && mine.size() >= want) || std::chrono::steady_clock::now() > deadline) return mine;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    EngineProcess engine;
    ArmTestClient victim;
    unsigned char appUuid[16] = {};
    int64_t instance = 0x5500;
};

}  // namespace

TEST_F(ForeignHandles, AnotherUsersCallsOnAVictimsHandlesAreRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const TCase rows[] = {
        {"ARM 4.0 stop", true, ARM_STOPTRANSACTION, kNotStarted4},
        {"ARM 4.0 update", true, ARM_UPDATETRANSACTION, kNotStarted4},
        {"ARM 4.0 discard", true, ARM_DISCARDTRANSACTION, kNotStarted4},
        {"ARM 2.0 stop", false, ARM_STOP, kAny},
        {"ARM 2.0 update", false, ARM_UPDATE, kAny},
    };
    int n = 0;
    for (const TCase& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row has its own application, victim0 to victim4, so records of earlier rows do not
        // enter its count.
        const std::string app = "victim" + std::to_string(n++);
        const std::vector<int64_t> handles = Start(row, app);
        ASSERT_EQ(handles.size(), static_cast<size_t>(kStarts));
        // Another user's ones are the victim's plus and minus a few.
        std::vector<int64_t> named = handles;
        // Handles 100 to 139 would add 140 and 99, which the victim was not given in this row;
        // they must get the same answer as the real ones.
        named.push_back(handles.back() + 1);
        named.push_back(handles.front() - 1);
        EXPECT_EQ(Foreign(row, named), 0);
        const int32_t stop = row.arm4 ? ARM_STOPTRANSACTION : ARM_STOP;
        // Foreign has waited for its child, so these stops come after all the foreign calls. An
        // answer of 0 shows that the handle was still open, also after a foreign discard.
        for (int64_t h : handles) EXPECT_EQ(Call(victim, On(stop, h, ARM_GOOD)).rc, 0) << h;
        const std::vector<TInstanceRecord> records = Records(app, handles.size());
        EXPECT_EQ(records.size(), handles.size());
        for (const TInstanceRecord& r : records) EXPECT_EQ(r.status, static_cast<uint32_t>(ARM_GOOD)) << r.file;
    }
    // Counted where the engine's statistics go.
    engine.Signal(SIGTERM);
    // The trace is read only after the engine has exited, so what it writes while shutting down is
    // included. One refusal from any row satisfies the search.
    ASSERT_TRUE(engine.WaitExit(20000));
    const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
    EXPECT_NE(trace.find("refused to pid["), std::string::npos) << trace.substr(0, 2000);
}
