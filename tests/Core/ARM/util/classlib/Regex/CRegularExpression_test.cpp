/*
 * Checks the regular expression wrapper and the named node that lets compiled patterns be kept in
 * a tree. Matching ignores case and gives 2 when the pattern covers the whole text, 1 when it
 * matches only a part, 0 for no match, and -1 when the object has no usable pattern or matches
 * gets a null text. The tests go from single matches through object state and the static helpers
 * to a cache of nodes that are ordered by name and found with a name-only key.
 */
#include "util/classlib/Regex/CRegularExpression.h"
#include "util/classlib/Regex/CRegularExpressionNode.h"
#include "util/classlib/Trees/TSAVLTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

TEST(CRegularExpressionTest, MatchTable)
{
    struct Case {
        const char* pattern;
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {".*", "", 2},
        {".*", "anything at all", 2},
        {".*", nullptr, -1},
        {"abc", "xABCx", 1},
        {"abc", "ABC", 2},
        {"ABC", "abc", 2},
        {"abc", "xyz", 0},
        {"", "", 2},
        {"", "x", 1},
        {"(abc", "abc", -1},
        {"[a-", "a", -1},
        {"abc", nullptr, -1},
        // Classes keep their sense under case-insensitive matching.
        {"\\S+", "Word", 2},
        {"\\S+", "two words", 1},
        {"\\D+", "abc", 2},
        {"\\D+", "123", 0},
        {"\\W", "a b", 1},
        {"\\w+", "HeLLo", 2},
        {"\\Q.*\\E", ".*", 2},
        {"\\Q.*\\E", "abc", 0},
        // Whole means the pattern matches the entire text, not the length of
        // the leftmost match.
        {"a|ab", "ab", 2},
        {"a|ab", "xab", 1},
        {"WEB.*", "webserver", 2},
        {"web", "my-webserver", 1},
        // Length in code points, UTF-16 units and bytes all differ here.
        {".", "\xF0\x9D\x94\xB8", 2},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 2},
        {"stra\xC3\x9F" "e", "STRASSE", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + (c.text != nullptr ? c.text : "(null)"));
        CRegularExpression re(c.pattern);
        EXPECT_EQ(re.matches(c.text), c.expected);
        // Only 2 counts as complete; a partial match and the -1 of a failure both come out as
        // false.
        EXPECT_EQ(re.completeMatch(c.text), c.expected == 2);
        EXPECT_EQ(CRegularExpression::completeMatch(c.pattern, c.text), c.expected == 2);
        // A -1 has two causes in the table. A pattern that does not compile leaves the object not
        // ready, while a null text says nothing about the pattern, so the object stays ready.
        EXPECT_EQ(re.readyToMatch(), c.expected != -1 || c.text == nullptr);
        EXPECT_STREQ(re.getValue(), c.pattern);
    }
}

TEST(CRegularExpressionTest, StateOfTheObject)
{
    CRegularExpression all(".*");
    EXPECT_TRUE(all.readyToMatch());
    // Tells that the pattern accepts any text whole. Even so, matches still returns -1 for a null
    // text, as the table above shows.
    EXPECT_TRUE(all.alwaysCompleteMatch());

    CRegularExpression plain("a.c");
    EXPECT_TRUE(plain.readyToMatch());
    EXPECT_FALSE(plain.alwaysCompleteMatch());

    CRegularExpression none(nullptr);
    EXPECT_FALSE(none.readyToMatch());
    EXPECT_EQ(none.getValue(), nullptr);
    EXPECT_EQ(none.matches("x"), -1);

    CRegularExpression empty;
    EXPECT_FALSE(empty.readyToMatch());
    EXPECT_EQ(empty.matches(""), -1);

    // A non-null start value that is never dereferenced; it makes the null check below prove that
    // a failed call resets the pointer.
    icu::RegexPattern* compiled = reinterpret_cast<icu::RegexPattern*>(1);
    EXPECT_FALSE(CRegularExpression::validRegEx(nullptr, &compiled));
    EXPECT_FALSE(CRegularExpression::validRegEx("a", nullptr));
    EXPECT_FALSE(CRegularExpression::validRegEx("(", &compiled));
    EXPECT_EQ(compiled, nullptr);
    EXPECT_TRUE(CRegularExpression::validRegEx("a+", &compiled));
    EXPECT_EQ(CRegularExpression::doMatch(compiled, "AAA"), 2);
    // The static helper answers 0 for a null text, where matches on an object answers -1.
    EXPECT_EQ(CRegularExpression::doMatch(compiled, nullptr), 0);
    // A pattern obtained from validRegEx belongs to the caller and is released here; null is
    // accepted too.
    CRegularExpression::freeCompiledPattern(compiled);
    CRegularExpression::freeCompiledPattern(nullptr);
    EXPECT_FALSE(CRegularExpression::checkForEmpties(nullptr, ""));
    EXPECT_FALSE(CRegularExpression::checkForEmpties("", "a"));
}

