// The frame of the ARM 4.0 natives: correlators at an offset, output arrays,
// error messages, the UTF-16 helpers and the float conversion.
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/Core/ARM/respjava4/Arm4NativeTest.h"
#include "respjava4/Arm4SubbufferBuilders.h"


namespace {

std::string Numbered(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251 + 1);
    return s;
}

}  // namespace

TEST_F(Arm4NativeTest, InputCorrelatorsAreTakenFromTheirOffset)
{
    const std::string parent = Numbered(600);
    const struct {
        jint offset;
        size_t copied;
    } cases[] = {{0, 512}, {50, 512}, {200, 400}, {600, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        recording_arm4::Reset();
        ASSERT_EQ(NATIVE4(armReportTransaction)(env, nullptr, 1, nullptr, 0, 0, 0, Bytes(parent), c.offset,
                                                Bytes(parent), c.offset, 0, nullptr),
                  0);
        const std::string expected = parent.substr(static_cast<size_t>(c.offset), c.copied) +
                                     std::string(512 - c.copied, '\0');
        EXPECT_EQ(Last().parent, expected);
        EXPECT_EQ(Last().current, expected);
        EXPECT_TRUE(Last().subbuffers.empty());
    }
}

// The binding's own codes get the binding's texts in the charset asked for;
// a charset the library refuses stays refused.
TEST_F(Arm4NativeTest, TheBindingsOwnCodesHaveMessages)
{
    const struct {
        int code;
        const char* text;
    } codes[] = {
        {-5001, "The ARM 4.0 Java binding failed in a JNI operation (an array could not be read or written)."},
        {-5002, "The ARM 4.0 Java binding did nothing."},
        {-5003, "An argument passed to the ARM 4.0 Java binding is missing or has the wrong length."},
        {-5004, "The ARM 4.0 Java binding could not allocate memory for a copy."}};
    // The text and its terminator, by hand.
    const auto encoded = [](const std::string& text, int charset) {
        std::string out;
        for (char c : text + '\0') {
            if (charset == 1014) out += std::string{c, '\0'};
            else if (charset >= 1013) out += std::string{'\0', c};
            else out += c;
        }
        return out;
    };
    for (const auto& c : codes) {
        for (int charset : {3, 106, 1013, 1014, 1015}) {
            SCOPED_TRACE(std::to_string(c.code) + " in " + std::to_string(charset));
            jbyteArray message = Bytes(std::string(766, 'm'));
            recording_arm4::Answers().rc = -1501;
            EXPECT_EQ(NATIVE4(armGetErrorMessage)(env, nullptr, charset, c.code, message), 0);
            const std::string expected = encoded(c.text, charset);
            EXPECT_EQ(Read(message).substr(0, expected.size()), expected);
        }
    }
    jbyteArray message = Bytes(std::string(766, 'm'));
    recording_arm4::Answers().rc = -20100;
    EXPECT_EQ(NATIVE4(armGetErrorMessage)(env, nullptr, 9999, -5003, message), -20100);
}

TEST_F(Arm4NativeTest, OutputsAreWrittenBack)
{
    jlongArray time = Longs({0, 5});
    EXPECT_EQ(NATIVE4(armGetArrivalTime)(env, nullptr, time), 0);
    EXPECT_EQ(ReadLong(time), 987654321);

    // The message array gets as much of the 766-byte buffer as it holds.
    for (jsize size : {100, 766, 1000}) {
        SCOPED_TRACE(size);
        jbyteArray message = Bytes(std::string(static_cast<size_t>(size), 'm'));
        recording_arm4::Answers().rc = -3;
        EXPECT_EQ(NATIVE4(armGetErrorMessage)(env, nullptr, 106, -20100, message), -3);
        EXPECT_EQ(Last().charset, 106);
        EXPECT_EQ(Last().code, -20100);
        const size_t copied = std::min<size_t>(static_cast<size_t>(size), 766);
        EXPECT_EQ(Read(message), Numbered(copied) + std::string(static_cast<size_t>(size) - copied, 'm'));
    }

    // Not passed on: the flags of register, start and stop calls, and the
    // IDs and handles go through as given.
    recording_arm4::Reset();
    jbyteArray out = Bytes(std::string(16, '\0'));
    EXPECT_EQ(NATIVE4(armRegisterMetric)(env, nullptr, Id(1), Str("m"), 3, 2, Str("ms"), Id(2), 5, 6, out), 0);
    EXPECT_EQ(Last().format, 3);
    EXPECT_EQ(Last().usage, 2);
    EXPECT_EQ(Last().text2, recording_arm4::Text("ms"));
    EXPECT_EQ(Last().id2, std::string(16, '\2'));
    EXPECT_EQ(Last().flags, 0);
    EXPECT_EQ(Read(out), std::string(16, '\xA5'));
    EXPECT_EQ(NATIVE4(armDestroyApplication)(env, nullptr, Id(1), 5, 6), 0);
    EXPECT_EQ(NATIVE4(armStopApplication)(env, nullptr, -9, 5, 6), 0);
    EXPECT_EQ(Last().handle, -9);
    EXPECT_EQ(NATIVE4(armDiscardTransaction)(env, nullptr, 31, 5, 6), 0);
    EXPECT_EQ(Last().handle, 31);
    for (const auto& call : Calls()) EXPECT_EQ(call.flags, 0) << call.function;
}

TEST_F(Arm4NativeTest, StringsGoToAndFromUtf16InHostOrder)
{
    EXPECT_EQ(NATIVE4(isLittleEndian)(env, nullptr), JNI_TRUE);
    jbyteArray native = NATIVE4(stringToNative)(env, nullptr, 0, env->NewStringUTF("ab"));
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(Read(native), std::string("a\0b\0\0\0", 6));
    jstring back = NATIVE4(nativeToString)(env, nullptr, 0, native);
    const char* chars = env->GetStringUTFChars(back, nullptr);
    EXPECT_STREQ(chars, "ab");
    env->ReleaseStringUTFChars(back, chars);

    EXPECT_EQ(NATIVE4(stringToNative)(env, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(NATIVE4(nativeToString)(env, nullptr, 0, nullptr), nullptr);
    // Shorter than the terminator: the empty string.
    for (const std::string& shortText : {std::string(), std::string("x")}) {
        jstring s = NATIVE4(nativeToString)(env, nullptr, 0, Bytes(shortText));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(env->GetStringLength(s), 0);
    }
}

// The charset the application registered with decides the bytes: UTF-8
// for 106, so that a name registered with 106 arrives whole.
TEST_F(Arm4NativeTest, StringsGoToAndFromTheCharsetAsked)
{
    // "a", e-acute, the euro sign and U+1F600 (a surrogate pair in Java).
    const jchar units[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00};
    const struct {
        jint charset;
        std::string bytes;
        jsize back;  // units that come back
    } cases[] = {
        {106, std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0", 11), 5},
        {1014, std::string("a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE\0\0", 12), 5},
        {1013, std::string("\0a\0\xE9\x20\xAC\xD8\x3D\xDE\x00\0\0", 12), 5},
        {3, std::string("a??" "?\0", 5), 4},  // what ASCII lacks is '?', the pair one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        jbyteArray native = NATIVE4(stringToNative)(env, nullptr, c.charset, env->NewString(units, 5));
        ASSERT_NE(native, nullptr);
        EXPECT_EQ(Read(native), c.bytes);
        jstring back = NATIVE4(nativeToString)(env, nullptr, c.charset, native);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(env->GetStringLength(back), c.back);
        if (c.charset != 3) {
            std::vector<jchar> got(5);
            env->GetStringRegion(back, 0, 5, got.data());
            EXPECT_EQ(got, std::vector<jchar>(units, units + 5));
        }
    }
    // A broken UTF-8 sequence comes back as U+FFFD, not as a crash or a cut.
    jstring broken = NATIVE4(nativeToString)(env, nullptr, 106, Bytes(std::string("x\xC3(\0", 4)));
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(env->GetStringLength(broken), 3);
}

TEST(FloatToValueAndDivisor, ConvertsThroughSixtyFourBits)
{
    const struct {
        float f;
        arm_uint32_t value, divisor;
    } cases[] = {
        {2.5f, 2684354560u, 1073741823u},
        {0.25f, 536870912u, 2147483647u},
        {1.0f, 2147483648u, 2147483647u},  // 1 x 2^31 as a float, low 32 bits
        {-2.5f, 2684354560u, static_cast<arm_uint32_t>(-1073741823)},
        {0.0f, 0u, 2147483647u},
        {3e9f, 2147483647u, 1u},
        {2147483648.0f, 2147483647u, 1u},
        {std::numeric_limits<float>::infinity(), 2147483647u, 1u},
        {std::numeric_limits<float>::quiet_NaN(), 0u, 1u},
        {-3e9f, 0u, 1u},
        {-2147483648.0f, 0u, 1u},
        {-std::numeric_limits<float>::infinity(), 0u, 1u},
        {1e9f, 2000000000u, 2u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        arm_uint32_t value = 1, divisor = 7;
        FloatToValueAndDivisor(c.f, value, divisor);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(divisor, c.divisor);
    }
}
