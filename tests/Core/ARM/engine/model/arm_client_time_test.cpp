// The engine's reading of a client's monotonic stamps: a stamp is taken
// only inside the transaction's window, every comparison comes before a
// subtraction (no overflow for the extremes of the type), and wall times
// end at the record's bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/model/ArmClientTime.h"

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(ArmClientTime, AStampIsTakenOnlyInsideTheTransactionsWindow) {
    const int64_t start = 1000, now = 5000;
    const struct {
        const char* what;
        bool stamped;
        int64_t stamp;
        int64_t client, stop;  // ClientNs, StopNs
    } cases[] = {
        {"inside the window", true, 3000, 3000, 3000},
        {"now itself", true, now, now, now},
        {"before the start", true, 500, 500, start},
        {"later than now", true, now + 1, now, now},
        {"zero", true, 0, now, now},
        {"negative", true, -1, now, now},
        {"the least", true, kMin, now, now},
        {"the greatest", true, kMax, now, now},
        {"without the flag", false, 3000, now, now},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(armtime::ClientNs(c.stamped, c.stamp, now), c.client);
        EXPECT_EQ(armtime::StopNs(c.stamped, c.stamp, start, now), c.stop);
    }
}

TEST(ArmClientTime, WallTimesEndAtTheRecordsBounds) {
    const CzelTimestamp wall(1797000000u, 250000000u);
    EXPECT_EQ(armtime::ToNs(armtime::Later(wall, 1500000000LL)), armtime::ToNs(CzelTimestamp(1797000001u, 750000000u)));
    EXPECT_EQ(armtime::ToNs(armtime::Earlier(wall, 250000001LL)), armtime::ToNs(CzelTimestamp(1796999999u, 999999999u)));
    EXPECT_EQ(armtime::ToNs(armtime::Earlier(wall, kMax)), 0);
    EXPECT_EQ(armtime::ToNs(armtime::Earlier(wall, -5)), armtime::ToNs(wall));
    const CzelTimestamp last = armtime::Later(wall, kMax);
    EXPECT_EQ(last.GetSeconds(), 0xFFFFFFFFu);
    EXPECT_EQ(last.GetNanoseconds(), 999999999u);
    EXPECT_EQ(armtime::ToNs(armtime::FromNs(kMin)), 0);
}

}  // namespace
