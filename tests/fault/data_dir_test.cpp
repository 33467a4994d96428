// The data directory taken away or full (a file-size limit) while the
// engine writes its registry: the failures are logged, the engine keeps
// answering, and the applications stored before keep their IDs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ArmTestClient.h"
#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultEngine.h"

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
    // Every save of the registry (the cleanup rewrites it whole, on a
    // worker of the engine's: done tells when it ran).
    void SaveAll(const std::function<bool()>& done) {
        TArmReplyMessage reply;
        ASSERT_EQ(client.Call(ArmTestClient::Request(ARM_CLEANUPENGINE), reply), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 20);
        EXPECT_TRUE(done());
    }
    std::function<bool()> Traced(const char* line) {
        return [this, line] { return EngineProcess::ReadFile(engine.TraceFile()).find(line) != std::string::npos; };
    }
    // The registry file was written since now.
    std::function<bool()> Rewritten() {
        const std::string file = Dat() + "/applications.dat";
        struct stat before {};
        ::stat(file.c_str(), &before);
        return [file, before] {
            struct stat now {};
            return ::stat(file.c_str(), &now) == 0 &&
                   (now.st_ino != before.st_ino || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                    now.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
        };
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
    SaveAll(Traced(kRewriteFailed));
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
    SaveAll(Rewritten());

    // Long names fill the registry past the limit: appends and the whole
    // rewrite fail, and the engine goes on.
    const std::string longName(120, 'n');
    for (int32_t id : InitAll(longName, 600)) ASSERT_GT(id, 0);
    SaveAll(Traced(kRewriteFailed));
    ExpectServing();
    const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
    EXPECT_NE(trace.find(kAppendFailed), std::string::npos);
    EXPECT_NE(trace.find(kRewriteFailed), std::string::npos);
    EXPECT_LE(EngineProcess::ReadFile(Dat() + "/applications.dat").size(), kLimit);

    Restart();
    EXPECT_EQ(InitAll("kept app ", 5), kept);
    ExpectServing();
}

// Records the engine could not write are told as lost by the upload that
// would have carried them, not as nothing found.
TEST_F(DataDir, AnUploadAfterLostRecordsAnswersTheLoss) {
    ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
    ASSERT_TRUE(client.Open(10000));
    std::error_code ec;
    std::filesystem::remove_all(Dat() + "/Current", ec);
    EngineProcess::WriteFile(Dat() + "/Current", "not a directory");

    TArmReplyMessage reply;
    ASSERT_EQ(client.Call(ArmTestClient::Init("shop", "bob"), reply), 0);
    ASSERT_EQ(client.Call(ArmTestClient::GetId(reply.rc, "buy", ""), reply), 0);
    TArmMessage start = ArmTestClient::Request(ARM_START);
    start.messages.start.tran_id = reply.rc;
    ASSERT_EQ(client.Call(start, reply), 0);
    ASSERT_GT(reply.rc, 0);
    ASSERT_NE(reply.rc, ARM_IGNORE_ID);
    TArmMessage stop = ArmTestClient::Request(ARM_STOP);
    stop.messages.stop.start_handle = reply.rc;
    ASSERT_EQ(client.Call(stop, reply), 0);

    // The stop reaches the aggregates a little later: ask until it did.
    CommandTestClient commands;
    ASSERT_TRUE(commands.Open(10000));
    TCLIDataUploadRequest request;
    std::memset(&request, 0, sizeof request);
    request.policyID = 5;
    request.partial = 1;
    request.instance = 1;
    int32_t rc = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        ++request.requestID;
        rc = commands.Result(ZMR_REQUEST_DATA_UPLOAD, request);
        if (rc != 2) break;  // nothing found yet
        ::poll(nullptr, 0, 100);
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_EQ(rc, -1233);
    ExpectServing();
}

}  // namespace
