/*
 * Checks how CUUID is made from text and from raw bytes, and how its values compare. Valid text is
 * exactly 32 hex digits in either case; the bad text tried here gives sixteen zero bytes instead
 * of an error, so callers need ValidUUIDString to tell it from a real zero value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/classlib/Utility/CUUID.h"

namespace {

const unsigned char kZero[CUUID::kSize] = {};

TEST(UUID, ParsesMixedCaseDigitsInTextOrder) {
    const CUUID id("0123456789abcdefABCDEF0123456789");
    const unsigned char expected[CUUID::kSize] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                                   0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
    EXPECT_EQ(std::memcmp(id.GetBytes(), expected, CUUID::kSize), 0);
    EXPECT_EQ(id, CUUID(expected));
    EXPECT_EQ(CUUID("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), CUUID("ffffffffffffffffffffffffffffffff"));
}

TEST(UUID, BadTextGivesZeroBytes) {
    const std::string good = "0123456789abcdefABCDEF0123456789";
    // The unlabelled entries have a bad character last, first and in the middle. The final one is
    // built with its length to keep the zero inside, so c_str() shows only 16 digits.
    const std::string bad[] = {
        good.substr(0, 31),               // too short
        good + "0",                       // too long
        "",                               // empty
        "01234567-89ab-cdef-ABCD-EF0123", // dashes
        "0123456789abcdefABCDEF012345678g",
        "g123456789abcdefABCDEF0123456789",
        "0123456789abcdef ABCDEF012345678",
        std::string("0123456789abcdef\0BCDEF0123456789", 32),
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(CUUID::ValidUUIDString(text.c_str())) << '"' << text << '"';
        EXPECT_EQ(std::memcmp(CUUID(text.c_str()).GetBytes(), kZero, CUUID::kSize), 0) << text;
    }
    EXPECT_FALSE(CUUID::ValidUUIDString(nullptr));
    // The cast picks the text constructor; a bare nullptr would fit the one taking bytes as well.
    EXPECT_EQ(std::memcmp(CUUID(static_cast<const char*>(nullptr)).GetBytes(), kZero, CUUID::kSize), 0);
    EXPECT_TRUE(CUUID::ValidUUIDString(good.c_str()));
}

TEST(UUID, HexCharValues) {
    // '/', ':', '@' and 'G' lie right beside the digit ranges. They give 0 just as '0' does, so
    // the result alone does not prove a valid digit.
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                 {'G', 0}, {'g', 0}, {'-', 0}, {' ', 0}, {'\0', 0}, {'/', 0}, {':', 0}, {'@', 0}};
    for (const auto& c : cases) EXPECT_EQ(CUUID::HexCharToValue(c.c), c.value) << c.c;
}

TEST(UUID, ValueSemanticsCompareBytewise) {
    unsigned char bytes[CUUID::kSize] = {};
    bytes[15] = 1;
    const CUUID a(bytes);
    CUUID b = a;
    EXPECT_EQ(a, b);
    // Writing through GetBytes changes b only, as the copy has its own bytes.
    b.GetBytes()[15] = 2;
    EXPECT_NE(a, b);
    EXPECT_LT(a, b);
    // Null clears the value to zero bytes.
    b.SetBytes(nullptr);
    EXPECT_EQ(b, CUUID());
    EXPECT_LT(b, a);
}

}  // namespace
