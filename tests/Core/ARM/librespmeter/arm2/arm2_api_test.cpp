// The ARM 2.0 calls' frame against a fake engine: the engine check comes
// first, then the arguments; ignored handles and bad arguments post
// nothing, accepted calls return the engine's reply word.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ClientTrace.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "tests/support/FakeEngine.h"
#include "arm.h"

namespace {

constexpr int kNoReply = ARM_IPC_FAILED;  // what a silent engine makes of a posted request
// A posted measurement is queued: the engine will record it, answer or not.
constexpr int kQueued = 0;

class Arm2Api : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CzelThreadLibrary::EnsureInitialized(), 0);
        CClientIPC::SetReplyTimeout(100);
    }
    void TearDown() override
    {
        CClientIPC::Detach();
        VEngine.Kill();
        CClientIPC::SetReplyTimeout(30000);
    }

    CIPCSandbox VSandbox;
    CFakeEngine VEngine;
};

struct TCallCase {
    const char* what;
    std::function<int()> call;
    int silentEngine;  // the result with an engine that never answers
};

std::vector<char> UserData(unsigned char flags)
{
    std::vector<char> data(256, 0);
    data[0] = 1;
    data[4] = static_cast<char>(flags);
    return data;
}

std::vector<TCallCase> Cases()
{
    static std::vector<char> blob(4097, 'm');
    static std::vector<char> format1 = UserData(0);
    return {
        {"init", [] { return arm_init("shop", "bob", 0, nullptr, 0); }, kNoReply},
        {"init without name", [] { return arm_init(nullptr, "bob", 0, nullptr, 0); }, -1},
        {"getid", [] { return arm_getid(1, "buy", nullptr, 0, nullptr, 0); }, kNoReply},
        {"getid of application 0", [] { return arm_getid(0, "buy", nullptr, 0, nullptr, 0); }, -1},
        {"start of class 0", [] { return arm_start(0, 0, nullptr, 0); }, kNoReply},
        {"start of a negative class", [] { return arm_start(-1, 0, nullptr, 0); }, -1},
        {"update of handle 0", [] { return arm_update(0, 0, nullptr, 0); }, -1},
        {"update ignored", [] { return arm_update(ARM_IGNORE_ID, 0, nullptr, 0); }, 0},
        {"update", [] { return arm_update(3, 0, format1.data(), 256); }, kQueued},
        {"stop of handle 0", [] { return arm_stop(0, ARM_GOOD, 0, nullptr, 0); }, kQueued},
        {"stop of a negative handle", [] { return arm_stop(-1, ARM_GOOD, 0, nullptr, 0); }, -1},
        {"stop ignored", [] { return arm_stop(ARM_IGNORE_ID, ARM_GOOD, 0, nullptr, 0); }, 0},
        {"end of application 0", [] { return arm_end(0, 0, nullptr, 0); }, -1},
        {"end", [] { return arm_end(1, 0, nullptr, 0); }, kNoReply},
        {"report", [] { return arm_transactionReport(1, 0, nullptr, 0, 0, 1, 0, ARM_GOOD); }, kQueued},
        {"report ignored", [] { return arm_transactionReport(ARM_IGNORE_ID, 0, nullptr, 0, 0, 1, 0, 0); }, 0},
        {"report of negative seconds", [] { return arm_transactionReport(1, 0, nullptr, 0, 0, -1, 0, 0); }, -1},
        {"report of negative nanoseconds", [] { return arm_transactionReport(1, 0, nullptr, 0, 1, 0, -1, 0); },
         -1},
        {"instance report ignored",
         [] { return arm_transactionInstanceReport(ARM_IGNORE_ID, 0, nullptr, 0, 0, 1, 0, 0); }, 0},
        {"instance report of a negative handle",
         [] { return arm_transactionInstanceReport(-2, 0, nullptr, 0, 0, 1, 0, 0); }, -1},
        {"instance report", [] { return arm_transactionInstanceReport(4, 0, nullptr, 0, 1, 0, 5, 0); }, kQueued},
        {"complete", [] { return arm_completeTransaction(1, 10, ARM_GOOD); }, kQueued},
        {"complete ignored", [] { return arm_completeTransaction(ARM_IGNORE_ID, 10, 0); }, 0},
        {"complete of a negative time", [] { return arm_completeTransaction(1, -1, 0); }, -1},
        {"complete instance ignored", [] { return arm_completeTransactionInstance(ARM_IGNORE_ID, 10, 0); }, 0},
        {"complete instance of a negative handle", [] { return arm_completeTransactionInstance(-1, 10, 0); }, -1},
        {"associate ignored", [] { return arm_associateMetricData(ARM_IGNORE_ID, blob.data(), 10); }, 0},
        {"associate of length 0", [] { return arm_associateMetricData(1, blob.data(), 0); }, -1},
        {"associate of length 4,096", [] { return arm_associateMetricData(1, blob.data(), 4096); }, kNoReply},
        {"associate of length 4,097", [] { return arm_associateMetricData(1, blob.data(), 4097); }, -1},
        {"associate of no data", [] { return arm_associateMetricData(1, nullptr, 10); }, -1},
        {"associate of a negative handle", [] { return arm_associateMetricData(-1, blob.data(), 10); }, -1},
    };
}

