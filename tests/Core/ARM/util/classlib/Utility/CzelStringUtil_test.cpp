/*
 * Checks the static text helpers of CzelStringUtil, mostly with tables of input and expected
 * result: times, numbers and booleans, in-place trimming, and texts in numbered charsets. Judging
 * by the texts and names used here, 3 goes with ASCII, 106 with UTF-8, 1013 and 1014 with big- and
 * little-endian UTF-16, 1015 with UTF-16 in host order or by its mark, and 2028 and 2102 with
 * EBCDIC. Utf16 builds the wide inputs and Bytes exposes raw output, because both hold zero bytes
 * that C string functions would stop at.
 */
#include "util/classlib/Utility/CzelStringUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(CzelStringUtil, TimeValueTable)
{
    struct Row {
        const char* text;
        long seconds;
    };
    // The value is hours times 3600 plus minutes times 60, so " 7 : 30 " gives 25200 + 1800 =
    // 27000. Minutes may exceed 59 ("0:90" is 5400), a third field is ignored, and a minus sign
    // belongs to the hours alone: "-1:30" is -3600 + 1800 = -1800.
    const Row rows[] = {
        {" 7 : 30 ", 27000}, {"08:05", 29100}, {"7", 25200},  {"", 0},
        {"0:90", 5400},      {"1:2:3", 3720},  {"-1:30", -1800}, {"ab:cd", 0},
        {"100:00", 360000},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.seconds, CzelStringUtil::TimeValue(r.text)) << "'" << r.text << "'";
    }
    EXPECT_EQ(0, CzelStringUtil::TimeValue(nullptr));
}

TEST(CzelStringUtil, IsTimeTable)
{
    struct Row {
        const char* text;
        bool isTime;
    };
    // Once there is a colon, a number is needed on both sides, and a blank does not count as one.
    // The empty text passes although a null pointer does not, so a true result does not mean that
    // digits are present.
    const Row rows[] = {
        {"10:30", true}, {"1030", true},  {"", true},       {" 7 : 30 ", true},
        {"ab:10", false}, {"10:", false}, {":15", false},   {"10:x", false},
        {"1:2:3", true},  {"10: ", false}, {"-1:30", true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.isTime, CzelStringUtil::IsTime(r.text)) << "'" << r.text << "'";
    }
    EXPECT_FALSE(CzelStringUtil::IsTime(nullptr));
}

TEST(CzelStringUtil, TimeToString)
{
    // TimeToString is not told the buffer size, so the caller must leave room for hours of more
    // than two digits: "100:01" takes 7 bytes.
    char out[32];
    CzelStringUtil::TimeToString(29100, out);
    EXPECT_STREQ("08:05", out);
    // Seconds short of a full minute are dropped, not rounded: 59 gives "00:00", and 360061 below
    // gives 100 hours, 1 minute.
    CzelStringUtil::TimeToString(59, out);
    EXPECT_STREQ("00:00", out);
    CzelStringUtil::TimeToString(360000 + 61, out);
    EXPECT_STREQ("100:01", out);
}

TEST(CzelStringUtil, NumbersAndBooleans)
{
    struct Row {
        const char* text;
        bool isNumber;
        long value;
    };
    // Blanks around a number are accepted, but a sign without digits, a second point or an
    // exponent is not. NumericValue drops the fraction and returns 0 for anything IsNumber
    // rejects, so "12a" gives 0 and not 12; callers that must tell this from a real zero need
    // IsNumber.
    const Row rows[] = {
        {" -42 ", true, -42}, {"-", false, 0},  {"", false, 0},   {"1.5", true, 1},
        {"1.2.3", false, 0},  {"1e5", false, 0}, {"007", true, 7}, {"12a", false, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.isNumber, CzelStringUtil::IsNumber(r.text)) << "'" << r.text << "'";
        EXPECT_EQ(r.value, CzelStringUtil::NumericValue(r.text)) << "'" << r.text << "'";
    }
    EXPECT_FALSE(CzelStringUtil::IsNumber(nullptr));

    EXPECT_TRUE(CzelStringUtil::BoolValue("TRUE"));
    EXPECT_TRUE(CzelStringUtil::BoolValue("true"));
    // Words other than "true", in either case, are not taken for true: "yes" is false.
    EXPECT_FALSE(CzelStringUtil::BoolValue("yes"));
    EXPECT_FALSE(CzelStringUtil::BoolValue(nullptr));
    char out[8];
    CzelStringUtil::BoolToString(false, out);
    EXPECT_STREQ("false", out);
    CzelStringUtil::NumberToString(-17, out);
    EXPECT_STREQ("-17", out);
}

