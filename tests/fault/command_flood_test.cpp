// The command queue flooded by a local process that never reads its
// replies: the engine goes on measuring, and once the flood ends a
// management client is answered again.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "ArmTestClient.h"
#include "CommandTestClient.h"
#include "EngineProcess.h"
#include "FaultClient.h"
#include "FaultEngine.h"

namespace {

// A forked process that puts pings on the command queue until killed and
// never takes a reply; it writes a byte to ready once the queue turned it
// away (full), or after 1,000 puts should the engine keep up.
pid_t Flooder(int ready) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    CommandTestClient client;
    if (!client.Open(10000)) ::_exit(3);
    const TCLIMessage ping = CommandTestClient::Record(ZMR_PING_ENGINE, TCLIPing{0});
    long puts = 0;
    bool told = false;
    for (;;) {
        const bool put = client.Send(ping) == 0;
        if (put) ++puts;
        if (!told && (!put || puts >= 1000)) {
            told = true;
            if (::write(ready, "f", 1) != 1) ::_exit(4);
        }
    }
}

// One byte on fd within ms.
bool ByteWithin(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, ms) == 1 && ::read(fd, &c, 1) == 1;
}

class CommandFlood : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
    }
    void TearDown() override {
        for (pid_t pid : flooders)
            if (pid > 0) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
        measured.Kill();
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
            EXPECT_EQ(engine.ExitStatus(), SIGTERM);
        }
    }

    EngineProcess engine;
    FaultClient measured;
    std::array<pid_t, 2> flooders{-1, -1};
};

}  // namespace

TEST_F(CommandFlood, TheEngineGoesOnAndAnswersAfterIt) {
    ASSERT_TRUE(measured.Start("flooded engine app"));
    ASSERT_TRUE(measured.WaitCycles(10, true, 20000)) << measured.LastLine();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    for (pid_t& pid : flooders) ASSERT_GT(pid = Flooder(ready[1]), 0);
    ::close(ready[1]);
    for (size_t i = 0; i < flooders.size(); ++i) ASSERT_TRUE(ByteWithin(ready[0], 20000)) << i;
    ::close(ready[0]);

    ArmTestClient client;
    ASSERT_TRUE(client.Open(10000));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(client.Ping());
        ASSERT_TRUE(measured.WaitCycles(50, true, 20000)) << measured.LastLine();
    }
    for (pid_t& pid : flooders) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // The queue drains and a management client is answered.
    CommandTestClient commands;
    ASSERT_TRUE(commands.Open(10000));
    EXPECT_EQ(commands.Result(CommandTestClient::Record(ZMR_PING_ENGINE, TCLIPing{0}), 20000), 1);
    ASSERT_TRUE(measured.WaitCycles(20, true, 20000)) << measured.LastLine();
    EXPECT_EQ(measured.Stop(10000), 0) << measured.LastLine();
}
