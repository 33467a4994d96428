// Measuring and converting application strings, checked against ICU's own
// converters called directly.
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "librespmeter/core/CArmCharset.h"
#include "arm4.h"

namespace {

// The text encoded by ICU in the named converter, with the terminator of
// that charset.
std::string Encode(const char* converter, const std::u16string& text, size_t terminator)
{
    // ICU functions return at once when the code passed in already holds a failure, so it must
    // start as U_ZERO_ERROR.
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(converter, &err);
    EXPECT_TRUE(U_SUCCESS(err)) << converter;
    char out[1024];
    // The returned length leaves out any terminator. The converters named with an explicit byte
    // order write no byte order mark, so the result holds the text alone.
    const int32_t n = ucnv_fromUChars(cnv, out, sizeof out, reinterpret_cast<const UChar*>(text.data()),
                                      static_cast<int32_t>(text.size()), &err);
    ucnv_close(cnv);
    EXPECT_TRUE(U_SUCCESS(err)) << converter;
    std::string s(out, static_cast<size_t>(n));
    // UTF-16 text ends with two zero bytes and the other charsets with one. The terminator becomes
    // part of the string's size, which callers subtract again.
    s.append(terminator, '\0');
    return s;
}

// What ICU makes of bytes in that converter, as UTF-8.
std::string DecodeToUTF8(const char* converter, const std::string& bytes)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(converter, &err);
    UChar units[1024];
    // Bytes the converter cannot map become ICU's substitution character instead of stopping the
    // conversion, and that result is what the library is compared with.
    const int32_t n = ucnv_toUChars(cnv, units, 1024, bytes.data(), static_cast<int32_t>(bytes.size()), &err);
    ucnv_close(cnv);
    char utf8[4096];
    int32_t len = 0;
    // Cleared again so that a status left by the decoding cannot make u_strToUTF8 return without
    // writing.
    err = U_ZERO_ERROR;
    u_strToUTF8(utf8, sizeof utf8, &len, units, n, &err);
    return std::string(utf8, static_cast<size_t>(len));
}

std::string UTF8Of(const std::u16string& text)
{
    char utf8[4096];
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(utf8, sizeof utf8, &len, reinterpret_cast<const UChar*>(text.data()),
                static_cast<int32_t>(text.size()), &err);
    return std::string(utf8, static_cast<size_t>(len));
}

// Pairs a charset number of the library with the ICU converter that serves as its reference, and
// gives the width of its terminator in bytes.
struct TCharsetCase {
    long charset;
    const char* icuName;
    size_t terminator;
};

const TCharsetCase kCharsets[] = {
    {ARM_CHARSET_ASCII, "US-ASCII", 1},
    {ARM_CHARSET_UTF8, "UTF-8", 1},
    {ARM_CHARSET_UTF16BE, "UTF-16BE", 2},
    {ARM_CHARSET_UTF16LE, "UTF-16LE", 2},
    {ARM_CHARSET_UTF16, "UTF-16BE", 2},  // treated as 1013
    {ARM_CHARSET_IBM037, "cp037", 1},
    {ARM_CHARSET_IBM1047, "cp1047", 1},
};

TEST(CharsetConversion, EveryCharsetReachesUTF8AsICUConvertsIt)
{
    const std::u16string ascii = u"Order 66: shop/cart?id=7";
    const std::u16string latin = u"Caf\u00e9 \u00e0 la cr\u00e8me";
    const std::u16string wide = u"\u20ac \u4e2d\u6587 \U0001F600";
    for (const TCharsetCase& c : kCharsets) {
        std::u16string samples[] = {ascii, u"", latin, wide};
        for (const std::u16string& text : samples) {
            // UTF-8 also has a one-byte terminator but can hold every sample, so it is kept out of
            // the single-byte group.
            const bool single = c.terminator == 1 && c.charset != ARM_CHARSET_UTF8;
            // US-ASCII takes just the plain and the empty sample. The two EBCDIC charsets also
            // take the accented one, and none of the three can hold the wide one.
            if (single && text != ascii && text != u"" &&
                !(text == latin && (c.charset == ARM_CHARSET_IBM037 || c.charset == ARM_CHARSET_IBM1047))) {
                continue;  // not representable there
            }
            const std::string bytes = Encode(c.icuName, text, c.terminator);
            // The limit of 4000 is far above the sample lengths, so a tooLong result here would be
            // an error in measuring.
            const TArmTextSpan span = CArmCharset::Measure(c.charset, bytes.data(), 4000);
            EXPECT_FALSE(span.tooLong);
            EXPECT_EQ(static_cast<size_t>(span.bytes), bytes.size() - c.terminator) << c.icuName;
            char field[1024];
            // Measure supplies the byte count without the terminator, and ToUTF8 takes that count.
            // The two are meant to be called in this order.
            const long n = CArmCharset::ToUTF8(c.charset, bytes.data(), span.bytes, field, sizeof field);
            EXPECT_EQ(std::string(field, static_cast<size_t>(n)), UTF8Of(text)) << c.icuName;
            // The returned length does not count the terminator, which stands right behind the
            // text.
            EXPECT_EQ(field[n], '\0');
        }
    }
}