TEST(CzelStringUtil, TrimTokenStripAndCompare)
{
    char text[] = " \t a b \t\r\n";
    // Works in place: blanks, tabs and line ends go from both ends, and the blank inside stays.
    CzelStringUtil::Trim(text);
    EXPECT_STREQ("a b", text);

    char token[4];
    // The last argument is the size of the whole buffer, so 4 leaves three characters and the
    // terminator. The delimiter itself is not copied.
    CzelStringUtil::NextToken(token, "ab:cd", ':', sizeof token);
    EXPECT_STREQ("ab", token);
    CzelStringUtil::NextToken(token, "abcdef", ':', sizeof token);  // cut to fit
    EXPECT_STREQ("abc", token);

    char x1[] = "xxaxx";
    CzelStringUtil::StripChar(x1, 'x');
    EXPECT_STREQ("a", x1);
    char x2[] = "xxx";
    CzelStringUtil::StripChar(x2, 'x');
    EXPECT_STREQ("", x2);

    // The last argument true means that case matters.
    EXPECT_EQ(0, CzelStringUtil::CaseCompare("ABC", "abc", false));
    EXPECT_NE(0, CzelStringUtil::CaseCompare("ABC", "abc", true));
    EXPECT_EQ(0, CzelStringUtil::CaseCompare(nullptr, nullptr, true));
    // A null against a text gives 1 whichever side it is on, so this result says "different" and
    // cannot serve as a sort order. StringCmp, tested below, does tell the two sides apart.
    EXPECT_EQ(1, CzelStringUtil::CaseCompare("a", nullptr, true));
    EXPECT_EQ(1, CzelStringUtil::CaseCompare(nullptr, "a", true));
}

// UTF-16 texts built in a given byte order.
std::string Utf16(const std::u16string& s, bool bigEndian)
{
    std::string out;
    for (char16_t c : s) {
        unsigned char hi = static_cast<unsigned char>(c >> 8);
        unsigned char lo = static_cast<unsigned char>(c & 0xFF);
        out += static_cast<char>(bigEndian ? hi : lo);
        out += static_cast<char>(bigEndian ? lo : hi);
    }
    // A std::string ends in a single zero byte, but a UTF-16 terminator is two bytes wide, so both
    // are added as content. For "ab" in little-endian order the result is 61 00 62 00 00 00.
    out.append(2, '\0');
    return out;
}

TEST(CzelStringUtil, CharsetLengths)
{
    EXPECT_TRUE(CzelStringUtil::CharsetIsSBCS(3));
    EXPECT_TRUE(CzelStringUtil::CharsetIsSBCS(2102));
    EXPECT_FALSE(CzelStringUtil::CharsetIsSBCS(106));
    EXPECT_TRUE(CzelStringUtil::CharsetIsUTF16(1015));
    EXPECT_STREQ("UTF-16BE", CzelStringUtil::GetICUCodesetName(1013));
    EXPECT_EQ(nullptr, CzelStringUtil::GetICUCodesetName(4));
    EXPECT_STREQ("cp037", CzelStringUtil::GetICUCodesetName(2028));
    EXPECT_STREQ("cp1047", CzelStringUtil::GetICUCodesetName(2102));

    const char* utf8 = "a\xC3\xA9";  // a, e-acute
    // StringLen counts characters without the terminator and NBytes counts bytes with it: a is one
    // byte, e-acute two and the terminator one, which makes 2 and 4.
    EXPECT_EQ(2, CzelStringUtil::StringLen(106, utf8));
    EXPECT_EQ(4, CzelStringUtil::NBytes(106, utf8));
    std::string u16 = Utf16(u"abc", false);
    EXPECT_EQ(3, CzelStringUtil::StringLen(1015, u16.data() ));
    // Three units of two bytes plus the two-byte terminator.
    EXPECT_EQ(8, CzelStringUtil::NBytes(1015, u16.data()));
    // Odd addresses are fine for UTF-16 texts.
    std::string shifted = "x" + u16;
    EXPECT_EQ(3, CzelStringUtil::StringLen(1014, shifted.data() + 1));
    // An unknown charset gives length 0, the same as an empty text.
    EXPECT_EQ(0, CzelStringUtil::StringLen(77, "abc"));
    EXPECT_EQ(0, CzelStringUtil::NBytes(3, nullptr));
}

