// The starts kept so that a handle outlives its engine: what is kept comes
// back byte for byte, a new engine's handle that one held still names is
// handed out as another, and a start is posted again only for a new engine.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/CKeptStarts.h"

namespace {

std::vector<TArmMessage> gReplayed;
int64_t gNextHandle = 0;

int64_t Replay(TArmMessage& start, int64_t)
{
    gReplayed.push_back(start);
    return gNextHandle;
}

TArmMessage Message(const std::vector<size_t>& setBytes)
{
    TArmMessage message;
    std::memset(&message, 0, sizeof message);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&message);
    for (size_t at : setBytes) bytes[at] = static_cast<unsigned char>(at % 251 + 1);
    return message;
}

TEST(KeptStarts, AStartComesBackByteForByte)
{
    const std::vector<std::vector<size_t>> cases = {
        {},                                      // all zero
        {0},                                     // the first byte
        {sizeof(TArmMessage) - 1},               // the last byte
        {7, 8, 9, 700, 701, 3000, 4100, 4119},   // runs across word edges
    };
    for (const auto& set : cases) {
        const TArmMessage start = Message(set);
        CKeptStarts starts;
        const int64_t handle = starts.Keep(5, start, 1, 0, &Replay, 1000);
        std::shared_ptr<TKeptStart> kept = starts.Take(handle);
        ASSERT_TRUE(kept);
        TArmMessage back;
        std::memset(&back, 0xEE, sizeof back);
        kept->Unpack(back);
        EXPECT_EQ(0, std::memcmp(&back, &start, sizeof start)) << set.size() << " bytes set";
        EXPECT_LT(kept->packed.size(), sizeof(TArmMessage) / 4) << "zero runs are left out";
    }
}

TEST(KeptStarts, AHandleStillHeldIsNotHandedOutTwice)
{
    CKeptStarts starts;
    const TArmMessage start = Message({1});
    EXPECT_EQ(starts.Keep(7, start, 1, 0, &Replay, 1000), 7);
    // A restarted engine counts from the start again.
    const int64_t second = starts.Keep(7, start, 2, 0, &Replay, 1000);
    EXPECT_NE(second, 7);
    EXPECT_GT(second, 0);
    EXPECT_LT(second, 1000);
    EXPECT_EQ(starts.Count(), 2u);
    EXPECT_EQ(starts.Take(7)->run.load(), 1u);
    EXPECT_EQ(starts.Take(second)->engineHandle, 7);
    EXPECT_FALSE(starts.Take(7));
    // Unknown to the store: the handle as the application gave it.
    EXPECT_EQ(starts.Current(42), 42);
    // A channel that cannot tell a restart keeps nothing.
    EXPECT_EQ(starts.Keep(9, start, 0, 0, &Replay, 1000), 9);
    EXPECT_EQ(starts.Count(), 0u);
}

TEST(KeptStarts, OnlyAStartOfAnotherEngineRunIsPostedAgain)
{
    CKeptStarts starts;
    TArmMessage start = Message({40, 41, 4100});
    start.messages.startTransaction.started_at = 123456789;
    const uint64_t now = CClientIPC::EngineRun();
    const int64_t current = starts.Keep(3, start, now, 0, &Replay, 1000);
    const int64_t gone = starts.Keep(4, start, now + 1, 0, &Replay, 1000);
    gReplayed.clear();
    gNextHandle = 77;
    EXPECT_EQ(starts.Current(current), 3);
    EXPECT_TRUE(gReplayed.empty());
    EXPECT_EQ(starts.Current(gone), 77);
    ASSERT_EQ(gReplayed.size(), 1u);
    EXPECT_EQ(gReplayed[0].messages.startTransaction.started_at, 123456789) << "its first start time";
    // Bound to the engine now: not posted again.
    EXPECT_EQ(starts.Current(gone), 77);
    EXPECT_EQ(gReplayed.size(), 1u);
    // A new engine that refuses the start, or does not answer.
    std::shared_ptr<TKeptStart> kept = starts.Take(gone);
    kept->run = now + 5;
    gNextHandle = 0;
    EXPECT_EQ(CKeptStarts::Rebind(*kept), CKeptStarts::kRefused);
    gNextHandle = -1;
    EXPECT_EQ(CKeptStarts::Rebind(*kept), CKeptStarts::kUnanswered);
    EXPECT_EQ(kept->engineHandle, 77) << "unchanged until an engine takes it";
    TArmMessage stop;
    std::memset(&stop, 0, sizeof stop);
    stop.msg_type = ARM_STOPTRANSACTION;
    EXPECT_TRUE(CKeptStarts::SetHandle(stop, 77));
    EXPECT_EQ(stop.messages.stopTransaction.start_handle, 77);
    stop.msg_type = ARM_START;
    EXPECT_FALSE(CKeptStarts::SetHandle(stop, 77));
}

}  // namespace
