// The engine stopped inside its turn: it read a call's request and stopped
// before it answered, so the call finds none of its own bytes left unread
// to judge by. The waiting calls still give up in about a second (the
// ring's progress word stands still too), not at their 30 s reply bound, a
// start waiting its reply as well as one waiting for room; a client that
// writes its own progress word spoils only its own waits; SIGTERM still
// ends the engine within 2 s and it leaves no files behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "util/classlib/IPC/IPCConstants.h"

namespace {

using Clock = std::chrono::steady_clock;

// Far below the reply bound: a wait that judged progress, not one that waited it out.
constexpr long kGaveUpWithinMs = 10000;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct TDid {
    long longestMs = -1;
    int measured = -1;
    int stalled = -1;
};

bool ParseDid(const std::string& line, TDid& did) {
    return std::sscanf(line.c_str(), "did %ld %d %d", &did.longestMs, &did.measured, &did.stalled) == 3;
}

// Asks the client for a start on each of threads, and waits at most ms for its answer.
bool Starts(FaultClient& client, int threads, TDid& did, int ms) {
    return client.Send("start " + std::to_string(threads)) && client.WaitLine("did ", ms) &&
           ParseDid(client.LastLine(), did);
}

// The engine that stops itself at its next reply once the trigger file is there.
class EngineStoppedInsideItsTurn : public testing::Test {
protected:
    void SetUp() override {
        engine.UseInThisProcess();
        UseQuietLogging(engine);
        engine.UseBinary(FAILING_ENGINE);
        engine.SetEnv("VAKT_TEST_STOP_AT", "Channel.reply");
        engine.SetEnv("VAKT_TEST_STOP_WHEN", Trigger());
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        ASSERT_EQ(AddMeasureEverything(), 1);
    }
    void TearDown() override {
        first.Kill();
        second.Kill();
        EndEngine(engine);
    }
    std::string Trigger() const { return engine.Dir() + "/stop-now"; }

    static void StartClient(FaultClient& client, const std::string& name, long boundMs, bool scribble = false) {
        std::vector<std::string> args{name, std::to_string(boundMs)};
        if (scribble) args.push_back("scribble");
        ASSERT_TRUE(client.Start(ENGINE_STOPPED_CLIENT, args));
        ASSERT_TRUE(client.WaitLine("ready", 30000)) << client.LastLine();
    }
    // One start of the client's is read and the engine stops before it answers.
    void StopInsideTurnOf(FaultClient& client) {
        EngineProcess::WriteFile(Trigger(), "");
        ASSERT_TRUE(client.Send("start 1"));
        ASSERT_TRUE(AllStopped(engine.Pid(), 20000));
    }
    // SIGTERM to the stopped or running engine ends it, once continued,
    // within 2 s, and it removes its socket and lock file.
    void SigtermEndsIt() {
        first.Kill();
        second.Kill();
        engine.Signal(SIGTERM);
        engine.Signal(SIGCONT);
        const auto stop = Clock::now();
        ASSERT_TRUE(engine.WaitExit(8000));
        const long long stopped = MsSince(stop);
        EXPECT_EQ(engine.ExitStatus(), 15);
        EXPECT_LT(stopped, 2000);
        const std::string socket = engine.IPCDir() + "/controls_ae.sock." + engine.Prefix();
        EXPECT_NE(::access(socket.c_str(), F_OK), 0) << socket;
        EXPECT_NE(::access((socket + ".lock").c_str(), F_OK), 0) << socket << ".lock";
        std::printf("SIGTERM ended the engine %lld ms after it was continued\n", stopped);
    }

