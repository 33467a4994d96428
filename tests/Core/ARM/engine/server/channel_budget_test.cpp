// The request channel's budget of unsent replies per user, in process: what
// a gone client left unsent is given back to its user, so many clients that
// exit without reading do not use up their user's budget for good.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ArmTestClient.h"
#include "CArmChannelServer.h"
#include "FakeEngine.h"

namespace {

TEST(ChannelBudget, WhatAGoneClientLeftUnsentIsGivenBackToItsUser)
{
    CIPCSandbox sandbox;
    CArmChannelServer server;
    ASSERT_EQ(server.Open(), 0);
    std::thread serving([&] {
        server.Serve([](const TArmMessage&, TArmReplyMessage& reply, bool&) { reply.rc = 0; }, [] { return false; });
    });
    // Each client leaves about its connection's whole bound unsent; together
    // more than the user's budget.
    const TArmMessage request = ArmTestClient::Request(ARM_GETIDSERVERSTAT);
    const size_t perClient = CArmChannelServer::kOutputBound / sizeof(TArmReplyMessage) + 512;
    const size_t clients = CArmChannelServer::kUserOutputBound / CArmChannelServer::kOutputBound + 4;
    for (size_t i = 0; i < clients; ++i) {
        ArmTestClient gone;
        ASSERT_TRUE(gone.Open(10000));
        for (size_t n = 0; n < perClient; ++n) ASSERT_EQ(gone.Send(request), 0);
    }
    // The same user is still answered once the engine has seen them go.
    ArmTestClient client;
    ASSERT_TRUE(client.Open(10000));
    TArmReplyMessage reply;
    long rc = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((rc = client.Call(request, reply, 500)) != 0 && std::chrono::steady_clock::now() < end) {
    }
    EXPECT_EQ(rc, 0);
    server.Stop();
    serving.join();
    EXPECT_GT(server.DroppedReplies(), 0);
}

}  // namespace
