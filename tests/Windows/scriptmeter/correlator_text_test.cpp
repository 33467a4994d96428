// The correlator text a script gets: the length word read in either byte
// order, and no bytes at all for a length below 2.
#include <cstring>

#include <gtest/gtest.h>

#include "Windows/scriptmeter/wrapper/CorrelatorText.h"

TEST(CorrelatorText, LengthWordInEitherOrderElse114)
{
    const struct {
        unsigned char high, low;
        int32_t length;
    } cases[] = {
        {0x00, 0x72, 114},  // big-endian, as the engine writes it
        {0x72, 0x00, 114},  // byte-swapped
        {0x00, 0xA5, 165},  {0x00, 0xA6, 114},  // 166 is out of range either way
        {0xA5, 0x00, 165},  {0xFF, 0xFF, 114},  // negative both ways
        {0x00, 0x00, 0},    {0x00, 0x01, 1},
    };
    for (const auto& c : cases) {
        const unsigned char word[2] = {c.high, c.low};
        EXPECT_EQ(NormalisedCorrelatorLength(word), c.length) << int(c.high) << " " << int(c.low);
    }
}

TEST(CorrelatorText, FourDigitLengthThenTheBytesAfterTheLengthWord)
{
    unsigned char c[kScriptCorrelatorSize] = {};
    EXPECT_EQ(CorrelatorHex(c), "0000");
    c[1] = 1;
    EXPECT_EQ(CorrelatorHex(c), "0001");
    c[1] = 5;
    c[2] = 0xCC;
    c[3] = 0x0A;
    c[4] = 0xFF;
    c[5] = 0x99;  // past the length: not shown
    EXPECT_EQ(CorrelatorHex(c), "0005CC0AFF");

    // The longest: 165 bytes, 330 characters.
    std::memset(c, 0xAB, sizeof c);
    c[0] = 0;
    c[1] = 165;
    const std::string longest = CorrelatorHex(c);
    EXPECT_EQ(longest.size(), 330u);
    EXPECT_EQ(longest.substr(0, 6), "00A5AB");
}
