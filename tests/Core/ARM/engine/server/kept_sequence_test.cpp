#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/model/ArmRequestRing.h"
#include "engine/policies/CEdgePolicy.h"
#include "engine/server/StartHandleOwner.h"

namespace {

TArm4StartTransaction KeptStart(uint64_t sequence, int32_t flags = ARM_KEPT_SEQUENCE)
{
    TArm4StartTransaction start;
    std::memset(&start, 0, sizeof start);
    start.time_flags = flags;
    auto* at = reinterpret_cast<unsigned char*>(start.parent_correlator);
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(sequence >> (56 - 8 * i));
    return start;
}

}  // namespace

// A start sent again keeps the sequence an earlier run gave it; one of this
// run, one without a high word or without the flag is not a kept one. Asking
// takes no sequence of the run's own.
TEST(KeptSequence, OnlyAnEarlierRunsSequenceIsKeptAndAskingTakesNone)
{
    const uint64_t own = static_cast<uint64_t>(CEdgePolicy::RunHighWord()) << 32;
    struct TCase {
        const char* what;
        uint64_t sequence;
        int32_t flags;
        bool kept;
    };
    const std::array<TCase, 4> cases = {{
        {"an earlier run's", own - (uint64_t{1} << 32) + 7, ARM_KEPT_SEQUENCE, true},
        {"this run's", own + 7, ARM_KEPT_SEQUENCE, false},
        {"no high word", 7, ARM_KEPT_SEQUENCE, false},
        {"not flagged", own - (uint64_t{1} << 32) + 7, 0, false},
    }};
    const uint32_t before = CEdgePolicy::NextInstanceSequence().lower;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t sequence = 0;
        EXPECT_EQ(KeptSequence(KeptStart(c.sequence, c.flags), sequence), c.kept);
        if (c.kept) {
            EXPECT_EQ(sequence, c.sequence);
        }
    }
    EXPECT_EQ(CEdgePolicy::NextInstanceSequence().lower, before + 1);
}
