/*
 * Checks how a CzelBuffer sets, appends, copies and compares counted bytes, where 1 reports
 * success and 0 a refused call that leaves the content as it was.
 */
#include "util/classlib/Utility/CzelBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CzelBuffer, SetRules)
{
    CzelBuffer b;
    EXPECT_EQ(nullptr, b.GetBuffer());
    EXPECT_EQ(1, b.Set("abc", 3L));
    EXPECT_EQ(3, b.GetLength());
    EXPECT_EQ(0, b.Set("xyz", 0L));  // bytes with count 0: refused
    EXPECT_EQ(0, b.Set("xyz", -1L));
    EXPECT_EQ(0, std::memcmp("abc", b.GetBuffer(), 3));
    EXPECT_EQ(1, b.Set(b.GetBuffer(), 1L));  // its own block: nothing changes
    EXPECT_EQ(3, b.GetLength());
    // Null with count 0 empties the buffer, whereas a real pointer with count 0 is refused above.
    EXPECT_EQ(1, b.Set(static_cast<const void*>(nullptr), 0L));
    EXPECT_EQ(0, b.GetLength());
    EXPECT_EQ(nullptr, b.GetBuffer());
    EXPECT_EQ(1, b.Set("hi"));  // the terminator is content
    EXPECT_EQ(3, b.GetLength());
}

TEST(CzelBuffer, AppendCopyAndCompare)
{
    CzelBuffer b("ab", 2L);
    EXPECT_EQ(1, b.Append("cd", 2L));
    EXPECT_EQ(1, b.Append(static_cast<const void*>(nullptr), 0L));
    EXPECT_EQ(0, b.Append("x", -1L));
    EXPECT_EQ(4, b.GetLength());
    // Growing may move the block that the source points into, so the two bytes have to survive
    // that; 4 + 2 gives 6.
    EXPECT_EQ(1, b.Append(b.GetBuffer(), 2L));  // part of itself
    EXPECT_EQ(0, std::memcmp("abcdab", b.GetBuffer(), 6));
    // The terminator is appended too: 6 + 2 = 8.
    EXPECT_EQ(1, b.Append("z"));
    EXPECT_EQ(8, b.GetLength());

    CzelBuffer c(b);
    EXPECT_TRUE(c == b);
    c += CzelBuffer("!", 1L);
    EXPECT_TRUE(c != b);
    c = b;
    EXPECT_TRUE(c == b);

    // Comparison stops at a zero byte both hold at the same place.
    const char x[] = {'a', 'b', 0, 'x'};
    const char y[] = {'a', 'b', 0, 'y'};
    EXPECT_TRUE(CzelBuffer(x, 4L) == CzelBuffer(y, 4L));
    // The same leading bytes are not enough: lengths 4 and 3 differ.
    EXPECT_FALSE(CzelBuffer(x, 4L) == CzelBuffer(x, 3L));
    EXPECT_TRUE(CzelBuffer() == CzelBuffer());
}

}  // namespace
