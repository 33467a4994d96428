// The command socket flooded by local processes of the engine's own user:
// connections that send a request and never read the reply, connections
// that send nothing or half a frame, and one that sends request after
// request without reading. The engine goes on measuring, a management call
// is answered during the flood, and SIGTERM still ends the engine in time.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <deque>
#include <string>

#include "engine/commands/CCLIEngDriverProtocol.h"
#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace {

// What one flood connection does once connected.
enum class Kind { PingNoRead, Nothing, HalfHeader, Pipeline };

std::string PingFrames(int n, uint64_t sequence)
{
    const TCLIMessage ping = CommandTestClient::Record(ZMR_PING_ENGINE, TCLIPing{0});
    std::string frames;
    for (int i = 0; i < n; ++i) ipcsock::AppendFrame(frames, CLI_FRAME_RECORD, sequence, &ping, sizeof ping);
    return frames;
}

// A forked process that floods until killed, at most 300 connections open
// at once (the oldest closed); it writes a byte to ready after its first
// 300 connections.
pid_t Flooder(int ready)
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The test's pipes (the measured client's stdin) stay the test's.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready) ::close(fd);
    const std::string path = ipcsock::EndpointPath(CLI_SOCKET_NAME);
    const std::string one = PingFrames(1, 1);
    const std::string many = PingFrames(200, 1);
    std::deque<int> open;
    for (long made = 0;; ++made) {
        int fd = -1;
        if (ipcsock::Connect(path, 1000, &fd) != ipcsock::kOk) continue;
        const Kind kind = made % 50 == 0 ? Kind::Pipeline : static_cast<Kind>(made % 3);
        const std::string bytes = kind == Kind::PingNoRead ? one
                                  : kind == Kind::HalfHeader ? one.substr(0, 9)
                                  : kind == Kind::Pipeline   ? many
                                                             : std::string();
        // Non-blocking: what the engine does not take stays unsent.
        if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        open.push_back(fd);
        if (open.size() > 300) {
            ::close(open.front());
            open.pop_front();
        }
        if (made == 300 && ::write(ready, "f", 1) != 1) ::_exit(4);
    }
}

// One byte on fd within ms.
bool ByteWithin(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, ms) == 1 && ::read(fd, &c, 1) == 1;
}

class CommandFlood : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine)); }
    void TearDown() override
    {
        StopFlooders();
        measured.Kill();
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }
    void StopFlooders()
    {
        for (pid_t& pid : flooders)
            if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0), pid = -1;
    }

    EngineProcess engine;
    FaultClient measured;
    std::array<pid_t, 2> flooders{-1, -1};
};

}  // namespace

TEST_F(CommandFlood, TheEngineMeasuresAnswersAndStopsInTimeThroughIt)
{
    ASSERT_TRUE(measured.Start("flooded engine app"));
    ASSERT_TRUE(measured.WaitCycles(10, true, 20000)) << measured.LastLine();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    for (pid_t& pid : flooders) ASSERT_GT(pid = Flooder(ready[1]), 0);
    ::close(ready[1]);
    for (size_t i = 0; i < flooders.size(); ++i) ASSERT_TRUE(ByteWithin(ready[0], 20000)) << i;
    ::close(ready[0]);

    // The flood goes on through all of this.
    for (int i = 0; i < 5; ++i) {
        CommandTestClient commands;
        EXPECT_EQ(commands.Result(CommandTestClient::Record(ZMR_PING_ENGINE, TCLIPing{0})), 1) << i;
        ASSERT_TRUE(measured.WaitCycles(20, true, 20000)) << measured.LastLine();
    }
    EXPECT_EQ(measured.Stop(10000), 0) << measured.LastLine();
    const auto began = std::chrono::steady_clock::now();
    engine.Signal(SIGTERM);
    ASSERT_TRUE(engine.WaitExit(20000));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(engine.ExitStatus(), SIGTERM);
    EXPECT_LE(took, std::chrono::seconds(2)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                             << " ms";
}