TEST(CzelStringUtil, StringCmpAcrossCharsets)
{
    std::string be = Utf16(u"abc", true);
    // Both sides are compared as characters, not bytes: the one-byte "abc" equals its two-byte
    // form.
    EXPECT_EQ(0, CzelStringUtil::StringCmp(3, "abc", 1013, be.data()));
    EXPECT_EQ(-1, CzelStringUtil::StringCmp(3, "abb", 1013, be.data()));
    EXPECT_EQ(1, CzelStringUtil::StringCmp(106, "abd", 1013, be.data()));
    // The temporary string lives until the end of the full expression, so its data pointer stays
    // valid during the call.
    EXPECT_EQ(0, CzelStringUtil::StringCmp(106, "\xC3\xA9", 1014, Utf16(u"\u00e9", false).data()));
    // Host order without a byte-order mark, and with one.
    EXPECT_EQ(0, CzelStringUtil::StringCmp(106, "ab", 1015, Utf16(u"ab", false).data()));
    // The mark sets the byte order, here big-endian, and is not compared as a character.
    EXPECT_EQ(0, CzelStringUtil::StringCmp(106, "ab", 1015, Utf16(u"\ufeffab", true).data()));
    // EBCDIC 037: "AB" is C1 C2.
    EXPECT_EQ(0, CzelStringUtil::StringCmp(2028, "\xC1\xC2", 3, "AB"));
    EXPECT_LT(CzelStringUtil::StringCmp(3, "abc", 3, "abd"), 0);
    EXPECT_EQ(0, CzelStringUtil::StringCmp(3, nullptr, 3, nullptr));
    EXPECT_EQ(1, CzelStringUtil::StringCmp(3, "a", 3, nullptr));
    EXPECT_EQ(-1, CzelStringUtil::StringCmp(3, nullptr, 3, "a"));
    // With an unknown charset the result is 0 even though the texts differ, so 0 proves equality
    // only for known charsets.
    EXPECT_EQ(0, CzelStringUtil::StringCmp(3, "a", 99, "b"));
}

std::vector<unsigned char> Bytes(const char* p, size_t n)
{
    return std::vector<unsigned char>(p, p + n);
}

