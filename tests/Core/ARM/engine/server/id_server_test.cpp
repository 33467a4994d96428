#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../model/ModelTestDir.h"
#include "CEUPropertyManager.h"
#include "CIDServer.h"
#include "CIDServerManager.h"
#include "CfgFile.h"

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
    delete[] detail;
    EXPECT_EQ(server->GetTransactionInstanceData(cls, name, user, tran, nullptr), 0);
    EXPECT_EQ(server->GetTransactionInstanceData(cls + 1, name, user, tran, nullptr), -3206);

    CArmTransactionClass out;
    EXPECT_EQ(server->GetTransactionClass(cls, out), 0);
    EXPECT_EQ(server->GetTransactionClass(cls + 1, out), -3206);
    EXPECT_EQ(CIDServerManager::GetInstance()->GetTransactionClassMetaData(cls, meta), 0);
    EXPECT_EQ(CIDServerManager::GetInstance()->GetTransactionClassMetaData(cls + 1, meta), -3002);
    EXPECT_EQ(server->GetApplicationNames(app + 1, name, user), -3002);
    EXPECT_EQ(server->SaveLists(), 0);
    EXPECT_NE(ModelTestDir::Read(dir.Dat("applications.dat")).find("shop"), std::string::npos);
}
