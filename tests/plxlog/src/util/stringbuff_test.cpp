// String buffer growth, encodings and digits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "plxlog/src/util/CxStringBuff.h"

namespace {

// Checks a growing byte buffer: its capacity steps, bounded appends, character encodings, number
// output and the handing over of its storage. The Buff wrapper starts zeroed, with no storage
// until the first append, and discards what is left at the end. Its str() goes by the stored
// length, so the comparisons cover the exact bytes. Refused appends must leave the content as it
// was.
struct Buff {
    CxStringBuff b{};
    ~Buff() { CxStringBuffDiscard(&b); }
    std::string str() const { return b.text ? std::string(b.text, b.length) : std::string(); }
};

TEST(StringBuff, GrowsFrom1024ByDoubling) {
    Buff x;
    ASSERT_TRUE(CxStringBuffAppendChar(&x.b, 'a'));
    EXPECT_EQ(x.b.capacity, 1024u);
    EXPECT_EQ(x.b.length, 1u);
    std::string big(2000, 'z');
    Buff y;
    ASSERT_TRUE(CxStringBuffAppendStr(&y.b, big.c_str()));
    // 2000 bytes and the NUL do not fit in 1024, and one doubling is enough.
    EXPECT_EQ(y.b.capacity, 2048u);
    EXPECT_EQ(y.str(), big);
    // Exactly full: 1023 bytes and the NUL fit in 1024.
    Buff z;
    ASSERT_TRUE(CxStringBuffAppendStr(&z.b, std::string(1023, 'q').c_str()));
    EXPECT_EQ(z.b.capacity, 1024u);
    // One more byte makes 1024 and the NUL, 1025 in all, so the buffer doubles.
    ASSERT_TRUE(CxStringBuffAppendChar(&z.b, 'r'));
    EXPECT_EQ(z.b.capacity, 2048u);
    EXPECT_EQ(z.b.text[z.b.length], '\0');
}

TEST(StringBuff, AppendStrNStopsAtTheLimitOrTheEnd) {
    Buff x;
    EXPECT_TRUE(CxStringBuffAppendStrN(&x.b, "abcdef", 3));
    // A limit beyond the end of the text stops at the end, and -1 in the next call means no limit.
    EXPECT_TRUE(CxStringBuffAppendStrN(&x.b, "xy", 10));
    EXPECT_TRUE(CxStringBuffAppendStrN(&x.b, "-all", -1));
    EXPECT_EQ(x.str(), "abcxy-all");
    EXPECT_FALSE(CxStringBuffAppendStr(&x.b, nullptr));
    EXPECT_FALSE(CxStringBuffAppendStr(nullptr, "a"));
    EXPECT_EQ(x.str(), "abcxy-all");
}

struct Utf8Case {
    int32_t cp;
    std::string bytes;
};

TEST(StringBuff, UTF32CharEncodings) {
    // The values sit on both sides of each change in length, such as 0x7F with one byte and 0x80
    // with two. Those above 0x10FFFF lie outside Unicode and use the old five and six byte forms.
    const Utf8Case cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {-1, "\x7F"},  // negative values keep their low 7 bits
    };
    for (const Utf8Case& c : cases) {
        Buff x;
        ASSERT_TRUE(CxStringBuffAppendUTF32Char(&x.b, c.cp));
        EXPECT_EQ(x.str(), c.bytes) << std::hex << c.cp;
    }
    Buff u;
    ASSERT_TRUE(CxStringBuffAppendUCS2Char(&u.b, 0x20AC));
    EXPECT_EQ(u.str(), "\xE2\x82\xAC");
}

TEST(StringBuff, DecimalDigits) {
    Buff x;
    CxStringBuffAppendInt32(&x.b, -42);
    CxStringBuffAppendChar(&x.b, ' ');
    CxStringBuffAppendInt32(&x.b, 0);
    CxStringBuffAppendChar(&x.b, ' ');
    // The size of this number is one more than LLONG_MAX, so negating it as a signed value would
    // overflow.
    CxStringBuffAppendInt64(&x.b, LLONG_MIN);
    CxStringBuffAppendChar(&x.b, ' ');
    CxStringBuffAppendUInt64(&x.b, ULLONG_MAX);
    CxStringBuffAppendChar(&x.b, ' ');
    CxStringBuffAppendUInt64(&x.b, 0);
    EXPECT_EQ(x.str(), "-42 0 -9223372036854775808 18446744073709551615 0");
    Buff e;
    CxStringBuffAppendEBCDICInt64(&e.b, -42);
    // In EBCDIC the minus sign is 0x60 and the digits run from 0xF0 to 0xF9.
    EXPECT_EQ(e.str(), "\x60\xF4\xF2");
}

