// A client killed halfway through writing a request, after a burst of
// requests it never reads the replies of, or while it waits for its reply:
// the engine goes on answering and the other clients go on being measured.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "tests/support/ArmTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "util/classlib/IPC/IPCUnixSocket.h"

namespace {

enum class Death { HalfFrame, AfterBurst, Waiting };

// A forked request client that dies as said. Its exit tells how it ended.
pid_t DyingClient(Death death) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ArmTestClient client;
    if (!client.Open(10000)) ::_exit(3);
    TArmMessage request = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
    TArmReplyMessage reply;
    if (client.Call(request, reply, 10000) != 0) ::_exit(4);
    switch (death) {
    case Death::HalfFrame: {
        std::string frame;
        ipcsock::AppendFrame(frame, 3, 2, &request, sizeof request);
        if (::send(client.Descriptor(), frame.data(), frame.size() / 2, MSG_NOSIGNAL) <= 0) ::_exit(5);
        break;
    }
    case Death::AfterBurst:
        for (int i = 0; i < 200; ++i)
            if (client.Send(request) != 0) ::_exit(5);
        break;
    case Death::Waiting:
        if (client.Send(request) != 0) ::_exit(5);
        break;
    }
    ::raise(SIGKILL);
    ::_exit(6);
}

bool KilledBySigkill(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class ClientKill : public testing::Test {
protected:
    void SetUp() override {
        engine.UseInThisProcess();
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        ASSERT_EQ(AddMeasureEverything(), 1);
    }
    void TearDown() override {
        for (auto& c : measured) c.Kill();
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
            EXPECT_EQ(engine.ExitStatus(), SIGTERM);
        }
    }

    EngineProcess engine;
    std::array<FaultClient, 2> measured;
};

}  // namespace

TEST_F(ClientKill, TheEngineAndTheOtherClientsGoOn) {
    for (size_t i = 0; i < measured.size(); ++i) ASSERT_TRUE(measured[i].Start("bystander " + std::to_string(i)));
    for (auto& c : measured) ASSERT_TRUE(c.WaitCycles(10, true, 20000)) << c.LastLine();

    const struct {
        const char* what;
        Death death;
    } cases[] = {
        {"halfway through a request's frame", Death::HalfFrame},
        {"after a burst of requests whose replies it never reads", Death::AfterBurst},
        {"waiting for its reply", Death::Waiting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Several times over, so what the dead leave would add up.
        for (int round = 0; round < 3; ++round) ASSERT_TRUE(KilledBySigkill(DyingClient(c.death)));
        ArmTestClient client;
        ASSERT_TRUE(client.Open(10000));
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.Ping(10000)) << i;
        for (auto& m : measured) EXPECT_TRUE(m.WaitCycles(20, true, 20000)) << m.LastLine();
    }
    for (auto& c : measured) EXPECT_EQ(c.Stop(10000), 0) << c.LastLine();
}
