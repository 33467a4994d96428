/*
 * Checks the unsigned and signed 64-bit integers that are held as two 32-bit words. Constructors
 * take the low word first, while ToFile writes the high word first. Value joins the words into a
 * native integer, so sums can be held against the platform's own arithmetic. Several literals need
 * more than 32 bits, so the tests count on a 64-bit long.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <string>

#include "util/misc/CzelInt64.h"
#include "util/misc/CzelUnsigned64.h"
#include "util/debug/VaktErrors.h"

namespace {

// The largest 32-bit word: adding 1 to it must carry, and as a signed high word it means -1.
constexpr unsigned long kOnes = 0xFFFFFFFFul;

uint64_t Value(const CzelUnsigned64& v) { return (uint64_t{v.GetHigh()} << 32) | v.GetLow(); }
int64_t Value(const CzelInt64& v) {
    // The high word is signed, and the braces refuse a signed value that may not fit, hence the
    // cast to uint32_t. High -1 with low kOnes gives -1.
    return static_cast<int64_t>((uint64_t{static_cast<uint32_t>(v.GetHigh())} << 32) | v.GetLow());
}

TEST(Unsigned64, AdditionCarriesAndBorrowsAcrossTheWords) {
    struct Case {
        unsigned long aLow, aHigh;
        long add;
        unsigned long low, high;
    };
    // In the last row the addend has the words low kOnes and high 0xFFFFFFFE. 1 + kOnes gives low
    // 0 and a carry, and 0 + 0xFFFFFFFE + 1 gives high kOnes.
    const Case cases[] = {
        {kOnes, 0, 1, 0, 1},                // carry into the high word
        {kOnes, kOnes, 1, 0, 0},            // carry out of the high word is lost
        {0, 1, -1, kOnes, 0},               // borrow from the high word
        {0, 0, -1, kOnes, kOnes},           // negative long is sign-extended
        {5, 7, -3, 2, 7},                   // no borrow
        {0x80000000ul, 0, 0x80000000l, 0, 1},
        {1, 0, -0x100000001l, 0, kOnes},    // a whole 64-bit long
    };
    for (const Case& c : cases) {
        const CzelUnsigned64 a(c.aLow, c.aHigh);
        const CzelUnsigned64 sum = a + c.add;
        EXPECT_EQ(sum.GetLow(), c.low) << c.aHigh << ":" << c.aLow << " + " << c.add;
        EXPECT_EQ(sum.GetHigh(), c.high) << c.aHigh << ":" << c.aLow << " + " << c.add;
        EXPECT_EQ(c.add + a, sum);
        // The cast turns a negative addend into its value modulo 2^64, so the native sum wraps
        // just as the words do.
        EXPECT_EQ(Value(sum), Value(a) + static_cast<uint64_t>(c.add));
    }
    const CzelUnsigned64 max(kOnes, kOnes);
    EXPECT_EQ(max + 1ul, CzelUnsigned64());
    // Twice 2^64 - 1 is 2^64 - 2 after wrapping, so only the lowest bit is clear.
    EXPECT_EQ(max + max, CzelUnsigned64(kOnes - 1, kOnes));
    EXPECT_EQ(CzelUnsigned64(kOnes, 0) + CzelUnsigned64(kOnes, 0), CzelUnsigned64(kOnes - 1, 1));
    // 5 + 0xFFFFFFFF is 0x100000004: 4 stays in the low word and the carry raises the high word
    // from 2 to 3.
    EXPECT_EQ(5ul + CzelUnsigned64(kOnes, 2), CzelUnsigned64(4, 3));
    EXPECT_EQ(CzelUnsigned64(1, 0) + 0x100000000ul, CzelUnsigned64(1, 1));
}

TEST(Unsigned64, AssignmentForms) {
    CzelUnsigned64 v;
    v = -1L;  // not sign-extended
    // Assignment differs from addition here: adding -1 uses a high word of all ones, but assigning
    // it leaves the high word zero. A positive long such as 0x200000003 below keeps its high word.
    EXPECT_EQ(v, CzelUnsigned64(kOnes, 0));
    v = 0x123456789ul;
    EXPECT_EQ(v, CzelUnsigned64(0x23456789, 1));
    v = 0x200000003l;
    EXPECT_EQ(v, CzelUnsigned64(3, 2));
    v = 0;
    EXPECT_EQ(v, CzelUnsigned64());
    CzelInt64 negative;
    negative = -2L;
    v = negative;  // words copied unchanged
    EXPECT_EQ(v, CzelUnsigned64(kOnes - 1, kOnes));
}

TEST(Unsigned64, OrderComparesHighThenLowUnsigned) {
    // The list is in ascending order, so comparing indexes gives the expected answer for each
    // pair. The 0x80000000 entries would sort wrongly if a word were compared as signed.
    const CzelUnsigned64 values[] = {CzelUnsigned64(0, 0), CzelUnsigned64(1, 0),
                                     CzelUnsigned64(0x80000000ul, 0), CzelUnsigned64(kOnes, 0),
                                     CzelUnsigned64(0, 1), CzelUnsigned64(0, 0x80000000ul),
                                     CzelUnsigned64(kOnes, kOnes)};
    const int n = sizeof values / sizeof values[0];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const CzelUnsigned64& a = values[i];
            const CzelUnsigned64& b = values[j];
            EXPECT_EQ(a < b, i < j) << i << " " << j;
            EXPECT_EQ(a <= b, i <= j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a >= b, i >= j);
            EXPECT_EQ(a == b, i == j);
            EXPECT_EQ(a != b, i != j);
        }
    EXPECT_EQ(CzelUnsigned64(0, 1).GetDouble(), 4294967296.0);
    // A double cannot hold 2^64 - 1; the literal and the result both round to 2^64, so exact
    // comparison works.
    EXPECT_EQ(CzelUnsigned64(kOnes, kOnes).GetDouble(), 18446744073709551615.0);
}

TEST(Int64, SignedArithmeticAndOrder) {
    CzelInt64 minusOne;
    minusOne = -1L;
    // Unlike the unsigned class, this one extends the sign of an assigned long.
    EXPECT_EQ(minusOne.GetHigh(), -1);
    EXPECT_EQ(minusOne.GetLow(), kOnes);
    EXPECT_LT(minusOne, CzelInt64());
    EXPECT_EQ(minusOne.GetDouble(), -1.0);
    EXPECT_GT(CzelInt64(0x80000000ul, 0), CzelInt64(1, 0));  // low word compares unsigned
    // The high words decide, -2 before -1, although the low word on the left is larger.
    EXPECT_LT(CzelInt64(kOnes, -2), CzelInt64(0, -1));

    struct Case {
        long a, b;
    };
    const Case cases[] = {{-1, 1},           {0xFFFFFFFFl, 1},     {-0x100000000l, -1},
                          {0x7FFFFFFFl, 1},  {LONG_MIN, -1},       {-5, 3},
                          {0x123456789l, -0x23456789l}};
    for (const Case& c : cases) {
        CzelInt64 a;
        a = c.a;
        CzelInt64 b;
        b = c.b;
        // Added as unsigned because signed overflow is undefined in C++: LONG_MIN + -1 wraps to
        // LONG_MAX, and the class must do the same.
        const int64_t expected = static_cast<int64_t>(static_cast<uint64_t>(c.a) + static_cast<uint64_t>(c.b));
        EXPECT_EQ(Value(a + b), expected) << c.a << " + " << c.b;
        EXPECT_EQ(Value(a + c.b), expected);
        EXPECT_EQ(Value(c.b + a), expected);
        EXPECT_EQ(a < b, c.a < c.b);
        EXPECT_EQ(a == b, c.a == c.b);
    }
    EXPECT_EQ(CzelInt64(kOnes, -1) + 1ul, CzelInt64());
    CzelInt64 big;
    big = 0xFFFFFFFFFFul;
    // The value has 40 one bits: 32 fill the low word and the other 8 make the high word 0xFF.
    EXPECT_EQ(big, CzelInt64(kOnes, 0xFF));
    CzelInt64 copied;
    copied = CzelUnsigned64(7, kOnes);
    // The words are taken over bit for bit, so a high word of kOnes now reads as -1.
    EXPECT_EQ(copied, CzelInt64(7, -1));
    EXPECT_EQ(CzelInt64(0, -2).GetDouble(), -8589934592.0);
}

TEST(Int64, FileFormIsHighWordThenLowWordBigEndian) {
    std::ostringstream u;
    EXPECT_EQ(CzelUnsigned64(2, 1).ToFile(u), 0);
    // The length is given because the text starts with a zero byte and would otherwise come out
    // empty.
    EXPECT_EQ(u.str(), std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8));
    std::ostringstream s;
    EXPECT_EQ(CzelInt64(0x01020304ul, -2).ToFile(s), 0);
    EXPECT_EQ(s.str(), std::string("\xFF\xFF\xFF\xFE\x01\x02\x03\x04", 8));

    std::ostringstream broken;
    // With badbit set the stream accepts no output, so ToFile must return the error code instead
    // of 0.
    broken.setstate(std::ios::badbit);
    EXPECT_EQ(CzelUnsigned64(1, 1).ToFile(broken), ZEL_STREAM_WRITE_FAILED);
    EXPECT_EQ(CzelInt64(1, 1).ToFile(broken), ZEL_STREAM_WRITE_FAILED);
}

}  // namespace