// arm_init and arm_getid: answered by the library without an engine.
bool Registration(const TCallCase& c)
{
    const std::string what = c.what;
    return what.rfind("init", 0) == 0 || what.rfind("getid", 0) == 0;
}

}  // namespace

TEST_F(Arm2Api, WithoutAnEngineEveryCallSaysSoBeforeItsArguments)
{
    for (const TCallCase& c : Cases()) {
        if (Registration(c)) continue;
        EXPECT_EQ(c.call(), ARM_IPC_ENGINE_NOT_REACHABLE) << c.what;
    }
    // Registrations check their arguments and are given the library's own
    // ids, the same for the same registration, until an engine runs.
    const arm_int32_t app = arm_init("shop", "bob", 0, nullptr, 0);
    EXPECT_GT(app, 0);
    EXPECT_EQ(arm_init("shop", "bob", 0, nullptr, 0), app);
    EXPECT_EQ(arm_init(nullptr, "bob", 0, nullptr, 0), -1);
    const arm_int32_t tran = arm_getid(app, "buy", nullptr, 0, nullptr, 0);
    EXPECT_GT(tran, 0);
    EXPECT_EQ(arm_getid(app, "buy", nullptr, 0, nullptr, 0), tran);
    EXPECT_EQ(arm_getid(0, "buy", nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(arm_start(tran, 0, nullptr, 0), ARM_IPC_ENGINE_NOT_REACHABLE);
    EXPECT_EQ(arm_end(app, 0, nullptr, 0), ARM_IPC_ENGINE_NOT_REACHABLE);
    std::vector<char> data = UserData(0xC0);
    data[197] = 0x01;
    EXPECT_EQ(arm_start(1, 0, data.data(), 256), ARM_IPC_ENGINE_NOT_REACHABLE);
    EXPECT_EQ(static_cast<unsigned char>(data[4]), 0xC0);
    // A measurement that reached no engine is counted as lost; an ignored
    // handle measured nothing.
    const long lost = CClientIPC::LostMeasurements();
    EXPECT_EQ(arm_stop(5, ARM_GOOD, 0, nullptr, 0), ARM_IPC_ENGINE_NOT_REACHABLE);
    EXPECT_EQ(arm_stop(ARM_IGNORE_ID, ARM_GOOD, 0, nullptr, 0), ARM_IPC_ENGINE_NOT_REACHABLE);
    EXPECT_EQ(CClientIPC::LostMeasurements(), lost + 1);
    EXPECT_STREQ(arm_getCorrelatorKey(), "ARM_CORRELATOR");
}

TEST_F(Arm2Api, IgnoredHandlesAndBadArgumentsPostNothing)
{
    TFakeEngineOptions silent;
    silent.serve = false;
    ASSERT_TRUE(VEngine.Start(silent));
    // A bound long enough that no stalled process's probe (one call per four
    // bounds) falls inside the table on a slow machine under the sanitizers.
    CClientIPC::SetReplyTimeout(2500);
    // The first call posted (a registration, then the library's own) times
    // out; after it, calls that would post return at once: the engine has
    // shown no life since (a silent engine acknowledges nothing either).
    // Measurements are posted all the same, and wait for no reply.
    EXPECT_GT(arm_init("shop", "bob", 0, nullptr, 0), 0);
    EXPECT_GT(arm_getid(1, "buy", nullptr, 0, nullptr, 0), 0);
    for (const TCallCase& c : Cases()) {
        if (Registration(c)) continue;
        const int expected = c.silentEngine == kNoReply ? ARM_IPC_ENGINE_NOT_REACHABLE : c.silentEngine;
        EXPECT_EQ(c.call(), expected) << c.what;
    }
}

TEST_F(Arm2Api, AStartUnderAnIgnoringParentIsNotMeasured)
{
    TFakeEngineOptions silent;
    silent.serve = false;
    ASSERT_TRUE(VEngine.Start(silent));
    for (unsigned char flags : {0xC0, 0x80}) {
        SCOPED_TRACE(static_cast<int>(flags));
        std::vector<char> data = UserData(flags);
        data[88] = 0;
        data[89] = 110;
        for (int i = 90; i < 256; ++i) {
            data[i] = static_cast<char>(i);
        }
        data[197] = 0x01;
        const std::vector<char> before = data;
        EXPECT_EQ(arm_start(-5, 0, data.data(), 256), ARM_IGNORE_ID);
        // Set only when asked for; the parent stays as the correlator to hand on.
        EXPECT_EQ(static_cast<unsigned char>(data[4]), (flags & 0x40) != 0 ? flags | 0x20 : flags);
        EXPECT_EQ(std::memcmp(data.data() + 88, before.data() + 88, 168), 0);
    }
}

TEST_F(Arm2Api, AcceptedCallsReturnTheEnginesWord)
{
    ASSERT_TRUE(VEngine.Start());
    for (const TCallCase& c : Cases()) {
        if (c.silentEngine == kNoReply) {
            EXPECT_EQ(c.call(), 0) << c.what;  // the fake engine answers 0
        }
    }
    // A start whose data is not format 1 still leaves its buffer alone
    // when no correlator comes back.
    std::vector<char> format2(1024, 0);
    format2[0] = 2;
    format2[4] = 0x40;
    EXPECT_EQ(arm_start(2, 0, format2.data(), 1024), 0);
    EXPECT_EQ(format2[4], 0x40);
}

TEST_F(Arm2Api, TraceOfTheTracedCalls)
{
    ::setenv("ARMDEBUG", "1", 1);
    wcDebugResetForTest();
    // The agent's own subfolder, as the engine's trace.
    const char* agent = std::getenv("ARM_AGENT_PREFIX");
    const std::string dir =
        VSandbox.Root() + "/var/norvale/kestrana/common/KQX/logs" + (agent != nullptr ? std::string("/") + agent : "");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    ASSERT_TRUE(VEngine.Start());
    EXPECT_EQ(arm_start(-1, 0, nullptr, 0), -1);
    EXPECT_EQ(arm_stop(ARM_IGNORE_ID, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(arm_end(2, 0, nullptr, 0), 0);
    EXPECT_EQ(arm_init("shop", "bob", 0, nullptr, 0), 0);
    ::unsetenv("ARMDEBUG");
    wcDebugResetForTest();
    std::ifstream in(dir + "/trace-armdebug.log");
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    // The message's bell is no character XML holds: U+FFFD stands for it.
    for (const char* line : {"librespmeter:arm_start ENTER", "  \xEF\xBF\xBD" "Bad tran ID", "librespmeter:arm_start EXIT [-1]",
                             "librespmeter:arm_stop ENTER", "  Passed IGNOREID", "librespmeter:arm_stop EXIT[0]",
                             "  appl_id[2]", "librespmeter:arm_end EXIT [0]", "  app[shop]user[bob]",
                             "librespmeter:arm_init EXIT[0]"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}
