// Argument checks: limits counted in characters of the caller's charset,
// strings read no further than their limit.
#include <string>

#include <gtest/gtest.h>

#include "librespmeter/arm4/Arm4Validators.h"
#include "tests/Core/ARM/librespmeter/arm4/SubbufferFixtures.h"

namespace {

// Checks the argument validators at their limits, on the last value accepted and the first one
// refused. Name checks return 0 or a negative error code, while the checks of IDs, statuses,
// usages, URIs and bindings return true or false. Lengths count characters, so the same limit is
// tried with one-byte, two-byte and three-byte encodings.
TEST(Arm4Validators, NamesByLengthInCharacters)
{
    const std::string a127(127, 'a');
    const std::string a128(128, 'a');
    // With a limit of 127 the 128th character already decides, so a terminator is not needed to
    // find the name too long.
    const TUnterminated unterminated(128, 'u');
    std::string e127;
    // 127 characters but 381 bytes: a limit counted in bytes would refuse this name.
    for (int i = 0; i < 127; ++i) {
        e127 += "\xE2\x82\xAC";
    }
    std::u16string w128(128, u'w');
    const std::string utf16 = UTF16(w128, true);
    const std::string g256(256, 'g');
    // mayBeNull excuses a null pointer only: an empty name still gives -1001. Too long is -1002,
    // and the group case of 255 is g256 without its first letter.
    struct Case {
        const char* what;
        const char* name;
        long charset;
        bool mayBeNull;
        long maximum;
        int rc;
    } cases[] = {
        {"null", nullptr, CHARSET_UTF8, false, 127, -1000},
        {"null allowed", nullptr, CHARSET_UTF8, true, 127, 0},
        {"empty", "", CHARSET_UTF8, true, 127, -1001},
        {"127", a127.c_str(), CHARSET_UTF8, false, 127, 0},
        {"128", a128.c_str(), CHARSET_UTF8, false, 127, -1002},
        {"unterminated", unterminated.get(), CHARSET_US_ASCII, false, 127, -1002},
        {"127 three-byte characters", e127.c_str(), CHARSET_UTF8, false, 127, 0},
        {"128 UTF-16 characters", utf16.c_str(), CHARSET_UTF16BE, false, 127, -1002},
        {"group of 255", g256.c_str() + 1, CHARSET_UTF8, true, 255, 0},
        {"group of 256", g256.c_str(), CHARSET_UTF8, true, 255, -1002},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validArmName(c.name, c.charset, c.mayBeNull, c.maximum), c.rc) << c.what;
    }
}

TEST(Arm4Validators, MetricNamesMustNotStartWithARMColon)
{
    EXPECT_EQ(validMetricName("ARM:size", CHARSET_UTF8), -1305);
    // The prefix must be recognised after decoding, since in UTF-16LE a zero byte follows each of
    // its letters.
    EXPECT_EQ(validMetricName(UTF16(u"ARM:x", false).c_str(), CHARSET_UTF16LE), -1305);
    // Without the colon the name is free, and so is the prefix in lower case.
    EXPECT_EQ(validMetricName("ARM", CHARSET_UTF8), 0);
    EXPECT_EQ(validMetricName("arm:size", CHARSET_UTF8), 0);
    EXPECT_EQ(validMetricName(nullptr, CHARSET_UTF8), 0);
}

TEST(Arm4Validators, IdsStatusesUsagesAndURIs)
{
    arm_id_t zeros = {};
    arm_id_t ones;
    // An ID whose bytes are all 1 is refused just like one of zeros.
    std::memset(&ones, 1, sizeof ones);
    const arm_id_t good = MakeID(3);
    EXPECT_FALSE(validID(nullptr));
    EXPECT_FALSE(validID(&zeros));
    EXPECT_FALSE(validID(&ones));
    EXPECT_TRUE(validID(&good));
    // As an input an ID may be left out, but one that is given must still be valid.
    EXPECT_TRUE(validInputID(nullptr));
    EXPECT_FALSE(validInputID(&zeros));

    for (int s : {0, 1, 2, 3}) {
        EXPECT_TRUE(validTranStatus(s));
    }
    for (int s : {-1, 4}) {
        EXPECT_FALSE(validTranStatus(s));
    }
    for (int16_t u : {0, 1, 2}) {
        EXPECT_TRUE(validMetricUsage(u));
    }
    for (int16_t u : {-1, 3}) {
        EXPECT_FALSE(validMetricUsage(u));
    }
    // 4,095 characters is the longest URI accepted. Unlike a metric name, a URI may not be null.
    const std::string u4095(4095, 'u');
    const std::string u4096(4096, 'u');
    EXPECT_TRUE(validURI(u4095.c_str(), CHARSET_UTF8));
    EXPECT_FALSE(validURI(u4096.c_str(), CHARSET_UTF8));
    EXPECT_FALSE(validURI("", CHARSET_UTF8));
    EXPECT_FALSE(validURI(nullptr, CHARSET_UTF8));
}

TEST(Arm4Validators, BindingsAreGoodOnlyWithValidIdsAndSlots)
{
    TArm4SubbufferMetricBindings bindings = {};
    bindings.count = 2;
    const arm_id_t a = MakeID(5), b = MakeID(9);
    std::memcpy(bindings.bindings[0].metric_id, a.id_u.uint8, 16);
    std::memcpy(bindings.bindings[1].metric_id, b.id_u.uint8, 16);
    bindings.bindings[1].slot = 6;
    // The first argument decides whether slots are checked. Slot 6 is the highest allowed.
    EXPECT_TRUE(metricBindingsGood(true, bindings));
    bindings.bindings[1].slot = 7;
    EXPECT_FALSE(metricBindingsGood(true, bindings));
    // Slot 7 is still set, but with false the slots are not looked at and the IDs alone decide.
    EXPECT_TRUE(metricBindingsGood(false, bindings));
    std::memset(bindings.bindings[0].metric_id, 0, 16);
    // A zeroed ID is refused even when slots are not checked.
    EXPECT_FALSE(metricBindingsGood(false, bindings));
    // A count from a record is bounded by the record.
    bindings.count = 1000;
    EXPECT_FALSE(metricBindingsGood(false, bindings));
}

}  // namespace
