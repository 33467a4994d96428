/*
 * Exercises the CzelString buffer class: how its capacity grows, how it appends, compares,
 * searches and replaces, and how it converts to and from UCS-2. Many checks pass the object
 * straight to EXPECT_STREQ, which relies on its implicit conversion to const char*. Besides its
 * text a string carries a UTF-8 flag, set by ToUTF8 and handed on by copy assignment, which
 * comparisons ignore but the UCS-2 conversions obey.
 */
#include "util/classlib/Utility/CzelString.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(CzelString, CapacityGrowsInPowersOfTwo)
{
    EXPECT_EQ(8u, CzelString("").GetCapacity());
    // The terminator counts towards the capacity: seven characters need 8 bytes and fit, while
    // eight need 9 and move up to 16.
    EXPECT_EQ(8u, CzelString("1234567").GetCapacity());
    EXPECT_EQ(16u, CzelString("12345678").GetCapacity());
    // A long argument asks for a capacity and is not turned into text; 20 is rounded up to 32, and
    // 8 stays 8.
    EXPECT_EQ(32u, CzelString(20L).GetCapacity());
    EXPECT_EQ(8u, CzelString(8L).GetCapacity());
    EXPECT_EQ(16u, CzelString(9L).GetCapacity());
    // The cast picks the char constructor, since a bare nullptr would fit the one for unsigned
    // short pointers as well.
    CzelString none(static_cast<const char*>(nullptr));
    EXPECT_EQ(0u, none.GetLength());
    EXPECT_STREQ("", none);

    CzelString s("abcdefg");  // 7 bytes in 8
    s += "h";
    EXPECT_EQ(16u, s.GetCapacity());
    EXPECT_STREQ("abcdefgh", s);
    s.EnsureCapacity(4);  // never shrinks
    EXPECT_EQ(16u, s.GetCapacity());
    s.EnsureCapacity(100);
    EXPECT_EQ(128u, s.GetCapacity());
    EXPECT_STREQ("abcdefgh", s);
}

TEST(CzelString, AppendAndConcatenate)
{
    CzelString s("ab");
    // Source and target are the same buffer. The first appended character overwrites the
    // terminator, so a copy that ran until it met the terminator would not find its end.
    s += s;  // appending itself
    EXPECT_STREQ("abab", s);
    s += 42L;
    EXPECT_STREQ("abab42", s);
    // The number is appended as decimal text, with its sign.
    EXPECT_STREQ("x-1", CzelString("x") + -1);
    EXPECT_STREQ("7y", 7 + CzelString("y"));
    EXPECT_STREQ("pq", "p" + CzelString("q"));
    EXPECT_STREQ("pq", CzelString("p") + "q");
    EXPECT_STREQ("pq", CzelString("p") + CzelString("q"));
}

TEST(CzelString, ComparisonsAndIndex)
{
    CzelString a("abc");
    // Capacity 64 against the 8 of a, with the same text in both.
    CzelString b(64L);
    b = "abc";
    EXPECT_TRUE(a == b);  // whatever the capacities
    CzelString utf;
    a.ToUTF8(utf);
    EXPECT_TRUE(utf.IsUTF8());
    EXPECT_TRUE(a == utf);  // whatever the UTF-8 flags
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE(a != "abd");
    EXPECT_TRUE(a < CzelString("abd"));
    EXPECT_TRUE(a <= "abc");
    EXPECT_TRUE(CzelString("b") > a);
    EXPECT_TRUE(a >= "abc");
    EXPECT_EQ('b', a[1]);
    // Index 3 is the terminator, and a negative index also yields '\0' instead of reading in front
    // of the buffer.
    EXPECT_EQ('\0', a[3]);
    EXPECT_EQ('\0', a[-1]);
    EXPECT_EQ(0, a.CompareTo(CzelString("ABC"), false));
    EXPECT_NE(0, a.CompareTo(CzelString("ABC"), true));
    // Leading digits are enough here, unlike CzelStringUtil::NumericValue, which gives 0 for
    // "12a".
    EXPECT_EQ(123, CzelString("123abc").LongValue());
    EXPECT_EQ(0, CzelString("x1").LongValue());
}

TEST(CzelString, SubStringsAndSearch)
{
    CzelString s("abcdef");
    // The second argument is a count and is cut to what remains after the start. A start past the
    // end or below zero gives an empty string and is not moved into range.
    EXPECT_STREQ("cdef", s.SubString(2, 100));
    EXPECT_STREQ("", s.SubString(7, 1));
    EXPECT_STREQ("", s.SubString(-1, 2));
    EXPECT_STREQ("", s.Left(0));
    EXPECT_STREQ("", s.Left(-2));
    EXPECT_STREQ("ab", s.Left(2));
    EXPECT_STREQ("ef", s.Right(2));
    EXPECT_STREQ("xyz", CzelString("xyz").Right(10));
    EXPECT_STREQ("", s.Right(-1));

    CzelString t("abcab");
    EXPECT_EQ(3, t.FindStringBackward(CzelString("ab")));
    // The search starts at the given index, and 5 is the length of "abcab", so nothing is left to
    // search. From 1 the match at 0 is passed over and the one at 3 is found.
    EXPECT_EQ(-1, t.FindString(CzelString("ab"), 5));
    EXPECT_EQ(3, t.FindString(CzelString("ab"), 1));
    EXPECT_EQ(-1, t.FindStringBackward(CzelString("zz")));
    EXPECT_EQ(1, t.FindChar('b', 0));
    EXPECT_EQ(4, t.FindChar('b', 2));
    EXPECT_EQ(-1, t.FindChar('b', 5));
    EXPECT_EQ(4, t.FindCharBackward('b'));
    EXPECT_EQ(-1, t.FindCharBackward('z'));
}

