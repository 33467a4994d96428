// A real transaction for the management tests: an ARM 2.0 "shop"/"buy"
// measured under the edge policy of the test and stopped as failed, and the
// result-code violation it gives at a listener.
#ifndef ENGINE_TRANSACTIONS_H
#define ENGINE_TRANSACTIONS_H

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/ArmTestClient.h"
#include "tests/support/ListenerStub.h"

namespace zmrtest {

// Filter bit of result-code violations (event type 1).
inline constexpr uint32_t kRcViolationBit = 1u << 1;

inline void FailedTransaction()
{
    ArmTestClient client;
    ASSERT_TRUE(client.Open(10000));
    TArmReplyMessage reply;
    ASSERT_EQ(client.Call(ArmTestClient::Init("shop", "bob"), reply), 0);
    const int32_t app = reply.rc;
    ASSERT_GT(app, 0);
    ASSERT_EQ(client.Call(ArmTestClient::GetId(app, "buy", ""), reply), 0);
    const int32_t tran = reply.rc;
    ASSERT_GT(tran, 0);
    TArmMessage start = ArmTestClient::Request(ARM_START);
    start.messages.start.tran_id = tran;
    ASSERT_EQ(client.Call(start, reply), 0);
    const int32_t handle = reply.rc;
    ASSERT_GT(handle, 0);
    ASSERT_NE(handle, ARM_IGNORE_ID) << "the edge policy measures it";
    TArmMessage stop = ArmTestClient::Request(ARM_STOP);
    stop.messages.stop.start_handle = handle;
    stop.messages.stop.status = ARM_FAILED;
    ASSERT_EQ(client.Call(stop, reply), 0);
    EXPECT_EQ(reply.rc, 0);
}

// The one packet a listener filtered on result-code violations receives.
inline void ExpectViolation(listener_stub::ListenerStub& listener, uint32_t policyID, uint32_t patternID)
{
    ASSERT_TRUE(listener.WaitForPackets(1, 20000));
    const std::vector<listener_stub::Packet> packets = listener.Packets();
    ASSERT_EQ(packets.size(), 1u);
    listener_stub::NewTrx violation;
    ASSERT_TRUE(Decode(packets[0], violation)) << int(packets[0].type);
    EXPECT_EQ(packets[0].type, 17);
    EXPECT_EQ(violation.policyId, policyID);
    EXPECT_EQ(violation.patternId, patternID);
    EXPECT_EQ(violation.status, static_cast<uint32_t>(ARM_FAILED));
}

}  // namespace zmrtest

#endif
