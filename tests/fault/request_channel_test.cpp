// The request channel under hostile and broken parties, through the real
// engine and the real ARM 4.0 library in processes of their own: another
// user forging and flooding, the same pid in two PID namespaces, one
// process of 2,000 threads, a client stopped or frozen inside its send,
// SIGTERM under any client behaviour, and a second engine beside a first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/model/ArmChannelFrames.h"
#include "tests/support/ArmTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "util/debug/VaktErrors.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string SocketOf(const EngineProcess& engine, const std::string& prefix) {
    return engine.IPCDir() + "/controls_ae.sock." + prefix;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A forked process that connects as itself and sends requests without ever
// reading a reply, until killed.
pid_t Flooder() {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ArmTestClient client;
    if (!client.Open(10000)) ::_exit(3);
    TArmMessage request = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
    for (;;) client.Send(request);
}

void Reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

class RequestChannel : public testing::Test {
protected:
    void SetUp() override {
        engine.UseInThisProcess();
        UseQuietLogging(engine);
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        ASSERT_EQ(AddMeasureEverything(), 1);
    }
    void TearDown() override {
        for (auto& c : measured) c.Kill();
        if (engine.Running()) {
            engine.Signal(SIGCONT);
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }
    void StartBystanders() {
        for (size_t i = 0; i < measured.size(); ++i)
            ASSERT_TRUE(measured[i].Start("bystander " + std::to_string(i)));
        for (auto& c : measured) ASSERT_TRUE(c.WaitCycles(10, true, 20000)) << c.LastLine();
    }
    void ExpectBystandersMeasured(int cycles) {
        for (auto& c : measured) EXPECT_TRUE(c.WaitCycles(cycles, true, 20000)) << c.LastLine();
    }

    EngineProcess engine;
    std::array<FaultClient, 2> measured;
};

}  // namespace

