/*
 * Checks that ZelToHex writes uppercase digits which CUUID can read back, and that IndentText
 * gives dump lines their leading spaces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/misc/CEngineObject.h"
#include "util/classlib/Utility/CUUID.h"
#include "util/misc/ZelToHex.h"

namespace {

std::string Hex(const std::vector<unsigned char>& bytes, int count) {
    // The 'x' filling makes a missing terminator visible, since c_str() below stops at the zero
    // ZelToHex writes. A negative count still leaves one place for it.
    std::string out(2 * (count > 0 ? count : 0) + 1, 'x');
    ZelToHex(&out[0], bytes.data(), count);
    return out.c_str();
}

TEST(ZelToHex, UpperCaseTwoDigitsPerByte) {
    EXPECT_EQ(Hex({0x00, 0xAB, 0x7F}, 3), "00AB7F");
    EXPECT_EQ(Hex({0x0F, 0xF0, 0x9A}, 2), "0FF0");  // only count bytes
    EXPECT_EQ(Hex({0x12}, 0), "");
    EXPECT_EQ(Hex({0x12}, -4), "");
}

TEST(ZelToHex, RoundTripsThroughUuidText) {
    unsigned char bytes[CUUID::kSize];
    for (int seed = 0; seed < 64; ++seed) {
        // 101 is odd, so the 16 bytes of one value all differ and swapped bytes are noticed.
        for (int i = 0; i < CUUID::kSize; ++i) bytes[i] = static_cast<unsigned char>(seed * 37 + i * 101);
        char text[2 * CUUID::kSize + 1];
        ZelToHex(text, bytes, CUUID::kSize);
        ASSERT_TRUE(CUUID::ValidUUIDString(text)) << text;
        EXPECT_EQ(CUUID(text), CUUID(bytes)) << text;
    }
}

class Dumped : public CEngineObject {
public:
    void dump(int indent, bool frame) override {
        VLine = IndentText(indent) + (frame ? "Dumped ENTER" : "Dumped");
    }
    std::string VLine;
};

TEST(EngineObject, DumpLinesStartWithTheIndent) {
    Dumped d;
    CEngineObject& base = d;
    base.dump(4, true);
    EXPECT_EQ(d.VLine, "    Dumped ENTER");
    // A negative indent gives no spaces, the same as zero.
    base.dump(-1, false);
    EXPECT_EQ(d.VLine, "Dumped");
}

}  // namespace