TEST(CzelString, Replacements)
{
    CzelString s("aaa");
    EXPECT_EQ(3, s.ReplaceAll('a', 'b'));
    EXPECT_STREQ("bbb", s);
    // Matches are counted even if the text stays the same. Rescanning until no b is left would not
    // end here.
    EXPECT_EQ(3, s.ReplaceAll('b', 'b'));
    EXPECT_STREQ("bbb", s);
    EXPECT_TRUE(s.ReplaceFirst('b', 'c'));
    EXPECT_STREQ("cbb", s);
    EXPECT_FALSE(s.ReplaceFirst('z', 'c'));

    CzelString t("one two one");
    // An empty search text is refused rather than matched at the start.
    EXPECT_FALSE(t.ReplaceFirst(CzelString(""), CzelString("x")));
    EXPECT_FALSE(t.ReplaceFirst(CzelString("three"), CzelString("x")));
    EXPECT_TRUE(t.ReplaceFirst(CzelString("one"), CzelString("1")));
    EXPECT_STREQ("1 two one", t);
    EXPECT_EQ(1, t.ReplaceAll(CzelString("one"), CzelString("1")));
    EXPECT_STREQ("1 two 1", t);

    // Each pass rescans from the start, so text formed by a replacement is replaced too.
    CzelString u("aabb");
    // The steps are "aabb", "aab", "aa": the second "ab" exists only after the first replacement.
    EXPECT_EQ(2, u.ReplaceAll(CzelString("ab"), CzelString("a")));
    EXPECT_STREQ("aa", u);

    // A replacement holding the searched text ends instead of growing forever.
    CzelString v("xax");
    // The count is 2, one for each x of the original text; the x characters brought in by the
    // replacements are not replaced again.
    EXPECT_EQ(2, v.ReplaceAll(CzelString("x"), CzelString("xx")));
    EXPECT_STREQ("xxaxx", v);
}

TEST(CzelString, Streams)
{
    std::ostringstream out;
    out << CzelString("hello");
    EXPECT_EQ("hello", out.str());

    std::istringstream in("  one two\nthree and a longer tail");
    CzelString s("old");
    in >> s;
    // Extraction reads to the end of the stream and drops the white space between words, unlike
    // std::string, which would stop after "one". The old content is replaced.
    EXPECT_STREQ("onetwothreeandalongertail", s);
    EXPECT_EQ(25u, s.GetLength());
    EXPECT_GT(s.GetCapacity(), s.GetLength());
}

TEST(CzelString, UCS2RoundTrip)
{
    CzelString s("abc");
    const unsigned short* u = s;
    ASSERT_NE(nullptr, u);
    EXPECT_EQ('a', u[0]);
    EXPECT_EQ('c', u[2]);
    EXPECT_EQ(0, u[3]);

    const unsigned short wide[] = {'x', 'y', 0};
    CzelString t(wide);
    EXPECT_STREQ("xy", t);
    // The source belongs to the string being assigned, so it has to be read before that copy is
    // replaced or released.
    t = static_cast<const unsigned short*>(t);  // from its own UCS-2 copy
    EXPECT_STREQ("xy", t);

    CzelString utf;
    utf.ToUTF8(utf);
    EXPECT_TRUE(utf.IsUTF8());
    CzelString mb;
    CzelString("plain").ToMBCS(mb);
    EXPECT_FALSE(mb.IsUTF8());
    EXPECT_STREQ("plain", mb);
}

// The UTF-8 flag picks the code set of the UCS-2 conversions.
TEST(CzelString, UTF8FlagSelectsTheConversionCodeSet)
{
    CzelString utf8;
    CzelString("\xC3\xA9").ToUTF8(utf8);  // marked as UTF-8
    ASSERT_TRUE(utf8.IsUTF8());
    const unsigned short* u = utf8;
    // The flag makes the two bytes C3 A9 decode to the single unit E9 instead of one unit per
    // byte.
    EXPECT_EQ(0xE9, u[0]);
    EXPECT_EQ(0, u[1]);

    const unsigned short wide[] = {0x20AC, 'x', 0};  // euro sign
    // The flag already set on the target decides the encoding, so unit 20AC becomes the three
    // bytes E2 82 AC.
    utf8 = wide;
    EXPECT_STREQ("\xE2\x82\xAC" "x", utf8);
    EXPECT_TRUE(utf8.IsUTF8());

    CzelString copy;
    copy = utf8;  // copy assignment carries the flag
    EXPECT_TRUE(copy.IsUTF8());
    copy = "plain";  // text assignment leaves it alone
    EXPECT_TRUE(copy.IsUTF8());
}

}  // namespace
