/*
 * Runs patterns through CzelFilter and checks the result from two sides: tables of pattern, case
 * flag and name go through GetFilter and Match, while Chain reads the compiled atoms from
 * GetFirstAtom along GetNext. A star stands for a run of characters, a question mark for one, and
 * a backslash in front of either makes it literal. The tests hold the raw pointers from GetFilter
 * in unique_ptr. The multibyte test changes the default code set that matching depends on, so it
 * keeps the earlier one and puts it back at its end.
 */
#include "util/classlib/Utility/CzelFilter.h"

#include <gtest/gtest.h>

#include "util/nls/vix.h"

#include <memory>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* pattern;
    bool ignoreCase;
    const char* name;
    bool matches;
};

// In "a*b?c" against "aXXbYc" the star skips XX, b matches, the question mark takes Y and c ends
// the name; against "abc" the question mark takes c and nothing is left for the last atom. A lone
// "?" accepts the empty name, but "a?" does not accept "a".
const Case kCases[] = {
    {"*", false, "", true},
    {"*", false, "anything at all", true},
    {"abc*", false, "abc", true},
    {"abc*", false, "abcdef", true},
    {"abc", false, "abc", true},
    {"abc", false, "abcd", false},
    {"abc", false, "ab", false},
    {"a?c", false, "abc", true},
    {"a?c", false, "ac", false},
    {"a?c", false, "abbc", false},
    {"?", false, "x", true},
    {"?", false, "", true},
    {"?", false, "xy", false},
    {"a?", false, "a", false},
    {"??", false, "ab", true},
    {"*.log", false, "a.log", true},
    {"*.log", false, "a.log.log", false},  // the first .log is taken
    {"*.log", false, "a.log2", false},
    {"*a", false, "aXa", false},  // no backtracking
    {"*a", false, "Xa", true},
    {"a*b?c", false, "aXXbYc", true},
    {"a*b?c", false, "abc", false},
    {"*.LOG", true, "a.log", true},
    {"*.LOG", false, "a.log", false},
    {"ABC", true, "abc", true},
    {"\\*x", false, "*x", true},
    {"\\*x", false, "ax", false},
    {"\\*x", false, "*xy", false},
    {"\\*\\*", false, "**", true},
    {"\\*\\*", false, "*", false},
    {"\\?", false, "?", true},
    {"\\?", false, "a", false},
    {"a\\*b*", false, "a*bcd", true},
    {"**.txt", false, "x.txt", true},      // a double star is one star
    {"*?", false, "", true},               // same as "?*", and "?" takes the empty name
    {"*?", false, "x", true},
    {"a\\b", false, "a\\b", true},         // other backslashes are literal
};

TEST(CzelFilter, PatternTable)
{
    for (const Case& c : kCases) {
        std::unique_ptr<CzelFilter> f(CzelFilter::GetFilter(c.pattern, c.ignoreCase));
        // ASSERT leaves the test on a null filter because the next line dereferences it; the
        // EXPECT below lets the remaining rows run after a mismatch.
        ASSERT_NE(nullptr, f) << c.pattern;
        EXPECT_EQ(c.matches, f->Match(c.name))
            << "pattern '" << c.pattern << "' name '" << c.name << "' ignoreCase " << c.ignoreCase;
    }
}

// The chain of atoms the compiler builds, as "kind:text" items.
std::vector<std::string> Chain(const char* pattern)
{
    std::vector<std::string> out;
    std::unique_ptr<CzelFilter> f(CzelFilter::GetFilter(pattern, false));
    // An empty pattern compiles to a null filter, which gives an empty chain here.
    for (const CzelFilterAtom* a = f ? f->GetFirstAtom() : nullptr; a != nullptr; a = a->GetNext()) {
        // Atoms without text return null, from which a std::string must not be built, so "-" takes
        // its place.
        out.push_back(std::to_string(a->GetKind()) + ":" + (a->GetText() ? a->GetText() : "-"));
    }
    return out;
}

TEST(CzelFilter, CompiledChains)
{
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"3:abc"}), Chain("abc"));
    EXPECT_EQ((V{"1:.log"}), Chain("*.log"));
    // The kind tells what stands before the text: 3 nothing, 1 a star, 2 a question mark.
    // Wildcards with no text after them get kinds of their own, as in "a?*" below: 5 for the
    // question mark, 4 for the star.
    EXPECT_EQ((V{"3:a", "1:b", "2:c"}), Chain("a*b?c"));
    EXPECT_EQ((V{"3:a", "5:-", "4:-"}), Chain("a?*"));
    EXPECT_EQ((V{"4:-"}), Chain("*"));
    EXPECT_EQ((V{"3:*x"}), Chain("\\*x"));
}

TEST(CzelFilter, EmptyPatternGivesNoFilterAndPatternsCompare)
{
    EXPECT_EQ(nullptr, CzelFilter::GetFilter("", false));
    EXPECT_EQ(nullptr, CzelFilter::GetFilter(nullptr, false));
    std::unique_ptr<CzelFilter> a(CzelFilter::GetFilter("*.log", false));
    std::unique_ptr<CzelFilter> b(CzelFilter::GetFilter("*.log", true));
    std::unique_ptr<CzelFilter> c(CzelFilter::GetFilter("*.txt", false));
    EXPECT_STREQ("*.log", a->GetPattern());
    // Equality looks at the pattern text and not at the case flag, which differs between a and b.
    EXPECT_TRUE(*a == *b);
    EXPECT_TRUE(*a != *c);
}

TEST(CzelFilter, PreParseAndEscapeParse)
{
    char text[] = "a***?b*?*c";
    // A run of stars shrinks to one, and a star next to a question mark moves behind it: "***?"
    // and "*?*" both become "?*".
    EXPECT_STREQ("a?*b?*c", CzelFilter::PreParse(text));
    char escaped[] = "\\*\\*\\?x\\y";
    EXPECT_STREQ("SSQx\\y", CzelFilter::EscapeParse(escaped, 'S', 'Q'));
}

// With UTF-8 as the default code set a wildcard never splits a character.
TEST(CzelFilter, WildcardsStepWholeMultibyteCharacters)
{
    vix_cs_t* before = vix_get_def_cs();
    ASSERT_EQ(0, vix_set_def_cs(utf8_cs));
    // Literals are split before "c" because a hex escape swallows the hex digits that follow it,
    // and c is one. Four question marks fail on the four-byte character since it counts as one.
    const Case cases[] = {
        {"?", false, "\xC3\xA9", true},                 // one two-byte character
        {"a?c", false, "a\xE2\x82\xAC" "c", true},     // one three-byte character
        {"a?c", false, "a\xC3\xA9\xC3\xA9" "c", false},
        {"*\xC3\xA9", false, "x\xC3\xA9", true},
        {"??", false, "\xC3\xA9", false},
        {"a?c", false, "a\xF0\x9F\x98\x80" "c", true},     // one four-byte character
        {"a????c", false, "a\xF0\x9F\x98\x80" "c", false},
        {"a?C", true, "A\xF0\x9F\x98\x80" "c", true},
        {"*\x80", false, "x\xF0\x9F\x98\x80", false},       // never a trail byte alone
    };
    for (const Case& c : cases) {
        std::unique_ptr<CzelFilter> f(CzelFilter::GetFilter(c.pattern, c.ignoreCase));
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(c.matches, f->Match(c.name)) << "pattern '" << c.pattern << "' name '" << c.name << "'";
    }
    vix_set_def_cs(before);
}

}  // namespace
