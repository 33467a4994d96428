// A client killed inside the queues, with the queue's lock held, between
// its put and the engine's wake-up, or while it waits for its reply: the
// engine goes on answering and the other clients go on being measured.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "ArmTestClient.h"
#include "EngineProcess.h"
#include "FaultClient.h"
#include "FaultEngine.h"
#include "IPCPausePoint.h"

namespace {

const char* gDieAt = nullptr;

void DieHere(const char* place) {
    if (gDieAt != nullptr && std::strcmp(place, gDieAt) == 0) ::raise(SIGKILL);
}

// A forked request client that dies at place, or (null) once its request
// is posted and it waits for the reply. Its exit tells how it ended.
pid_t DyingClient(const char* place) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ArmTestClient client;
    if (!client.Open(10000)) ::_exit(3);
    gDieAt = place;
    ipcpause::SetHook(DieHere);
    TArmMessage request = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
    request.sender_id = ArmTestClient::Self();
    for (int i = 0; i < 2000; ++i) {
        if (client.Send(request) != 0) ::_exit(4);
        if (place == nullptr) ::raise(SIGKILL);
        TArmReplyMessage reply;
        if (client.Receive(reply, 10000) != 0) ::_exit(5);
    }
    ::_exit(6);  // never reached the place
}

bool KilledBySigkill(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class ClientKill : public testing::Test {
protected:
    void SetUp() override {
        engine.UseInThisProcess();
        // A reader that never spins sleeps whenever the queue is empty, so a
        // put soon finds it asleep and reaches the wake-up.
        engine.SetEnv("VAKT_IPC_SPIN", "0");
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
        const char* place;
    } cases[] = {
        {"inside its request's slot, copying", ipcpause::kRingPutCopy},
        {"after its put, before the engine is woken", ipcpause::kSimplePutBeforeWake},
        {"taking its reply, copied and not yet taken", ipcpause::kReplyGetCopy},
        {"waiting for its reply", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Several times over, so the dead heads and slots would add up.
        for (int round = 0; round < 3; ++round) ASSERT_TRUE(KilledBySigkill(DyingClient(c.place)));
        ArmTestClient client;
        ASSERT_TRUE(client.Open(10000));
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.Ping(10000)) << i;
        for (auto& m : measured) EXPECT_TRUE(m.WaitCycles(20, true, 20000)) << m.LastLine();
    }
    for (auto& c : measured) EXPECT_EQ(c.Stop(10000), 0) << c.LastLine();
}
