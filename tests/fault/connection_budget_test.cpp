// Connections are a budget per user: several users holding as many
// connections as they may, each with half a frame, leave room for another
// user, whose client is measured throughout; the stalled connections are
// closed after a few seconds.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <regex>
#include <chrono>
#include <string>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "tests/support/ArmTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace {

constexpr rlim_t kFiles = 1024;  // the engine then serves 768 connections
constexpr int kPerUser = 200;    // more than a user may hold
constexpr int kUsers = 4;

// As uid: kPerUser connections, each with half a frame held (or none at
// all, before HELLO); exits with how many the engine closed within 30 s.
pid_t Hold(uid_t uid, const std::string& path, bool hello, int ready)
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(255);
    std::vector<int> held;
    for (int i = 0; i < kPerUser; ++i) {
        int fd = -1;
        if (ipcsock::Connect(path, 2000, &fd) != ipcsock::kOk) break;
        std::string bytes;
        if (hello) {
            TArmHello h{};
            h.version = IPC_ARM_VERSION;
            ipcsock::AppendFrame(bytes, ARM_FRAME_HELLO, 1, &h, sizeof h);
        }
        // And the first half of a request's header.
        const ipcsock::FrameHeader header{ARM_FRAME_REQUEST, sizeof(TArmMessage), 2};
        bytes.append(reinterpret_cast<const char*>(&header), 8);
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
        held.push_back(fd);
    }
    [[maybe_unused]] ssize_t n = ::write(ready, "1", 1);
    // Closed by the engine: the hang-up reads as end of file.
    int closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int fd : held) {
        char buffer[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ++closed;
                break;
            }
        }
    }
    ::_exit(closed > 250 ? 250 : closed);
}

class ConnectionBudget : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low{kFiles, kFiles};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        engine.UseInThisProcess();
        UseQuietLogging(engine);
        const bool started = engine.Start(engine.StandardArgs());
        ::setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_TRUE(started);
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        ASSERT_EQ(AddMeasureEverything(), 1);
        ASSERT_EQ(::chmod(engine.Dir().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(engine.SysRoot().c_str(), 0755), 0);
    }
    void TearDown() override
    {
        bystander.Kill();
        EndEngine(engine);
    }

    rlimit saved{};
    EngineProcess engine;
    FaultClient bystander;
};

}  // namespace

TEST_F(ConnectionBudget, SeveralUsersHoldingHalfFramesShutNoOtherUserOut)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    ASSERT_TRUE(bystander.Start("bystander"));
    ASSERT_TRUE(bystander.WaitCycles(10, true, 20000)) << bystander.LastLine();
    const std::string path = engine.IPCDir() + "/controls_ae.sock." + engine.Prefix();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::array<pid_t, kUsers> holders{};
    for (int u = 0; u < kUsers; ++u) holders[u] = Hold(static_cast<uid_t>(65534 - u), path, u % 2 == 0, ready[1]);
    ::close(ready[1]);
    for (int u = 0; u < kUsers; ++u) {
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
    }
    ::close(ready[0]);
    // Every connection the others could take is held: a new one of root's
    // still gets in, and the bystander is measured on.
    // At once: not once the stalled ones are closed.
    ArmTestClient client;
    EXPECT_TRUE(client.Open(3000));
    EXPECT_TRUE(client.Ping());
    EXPECT_TRUE(bystander.WaitCycles(20, true, 20000)) << bystander.LastLine();
    // The stalled ones are closed, every one of them.
    int closed = 0;
    for (pid_t pid : holders) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        closed += WEXITSTATUS(status);
    }
    EXPECT_GT(closed, 500);
    EXPECT_TRUE(bystander.WaitCycles(10, true, 20000)) << bystander.LastLine();
    EXPECT_EQ(bystander.Stop(10000), 0) << bystander.LastLine();
    const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
    EXPECT_NE(trace.find("within 5000 ms"), std::string::npos);
    // The engine counts what it refused, and says so.
    const std::string out = engine.Dir() + "/status.json";
    const std::string manage = std::string(std::getenv("VAKT_TEST_BIN")) + "/src/samples/respmanage";
    ASSERT_EQ(std::system(("timeout 60 " + manage + " status --json > '" + out + "' 2>&1 < /dev/null").c_str()), 0);
    const std::string status = EngineProcess::ReadFile(out);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(status, m, std::regex("\"user_share_held\": ([0-9]+), \"peer_unknown\": 0, \"stalled\": ([0-9]+)"))) << status;
    EXPECT_GT(std::stol(m[1]), 0) << status;
    EXPECT_GT(std::stol(m[2]), 0) << status;
    // Every connection closed on them was refused over its user's share or closed stalled.
    EXPECT_GE(std::stol(m[1]) + std::stol(m[2]), closed) << status;
    std::printf("%d stalled connections of %d users closed; another user's client measured throughout\n", closed,
                kUsers);
}