// A pattern from a management record that backtracks without end is cut off
// by the time limit and counts as no match.
TEST(CRegularExpressionTest, RunawayMatchIsCutOff)
{
    CRegularExpression re("(a+)+$");
    ASSERT_TRUE(re.readyToMatch());
    // The final exclamation mark keeps $ from matching, so backtracking would try each way of
    // splitting the 40 letters into groups, 2^39 of them from the first position alone.
    const std::string text = std::string(40, 'a') + "!";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(re.matches(text.c_str()), 0);
    EXPECT_FALSE(CRegularExpression::completeMatch("(a+)+$", text.c_str()));
    // A generous bound that covers both calls above, so a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    EXPECT_EQ(re.matches("aaaa"), 2) << "a normal text still matches";
}

TEST(CRegularExpressionNodeTest, OrderedByNameOnly)
{
    CRegularExpressionNode a("a", "x");
    CRegularExpressionNode b("b", "x");
    CRegularExpressionNode a2("a", "completely different");
    EXPECT_TRUE(b.greater(a, 0));
    EXPECT_FALSE(a.greater(b, 0));
    EXPECT_TRUE(a.equals(a2, 1));
    EXPECT_FALSE(a.equals(b, 0));
    // Bytes compare unsigned: a high byte sorts after ASCII.
    CRegularExpressionNode high("\xC3\xA9", "x");
    // The first byte is 0xC3, 195 unsigned against 98 for b. As a signed char it would be -61 and
    // sort first.
    EXPECT_TRUE(high.greater(b, 0));
    EXPECT_TRUE(a.getDeleteOnRemoval());
    // A node built from a name alone is only a search key: it has no pattern and is not marked for
    // deletion, so it can live on the stack.
    CRegularExpressionNode lookup("a");
    EXPECT_FALSE(lookup.getDeleteOnRemoval());
    EXPECT_FALSE(lookup.readyToMatch());
    EXPECT_STREQ(lookup.getName(), "a");
    EXPECT_EQ(a.toString(0), nullptr);
}

// Compiled once, found again by name; the tree frees the nodes it holds.
TEST(CRegularExpressionNodeTest, CacheInATree)
{
    TSAVLTree cache(0, false);
    auto* host = new CRegularExpressionNode("host", "web\\d+");
    ASSERT_TRUE(cache.addNode(host));
    ASSERT_TRUE(cache.addNode(new CRegularExpressionNode("user", "ADMIN|ops")));
    auto* again = new CRegularExpressionNode("host", ".*");
    EXPECT_FALSE(cache.addNode(again)) << "the first rule of a name wins";
    // The tree did not take the refused node, so it still belongs to the caller.
    delete again;

    CRegularExpressionNode key("host");
    auto* hit = static_cast<CRegularExpressionNode*>(cache.findNode(&key));
    // The same pointer comes back, so a hit reuses the pattern compiled when the node was made.
    ASSERT_EQ(hit, host);
    EXPECT_EQ(hit->matches("WEB12"), 2);
    EXPECT_EQ(hit->matches("web"), 0);
    CRegularExpressionNode userKey("user");
    auto* user = static_cast<CRegularExpressionNode*>(cache.findNode(&userKey));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->matches("admin"), 2);
    EXPECT_EQ(user->matches("OPS"), 2);
    CRegularExpressionNode missKey("group");
    EXPECT_EQ(cache.findNode(&missKey), nullptr);
    // The key only has to equal the stored node by name. The stored node is freed on removal, so
    // host and hit must not be used after this.
    EXPECT_TRUE(cache.removeNode(&key));
    EXPECT_EQ(cache.findNode(&key), nullptr);
}