TEST(CzelStringUtil, StringNCopyConvertsAndAlwaysTerminates)
{
    using B = std::vector<unsigned char>;
    char dest[16];

    // The 0x7F filler shows where writing stopped: a byte past the terminator must still hold it.
    std::memset(dest, 0x7F, sizeof dest);
    ASSERT_EQ(dest, CzelStringUtil::StringNCopy(1014, dest, 8, 106, "ab"));
    EXPECT_EQ((B{0x61, 0, 0x62, 0, 0, 0, 0x7F}), Bytes(dest, 7));

    // Host order for 1015, no byte-order mark written.
    std::memset(dest, 0x7F, sizeof dest);
    ASSERT_EQ(dest, CzelStringUtil::StringNCopy(1015, dest, 8, 3, "ab"));
    EXPECT_EQ((B{0x61, 0, 0x62, 0, 0, 0}), Bytes(dest, 6));

    // Too long: cut on a character boundary, terminated within the size.
    std::memset(dest, 0x7F, sizeof dest);
    // Two units and the terminator take 6 of the 7 bytes; a third unit would need 8. The odd byte
    // left over stays untouched.
    ASSERT_EQ(dest, CzelStringUtil::StringNCopy(1013, dest, 7, 106, "abcdef"));
    EXPECT_EQ((B{0, 0x61, 0, 0x62, 0, 0, 0x7F}), Bytes(dest, 7));

    // UTF-8 out of UTF-16: a two-byte character that does not fit is dropped whole.
    std::memset(dest, 0x7F, sizeof dest);
    std::string u16 = Utf16(u"a\u00e9", false);
    // The full result would need 1 + 2 + 1 = 4 bytes, and 3 are given. Writing C3 alone would
    // leave a broken sequence, so the text ends after a.
    ASSERT_EQ(dest, CzelStringUtil::StringNCopy(106, dest, 3, 1014, u16.data()));
    EXPECT_EQ((B{0x61, 0, 0x7F}), Bytes(dest, 3));

    // EBCDIC out of ASCII: the two code pages differ in their brackets.
    ASSERT_EQ(dest, CzelStringUtil::StringNCopy(2028, dest, sizeof dest, 3, "AB[]"));
    EXPECT_STREQ("\xC1\xC2\xBA\xBB", dest);
    ASSERT_EQ(dest, CzelStringUtil::StringNCopy(2102, dest, sizeof dest, 3, "AB[]"));
    EXPECT_STREQ("\xC1\xC2\xAD\xBD", dest);
}

TEST(CzelStringUtil, StringNCopySameCharsetCountsBytes)
{
    using B = std::vector<unsigned char>;
    char dest[12];

    std::memset(dest, 0x7F, sizeof dest);
    ASSERT_EQ(dest, CzelStringUtil::StringNCopy(3, dest, 4, 3, "abcdef"));
    EXPECT_EQ((B{'a', 'b', 'c', 0, 0x7F}), Bytes(dest, 5));

    // A UTF-8 sequence is never split.
    std::memset(dest, 0x7F, sizeof dest);
    ASSERT_EQ(dest, CzelStringUtil::StringNCopy(106, dest, 3, 106, "a\xC3\xA9"));
    EXPECT_EQ((B{'a', 0, 0x7F}), Bytes(dest, 3));

    // UTF-16: the size is in bytes, so 6 bytes hold two units and the terminator.
    std::memset(dest, 0x7F, sizeof dest);
    std::string u16 = Utf16(u"abcd", false);
    ASSERT_EQ(dest, CzelStringUtil::StringNCopy(1014, dest, 6, 1014, u16.data()));
    EXPECT_EQ((B{'a', 0, 'b', 0, 0, 0, 0x7F}), Bytes(dest, 7));

    // A surrogate pair that does not fit whole is left out.
    std::memset(dest, 0x7F, sizeof dest);
    std::string pair = Utf16(u"a\U0001F600", false);
    // The a, the pair and the terminator need 2 + 4 + 2 = 8 bytes. Half the pair would fit in the
    // 6 given, but it would be an invalid lone surrogate.
    ASSERT_EQ(dest, CzelStringUtil::StringNCopy(1014, dest, 6, 1014, pair.data()));
    EXPECT_EQ((B{'a', 0, 0, 0, 0x7F}), Bytes(dest, 5));

    // One byte cannot hold the two-byte terminator, so the call returns null instead of an
    // unterminated text.
    EXPECT_EQ(nullptr, CzelStringUtil::StringNCopy(1014, dest, 1, 1014, u16.data()));
    EXPECT_EQ(nullptr, CzelStringUtil::StringNCopy(3, nullptr, 4, 3, "a"));
    EXPECT_EQ(nullptr, CzelStringUtil::StringNCopy(3, dest, 0, 3, "a"));
    EXPECT_EQ(nullptr, CzelStringUtil::StringNCopy(3, dest, 4, 3, nullptr));
    // Equal charset numbers do not bypass the charset check: an unknown one is refused even when
    // no conversion would be needed.
    EXPECT_EQ(nullptr, CzelStringUtil::StringNCopy(99, dest, 4, 99, "a"));
    EXPECT_EQ(nullptr, CzelStringUtil::StringNCopy(3, dest, 4, 99, "a"));
}

}  // namespace
