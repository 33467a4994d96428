// A listener that stops reading while transactions are measured and
// announced: the engine goes on answering and measuring promptly (no
// request waits for the stalled send), drops the stalled listener once a
// send times out, and the listener that reads goes on receiving.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/ArmTestClient.h"
#include "engine/events/CEventNotifier.h"
#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "tests/support/ListenerStub.h"

namespace {

using listener_stub::ListenerStub;

const char kDeliveryFailed[] = "CEventBroadcaster::Run, ERROR: Processing of event queue entry type[";
// How long the engine's send to the stalled listener lasts: long beside what
// a loaded machine makes of a pair, so that a pair that waited for it shows.
constexpr int kListenerSendMs = 10000;
// A pair takes microseconds when nothing waits.
constexpr int kPromptMs = kListenerSendMs / 2;

class ListenerStall : public testing::Test {
protected:
    void SetUp() override {
        engine.UseBinary(FAILING_ENGINE);
        engine.SetEnv("VAKT_TEST_LISTENER_SEND_MS", std::to_string(kListenerSendMs));
        ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
        ASSERT_TRUE(commands.Open(10000));
    }
    void TearDown() override {
        for (auto& c : measured) c.Kill();
        if (engine.Running()) {
            engine.Signal(SIGTERM);
            EXPECT_TRUE(engine.WaitExit(20000));
        }
    }
    // Registers the listener for the starts and ends under every policy.
    void Register(const ListenerStub& listener, int32_t session) {
        ASSERT_EQ(commands.Result(ZMR_REGISTER_LISTENER, TCLIListenerPort{listener.port()}), session);
        ASSERT_EQ(commands.Result(ZMR_SET_LISTENER_FILTER,
                                  TCLIListenerFilter{session, 1, -1, FILTER_TRANS_START | FILTER_TRANS_COMPLETE}),
                  1);
    }

    EngineProcess engine;
    CommandTestClient commands;
    std::array<FaultClient, 4> measured;
};

}  // namespace

TEST_F(ListenerStall, TheEngineGoesOnAndDropsIt) {
    ListenerStub reading;
    ListenerStub stalled(ListenerStub::Mode::Stalled);
    Register(reading, 0);
    Register(stalled, 1);
    ASSERT_TRUE(stalled.WaitForAccept(10000));
    // Long names make large events: the stalled connection fills sooner.
    for (size_t i = 0; i < measured.size(); ++i)
        ASSERT_TRUE(measured[i].Start(std::string(120, 'a') + std::to_string(i)));
    ASSERT_TRUE(reading.WaitForPackets(10, 20000));

    // Until the stalled listener's send times out and its connection is
    // closed (the stub never reads, so the engine's trace tells), requests
    // and commands are answered and transactions measured.
    ArmTestClient client;
    ASSERT_TRUE(client.Open(10000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!engine.WaitForText(engine.TraceFile(), kDeliveryFailed, 0)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stalled listener was never dropped";
        // No request waits behind the stalled send.
        ASSERT_TRUE(client.Ping(kPromptMs));
        ASSERT_EQ(commands.Result(ZMR_PING_ENGINE, TCLIPing{0}), 1);
        for (auto& c : measured) ASSERT_TRUE(c.WaitCycles(20, true, 20000)) << c.LastLine();
    }
    for (auto& c : measured) {
        EXPECT_LT(c.LongestCycleMs(), kPromptMs) << "a start+stop pair waited for the stalled listener";
        std::printf("longest start+stop pair: %ld ms\n", c.LongestCycleMs());
    }
    // The reading listener gets events again.
    const size_t before = reading.PacketCount();
    EXPECT_TRUE(reading.WaitForPackets(before + 10, 20000));
    EXPECT_FALSE(reading.StreamError());
    for (auto& c : measured) EXPECT_EQ(c.Stop(10000), 0) << c.LastLine();
}
