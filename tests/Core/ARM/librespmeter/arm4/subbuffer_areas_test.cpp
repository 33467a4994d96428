// Packed string areas from identity and context sub-buffers, compared over
// the whole area with bytes written out by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librespmeter/arm4/CArm4Subbuffer.h"
#include "tests/Core/ARM/librespmeter/arm4/SubbufferFixtures.h"

namespace {

// Runs the CArm4Subbuffer parsers on good and bad sub-buffers and compares the whole output area
// as well as the returned flag. An identity area is a list of context names followed by a list of
// name and value pairs, and a context area is a single list of values; strings end with a null,
// and an empty string closes a list. ParseArea makes the call, while Packed and Padded build the
// expected bytes from the strings in each case table.
constexpr size_t kIdentity = ARM4_IDENTITY_AREA_SIZE;
constexpr size_t kContext = ARM4_CONTEXT_AREA_SIZE;

struct TAreaResult {
    // What the parser returned. It can be false although the area was written, as with null
    // arrays, where the area still gets its empty lists.
    bool reported;
    std::string area;
};

template <class Parse>
TAreaResult ParseArea(Parse parse, const arm_buffer4_t* buffer, long charset, size_t size)
{
    // Prefilled with a byte other than zero, so that terminators found afterwards were written by
    // the parser and not there by chance.
    std::string area(size, '\x5A');
    const bool reported = parse(buffer, charset, &area[0], area.size());
    return {reported, area};
}

TEST(SubbufferAreas, ApplicationIdentityPerForm)
{
    const std::string n128(128, 'n');
    const std::string v255(255, 'v');
    const std::string v256(256, 'v');
    const TUnterminated unterminated(300, 'u');
    // Out of order on purpose: the expected order is "a", "ab", "b", with the pairs kept together.
    const arm_property_t ba[] = {{"b", "2"}, {"a", "1"}, {"ab", "3"}};
    // Seven of the eight break a rule: null or empty name or value, a name over 127 characters or
    // a value over 255. The last has a value of exactly 255 and is kept.
    const arm_property_t invalid[] = {{nullptr, "x"}, {"x", nullptr}, {"", "x"}, {n128.c_str(), "x"},
                                      {"x", ""},      {"x", v256.c_str()}, {unterminated.get(), "x"},
                                      {"ok", v255.c_str()}};
    // Only "region" and "zone" survive. Null, empty and overlong names leave no gap between them.
    const char* names[] = {"region", nullptr, "", n128.c_str(), "zone"};
    std::vector<std::string> many;
    for (int i = 0; i < 25; ++i) {
        many.push_back("c" + std::to_string(i));
    }
    std::vector<const char*> manyNames;
    // The pointers lead into the strings of many, so this loop may run only once that vector has
    // stopped growing; a later push_back could move the strings.
    for (const auto& s : many) {
        manyNames.push_back(s.c_str());
    }
    std::string first20;
    for (int i = 0; i < 20; ++i) {
        // Adds the null explicitly, since appending a std::string does not bring its terminator.
        first20 += many[static_cast<size_t>(i)] + '\0';
    }

    struct Case {
        const char* what;
        arm_int32_t propertyCount;
        const arm_property_t* properties;
        arm_int32_t nameCount;
        const char** nameArray;
        bool reported;
        std::string area;
    } cases[] = {
        {"sorted by name, a shorter name first", 3, ba, 0, nullptr, true,
         Packed({"", "a", "1", "ab", "3", "b", "2", ""})},
        {"invalid properties and names are skipped", 8, invalid, 5, names, true,
         Packed({"region", "zone", "", "ok", v255, ""})},
        {"25 context names: the first 20", 0, nullptr, 25, manyNames.data(), true, first20 + Packed({"", ""})},
        {"null arrays with counts", 3, nullptr, 4, nullptr, false, Packed({"", ""})},
        {"negative counts", -1, ba, -7, names, false, Packed({"", ""})},
    };
    for (const Case& c : cases) {
        arm_subbuffer_app_identity_t sub = {{ARM_SUBBUFFER_APP_IDENTITY}, c.propertyCount, c.properties,
                                            c.nameCount, c.nameArray};
        TBuffer4 buffer({&sub});
        const TAreaResult r =
            ParseArea(CArm4Subbuffer::parseAppIdentityNameKeyValues, buffer.get(), CHARSET_UTF8, kIdentity);
        EXPECT_EQ(r.reported, c.reported) << c.what;
        EXPECT_EQ(r.area, Padded(c.area, kIdentity)) << c.what;
    }
    std::string area(kIdentity, '\0');
    // Without a buffer there is nothing to report, in contrast to the transaction identity, which
    // reports "URI" even then.
    EXPECT_FALSE(CArm4Subbuffer::parseAppIdentityNameKeyValues(nullptr, CHARSET_UTF8, &area[0], area.size()));
}

TEST(SubbufferAreas, AFullIdentityAreaIsCutAfterTheLastWholeItem)
{
    // Twenty pairs of 1 + 127 + 1 + 255 + 1 = 385 bytes: six fit in 2,500.
    std::vector<std::string> names;
    const std::string value(255, 'v');
    for (int i = 0; i < 20; ++i) {
        // A run of 126 equal letters and one capital give 127 characters, the longest name
        // accepted. The first letters ascend from 'a' to 't', so sorting leaves the order as it
        // is.
        names.push_back(std::string(126, 'a' + (i % 26)) + static_cast<char>('A' + i));
    }
    std::vector<arm_property_t> properties;
    for (const auto& n : names) {
        properties.push_back({n.c_str(), value.c_str()});
    }
    arm_subbuffer_app_identity_t sub = {{ARM_SUBBUFFER_APP_IDENTITY}, 20, properties.data(), 0, nullptr};
    TBuffer4 buffer({&sub});
    const TAreaResult r = ParseArea(CArm4Subbuffer::parseAppIdentityNameKeyValues, buffer.get(), CHARSET_UTF8, kIdentity);
    // One byte closes the empty list of context names. Six pairs at 128 + 256 bytes, terminators
    // included, and the closing null bring the area to 2,306 bytes; a seventh pair would need
    // 2,690. It is left out whole, not cut.
    std::string expected = Packed({""});
    for (int i = 0; i < 6; ++i) {
        expected += Packed({names[static_cast<size_t>(i)], value});
    }
    expected += '\0';
    EXPECT_TRUE(r.reported);
    EXPECT_EQ(r.area, Padded(expected, kIdentity));
}

TEST(SubbufferAreas, TransactionIdentityPerForm)
{
    const arm_property_t props[] = {{"b", "2"}, {"a", "1"}};
    const char* names[] = {"shop"};
    // One past the longest URI would be enough to lose it; the properties beside it must still be
    // written.
    const std::string uri4096(4096, 'u');
    struct Case {
        const char* what;
        bool present;
        const char* uri;
        arm_int32_t propertyCount;
        arm_int32_t nameCount;
        bool reported;
        std::string area;
    } cases[] = {
        {"absent: URI alone", false, nullptr, 0, 0, true, Packed({"URI", "", ""})},
        {"URI pair sorted with the others", true, "/cart", 2, 1, true,
         Packed({"URI", "shop", "", "URII", "/cart", "a", "1", "b", "2", ""})},
        {"no URI, nothing else", true, nullptr, 0, 0, false, Packed({"URI", "", ""})},
        {"a URI over its limit is left out", true, uri4096.c_str(), 2, 0, true,
         Packed({"URI", "", "a", "1", "b", "2", ""})},
    };
    for (const Case& c : cases) {
        // props and names are passed even with counts of 0, so the counts alone decide whether
        // they are read.
        arm_subbuffer_tran_identity_t sub = {{ARM_SUBBUFFER_TRAN_IDENTITY}, c.propertyCount, props, c.nameCount,
                                             names, c.uri};
        TBuffer4 present({&sub});
        TBuffer4 absent({});
        const TAreaResult r = ParseArea(CArm4Subbuffer::parseTranIdentityNameKeyValues,
                                  c.present ? present.get() : absent.get(), CHARSET_UTF8, kIdentity);
        // An absent sub-buffer reports true and a present but empty one false, though both leave
        // the same area holding only "URI".
        EXPECT_EQ(r.reported, c.reported) << c.what;
        // The URI also travels as a property named "URII". It comes before "a" because capitals
        // have lower byte values than small letters.
        EXPECT_EQ(r.area, Padded(c.area, kIdentity)) << c.what;
    }
}

TEST(SubbufferAreas, ApplicationContextPerForm)
{
    const std::string v256(256, 'v');
    // Values belong to context names by position, so null and empty ones become a blank instead of
    // vanishing as names do. The value of 256 characters is over the limit and is skipped, and "a"
    // follows directly.
    const char* values[] = {"eu", nullptr, "", v256.c_str(), "a"};
    std::vector<std::string> many;
    std::vector<const char*> manyValues;
    for (int i = 0; i < 25; ++i) {
        many.push_back("v" + std::to_string(i));
    }
    for (const auto& s : many) {
        manyValues.push_back(s.c_str());
    }
    // The limit of 20 applies to values as it does to names; the case adds one more null to close
    // the list.
    std::string first20;
    for (int i = 0; i < 20; ++i) {
        first20 += many[static_cast<size_t>(i)] + '\0';
    }
    struct Case {
        const char* what;
        arm_int32_t count;
        const char** array;
        bool reported;
        std::string area;
    } cases[] = {
        {"null and empty become a blank, too long is skipped", 5, values, true, Packed({"eu", " ", " ", "a", ""})},
        {"25 values: the first 20", 25, manyValues.data(), true, first20 + '\0'},
        {"null array", 3, nullptr, false, Packed({""})},
        {"negative count", -2, values, false, Packed({""})},
    };
    for (const Case& c : cases) {
        arm_subbuffer_app_context_t sub = {{ARM_SUBBUFFER_APP_CONTEXT}, c.count, c.array};
        TBuffer4 buffer({&sub});
        const TAreaResult r = ParseArea(CArm4Subbuffer::parseAppContextValues, buffer.get(), CHARSET_UTF8, kContext);
        // Null arrays and negative counts give false and an area with just the closing null.
        EXPECT_EQ(r.reported, c.reported) << c.what;
        EXPECT_EQ(r.area, Padded(c.area, kContext)) << c.what;
    }
}

TEST(SubbufferAreas, TransactionContextPerForm)
{
    // The second value is null, so a count of 2 has to give "x" and a blank.
    const char* values[] = {"x", nullptr};
    struct Case {
        const char* what;
        bool present;
        const char* uri;
        arm_int32_t count;
        const char** array;
        std::string area;
    } cases[] = {
        {"absent: a blank", false, nullptr, 0, nullptr, Packed({" ", ""})},
        {"URI first, then the values", true, "/pay", 2, values, Packed({"/pay", "x", " ", ""})},
        {"empty URI is a blank", true, "", 1, values, Packed({" ", "x", ""})},
        {"null array", true, "/pay", 9, nullptr, Packed({"/pay", ""})},
    };
    for (const Case& c : cases) {
        arm_subbuffer_tran_context_t sub = {{ARM_SUBBUFFER_TRAN_CONTEXT}, c.count, c.array, c.uri};
        TBuffer4 present({&sub});
        TBuffer4 absent({});
        const TAreaResult r = ParseArea(CArm4Subbuffer::parseTranContextValues, c.present ? present.get() : absent.get(),
                                  CHARSET_UTF8, kContext);
        // True in each case, even without a sub-buffer: the URI's place at the front is always
        // filled, by a blank if need be.
        EXPECT_TRUE(r.reported) << c.what;
        EXPECT_EQ(r.area, Padded(c.area, kContext)) << c.what;
    }
}

TEST(SubbufferAreas, UTF16ItemsAreWrittenAsUTF8AndBlanksInTheirCharset)
{
    // Both byte orders must lead to the same UTF-8 bytes, so the expected areas do not depend on
    // big.
    for (bool big : {true, false}) {
        const std::string name = UTF16(u"r\u00e9gion", big);
        const std::string value = UTF16(u"\u20ac", big);
        const std::string empty = UTF16(u"", big);
        const char* names[] = {name.c_str()};
        const arm_property_t props[] = {{name.c_str(), value.c_str()}};
        arm_subbuffer_app_identity_t identity = {{ARM_SUBBUFFER_APP_IDENTITY}, 1, props, 1, names};
        TBuffer4 identityBuffer({&identity});
        // Has to match the order in which the strings above were built, or the parser would read
        // each pair of bytes the wrong way round.
        const long charset = big ? CHARSET_UTF16BE : CHARSET_UTF16LE;
        const TAreaResult r = ParseArea(CArm4Subbuffer::parseAppIdentityNameKeyValues, identityBuffer.get(), charset, kIdentity);
        // The accented letter becomes two bytes and the euro sign three. The name appears twice,
        // once as a context name and once as a property's name.
        EXPECT_EQ(r.area, Padded(Packed({"r\xC3\xA9gion", "", "r\xC3\xA9gion", "\xE2\x82\xAC", ""}), kIdentity));

        const char* values[] = {empty.c_str(), value.c_str()};
        arm_subbuffer_app_context_t context = {{ARM_SUBBUFFER_APP_CONTEXT}, 2, values};
        TBuffer4 contextBuffer({&context});
        const TAreaResult c = ParseArea(CArm4Subbuffer::parseAppContextValues, contextBuffer.get(), charset, kContext);
        // An empty UTF-16 value is recognised as empty and written as a blank of one byte, like
        // the rest of the area in UTF-8.
        EXPECT_EQ(c.area, Padded(Packed({" ", "\xE2\x82\xAC", ""}), kContext));
    }
}

}  // namespace
