/*
 * Checks the binary form, ordering and accessors of TArmTransUUID, a key of a 16-byte host ID, a
 * policy ID and a transaction ID. Make builds the keys, and the file tests pass them through a
 * string stream to compare the exact bytes and the value read back. A transaction ID of -1 marks
 * the none value, whatever the host and policy hold.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/model/TArmTransUUID.h"

namespace {

TArmTransUUID Make(char host, long policy, long trans) {
    TArmTransUUID u;
    std::string h(16, host);
    u.set_hostid(h.data());
    u.set_policyid(policy);
    u.set_transid(trans);
    return u;
}

}  // namespace

TEST(TransUUID, NoneValueWritesOneZeroByteAndReadsBackAsNone) {
    TArmTransUUID u = Make('h', 5, -1);
    std::stringstream io;
    u.ToFile(io);
    EXPECT_EQ(std::string(1, '\0'), io.str());
    // Every field starts out different from none, so the checks fail if FromFile leaves old state
    // behind.
    TArmTransUUID back = Make('q', 9, 9);
    back.setDeleteOnRemoval(false);
    back.FromFile(io);
    EXPECT_EQ(0, back.get_policyid());
    EXPECT_EQ(-1, back.get_transid());
    EXPECT_TRUE(back.getDeleteOnRemoval());
}

TEST(TransUUID, FileFormIsBigEndian) {
    TArmTransUUID u = Make('\x01', 2, 0x01020304);
    std::stringstream io;
    u.ToFile(io);
    std::string s = io.str();
    ASSERT_EQ(25u, s.size());
    EXPECT_EQ(24, s[0]);
    // Offset 17 skips the length byte and 16 host bytes; the explicit 8 keeps the leading zero
    // bytes in the expected string.
    EXPECT_EQ(std::string("\x00\x00\x00\x02\x01\x02\x03\x04", 8), s.substr(17));
    TArmTransUUID back;
    back.FromFile(io);
    EXPECT_TRUE(back == u);
}

TEST(TransUUID, UnknownLengthByteGivesNone) {
    std::stringstream io(std::string("\x07" "abcdefg", 8));
    TArmTransUUID u = Make('x', 1, 1);
    u.FromFile(io);
    EXPECT_TRUE(u == -1L);
}

TEST(TransUUID, OrderIsBytewiseWithBigEndianIds) {
    EXPECT_TRUE(Make('a', 1, 0) < Make('a', 2, 0));
    // As bytes -1 is FF FF FF FF, so it sorts after 5.
    EXPECT_TRUE(Make('a', 1, 5) < Make('a', 1, -1));
    EXPECT_TRUE(Make('a', 9, 9) < Make('b', 0, 0));
    EXPECT_TRUE(Make('a', 1, 300) > Make('a', 1, 2));
    TArmTransUUID x = Make('a', 1, 1), y = Make('a', 1, 1);
    y.setDeleteOnRemoval(false);
    EXPECT_TRUE(x == y);
    EXPECT_TRUE(x.equals(y, 0));
    EXPECT_TRUE(Make('a', 1, 2).greater(y, 0));
}

TEST(TransUUID, AccessorsAndBytes) {
    TArmTransUUID u = Make('z', -3, 77);
    EXPECT_EQ(-3, u.get_policyid());
    EXPECT_EQ(77, u.get_transid());
    EXPECT_TRUE(u == 77L);
    char host[17];
    u.get_hostid(host);
    EXPECT_EQ(std::string(16, 'z'), std::string(host));
    char out[30];
    std::memset(out, '#', sizeof out);
    u.get_bytes(out, 30);
    EXPECT_EQ('#', out[24]);
    u.get_bytes(out, 16);
    EXPECT_STREQ("NotSupported", u.toString(0));
}