    EngineProcess engine;
    FaultClient first;
    FaultClient second;
};

// Under a many-threaded application whose calls go mostly into the ring:
// its calls give up by their bound, and SIGTERM while the engine is stopped
// ends it.
TEST_F(EngineStoppedInsideItsTurn, CallsGiveUpAndSigtermEndsItWithoutLeftovers) {
    constexpr int kBoundMs = 3000;
    ASSERT_TRUE(first.Start(FAULT_STALL_CLIENT, {"engine stopped in its turn", "8", std::to_string(kBoundMs)}));
    ASSERT_TRUE(first.WaitCycles(10, true, 30000)) << first.LastLine();
    first.Drain();
    EngineProcess::WriteFile(Trigger(), "");
    const auto armed = Clock::now();
    bool gaveUp = false;
    while (!gaveUp && MsSince(armed) < 4 * kBoundMs) {
        if (!first.WaitCycles(1, false, 5000)) break;
        // The eighth number of its line: stalled.
        int stalled = 0;
        std::sscanf(first.LastLine().c_str(), "%*d %*d %*d %*d %*d %*d %*d %d", &stalled);
        gaveUp = stalled == 1;
    }
    ASSERT_TRUE(gaveUp) << first.LastLine();
    ASSERT_NO_FATAL_FAILURE(SigtermEndsIt());
}

struct TWaitCase {
    const char* name;
    int threads;       // of the client whose turn the engine stopped in
    int roomThreads;   // of a second client whose starts then fill its socket
};
void PrintTo(const TWaitCase& c, std::ostream* os) { *os << c.name; }

class WaitsOnAnEngineStoppedInsideItsTurn : public EngineStoppedInsideItsTurn,
                                     public testing::WithParamInterface<TWaitCase> {};

TEST_P(WaitsOnAnEngineStoppedInsideItsTurn, EndInAboutASecond) {
    const TWaitCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartClient(first, "stopped in its turn", IPC_REPLY_BOUND_MS));
    if (c.roomThreads > 0) {
        ASSERT_NO_FATAL_FAILURE(StartClient(second, "waits for room", IPC_REPLY_BOUND_MS));
    }
    EngineProcess::WriteFile(Trigger(), "");
    const auto asked = Clock::now();
    ASSERT_TRUE(first.Send("start " + std::to_string(c.threads)));
    ASSERT_TRUE(AllStopped(engine.Pid(), 20000));
    TDid room;
    if (c.roomThreads > 0) {
        const auto began = Clock::now();
        ASSERT_TRUE(Starts(second, c.roomThreads, room, IPC_REPLY_BOUND_MS + 20000)) << second.LastLine();
        EXPECT_LT(MsSince(began), kGaveUpWithinMs);
        EXPECT_LT(room.longestMs, kGaveUpWithinMs);
        EXPECT_EQ(room.measured, 0);
        EXPECT_EQ(room.stalled, 1);
    }
    ASSERT_TRUE(first.WaitLine("did ", IPC_REPLY_BOUND_MS + 20000)) << first.LastLine();
    const long long gaveUp = MsSince(asked);
    TDid did;
    ASSERT_TRUE(ParseDid(first.LastLine(), did)) << first.LastLine();
    EXPECT_LT(gaveUp, kGaveUpWithinMs);
    EXPECT_LT(did.longestMs, kGaveUpWithinMs);
    EXPECT_EQ(did.measured, 0);
    EXPECT_EQ(did.stalled, 1);
    std::printf("%s: the calls in the stopped turn gave up after %ld ms at most (%lld ms to the answer), those "
                "waiting for room after %ld ms (bound %ld ms)\n",
                c.name, did.longestMs, gaveUp, room.longestMs, static_cast<long>(IPC_REPLY_BOUND_MS));
    ASSERT_NO_FATAL_FAILURE(SigtermEndsIt());
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitsOnAnEngineStoppedInsideItsTurn,
                         testing::Values(TWaitCase{"AStartWaitingItsReply", 1, 0},
                                         TWaitCase{"StartsOfEightThreadsWaitingTheirReplies", 8, 0},
                                         TWaitCase{"StartsOfAnotherProcessWaitingForRoom", 1, 64}),
                         [](const testing::TestParamInfo<TWaitCase>& info) { return info.param.name; });

// A client that writes its own ring's progress word keeps its own waits
// going to their bound; another client's wait on the same stopped engine
// still ends in about a second, and the continued engine serves both.
TEST_F(EngineStoppedInsideItsTurn, AClientWritingItsProgressWordSpoilsOnlyItsOwnWaits) {
    constexpr long kSpoiledBoundMs = 4000;
    ASSERT_NO_FATAL_FAILURE(StartClient(first, "honest", IPC_REPLY_BOUND_MS));
    ASSERT_NO_FATAL_FAILURE(StartClient(second, "scribbler", kSpoiledBoundMs, true));
    ASSERT_NO_FATAL_FAILURE(StopInsideTurnOf(first));
    TDid spoiled;
    ASSERT_TRUE(Starts(second, 1, spoiled, 60000)) << second.LastLine();
    TDid honest;
    ASSERT_TRUE(first.WaitLine("did ", IPC_REPLY_BOUND_MS + 20000)) << first.LastLine();
    ASSERT_TRUE(ParseDid(first.LastLine(), honest)) << first.LastLine();
    EXPECT_LT(honest.longestMs, kGaveUpWithinMs);
    EXPECT_EQ(honest.measured, 0);
    // Its word moved all along: its own wait ran to its bound.
    EXPECT_GE(spoiled.longestMs, kSpoiledBoundMs * 3 / 4);
    EXPECT_EQ(spoiled.measured, 0);

    engine.Signal(SIGCONT);
    // Continued, the engine measures both again (a stalled process lets a
    // call through now and then: ask until one is measured).
    for (FaultClient* client : {&first, &second}) {
        TDid again;
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (again.measured < 1 && Clock::now() < until) {
            ASSERT_TRUE(Starts(*client, 1, again, IPC_REPLY_BOUND_MS + 20000)) << client->LastLine();
        }
        EXPECT_EQ(again.measured, 1) << client->LastLine();
    }
    std::printf("the honest client gave up after %ld ms; the one writing its own word waited %ld ms of its "
                "%ld ms bound\n",
                honest.longestMs, spoiled.longestMs, kSpoiledBoundMs);
    ASSERT_NO_FATAL_FAILURE(SigtermEndsIt());
}

}  // namespace
