/*
 * Checks the ID server and its manager in process: parsing the cleanup timeout, settings read
 * through the property file, lookups in the application and class lists, the correlator flag
 * tests, cleanup and an early shutdown. Cases that touch settings or lists make a ModelTestDir
 * before they fetch the singleton, then change properties or register entries, and call last.
 * Results are read back three ways: from return codes, from the property file, and from
 * applications.dat or the raw transaction queue.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "engine/settings/CEUPropertyManager.h"
#include "engine/server/CIDServer.h"
#include "engine/server/CIDServerManager.h"
#include "engine/server/CRawTransactionQueue.h"
#include "engine/settings/CfgFile.h"
#include <thread>

// Hours count 3600 and minutes 60, so 168:00 gives 604800 and 2:30 gives 7200 + 1800 = 9000. Empty
// minutes count as zero and a third part is ignored: 1:2:3 is 3600 + 120 = 3720. Without a colon,
// or with no hours before it, the second argument is converted instead. A result too large for 32
// bits stops at the maximum rather than wrapping.
TEST(IDServerManager, HoursAndMinutesToSeconds) {
    struct Case {
        const char* text;
        uint32_t seconds;
    } cases[] = {
        {"168:00", 604800}, {"2:30", 9000}, {"01:00", 3600}, {"1:", 3600},
        {"2.30", 604800},   {"230", 604800}, {":30", 604800}, {"", 604800},
        {"1:2:3", 3720},    {"99999999999:00", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CIDServerManager::HoursMinutesToSeconds(c.text, "168:00"), c.seconds);
    }
}

TEST(IDServerManager, CleanupTimeoutFromThePropertyFile) {
    ModelTestDir dir;
    EXPECT_EQ(CIDServerManager::GetInstance()->GetAppCleanupTimeout(), 604800u);
    // The missing key was written back with its default.
    char value[256];
    EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::CLEANUP", "ApplicationTimeout", value, "x"), 0);
    EXPECT_STREQ(value, "168:00");
    EXPECT_EQ(CEUPropertyManager::SetValue("ENGINE::CLEANUP", "ApplicationTimeout", "2:30"), 0);
    // The same singleton now answers 9000 after 604800, so a changed setting must take effect
    // without a restart.
    EXPECT_EQ(CIDServerManager::GetInstance()->GetAppCleanupTimeout(), 9000u);
}

TEST(IDServer, ForwardsToTheArm2Registries) {
    ModelTestDir dir;
    CIDServer* server = CIDServer::GetInstance();
    ASSERT_EQ(server, CIDServer::GetInstance());
    char status[2];
    long app = server->GetArmApplicationList()->ApplicationInit("shop", "bob", status);
    arm_user_data101_t meta{};
    long cls = server->GetArmTransactionClassList()->GetID(app, "buy", "detail", 0, meta, 0);

    TArmName name, user, tran;
    char* detail = nullptr;
    ASSERT_EQ(CIDServerManager::GetInstance()->GetTransactionInstanceData(cls, name, user, tran, &detail), 0);
    EXPECT_STREQ(name.get_name(), "shop");
    EXPECT_STREQ(user.get_name(), "bob");
    EXPECT_STREQ(tran.get_name(), "buy");
    ASSERT_NE(detail, nullptr);
    EXPECT_STREQ(detail, "detail");
    // The detail text comes back as an array the caller owns, hence delete[].
    delete[] detail;
    // A null detail pointer is allowed: the names are still looked up and the call succeeds.
    EXPECT_EQ(server->GetTransactionInstanceData(cls, name, user, tran, nullptr), 0);
    // Only one class was registered, so cls + 1 is an unknown ID.
    EXPECT_EQ(server->GetTransactionInstanceData(cls + 1, name, user, tran, nullptr), -3206);

    CArmTransactionClass out;
    EXPECT_EQ(server->GetTransactionClass(cls, out), 0);
    EXPECT_EQ(server->GetTransactionClass(cls + 1, out), -3206);
    EXPECT_EQ(CIDServerManager::GetInstance()->GetTransactionClassMetaData(cls, meta), 0);
    // The code for an unknown class depends on the call: -3002 here, but -3206 from
    // GetTransactionClass and GetTransactionInstanceData.
    EXPECT_EQ(CIDServerManager::GetInstance()->GetTransactionClassMetaData(cls + 1, meta), -3002);
    EXPECT_EQ(server->GetApplicationNames(app + 1, name, user), -3002);
    EXPECT_EQ(server->SaveLists(), 0);
    EXPECT_NE(ModelTestDir::Read(dir.Dat("applications.dat")).find("shop"), std::string::npos);
}

TEST(IDServer, CorrelationSwitchFromThePropertyFile) {
    struct Case {
        const char* value;  // null: the key is missing
        bool on;
    } cases[] = {{nullptr, true}, {"TRUE", true}, {"true", true}, {"false", false},
                 // Refused by the parameter table: read as the default.
                 {"yes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        // Made anew in each pass, before the property is set and the server initialized.
        ModelTestDir dir;
        if (c.value != nullptr) CEUPropertyManager::SetValue("ENGINE::CORRELATION", "GenerateCorrelator", c.value);
        CIDServer* server = CIDServer::GetInstance();
        // Writing a missing default back is a success, so the request
        // server goes on to create its queues.
        EXPECT_EQ(server->Initialize(), 0);
        EXPECT_EQ(server->CorrelationEnabled(), c.on);
        // The result is the switch itself, 1 or 0, so 0 means off here and not success.
        EXPECT_EQ(CIDServerManager::GetInstance()->CorrelationInit(), c.on ? 1 : 0);
        char value[256];
        EXPECT_EQ(CEUPropertyManager::GetValue("ENGINE::CORRELATION", "GenerateCorrelator", value, "x"), 0);
    }
}

// Bits 0x40 and 0x80 of byte 4 count only with format 1, as the 2/0x40 row shows; 0x10 counts with
// format 2 as well. Agent trace looks at 0x80 in byte 91 instead. A size of 0 turns a set flag
// into false.
TEST(IDServer, UserDataPredicates) {
    struct Case {
        int32_t format;
        unsigned char flags;
        unsigned char correlatorFlags;  // byte 91
        long size;
        bool requested, passed, appTrace, agentTrace;
    } cases[] = {
        {1, 0x40, 0, 1, true, false, false, false},  {2, 0x40, 0, 1, false, false, false, false},
        {1, 0xC0, 0, 1, true, true, false, false},   {2, 0x10, 0, 1, false, false, true, false},
        {1, 0x10, 0, 0, false, false, false, false}, {1, 0, 0x80, 1, false, false, false, true},
        {1, 0, 0x80, 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << "/" << int(c.flags) << "/" << int(c.correlatorFlags)
                                        << "/" << c.size);
        unsigned char bytes[sizeof(arm_user_data1_t)] = {};
        // The format fills bytes 0 to 3 in host byte order, which puts the flags at byte 4.
        std::memcpy(bytes, &c.format, 4);
        bytes[4] = c.flags;
        bytes[91] = c.correlatorFlags;
        arm_user_data1_t data;
        std::memcpy(&data, bytes, sizeof data);
        EXPECT_EQ(CIDServer::CorrelatorRequested(data, c.size), c.requested);
        EXPECT_EQ(CIDServer::CorrelatorPassed(data, c.size), c.passed);
        EXPECT_EQ(CIDServer::ApplicationTraceRequested(data, c.size), c.appTrace);
        EXPECT_EQ(CIDServer::AgentTraceRequested(data, c.size), c.agentTrace);
    }
}

TEST(IDServer, CleanupQueuesItsRecordAndSavesWithoutDeadlock) {
    ModelTestDir dir;
    CIDServer* server = CIDServer::GetInstance();
    TArmStatMsg stats;
    ASSERT_EQ(server->GetStats(stats), 0);
    const TArmStatMsg zero{};
    EXPECT_EQ(std::memcmp(&stats, &zero, sizeof stats), 0);

    char status[2];
    server->GetArmApplicationList()->ApplicationInit("kept", "amy", status);
    // Cleanup holds the class mutex for its put; SaveLists takes it again.
    std::thread cleaner([&] { server->Cleanup(); });
    // The join comes before the queue and the file are read, so both show a finished cleanup. A
    // deadlock would hang the test here.
    cleaner.join();
    CRawTransaction record;
    ASSERT_EQ(CRawTransactionQueue::GetInstance()->GetRawTransaction(record), 0);
    EXPECT_EQ(record.get_VType(), ARM_CLEANUPENGINE);
    // No SaveLists call is made in this case, so the name can reach the file only through Cleanup.
    EXPECT_NE(ModelTestDir::Read(dir.Dat("applications.dat")).find("kept"), std::string::npos);
}

TEST(IDServerManager, ShutdownBeforeInitializePostsAndJoinsNothing) {
    ModelTestDir dir;
    CIDServerManager* server = CIDServerManager::GetInstance();
    // Shutdown must return 0 even when Initialize was never called.
    EXPECT_EQ(server->Shutdown(), 0);
    EXPECT_FALSE(server->IsInitialized());
    // Forwarders that need a running server refuse.
    EXPECT_EQ(server->EnableApplicationCorrelation(TArmName("app")), -249);
    EXPECT_EQ(server->DisableApplicationCorrelation(TArmName("app")), -249);
    // A cleanup asked for now waits for the server to be up.
    EXPECT_FALSE(server->Cleanup());
}
