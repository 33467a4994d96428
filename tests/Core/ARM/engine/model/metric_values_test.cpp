/*
 * Tests the arithmetic and the 8-byte file form of the metric classes. A metric is built from its
 * start value, takes more values through Update or Stop, and then yields a result for that
 * instance; a Clone of it becomes an aggregate into which Average folds the results of further
 * instances. Counters work on differences and gauges on means, while numeric IDs and strings take
 * no part in averaging. The small helpers build the input union and the expected big-endian bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "engine/model/CArmMetricValues.h"

namespace {

arm_user_metric1_u U32(uint32_t v) {
    arm_user_metric1_u u{};
    u.words[0] = v;
    return u;
}
// Upper half first, whatever the machine's byte order; the raw pointer form of Update takes a
// native uint64_t instead.
arm_user_metric1_u U64(uint64_t v) {
    arm_user_metric1_u u{};
    u.words[0] = static_cast<uint32_t>(v >> 32);
    u.words[1] = static_cast<uint32_t>(v);
    return u;
}
arm_user_metric1_u Pair(uint32_t a, uint32_t b) {
    arm_user_metric1_u u{};
    u.words[0] = a;
    u.words[1] = b;
    return u;
}
// Instance results of gauges and quotients travel through the same union as a native double.
arm_user_metric1_u Dbl(double d) {
    arm_user_metric1_u u{};
    std::memcpy(u.bytes, &d, sizeof d);
    return u;
}
double AsDouble(const arm_user_metric1_u& u) {
    double d;
    std::memcpy(&d, u.bytes, sizeof d);
    return d;
}
std::string Bytes(CUserMetricData& m) {
    std::ostringstream out;
    EXPECT_EQ(0, m.ToFile(out));
    return out.str();
}
// The file form is two 32-bit numbers, each with its most significant byte first.
std::string Be32(uint32_t a, uint32_t b) {
    std::string s;
    for (uint32_t v : {a, b})
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
    return s;
}

}  // namespace

TEST(MetricCounter, Counter32WrapsModulo32Bits) {
    CArmCounter c(ARM_Counter32, U32(4294967290u));
    c.Stop(U32(5));
    // 4294967290 is 6 short of 2^32, so going on to 5 is a step of 6 + 5 = 11.
    EXPECT_EQ(11u, c.GetValue().words[0]);
    EXPECT_EQ(11u, c.GetTotal().GetLow());
    EXPECT_EQ(Be32(0, 11), Bytes(c));
}

TEST(MetricCounter, Counter64BorrowsAcrossWords) {
    CArmCounter c(ARM_Counter64, U64(0x00000001FFFFFFFFull));
    c.Update(U64(0x0000000200000001ull));
    // 0x200000001 - 0x1FFFFFFFF = 2. The lower words alone need a borrow, which brings the upper
    // difference from 1 down to 0.
    EXPECT_EQ(0u, c.GetValue().words[0]);
    EXPECT_EQ(2u, c.GetValue().words[1]);
    EXPECT_EQ(Be32(0, 2), Bytes(c));
}

TEST(MetricCounter, Counter64AggregateCountsOverflow) {
    CArmCounter c(ARM_Counter64, U64(0));
    c.Update(U64(0xFFFFFFFFFFFFFFF0ull));
    std::unique_ptr<CUserMetricData> agg(c.Clone());
    // The clone starts from the first instance: count 1, total 2^64 - 16.
    agg->Average(U64(0x20));
    auto* counter = static_cast<CArmCounter*>(agg.get());
    // 2^64 - 16 + 0x20 = 2^64 + 16: one overflow and a remainder of 0x10. The mean over two
    // instances must add the lost 2^64 back before dividing.
    EXPECT_EQ(1u, counter->GetOverflowCount().GetLow());
    EXPECT_EQ(0x10u, counter->GetTotal().GetLow());
    EXPECT_DOUBLE_EQ((18446744073709551616.0 + 16.0) / 2.0, agg->GetAggregatedValue());
}

TEST(MetricCounter, ResetEmptiesTheAggregate) {
    CArmCounter c(ARM_Counter32, U32(1));
    c.Update(U32(4));
    EXPECT_TRUE(c.HasData());
    c.ResetValue();
    EXPECT_FALSE(c.HasData());
    EXPECT_EQ(0u, c.GetTotal().GetLow());
    EXPECT_EQ(0u, c.GetValue().words[0]);
}

TEST(MetricCounter, Arm4RawValues) {
    CArmCounter c32(ARM_Counter32, U32(10));
    uint32_t raw32 = 25;
    c32.Update(&raw32);
    EXPECT_EQ(15u, c32.GetValue().words[0]);

    CArmCounter c64(ARM_Counter64, U64(1));
    uint64_t raw64 = 0x100000001ull;
    // 0x100000001 - 1 = 0x100000000, which is 1 in the upper word and 0 in the lower.
    c64.Update(&raw64);
    EXPECT_EQ(1u, c64.GetValue().words[0]);
    EXPECT_EQ(0u, c64.GetValue().words[1]);
}

TEST(MetricCntrDivr, QuotientChangeAndZeroDivisorKeepsPrevious) {
    CArmCntrDivr32 c(Pair(10, 2));
    c.Update(Pair(30, 3));
    // The result is the change of the quotient: 30 / 3 - 10 / 2 = 10 - 5 = 5.
    EXPECT_DOUBLE_EQ(5.0, c.GetAggregate());
    EXPECT_DOUBLE_EQ(5.0, AsDouble(c.GetValue()));
    // A zero divisor gives no new quotient, so the last one, 10, stands and the change remains 5.
    c.Update(Pair(30, 0));
    EXPECT_DOUBLE_EQ(5.0, c.GetAggregate());
}

TEST(MetricGauge, Gauge32Mean) {
    CArmGauge g(ARM_Gauge32, U32(10));
    g.Update(U32(20));
    g.Stop(U32(30));
    // The start and stop values both count: (10 + 20 + 30) / 3.
    EXPECT_DOUBLE_EQ(20.0, g.GetAggregate());
    EXPECT_DOUBLE_EQ(20.0, AsDouble(g.GetValue()));
}

TEST(MetricGauge, Gauge32NegativeValues) {
    CArmGauge g(ARM_Gauge32, U32(static_cast<uint32_t>(-4)));
    g.Update(U32(static_cast<uint32_t>(-2)));
    // The words are read as signed: (-4 - 2) / 2 = -3. Taken as unsigned the mean would be near
    // 2^32.
    EXPECT_DOUBLE_EQ(-3.0, g.GetAggregate());
}

TEST(MetricGauge, Gauge64NegativeSumBorrowsAndKeepsSign) {
    CArmGauge g(ARM_Gauge64, U64(static_cast<uint64_t>(-1)));
    g.Update(U64(static_cast<uint64_t>(-3)));
    // (-1 - 3) / 2 = -2, with the sign kept when the sum is wider than one word.
    EXPECT_DOUBLE_EQ(-2.0, g.GetAggregate());
}

TEST(MetricGauge, Gauge64LargeSumCarriesIntoUpperHalf) {
    const uint64_t big = 0x7FFFFFFFFFFFFFFFull;
    CArmGauge g(ARM_Gauge64, U64(big));
    g.Update(U64(big));
    g.Update(U64(big));
    // Three times 2^63 - 1 does not fit in 64 bits, so the sum needs the upper half for the mean
    // to come back to the same value.
    EXPECT_DOUBLE_EQ(static_cast<double>(big), g.GetAggregate());
}

TEST(MetricGauge, AggregateOfInstanceMeans) {
    CArmGauge first(ARM_Gauge32, U32(1));
    std::unique_ptr<CUserMetricData> agg(first.Clone());
    agg->Average(Dbl(2.0));
    agg->Average(Dbl(6.0));
    EXPECT_EQ(3u, agg->GetCount());
    // The clone already holds the first instance's 1, hence three instances: (1 + 2 + 6) / 3 = 3.
    EXPECT_DOUBLE_EQ(3.0, agg->GetAggregatedValue());
}

TEST(MetricGaugeDivr, RunningMeanOfQuotients) {
    CArmGaugeDivr32 g(Pair(10, 2));
    g.Update(Pair(static_cast<uint32_t>(-9), 3));
    // The quotients are averaged, not the parts: (10 / 2 + -9 / 3) / 2 = (5 - 3) / 2 = 1.
    EXPECT_DOUBLE_EQ(1.0, g.GetAggregate());
}

// A value is stored as its whole part and its fraction in units of 10^-8. The fraction is cut, not
// rounded: 0.123456789 gives 12345678. Both parts carry the sign, so -1.25 is -1 and -25000000.
// Values beyond int32_t are held at its limits with fraction 0, and NaN becomes 0, 0.
TEST(MetricFixedPoint, EncodingTable) {
    struct Case {
        double value;
        int32_t whole;
        int32_t fraction;
    } cases[] = {
        {0.123456789, 0, 12345678},
        {2.5, 2, 50000000},
        {-1.25, -1, -25000000},
        {1e12, INT32_MAX, 0},
        {-1e12, INT32_MIN, 0},
        {NAN, 0, 0},
        {INFINITY, INT32_MAX, 0},
        {-INFINITY, INT32_MIN, 0},
    };
    for (const Case& c : cases) {
        CArmCntrDivr32 m(Pair(0, 1));
        m.Average(Dbl(c.value));
        // One instance folded in: the aggregate is exactly the value.
        m.ResetValue();
        m.Average(Dbl(c.value));
        EXPECT_EQ(Be32(static_cast<uint32_t>(c.whole), static_cast<uint32_t>(c.fraction)), Bytes(m))
            << c.value;
    }
}

TEST(MetricGaugeDivr, ZeroDivisorWritesDefinedBytes) {
    CArmGaugeDivr32 g(Pair(0, 0));  // 0/0: NaN under IEEE rules
    EXPECT_TRUE(std::isnan(g.GetAggregate()));
    // NaN has no integer form, so zeros are written rather than the result of an undefined
    // conversion.
    EXPECT_EQ(Be32(0, 0), Bytes(g));
}

TEST(MetricIdAndString, NeverAggregate) {
    CArmNumericID id(ARM_NumericID32, U32(77));
    id.Average(U32(5));
    // Average changes neither the count nor the ID.
    EXPECT_EQ(1u, id.GetCount());
    EXPECT_DOUBLE_EQ(0.0, id.GetAggregatedValue());
    EXPECT_EQ(Be32(0, 77), Bytes(id));

    CArmNumericID id64(ARM_NumericID64, U64(0));
    uint64_t raw = 0x0102030405060708ull;
    id64.Update(&raw);
    EXPECT_EQ(Be32(0x01020304, 0x05060708), Bytes(id64));

    arm_user_metric1_u text{};
    std::memcpy(text.string8, "abcdefgh", 8);
    CArmString s(ARM_String8, text);
    // Ignored, as the bytes below show: a string keeps its start value, whereas the numeric ID
    // above takes the new one. The cast picks the raw pointer overload.
    s.Update(static_cast<const void*>("zzzzzzzz"));
    s.Average(text);
    EXPECT_EQ(1u, s.GetCount());
    EXPECT_EQ(std::string("abcdefgh", 8), Bytes(s));
    s.ResetValue();
    EXPECT_FALSE(s.HasData());
}

TEST(MetricClone, ClonesAreIndependent) {
    CArmGauge g(ARM_Gauge32, U32(4));
    std::unique_ptr<CUserMetricData> c(g.Clone());
    g.Update(U32(8));
    EXPECT_DOUBLE_EQ(6.0, g.GetAggregate());
    // Only the original saw 8 and moved to (4 + 8) / 2 = 6.
    EXPECT_DOUBLE_EQ(4.0, static_cast<CArmGauge*>(c.get())->GetAggregate());
}