TEST(CharsetConversion, BytesOutsideASCIIDecodeAsICUDecodesThem)
{
    const std::string bytes = "a\xE9z";
    char field[64];
    // 0xE9 is outside ASCII. Taking the expected text from ICU avoids fixing here which substitute
    // it becomes.
    const long n = CArmCharset::ToUTF8(ARM_CHARSET_ASCII, bytes.data(), 3, field, sizeof field);
    EXPECT_EQ(std::string(field, static_cast<size_t>(n)), DecodeToUTF8("US-ASCII", bytes));
}

TEST(CharsetConversion, TheFieldBoundsTheOutputOnACharacterBoundary)
{
    const std::string euros = Encode("UTF-16LE", u"\u20ac\u20ac\u20ac", 2);  // 9 bytes of UTF-8
    struct Case {
        size_t field;
        std::string written;
    } cases[] = {
        {10, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
        {9, "\xE2\x82\xAC\xE2\x82\xAC"},
        {7, "\xE2\x82\xAC\xE2\x82\xAC"},
        {6, "\xE2\x82\xAC"},
        {3, ""},
        {1, ""},
    };
    // Each euro sign takes three bytes and the terminator one. A field of 10 holds all three
    // signs, 9 and 7 hold two, 6 holds one, and 3 holds none because a sign would need four.
    for (const Case& c : cases) {
        // Four extra bytes behind the field keep their 0x5A pattern unless the conversion writes
        // past the size it was given.
        std::string field(c.field + 4, '\x5A');
        const long n = CArmCharset::ToUTF8(ARM_CHARSET_UTF16LE, euros.data(), 6, &field[0], c.field);
        EXPECT_EQ(field.substr(0, static_cast<size_t>(n)), c.written) << c.field;
        EXPECT_EQ(field[static_cast<size_t>(n)], '\0') << c.field;
        EXPECT_EQ(field.substr(c.field), "\x5A\x5A\x5A\x5A") << "written past the field of " << c.field;
    }
    // UTF-8 in, UTF-8 out: cut the same way.
    char field[5];
    // Two characters and the terminator fill the five bytes exactly, so the third character is
    // left out and the length is 4.
    EXPECT_EQ(CArmCharset::ToUTF8(ARM_CHARSET_UTF8, "\xC3\xA9\xC3\xA9\xC3\xA9", 6, field, sizeof field), 4);
    EXPECT_EQ(std::string(field), "\xC3\xA9\xC3\xA9");
}

TEST(CharsetConversion, MeasuringCountsCharactersAndStopsAtTheLimit)
{
    // The text takes 2 + 4 + 2 = 8 bytes before its terminator.
    const std::string pair = Encode("UTF-16BE", u"a\U0001F600b", 2);  // a surrogate pair is one character
    // For a text past its limit, chars is one more than the limit while measured counts just the
    // bytes within it. With a limit of 2, the UTF-16 text gives 3 characters and 2 + 4 = 6 bytes.
    // The explicit string lengths include the terminator.
    struct Case {
        const char* what;
        long charset;
        std::string bytes;
        long limit;
        long chars;
        long measured;
        bool tooLong;
    } cases[] = {
        {"ASCII at its limit", ARM_CHARSET_ASCII, std::string("abc", 4), 3, 3, 3, false},
        {"ASCII past it", ARM_CHARSET_ASCII, std::string("abcd", 5), 3, 4, 3, true},
        {"UTF-8 counts characters", ARM_CHARSET_UTF8, std::string("\xC3\xA9\xE2\x82\xAC", 6), 2, 2, 5, false},
        {"UTF-8 past", ARM_CHARSET_UTF8, std::string("\xC3\xA9\xE2\x82\xACx", 7), 2, 3, 5, true},
        {"UTF-16 surrogate pair", ARM_CHARSET_UTF16BE, pair, 3, 3, 8, false},
        {"UTF-16 past", ARM_CHARSET_UTF16BE, pair, 2, 3, 6, true},
        {"empty", ARM_CHARSET_UTF16LE, std::string(2, '\0'), 5, 0, 0, false},
    };
    for (const Case& c : cases) {
        const TArmTextSpan span = CArmCharset::Measure(c.charset, c.bytes.data(), c.limit);
        EXPECT_EQ(span.chars, c.chars) << c.what;
        EXPECT_EQ(span.bytes, c.measured) << c.what;
        EXPECT_EQ(span.tooLong, c.tooLong) << c.what;
    }
    // A null text measures as empty instead of being read.
    EXPECT_EQ(CArmCharset::Measure(ARM_CHARSET_UTF8, nullptr, 5).chars, 0);
    // Continuation bytes without an end are read no further than four per
    // character the limit allows.
    std::string junk(4 * 3, '\x80');
    // Fourteen continuation bytes never form a character start, so counting starts alone would not
    // reach the limit of 2. The text must still be reported as too long.
    junk += "\x80\x80";
    const TArmTextSpan span = CArmCharset::Measure(ARM_CHARSET_UTF8, junk.data(), 2);
    EXPECT_TRUE(span.tooLong);
}

TEST(CharsetConversion, SupportedCharsetsAnd1015As1013)
{
    struct Case {
        long in;
        bool supported;
        long out;
    } cases[] = {
        {3, true, 3},     {106, true, 106},  {1013, true, 1013}, {1014, true, 1014},
        {1015, true, 1013}, {4, false, 4},   {2028, false, 2028}, {2102, false, 2102}, {0, false, 0},
    };
    for (const Case& c : cases) {
        // The worker takes the charset by reference and may rewrite it, so each case hands over a
        // copy. Of the values listed, 1015 alone changes, to 1013; unsupported numbers come back
        // as they were.
        long charset = c.in;
        EXPECT_EQ(CArmCharset::isCharsetSupportedWorker(charset), c.supported) << c.in;
        EXPECT_EQ(charset, c.out) << c.in;
    }
}

TEST(CharsetConversion, TheBlankOfEachCharset)
{
    // The expected bytes include the terminator in the width of the charset: two bytes in all for
    // the single-byte charsets and four for UTF-16. In EBCDIC the blank is 0x40.
    struct Case {
        long charset;
        std::string blank;
    } cases[] = {
        {ARM_CHARSET_ASCII, std::string("\x20\0", 2)},      {ARM_CHARSET_UTF8, std::string("\x20\0", 2)},
        {ARM_CHARSET_UTF16BE, std::string("\0\x20\0\0", 4)}, {ARM_CHARSET_UTF16LE, std::string("\x20\0\0\0", 4)},
        {ARM_CHARSET_IBM037, std::string("\x40\0", 2)},     {ARM_CHARSET_IBM1047, std::string("\x40\0", 2)},
    };
    for (const Case& c : cases) {
        char out[8];
        // The pattern makes sure that the terminator was written by Blank and was not there
        // before.
        std::memset(out, 0x5A, sizeof out);
        const long n = CArmCharset::Blank(c.charset, out, sizeof out);
        EXPECT_EQ(std::string(out, c.blank.size()), c.blank) << c.charset;
        char field[8];
        // Feeds the returned length back into ToUTF8, which shows that it counts the blank without
        // its terminator.
        CArmCharset::ToUTF8(c.charset, out, n, field, sizeof field);
        EXPECT_STREQ(field, " ") << c.charset;
    }
}

}  // namespace