TEST(StringBuff, TakePeekCopyRestartPack) {
    Buff x;
    EXPECT_EQ(CxStringBuffTakeStr(&x.b), nullptr);
    CxStringBuffAppendStr(&x.b, "hello");
    char* copy = CxStringBuffCopyStr(&x.b);
    EXPECT_STREQ(copy, "hello");
    EXPECT_NE(copy, CxStringBuffPeekStr(&x.b));
    std::free(copy);
    EXPECT_TRUE(CxStringBuffPack(&x.b));
    // Packing cuts the storage to the 5 characters and the NUL.
    EXPECT_EQ(x.b.capacity, 6u);
    EXPECT_FALSE(CxStringBuffPack(&x.b));  // already packed
    // Restart empties the text but keeps the storage for reuse.
    CxStringBuffRestart(&x.b);
    EXPECT_EQ(x.b.length, 0u);
    EXPECT_EQ(x.b.capacity, 6u);
    EXPECT_STREQ(x.b.text, "");
    EXPECT_TRUE(CxStringBuffPack(&x.b));  // empty: discarded
    EXPECT_EQ(x.b.text, nullptr);
    CxStringBuffAppendStr(&x.b, "mine");
    // Taking the string passes its ownership to the caller and returns the buffer to its zeroed
    // state, so the destructor does not free it a second time.
    char* taken = CxStringBuffTakeStr(&x.b);
    EXPECT_STREQ(taken, "mine");
    EXPECT_EQ(x.b.text, nullptr);
    EXPECT_EQ(x.b.capacity, 0u);
    std::free(taken);
}

TEST(StringBuff, WideTextWithinAByteLimit) {
    const uint16_t text[] = {'a', 0x20AC, 'b', 0};
    Buff all;
    EXPECT_TRUE(CxStringBuffAppendWStrN(&all.b, utf8_cs, text, -1));
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(all.str(), "a\xE2\x82\xAC" "b");
    Buff cut;
    // The limit counts output bytes: 'a' takes 1 and the euro sign 3, which makes 4 and passes 3.
    EXPECT_TRUE(CxStringBuffAppendWStrN(&cut.b, utf8_cs, text, 3));
    EXPECT_EQ(cut.str(), "a");  // the euro would pass the limit
    // A surrogate pair is one character of four bytes.
    const uint16_t pair[] = {'a', 0xD83D, 0xDE00, 'b', 0};
    Buff whole;
    EXPECT_TRUE(CxStringBuffAppendWStrN(&whole.b, utf8_cs, pair, -1));
    EXPECT_EQ(whole.str(), "a\xF0\x9F\x98\x80" "b");
    Buff pairCut;
    // The pair needs four bytes after the one for 'a', so a limit of 4 drops it whole instead of
    // writing half a character.
    EXPECT_TRUE(CxStringBuffAppendWStrN(&pairCut.b, utf8_cs, pair, 4));
    EXPECT_EQ(pairCut.str(), "a");
    const uint16_t empty[] = {0};
    Buff none;
    EXPECT_TRUE(CxStringBuffAppendWStrN(&none.b, utf8_cs, empty, -1));
    EXPECT_EQ(none.str(), "");
}

TEST(StringBuff, CodeSetChangeRoundTrip) {
    Buff x;
    CxStringBuffAppendStr(&x.b, "plain \xC3\xA9t\xC3\xA9");
    // With UTF-8 on both sides, neither direction may alter the bytes, accented letters included.
    EXPECT_TRUE(CxStringBuffChangeFromUTF8(utf8_cs, &x.b));
    EXPECT_TRUE(CxStringBuffChangeToUTF8(utf8_cs, &x.b));
    EXPECT_EQ(x.str(), "plain \xC3\xA9t\xC3\xA9");
    EXPECT_FALSE(CxStringBuffChangeToUTF8(utf8_cs, nullptr));
}

}  // namespace