TEST_F(RequestChannel, AnotherUserForgesAndFloodsWithoutTouchingOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Every local user reaches the engine: the tree is made traversable.
    ASSERT_EQ(::chmod(engine.Dir().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(engine.SysRoot().c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(StartBystanders());
    const pid_t victim = measured[0].Pid();
    const std::string lock = SocketOf(engine, engine.Prefix()) + ".lock";
    const pid_t forger = ::fork();
    ASSERT_GE(forger, 0);
    if (forger == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        // The lock file is the engine's alone.
        if (::open(lock.c_str(), O_RDWR) >= 0 || errno != EACCES) ::_exit(91);
        ArmTestClient client;
        if (!client.Open(10000)) ::_exit(92);
        // Records in the victim's name: a stop of the engine, then a flood never read.
        TArmMessage stop = ArmTestClient::Request(ARM_SHUTDOWNENGINE);
        stop.sender_id.processId = static_cast<uint32_t>(victim);
        TArmReplyMessage reply;
        if (client.Call(stop, reply, 10000) != 0 || reply.rc == 0) ::_exit(93);
        // Cleanup and list requests are the engine's user's alone.
        for (int32_t type : {ARM_CLEANUPENGINE, ARM_GETAPPLICATIONLIST, ARM_GETTRANSACTIONLIST})
            if (client.Call(ArmTestClient::Request(type), reply, 10000) != 0 || reply.rc != VAKT_GENERIC_ERROR)
                ::_exit(96);
        TArmMessage flood = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
        flood.sender_id.processId = static_cast<uint32_t>(victim);
        for (int i = 0; i < 20000; ++i)
            if (client.Send(flood) != 0) ::_exit(94);
        // And a frame no engine takes: only this connection goes.
        std::string bad;
        ipcsock::AppendFrame(bad, 99, 0, "x", 1);
        // The flood may still fill the socket on a loaded machine: room is waited for.
        const auto roomBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        ssize_t sent;
        while ((sent = ::send(client.Descriptor(), bad.data(), bad.size(), MSG_NOSIGNAL)) < 0 &&
               (errno == EAGAIN || errno == EINTR) && std::chrono::steady_clock::now() < roomBy) {
            pollfd room{client.Descriptor(), POLLOUT, 0};
            ::poll(&room, 1, 100);
        }
        if (sent <= 0) ::_exit(95);
        ::_exit(0);
    }
    ExpectBystandersMeasured(50);
    int status = 0;
    ASSERT_EQ(::waitpid(forger, &status, 0), forger);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ExpectBystandersMeasured(20);
    // The stop was refused and logged under the forger's own pid, as the kernel gives it.
    const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
    EXPECT_NE(trace.find("ARM_SHUTDOWNENGINE from process[" + std::to_string(forger) + "]"), std::string::npos);
    EXPECT_EQ(trace.find("ARM_SHUTDOWNENGINE from process[" + std::to_string(victim) + "]"), std::string::npos);
    for (auto& c : measured) EXPECT_EQ(c.Stop(10000), 0) << c.LastLine();
}

TEST_F(RequestChannel, TheSamePidInTwoPidNamespacesIsMeasuredTwiceAtOnce) {
    if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare(1)";
    if (std::system("/usr/bin/unshare --pid --fork true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "new PID namespaces are not permitted here";
    // Each client is pid 1 of its own namespace.
    std::array<FaultClient, 2> twins;
    for (size_t i = 0; i < twins.size(); ++i)
        ASSERT_TRUE(twins[i].Start("/usr/bin/unshare",
                                   {"--pid", "--fork", "--kill-child", FAULT_ARM4_CLIENT, "twin " + std::to_string(i)}));
    for (int round = 0; round < 5; ++round)
        for (auto& t : twins) ASSERT_TRUE(t.WaitCycles(20, true, 20000)) << round << " " << t.LastLine();
    for (auto& t : twins) EXPECT_EQ(t.Stop(10000), 0) << t.LastLine();
}

TEST_F(RequestChannel, EveryStartOfTwoThousandThreadsIsMeasured) {
    constexpr int kThreads = 2000;
    FaultClient many;
    ASSERT_TRUE(many.Start(FAULT_STALL_CLIENT, {"two thousand threads", std::to_string(kThreads), "30000"}));
    // Reads ticks until each thread made a few calls.
    long calls = 0;
    while (calls < 5L * kThreads) {
        ASSERT_TRUE(many.WaitCycles(1, false, 60000)) << many.LastLine();
        long tick = 0, longest = 0;
        int measuredTick = 0;
        std::sscanf(many.LastLine().c_str(), "%ld %d %ld %ld", &tick, &measuredTick, &longest, &calls);
    }
    long tick = 0, longest = 0, zeros = 0, twice = 0, dropped = 0, unmeasured = -1;
    int measuredTick = 0, stalled = 0;
    ASSERT_EQ(std::sscanf(many.LastLine().c_str(), "%ld %d %ld %ld %ld %ld %ld %d %ld", &tick, &measuredTick, &longest,
                          &calls, &zeros, &twice, &dropped, &stalled, &unmeasured),
              9)
        << many.LastLine();
    EXPECT_EQ(unmeasured, 0);
    EXPECT_EQ(zeros, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(stalled, 0);
    std::printf("%ld starts of %d threads, none unmeasured\n", calls, kThreads);
    EXPECT_EQ(many.Stop(60000), 0) << many.LastLine();
}

TEST_F(RequestChannel, AClientStoppedInsideItsSendCostsTheOthersNothing) {
    ASSERT_NO_FATAL_FAILURE(StartBystanders());
    // A flooder soon sits in its send with the socket full.
    const pid_t stopped = Flooder();
    ASSERT_GT(stopped, 0);
    ExpectBystandersMeasured(20);
    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
    const auto since = Clock::now();
    while (MsSince(since) < 60000) {
        for (auto& c : measured) ASSERT_TRUE(c.WaitCycles(5, true, 20000)) << c.LastLine();
    }
    ::kill(stopped, SIGCONT);
    ExpectBystandersMeasured(20);
    Reap(stopped);

    // Frozen by the cgroup freezer (state D, not T), where the system lets us.
    const std::string cgroup = "/sys/fs/cgroup/freezer/vakt-" + std::to_string(::getpid());
    if (::mkdir(cgroup.c_str(), 0755) != 0) {
        std::printf("cgroup freezer not available: the frozen case is left out\n");
    } else {
        const pid_t frozen = Flooder();
        ExpectBystandersMeasured(10);
        EngineProcess::WriteFile(cgroup + "/cgroup.procs", std::to_string(frozen));
        EngineProcess::WriteFile(cgroup + "/freezer.state", "FROZEN");
        const auto frozenSince = Clock::now();
        while (MsSince(frozenSince) < 5000) {
            for (auto& c : measured) ASSERT_TRUE(c.WaitCycles(5, true, 20000)) << c.LastLine();
        }
        EngineProcess::WriteFile(cgroup + "/freezer.state", "THAWED");
        Reap(frozen);
        ::rmdir(cgroup.c_str());
        ExpectBystandersMeasured(10);
    }
    for (auto& c : measured) EXPECT_EQ(c.Stop(10000), 0) << c.LastLine();
}

TEST_F(RequestChannel, SigtermEndsTheEngineWhateverItsClientsDo) {
    ASSERT_NO_FATAL_FAILURE(StartBystanders());
    const pid_t flooding = Flooder();
    const pid_t neverReads = Flooder();
    const pid_t stopped = Flooder();
    ExpectBystandersMeasured(10);
    ::kill(neverReads, SIGSTOP);  // it neither reads nor sends any more
    ::kill(stopped, SIGSTOP);
    engine.Signal(SIGTERM);
    const auto since = Clock::now();
    ASSERT_TRUE(engine.WaitExit(10000));
    const long long ms = MsSince(since);
    EXPECT_EQ(engine.ExitStatus(), SIGTERM);
    EXPECT_LT(ms, 2000);
    const std::string socket = SocketOf(engine, engine.Prefix());
    EXPECT_FALSE(Exists(socket));
    EXPECT_FALSE(Exists(socket + ".lock"));
    for (pid_t p : {flooding, neverReads, stopped}) Reap(p);
    std::printf("SIGTERM ended the engine in %lld ms under a flooding, a stopped and a never-reading client\n", ms);
}

TEST_F(RequestChannel, ASecondEngineBesideTheFirst) {
    ASSERT_NO_FATAL_FAILURE(StartBystanders());
    // Another prefix in the same root: both run, nothing shared.
    EngineProcess other;
    other.SetEnv("VAKT_SYSROOT", engine.SysRoot());
    const std::string otherPrefix = engine.Prefix() + "b";
    other.SetEnv("ARM_AGENT_PREFIX", otherPrefix);
    ASSERT_TRUE(other.Start(other.StandardArgs()));
    ::setenv("ARM_AGENT_PREFIX", otherPrefix.c_str(), 1);
    {
        ArmTestClient client;
        EXPECT_TRUE(client.Open(60000));
        EXPECT_TRUE(client.Ping());
    }
    ::setenv("ARM_AGENT_PREFIX", engine.Prefix().c_str(), 1);
    ExpectBystandersMeasured(20);
    other.Signal(SIGTERM);
    ASSERT_TRUE(other.WaitExit(20000));
    EXPECT_FALSE(Exists(SocketOf(engine, otherPrefix)));
    EXPECT_TRUE(Exists(SocketOf(engine, engine.Prefix())));

    // The same prefix: refused with 37, the first unharmed.
    EngineProcess same;
    same.SetEnv("VAKT_SYSROOT", engine.SysRoot());
    same.SetEnv("ARM_AGENT_PREFIX", engine.Prefix());
    EXPECT_EQ(same.Run(same.StandardArgs()), 37);
    EXPECT_TRUE(Exists(SocketOf(engine, engine.Prefix())));
    ArmTestClient client;
    ASSERT_TRUE(client.Open(10000));
    EXPECT_TRUE(client.Ping());
    ExpectBystandersMeasured(20);
    for (auto& c : measured) EXPECT_EQ(c.Stop(10000), 0) << c.LastLine();
}
