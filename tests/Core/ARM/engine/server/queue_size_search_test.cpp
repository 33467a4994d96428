#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/server/QueueSizeSearch.h"

namespace {

// A queue that the "system" grants up to a limit of slots.
struct FakeQueue {
    uint16_t size;
    bool initialized;
    bool overflow = false;
    bool IsInitialized() const { return initialized; }
    void SetOverflowWait(bool on) { overflow = on; }
};

}  // namespace

TEST(QueueSizeSearch, TheLargestGrantedSizeBetweenTheFloorAndTheRequest) {
    struct Case {
        uint16_t requested;
        int limit;       // largest size granted; -1: no object can be made at all
        long rc;
        uint16_t size;   // of the queue kept (0: none)
        size_t tries;
    } cases[] = {
        {250, 1000, 0, 250, 1},   // granted at once
        {1250, 300, 0, 300, 0},   // halved down, then up again to the limit
        {1250, 50, 0, 50, 0},     // the floor itself
        {1250, 49, -276, 0, 0},   // not even the floor
        {10, 9, -276, 0, 1},      // a request below 50 is its own floor: one try
        {10, 10, 0, 10, 1},
        {500, -1, -1, 0, 0},      // nothing allocated at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested << " / " << c.limit);
        std::vector<uint16_t> tried;
        auto make = [&](uint16_t size) -> std::unique_ptr<FakeQueue> {
            tried.push_back(size);
            if (c.limit < 0) return nullptr;
            return std::make_unique<FakeQueue>(FakeQueue{size, size <= c.limit});
        };
        std::unique_ptr<FakeQueue> out;
        EXPECT_EQ(SearchQueueSize<FakeQueue>("test", c.requested, true, make, out), c.rc);
        if (c.size == 0) {
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->size, c.size);
            EXPECT_TRUE(out->overflow);
        }
        if (c.tries != 0) {
            EXPECT_EQ(tried.size(), c.tries);
        }
        // Never above the request, never below the floor, and it ends.
        for (uint16_t s : tried) {
            EXPECT_LE(s, c.requested);
            EXPECT_GE(s, c.requested < 50 ? c.requested : 50);
        }
        EXPECT_LT(tried.size(), 40u);
    }
}
