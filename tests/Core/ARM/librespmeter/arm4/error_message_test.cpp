// Error texts in the caller's charset and the charset query.
#include <unicode/ucnv.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "arm4.h"

namespace {

// Builds the expected bytes with ICU, independently of the library under test. The -1 makes ICU
// read up to the NUL, and n leaves the terminator out, so it is appended in the charset's width:
// "A" in UTF-16BE becomes 00 41 00 00.
std::string Encode(const char* converter, const char* utf8, size_t terminator)
{
    UErrorCode err = U_ZERO_ERROR;
    char out[2048];
    const int32_t n = ucnv_convert(converter, "UTF-8", out, sizeof out, utf8, -1, &err);
    EXPECT_TRUE(U_SUCCESS(err));
    std::string s(out, static_cast<size_t>(n));
    s.append(terminator, '\0');
    return s;
}

// Seven texts in five charsets, 35 combinations. The converters with a fixed byte order write no
// byte order mark, so none is expected in the buffer, and 1015 has to come out big-endian.
TEST(ErrorMessages, TextsOfTheTableInEachCharset)
{
    struct Case {
        arm_error_t code;
        const char* text;
    } texts[] = {
        {0, "The arm call was successful."},
        {-1000, "Invalid parameter passed to arm."},
        {-1101, "Output application ID passed to arm is not valid.  (may be null)"},
        {-1401, "Flag number passed to arm is zero.  It should be 1 (app trace flag) or 2 (agent trace flag)."},
        {-1305, "Metric name is invalid, must not start with ARM:"},
        {-2002, "Communication is not possible from the arm engine to librespmeter."},
        {-50003, "Started transaction handle is not valid."},
    };
    struct Charset {
        arm_charset_t charset;
        const char* converter;
        size_t terminator;
    } charsets[] = {{3, "US-ASCII", 1}, {106, "UTF-8", 1}, {1013, "UTF-16BE", 2}, {1014, "UTF-16LE", 2},
                    {1015, "UTF-16BE", 2}};
    for (const Charset& cs : charsets) {
        for (const Case& c : texts) {
            arm_message_buffer_t buffer;
            // A non-zero fill, so the terminator compared below must have been written by the
            // call.
            std::memset(buffer, 0x5A, sizeof buffer);
            ASSERT_EQ(arm_get_error_message(cs.charset, c.code, buffer), 0) << c.code;
            const std::string expected = Encode(cs.converter, c.text, cs.terminator);
            // Compared by length, since UTF-16 text has zero bytes inside it. Bytes behind the
            // terminator are not looked at.
            EXPECT_EQ(std::string(buffer, expected.size()), expected) << cs.charset << " " << c.code;
        }
    }
}

// The return value reports the unknown code, yet the buffer is still filled. -1501 is itself such
// a code.
TEST(ErrorMessages, CodesOutsideTheTableGetTheGenericTextAndMinus1501)
{
    for (arm_error_t code : {-1501, -7, 1, -49999, -20000}) {
        arm_message_buffer_t buffer;
        EXPECT_EQ(arm_get_error_message(106, code, buffer), -1501) << code;
        EXPECT_STREQ(buffer, "An error occurred that was not predefined by arm.") << code;
    }
}

// Two zero bytes read as an empty string in one-byte and two-byte charsets alike; the fill shows
// that nothing behind them was written.
TEST(ErrorMessages, UnsupportedCharsetTouchesOnlyTheFirstTwoBytesAndNullBufferIsRefused)
{
    arm_message_buffer_t buffer;
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(arm_get_error_message(4, 0, buffer), -1500);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '\0');
    for (size_t i = 2; i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], '\x5A') << i;
    }
    // Charset and code are valid here, so only the null buffer can cause the refusal.
    EXPECT_EQ(arm_get_error_message(106, 0, nullptr), -1000);
}

TEST(ErrorMessages, CharsetSupportQuery)
{
    struct Case {
        arm_charset_t charset;
        arm_boolean_t supported;
    } cases[] = {{3, ARM_TRUE}, {106, ARM_TRUE}, {1013, ARM_TRUE}, {1014, ARM_TRUE}, {1015, ARM_TRUE},
                 {4, ARM_FALSE}, {2028, ARM_FALSE}, {-1, ARM_FALSE}};
    for (const Case& c : cases) {
        // Neither ARM_TRUE nor ARM_FALSE, so both answers have to be written by the call. An
        // unsupported charset is no error: the return value stays 0.
        arm_boolean_t supported = 7;
        EXPECT_EQ(arm_is_charset_supported(c.charset, &supported), 0);
        EXPECT_EQ(supported, c.supported) << c.charset;
    }
    EXPECT_EQ(arm_is_charset_supported(106, nullptr), -1000);
}

}  // namespace
