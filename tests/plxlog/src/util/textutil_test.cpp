// Null-tolerant string functions, arrays, property texts and tokens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plxlog/src/util/CxListUtil.h"
#include "plxlog/src/PLxMisc.h"
#include "plxlog/src/PLxProps.h"
#include "plxlog/src/PLxStrTok.h"

namespace {

// Checks string helpers that accept null pointers, the growth of plain arrays, the conversion of
// property texts to values, and a tokenizer. Where a result such as 0 or false could also be a
// real value, the conversions report success through a separate found flag. Tokens are read by
// repeating HasNext, Get and Next, and the caller frees each string that Get returns.
TEST(QusStrings, NullHandling) {
    EXPECT_EQ(QusStringCmp(nullptr, nullptr), 1);  // two null names never match
    // Against a real text, null sorts last: it gives 1 on the left and -1 on the right.
    EXPECT_EQ(QusStringCmp(nullptr, "a"), 1);
    EXPECT_EQ(QusStringCmp("a", nullptr), -1);
    EXPECT_EQ(QusStringICmp("ABC", "abc"), 0);
    EXPECT_EQ(QusStringNICmp("ABx", "aby", 2), 0);
    EXPECT_EQ(QusStringLen(nullptr), 0u);
    EXPECT_EQ(QusStringDup(nullptr), nullptr);
    // A null text gives the largest size_t, which cannot be mistaken for a count. A null set
    // matches nothing, so the next line runs through all 3 characters.
    EXPECT_EQ(QusStringStrcspn(nullptr, "a"), static_cast<size_t>(-1));
    EXPECT_EQ(QusStringStrcspn("abc", nullptr), 3u);
    EXPECT_EQ(QusStringStrspn("abc", nullptr), 0u);
    EXPECT_EQ(QusStringChr(nullptr, 'a'), nullptr);
    EXPECT_EQ(QusStringStr("abc", nullptr), nullptr);
    // A request for zero bytes gives null, so null does not always mean that memory ran out.
    EXPECT_EQ(QusMemoryMalloc(0), nullptr);
    EXPECT_EQ(QusMemoryCalloc(0, 4), nullptr);
    QusMemoryFree(nullptr);
    char buf[8] = "xyz";
    // Copying null empties the buffer, and the calls below build on that: "ab", unchanged after
    // null, then "abcd", as the limit of 2 counts appended bytes.
    EXPECT_STREQ(QusStringCpy(buf, nullptr), "");
    EXPECT_STREQ(QusStringCat(buf, "ab"), "ab");
    EXPECT_STREQ(QusStringCat(buf, nullptr), "ab");
    EXPECT_STREQ(QusStringNCat(buf, "cdefgh", 2), "abcd");
    EXPECT_EQ(QusStringCat(nullptr, "a"), nullptr);
}

TEST(QusStrings, SprintfIsBounded) {
    char small[6];
    // The return value is the full length of "abcdef-12", 9, as with snprintf, while the buffer
    // keeps 5 characters and the NUL.
    EXPECT_EQ(QusStringSprintf(small, sizeof small, "%s-%d", "abcdef", 12), 9);
    EXPECT_STREQ(small, "abcde");
    EXPECT_EQ(QusStringSprintf(nullptr, 4, "x"), -1);
}

TEST(QusStrings, StrACatJoins) {
    const char* texts[] = {"a", nullptr, "b"};
    auto join = [&](int n, const char* sep) {
        char* t = PLxStrACat(n, texts, sep);
        std::string s = t ? t : "<null>";
        std::free(t);
        return s;
    };
    // A null entry is skipped together with its separator, so no double comma appears.
    EXPECT_EQ(join(3, ","), "a,b");
    EXPECT_EQ(join(3, nullptr), "ab");
    // A count of zero or less still gives an allocated empty string; null would show up as
    // "<null>".
    EXPECT_EQ(join(0, ","), "");
    EXPECT_EQ(join(-2, ","), "");
}

TEST(CxList, EnsureCapacityGrowsInSteps) {
    void* array = nullptr;
    int32_t cap = 0;
    int32_t count = 0;
    ASSERT_TRUE(CxListEnsureCapacity(&array, &cap, &count, 3, sizeof(int)));
    // The first request gets exactly its size, and count stays untouched because only room is
    // added, not elements.
    EXPECT_EQ(cap, 3);
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(CxListEnsureCapacity(&array, &cap, &count, 2, sizeof(int)));
    EXPECT_EQ(cap, 3);
    ASSERT_TRUE(CxListEnsureCapacity(&array, &cap, &count, 5, sizeof(int)));
    // Growing an existing array goes in larger steps: a need of 5 exceeds 3 and leads to 16.
    EXPECT_EQ(cap, 16);
    ASSERT_TRUE(CxListEnsureCapacity(&array, &cap, &count, 32, sizeof(int)));
    EXPECT_EQ(cap, 64);  // the first power above the need
    EXPECT_FALSE(CxListEnsureCapacity(nullptr, &cap, &count, 1, sizeof(int)));
    CxListDiscard(&array, &cap, &count);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(cap, 0);
}

struct ConvCase {
    const char* text;
    int64_t value;
    bool found;
};

TEST(PropertyTexts, Conversions) {
    PLxBool found = 0;
    EXPECT_TRUE(plxPropStrToBool("TRUE", &found));
    EXPECT_TRUE(found);
    EXPECT_FALSE(plxPropStrToBool("False", &found));
    EXPECT_TRUE(found);
    // An unknown word gives false just as "False" does; only the flag tells the two apart.
    EXPECT_FALSE(plxPropStrToBool("yes", &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(plxPropStrToChar("", &found), '\0');
    EXPECT_TRUE(found);
    EXPECT_EQ(plxPropStrToChar(nullptr, &found), '\0');
    EXPECT_FALSE(found);
    // Leading blanks are skipped and text after the digits is ignored. Numbers out of range are
    // held at the nearest 32-bit limit and still count as found.
    const ConvCase ints[] = {
        {"12abc", 12, true},  {"  -7", -7, true},   {"abc", 0, false},
        {nullptr, 0, false},  {"99999999999", INT32_MAX, true}, {"-99999999999", INT32_MIN, true},
    };
    for (const ConvCase& c : ints) {
        EXPECT_EQ(plxPropStrToInt32(c.text, &found), c.value) << (c.text ? c.text : "null");
        EXPECT_EQ(found != 0, c.found);
    }
    EXPECT_EQ(plxPropStrToInt64("9000000000", &found), 9000000000LL);
    EXPECT_DOUBLE_EQ(plxPropStrToFloat64(" 2.5x", &found), 2.5);
    EXPECT_TRUE(found);
    EXPECT_FLOAT_EQ(plxPropStrToFloat32("x", &found), 0.0f);
    EXPECT_FALSE(found);
    EXPECT_EQ(plxPropStrToInt32("5", nullptr), 5);  // the flag is optional
}

TEST(StrTok, TokensAtBlanksAndTabs) {
    PLxStrTokIter it = PLxStrTokIterator("  ab\tcd", " \t");
    std::vector<std::string> got;
    while (PLxStrTokIterHasNext(&it)) {
        char* t = PLxStrTokIterGet(&it);
        ASSERT_NE(t, nullptr);
        got.push_back(t);
        std::free(t);
        PLxStrTokIterNext(&it);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ab", "cd"}));
    // Next skips the blanks after "x" and reaches the end, so trailing delimiters do not produce
    // an empty token.
    PLxStrTokIter trailing = PLxStrTokIterator("x  ", " ");
    PLxStrTokIterNext(&trailing);
    EXPECT_FALSE(PLxStrTokIterHasNext(&trailing));
    EXPECT_EQ(PLxStrTokIterGet(&trailing), nullptr);
}

TEST(StrTok, NoDelimitersGivesSingleBytes) {
    // With no delimiters the text is not taken as one token; every byte becomes its own.
    PLxStrTokIter it = PLxStrTokIterator("ab", "");
    std::string joined;
    while (PLxStrTokIterHasNext(&it)) {
        char* t = PLxStrTokIterGet(&it);
        joined += std::string("[") + t + "]";
        std::free(t);
        PLxStrTokIterNext(&it);
    }
    EXPECT_EQ(joined, "[a][b]");
    PLxStrTokIter none = PLxStrTokIterator(nullptr, " ");
    EXPECT_FALSE(PLxStrTokIterHasNext(&none));
    // Stepping an iterator over null text is allowed and leaves its position null.
    PLxStrTokIter end = PLxStrTokIterNext(&none);
    EXPECT_EQ(end.pos, nullptr);
}

}  // namespace
