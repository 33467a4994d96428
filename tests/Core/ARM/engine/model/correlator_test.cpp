/*
 * Pins the byte layout of CArmCorrelator: a 114-byte fixed part, then a suffix of at most 52
 * bytes, in a 168-byte container. Tests set fields, serialize through Wire or GetTArmCorrelator
 * and look at single bytes, or go the other way and parse hand-made buffers, including ones whose
 * lengths contradict each other. The remaining tests cover validity, hex output, equality, flags,
 * copying and stream output. The fixture starts each test with no configured suffix; a test that
 * needs one must set it before constructing the correlator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/model/CArmCorrelator.h"
#include "engine/settings/CEUInfo.h"

namespace {

class CorrelatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        CEUInfo::SetManagementServerUUID("00112233445566778899AABBCCDDEEFF");
        CEUInfo::setCorrelatorSuffix(nullptr, 0);
    }
    void TearDown() override { CEUInfo::setCorrelatorSuffix(nullptr, 0); }

    static std::vector<unsigned char> Wire(const CArmCorrelator& c) {
        // Prefilled with 0xEE so that a byte the writer skips shows up, instead of passing for a
        // written zero.
        std::vector<unsigned char> out(CArmCorrelator::kContainerSize, 0xEE);
        EXPECT_EQ(0, c.GetTArmCorrelator(reinterpret_cast<char*>(out.data()), 168));
        return out;
    }
};

}  // namespace

TEST_F(CorrelatorTest, NewCorrelatorWireForm) {
    CArmCorrelator c;
    auto w = Wire(c);
    // Bytes 0 and 1 are the big-endian length, 0x0072 = 114: the fixed part with no suffix.
    EXPECT_EQ(0x00, w[0]);
    EXPECT_EQ(0x72, w[1]);
    EXPECT_EQ(0xCC, w[2]);
    EXPECT_EQ(0x20, w[3]);
    EXPECT_EQ(3, w[4]);
    // Bytes 8 and 23 are the first and last of the management server UUID set in SetUp.
    EXPECT_EQ(0x00, w[8]);
    EXPECT_EQ(0xFF, w[23]);
    // 113 ends the fixed part; 114 and 167 are the two ends of the unused suffix area, which must
    // be cleared too.
    for (int reserved : {5, 24, 35, 93, 95, 100, 101, 102, 103, 112, 113, 114, 167})
        EXPECT_EQ(0, w[reserved]) << reserved;
}

TEST_F(CorrelatorTest, ConfiguredSuffixIsCarried) {
    CEUInfo::setCorrelatorSuffix("0123456789", 10);
    CArmCorrelator c;
    auto w = Wire(c);
    // 114 + 10 = 124. The suffix length appears a second time, on its own, in byte 92.
    EXPECT_EQ(124, (w[0] << 8) | w[1]);
    EXPECT_EQ(10, w[92]);
    EXPECT_EQ(0, std::memcmp(w.data() + 114, "0123456789", 10));
    // The first byte after the suffix is zero, not the 0xEE fill.
    EXPECT_EQ(0, w[124]);
}

TEST_F(CorrelatorTest, RoundTripKeepsEveryWireField) {
    CEUInfo::setCorrelatorSuffix("abc", 3);
    CArmCorrelator c;
    c.set_VPolicyID(-7);
    c.set_VThreadID(0xDEADBEEFul);
    c.set_VOriginHostUUID(CUUID("0102030405060708090A0B0C0D0E0F10"));
    c.set_VHostUUID(CUUID("F102030405060708090A0B0C0D0E0FF0"));
    c.set_VOriginTransactionClassID(11);
    c.set_VTransactionClassID(12);
    c.set_VInstanceSequenceValue(arm_unsigned64{0x01020304, 0x05060708});
    c.SetInstanceSequenceValue(9);
    c.set_VOriginPatternID(13);
    c.set_VPatternID(14);
    c.set_VJavaFlags(0x1234);
    c.set_V2JavaFlags(0x5678);
    c.SetIgnoreCorrelator(true);
    // Set after the ignore bit and kept apart from it: byte 109 below still reads 0x01.
    c.set_VFlags(0x80);

    auto w = Wire(c);
    EXPECT_EQ(0xF9, w[39]);                       // -7, big-endian
    EXPECT_EQ(0xDE, w[40]);
    // Bytes 84 to 91 hold the sequence value, upper word first and each word big-endian, so they
    // run from 0x01 to 0x08.
    EXPECT_EQ(0x01, w[84]);
    EXPECT_EQ(0x08, w[91]);
    EXPECT_EQ(0x01, w[109]);                      // ignore bit: low byte of the flag word
    CArmCorrelator back(reinterpret_cast<const char*>(w.data()));
    EXPECT_TRUE(back == c);
    // Equality skips the suffix bytes, so the suffix needs its own checks.
    EXPECT_EQ(3, back.getCorrelatorSuffixLen());
    EXPECT_EQ(0, std::memcmp(back.getCorrelatorSuffix(), "abc", 3));
    // Writing the parsed copy again must give the same 168 bytes, which also covers wire content
    // that operator== does not look at.
    EXPECT_EQ(w, Wire(back));
}

TEST_F(CorrelatorTest, SuffixTakenByVersion) {
    struct Case {
        unsigned char version;
        unsigned char suffixByte;
        int expected;
    } cases[] = {{2, 10, 0}, {3, 0, 0}, {3, 10, 10}, {1, 10, 0}};
    for (const Case& k : cases) {
        unsigned char w[168] = {};
        // 124 leaves room for 10 suffix bytes in every row, so only the version and byte 92 decide
        // the result: a suffix is taken for version 3 with a nonzero byte 92.
        w[1] = 124;
        w[2] = 0xCC;
        w[4] = k.version;
        w[92] = k.suffixByte;
        for (int i = 0; i < 10; ++i) w[114 + i] = static_cast<unsigned char>('a' + i);
        CArmCorrelator c(reinterpret_cast<const char*>(w));
        EXPECT_EQ(k.expected, c.getCorrelatorSuffixLen()) << int(k.version);
        if (k.expected) {
            EXPECT_EQ(0, std::memcmp(c.getCorrelatorSuffix(), "abcdefghij", 10));
        }
    }
}

// The suffix taken is the smallest of byte 92, the length word less 114, the bytes held less 114,
// and 52. For {40, 120, 168} that is 120 - 114 = 6; for {40, 166, 130} it is 130 - 114 = 16. A
// length word below 114 gives 0, not a negative count.
TEST_F(CorrelatorTest, MalformedSuffixLengthsAreBounded) {
    // Suffix byte, length word, bytes held -> suffix taken.
    struct Case {
        unsigned char suffixByte;
        uint16_t length;
        int available;
        int expected;
    } cases[] = {
        {255, 166, 168, 52},   // byte 92 far past the container
        {255, 0xFFFF, 168, 52},
        {40, 120, 168, 6},     // the length word says less than byte 92
        {40, 100, 168, 0},     // length word below the fixed part
        {40, 166, 130, 16},    // the caller holds only 130 bytes
    };
    for (const Case& k : cases) {
        std::vector<unsigned char> w(168, 0x41);
        w[0] = static_cast<unsigned char>(k.length >> 8);
        w[1] = static_cast<unsigned char>(k.length);
        w[2] = 0xCC;
        w[4] = 3;
        w[92] = k.suffixByte;
        CArmCorrelator c;
        c.SetValues(reinterpret_cast<const char*>(w.data()), k.available);
        EXPECT_EQ(k.expected, c.getCorrelatorSuffixLen()) << int(k.suffixByte) << "/" << k.length;
        // Writing back never passes the buffer it is given.
        std::vector<char> small(120, 'X');
        // A marker directly behind the 120 bytes the writer is told about; an overrun by even one
        // byte would replace it.
        small.push_back('Z');
        c.GetTArmCorrelator(small.data(), 120);
        EXPECT_EQ('Z', small[120]);
    }
}

// A correlator is valid when its format byte is 0xCC and its length is at most 166. There is no
// lower bound at the fixed part: 50 passes. 0x8000 would be negative as a signed 16-bit number and
// slip under the limit, so the length has to be compared as unsigned.
TEST_F(CorrelatorTest, ValidityTable) {
    struct Case {
        uint16_t length;
        unsigned char format;
        bool valid;
    } cases[] = {{114, 0xCC, true}, {166, 0xCC, true}, {167, 0xCC, false}, {0x8000, 0xCC, false},
                 {50, 0xCC, true},  {114, 0xCB, false}};
    for (const Case& k : cases) {
        unsigned char w[168] = {};
        w[0] = static_cast<unsigned char>(k.length >> 8);
        w[1] = static_cast<unsigned char>(k.length);
        w[2] = k.format;
        EXPECT_EQ(k.valid, CArmCorrelator::IsCorrelatorValid(reinterpret_cast<const char*>(w)))
            << k.length << " " << int(k.format);
    }
    // The cast selects the overload for a byte pointer over the one for arm_user_data1_t.
    EXPECT_FALSE(CArmCorrelator::IsCorrelatorValid(static_cast<const char*>(nullptr)));
    EXPECT_EQ(0, CArmCorrelator::getLength(nullptr));
}

TEST_F(CorrelatorTest, UserDataCarriesCorrelatorAt88) {
    CArmCorrelator c;
    c.set_VPolicyID(42);
    arm_user_data1_t ud{};
    c.GetTArmCorrelator(ud.correlator);
    // The writer was given the correlator member, while this check and the constructor below get
    // the whole structure and must find the same place in it.
    EXPECT_TRUE(CArmCorrelator::IsCorrelatorValid(ud));
    CArmCorrelator back(ud);
    EXPECT_EQ(42, back.get_VPolicyID());
}

TEST_F(CorrelatorTest, HexIsCappedAt168Bytes) {
    unsigned char w[168] = {};
    w[0] = 0;
    w[1] = 200;
    w[2] = 0xCC;
    // "0x", two digits for each of 168 bytes and the terminator, plus 10 spare characters. The
    // header claims 200 bytes (0xC8), and following it would need 64 characters more than the
    // capped output.
    std::vector<char> out(2 * 168 + 3 + 10, '#');
    CArmCorrelator::ToHex(reinterpret_cast<const char*>(w), out.data());
    EXPECT_EQ(2u + 336u, std::strlen(out.data()));
    EXPECT_EQ(0, std::strncmp(out.data(), "0x00C8CC", 8));

    // Exactly 2 + 2 * 2 + 1 characters. With an explicit count the bytes need no correlator
    // header.
    char small[7];
    CArmCorrelator::ToHex("\x0a\xff", small, 2);
    EXPECT_STREQ("0x0AFF", small);
}

TEST_F(CorrelatorTest, EqualityIgnoresSuffixBytesOnly) {
    CEUInfo::setCorrelatorSuffix("aaaa", 4);
    CArmCorrelator a;
    CEUInfo::setCorrelatorSuffix("bbbb", 4);
    CArmCorrelator b;
    EXPECT_TRUE(a == b);
    // Guards against an operator== that is true for everything.
    b.set_VPatternID(3);
    EXPECT_TRUE(a != b);
}

TEST_F(CorrelatorTest, FlagBitsAreIndependent) {
    CArmCorrelator c;
    c.setRealtimeSendCorrelator(true);
    c.SetIgnoreCorrelator(true);
    // Clearing one flag must leave the other set, so the bit has to be masked out rather than the
    // word overwritten.
    c.SetIgnoreCorrelator(false);
    EXPECT_TRUE(c.isRealtimeSendCorrelator());
    EXPECT_FALSE(c.isIgnoreCorrelator());
}

TEST_F(CorrelatorTest, CopiesOwnTheirSuffix) {
    CEUInfo::setCorrelatorSuffix("xyz", 3);
    auto* original = new CArmCorrelator;
    CArmCorrelator copy(*original);
    // Deleted before the copy is read: a copy that merely shared the pointer would now read freed
    // memory.
    delete original;
    ASSERT_EQ(3, copy.getCorrelatorSuffixLen());
    EXPECT_EQ(0, std::memcmp(copy.getCorrelatorSuffix(), "xyz", 3));
}

TEST_F(CorrelatorTest, ToFileWritesFixedPartOnly) {
    CEUInfo::setCorrelatorSuffix("0123456789", 10);
    CArmCorrelator c;
    std::ostringstream out;
    EXPECT_EQ(0, c.ToFile(out));
    std::string s = out.str();
    ASSERT_EQ(114u, s.size());
    // The length still says 124 although only 114 bytes were written, so a reader of the stream
    // cannot use it as the record size.
    EXPECT_EQ(124, static_cast<unsigned char>(s[1]));

    std::ostringstream bad;
    // A stream that is already bad makes ToFile return -3333.
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(-3333, c.ToFile(bad));
}
