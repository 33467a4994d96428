/*
 * Checks second and nanosecond timestamps against tables of hand-worked results: sum and
 * difference, conversion to a 64-bit millisecond count held in two 32-bit words, and stream output
 * and input.
 */
#include "util/vakttime/CzelTimestamp.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// One pair of operands, a and b, with the expected a + b and a - b. For 11 s 100 ns minus 10 s 200
// ns a second is borrowed, leaving 0 s 999999900 ns; 1.6 s minus 2.7 s would be negative and gives
// zero in both fields.
struct Arith {
    uint32_t as, an, bs, bn;
    uint32_t sumS, sumN;
    uint32_t diffS, diffN;
};

// Carry and borrow across the nanosecond field, and the zero floor.
const Arith kArith[] = {
    {1, 600000000, 2, 700000000, 4, 300000000, 0, 0},
    {11, 100, 10, 200, 21, 300, 0, 999999900},
    {10, 500000000, 10, 700000000, 21, 200000000, 0, 0},
    {10, 700000000, 10, 500000000, 21, 200000000, 0, 200000000},
    {5, 0, 5, 0, 10, 0, 0, 0},
    {7, 999999999, 0, 1, 8, 0, 7, 999999998},
    {0, 999999999, 0, 999999999, 1, 999999998, 0, 0},
    {3, 0, 2, 999999999, 5, 999999999, 0, 1},
};

TEST(CzelTimestamp, AdditionCarriesAndSubtractionBorrows)
{
    for (const Arith& c : kArith) {
        CzelTimestamp a(c.as, c.an);
        CzelTimestamp b(c.bs, c.bn);
        CzelTimestamp sum = a + b;
        EXPECT_EQ(c.sumS, sum.GetSeconds()) << c.as << "." << c.an << " + " << c.bs << "." << c.bn;
        EXPECT_EQ(c.sumN, sum.GetNanoseconds());
        CzelTimestamp diff = a - b;
        EXPECT_EQ(c.diffS, diff.GetSeconds()) << c.as << "." << c.an << " - " << c.bs << "." << c.bn;
        EXPECT_EQ(c.diffN, diff.GetNanoseconds());
        EXPECT_EQ(0, diff.VReserved1 | diff.VReserved2 | diff.VReserved3);
    }
}

TEST(CzelTimestamp, MillisecondsCarryIntoTheHighWord)
{
    struct Row {
        uint32_t s, n;
        uint32_t high, low;
    };
    // 4294967 s and 999999999 ns are 4294967999 ms, since the rest of a millisecond is cut off.
    // Less 2^32 = 4294967296 that leaves 703 in the low word and 1 in the high word.
    const Row rows[] = {
        {4294966, 999999999, 0, 4294966999u},
        {4294967, 999999999, 1, 703},
        {4294968, 0, 1, 704},
        {0, 999999, 0, 0},
        {4294967295u, 999999999, 999, 4294967295u},
    };
    for (const Row& r : rows) {
        CzelUnsigned64 ms = CzelTimestamp(r.s, r.n).GetMilliseconds();
        EXPECT_EQ(r.high, ms.GetHigh()) << r.s << "." << r.n;
        EXPECT_EQ(r.low, ms.GetLow()) << r.s << "." << r.n;
    }
}

TEST(CzelTimestamp, StreamOutputKeepsHoursWhole)
{
    std::ostringstream out;
    // 90061 = 25 * 3600 + 60 + 1, so the hours run past 24 instead of becoming a day. The last
    // field is in microseconds, 5000 ns giving 5, and no field is padded.
    out << CzelTimestamp(90061, 5000);
    EXPECT_EQ("25:1:1:5", out.str());

    std::istringstream in("12:00");
    // Reading from a stream leaves the timestamp as it was.
    CzelTimestamp t(3, 4);
    in >> t;
    EXPECT_EQ(3u, t.GetSeconds());
    EXPECT_EQ(4u, t.GetNanoseconds());
}

}  // namespace
