/*
 * Checks how length-prefixed strings are read from a stream and how text is copied by etoa. A
 * string is a two-byte length, high byte first, then its bytes, so reads must follow stream order.
 * Read takes over the returned array and releases it with delete[]. Truncated input must still
 * give a terminated buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "util/misc/CzelStreamInOut.h"

namespace {

std::unique_ptr<char[]> Read(std::istream& in) {
    return std::unique_ptr<char[]>(CzelStreamInOut::ReadUTFWithAlloc(in));
}

TEST(StreamInOut, ReadsLengthPrefixedStrings) {
    // The explicit sizes 9 and 3 keep the embedded zero bytes. "\x03" and "abc" are separate
    // literals because a, b and c would extend the hex escape.
    std::istringstream in(std::string("\x00\x03" "abc" "\x00\x00" "\x01\x00", 9) +
                          std::string(256, 'z') + std::string("\x00\x01" "q", 3));
    EXPECT_STREQ(Read(in).get(), "abc");
    EXPECT_STREQ(Read(in).get(), "");
    EXPECT_EQ(std::string(Read(in).get()), std::string(256, 'z'));
    EXPECT_STREQ(Read(in).get(), "q");  // positioned right after each string
    EXPECT_TRUE(in.good());
}

TEST(StreamInOut, ShortStreamLeavesTheRestZeroAndTheStreamFailed) {
    std::istringstream in(std::string("\x00\x08" "ab", 4));
    std::unique_ptr<char[]> text = Read(in);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "ab");
    // Length 8 means nine bytes, indexes 0 to 8, counting the terminator.
    for (int i = 2; i <= 8; ++i) EXPECT_EQ(text[i], '\0') << i;
    EXPECT_TRUE(in.fail());

    std::istringstream empty("");
    std::unique_ptr<char[]> none = Read(empty);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none.get(), "");
    std::istringstream half(std::string("\x05", 1));
    EXPECT_STREQ(Read(half).get(), "");
}

TEST(StreamInOut, EtoaCopies) {
    char source[] = "hello";
    char destination[16] = "xxxxxxxxxxxxxxx";
    EXPECT_EQ(CzelStreamInOut::etoa(destination, source), destination);
    EXPECT_STREQ(destination, "hello");
    EXPECT_EQ(CzelStreamInOut::etoa(destination, destination), destination);
    EXPECT_STREQ(destination, "hello");
    EXPECT_EQ(CzelStreamInOut::etoa(nullptr, source), nullptr);
    EXPECT_EQ(CzelStreamInOut::etoa(destination, nullptr), destination);
    EXPECT_STREQ(destination, "hello");
}

}  // namespace
