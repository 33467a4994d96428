// The data directory taken away or full (a file-size limit) while the
// engine writes its registry: the failures are logged, the engine keeps
// answering, and the applications stored before keep their IDs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ArmTestClient.h"
#include "CommandTestClient.h"
#include "EngineProcess.h"
#include "FaultEngine.h"

namespace {

const char kAppendFailed[] = "CArmApplicationList::CreateApplication(), Error opening file: ";
const char kRewriteFailed[] = "CArmApplicationList::SaveList - Error opening file: ";

class DataDir : public testing::Test {
protected:
    void SetUp() override { engine.UseInThisProcess(); }
    void TearDown() override {
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }

    // Starts the engine; a limit > 0 is its file-size limit in bytes.
    void Start(rlim_t limit = 0) {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        if (limit > 0) {
            struct rlimit lowered = saved;
            lowered.rlim_cur = limit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
        }
        const bool started = engine.Start(engine.StandardArgs());
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_TRUE(started);
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        ASSERT_TRUE(client.Open(10000));
    }
    void Restart() {
        client.Close();
        engine.Signal(SIGTERM);
        ASSERT_TRUE(engine.WaitExit(20000));
        ASSERT_EQ(engine.ExitStatus(), SIGTERM);
        Start();
    }

    // The application's ID, or the engine's code.
    int32_t Init(const std::string& name) {
        TArmReplyMessage reply;
        if (client.Call(ArmTestClient::Init(name, "user"), reply) != 0) return INT32_MIN;
        return reply.rc;
    }
    std::vector<int32_t> InitAll(const std::string& prefix, int n) {
        std::vector<int32_t> ids;
        for (int i = 0; i < n; ++i) ids.push_back(Init(prefix + std::to_string(i)));
        return ids;
    }
    // The engine answers requests and commands.
    void ExpectServing() {
        EXPECT_TRUE(client.Ping());
        CommandTestClient commands;
        ASSERT_TRUE(commands.Open(10000));
        EXPECT_EQ(commands.Result(ZMR_PING_ENGINE, TCLIPing{1}), 1);
    }
    // Every save of the registry (the cleanup rewrites it whole).
    void SaveAll() {
        TArmReplyMessage reply;
        ASSERT_EQ(client.Call(ArmTestClient::Request(ARM_CLEANUPENGINE), reply), 0);
    }
    std::string Dat() const { return engine.Root() + "/Zmr/.Dat"; }

    EngineProcess engine;
    ArmTestClient client;
};

TEST_F(DataDir, TakenAwayWhileTheEngineWrites) {
    Start();
    const std::vector<int32_t> kept = InitAll("kept app ", 5);
    for (int32_t id : kept) ASSERT_GT(id, 0);

    // Opens in the directory fail from now on (it is root that runs the
    // tests: a file in the directory's place stops writes where modes would not).
    ASSERT_EQ(std::rename(Dat().c_str(), (Dat() + ".away").c_str()), 0);
    EngineProcess::WriteFile(Dat(), "not a directory");
    for (int32_t id : InitAll("unsaved app ", 5)) EXPECT_GT(id, 0);
    SaveAll();
    ExpectServing();
    const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
    EXPECT_NE(trace.find(kAppendFailed), std::string::npos);
    EXPECT_NE(trace.find(kRewriteFailed), std::string::npos);

    ASSERT_EQ(::unlink(Dat().c_str()), 0);
    ASSERT_EQ(std::rename((Dat() + ".away").c_str(), Dat().c_str()), 0);
    Restart();
    EXPECT_EQ(InitAll("kept app ", 5), kept);
}

TEST_F(DataDir, FullWhileTheEngineWrites) {
    UseQuietLogging(engine);
    constexpr rlim_t kLimit = 64 * 1024;
    Start(kLimit);
    const std::vector<int32_t> kept = InitAll("kept app ", 5);
    for (int32_t id : kept) ASSERT_GT(id, 0);
    SaveAll();

    // Long names fill the registry past the limit: appends and the whole
    // rewrite fail, and the engine goes on.
    const std::string longName(120, 'n');
    for (int32_t id : InitAll(longName, 600)) ASSERT_GT(id, 0);
    SaveAll();
    ExpectServing();
    const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
    EXPECT_NE(trace.find(kAppendFailed), std::string::npos);
    EXPECT_NE(trace.find(kRewriteFailed), std::string::npos);
    EXPECT_LE(EngineProcess::ReadFile(Dat() + "/applications.dat").size(), kLimit);

    Restart();
    EXPECT_EQ(InitAll("kept app ", 5), kept);
    ExpectServing();
}

}  // namespace
