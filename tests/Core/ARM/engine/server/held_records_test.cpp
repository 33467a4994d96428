#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/server/THeldRecords.h"

namespace {

struct TCase {
    const char* what;
    size_t kept;
    size_t added;
    std::vector<size_t> taken;  // how many each hand-over takes, in turn; the last repeats
};

// Records held behind a long wait (more than the kept block), taken in
// hand-overs of every size, come out each once and in the order they went
// in, with records added between hand-overs behind the rest.
TEST(HeldRecords, ComeOutOnceInTheirOrderWhateverTheHandOversTake)
{
    const TCase cases[] = {
        {"one batch of the kept size", 64, 64, {64}},
        {"one at a time past the kept block", 4, 40, {1}},
        {"large and small hand-overs behind a long wait", 8, 300, {3, 50, 1, 7, 100}},
        {"hand-overs that take nothing between", 4, 30, {0, 5, 0, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        THeldRecords<std::string> held(c.kept);
        size_t added = 0;
        size_t next = 0;  // the number the front must carry
        size_t step = 0;
        for (int round = 0; round < 10000 && (added < c.added || !held.empty()); ++round) {
            // Some come between hand-overs, as a turn's records do.
            for (int i = 0; i < 3 && added < c.added; ++i) held.push_back(std::to_string(added++));
            ASSERT_EQ(held.size(), added - next);
            for (size_t i = 0; i < held.size(); ++i) ASSERT_EQ(held[i], std::to_string(next + i));
            size_t n = c.taken[step < c.taken.size() ? step : c.taken.size() - 1];
            ++step;
            if (n > held.size()) n = held.size();
            size_t seen = 0;
            for (auto it = held.begin(); it != held.begin() + static_cast<std::ptrdiff_t>(n); ++it, ++seen)
                ASSERT_EQ(*it, std::to_string(next + seen));
            if (n > 0) {
                ASSERT_EQ(held.front(), std::to_string(next));
            }
            held.pop_front(n);
            next += n;
        }
        EXPECT_TRUE(held.empty());
        EXPECT_EQ(next, c.added);
    }
}

}  // namespace
