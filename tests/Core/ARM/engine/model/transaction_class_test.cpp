/*
 * Checks how a CArmTransactionClass derives its two UUIDs, normalises the metadata it is given,
 * compares and copies itself, and writes its external form. Meta builds the metadata blocks, and
 * the fixture registers application "shop" with user "bob", because the constructor looks up these
 * names through the application ID. The expected digests are computed independently from the agent
 * UUID's bytes followed by the names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "engine/model/CArmTransactionClass.h"
#include "engine/settings/CEUInfo.h"
#include "engine/server/CIDServer.h"
#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "util/debug/VaktErrors.h"

namespace {

const char kAgent[] = "0123456789ABCDEF0123456789ABCDEF";

// Fills the slots in order and sets one flag bit for each from the top down, so two slots give
// 0xC0. Names must fit their field, as strcpy does not check.
arm_user_data101_t Meta(std::initializer_list<std::pair<int, const char*>> slots) {
    arm_user_data101_t m;
    // The whole struct goes into a digest, so unused bytes and padding need a fixed value.
    std::memset(&m, 0, sizeof m);
    m.format = 101;
    int i = 0;
    for (auto& s : slots) {
        m.meta[i].type = s.first;
        std::strcpy(m.meta[i].name, s.second);
        m.flags[1] = static_cast<uint8_t>(m.flags[1] | (0x80 >> i));
        ++i;
    }
    return m;
}

class TransactionClass : public ::testing::Test {
protected:
    void SetUp() override {
        CEUInfo::SetManagementAgentUUID(kAgent);
        char status[2];
        appId = CIDServer::GetInstance()->GetArmApplicationList()->ApplicationInit("shop", "bob", status);
    }
    ModelTestDir dir;
    long appId = 0;
};

}  // namespace

TEST_F(TransactionClass, UuidsAreTheMd5OfAgentApplicationUserNameAndMetaData) {
    arm_user_data101_t meta = Meta({{1, "cpu"}, {3, ""}});
    CArmTransactionClass cls(1, appId, "buy", "detail", 0, meta, sizeof meta);
    std::string agent = Bytes(CUUID(kAgent));
    EXPECT_EQ(Bytes(cls.VTransUUID), Md5(agent + "shopbobbuy"));
    // The empty slot names, present or not, are held as "na".
    arm_user_data101_t held = meta;
    // This covers all slots, not just the two in use, since the digest runs over the entire
    // normalised struct.
    for (auto& s : held.meta)
        if (s.name[0] == '\0') std::strcpy(s.name, "na");
    EXPECT_STREQ(cls.VMetaData.meta[1].name, "na");
    EXPECT_EQ(Bytes(cls.VTransDataUUID),
              Md5(agent + "shopbobbuy" + std::string(reinterpret_cast<char*>(&held), sizeof held)));

    // Detail and flags take no part; an unknown application only the name.
    CArmTransactionClass other(2, appId, "buy", "else", 7, meta, sizeof meta);
    EXPECT_EQ(Bytes(other.VTransUUID), Bytes(cls.VTransUUID));
    EXPECT_TRUE(cls.datasEqual(other));
    // Application 999 is not registered, so no application or user name enters the digest.
    CArmTransactionClass orphan(3, 999, "buy", "", 0, meta, 0);
    EXPECT_EQ(Bytes(orphan.VTransUUID), Md5(agent + "buy"));
}

TEST_F(TransactionClass, MetaDataValidityAndNormalisation) {
    // Types 1 and 9 are accepted, 0 and 10 are not, and one bad slot discards the whole block,
    // leaving size and format at 0. The seventh entry has index 6, which escapes the check, so its
    // type 10 does no harm.
    struct Case {
        const char* what;
        arm_user_data101_t meta;
        long size;
        bool kept;
    } cases[] = {
        {"valid", Meta({{1, "a"}, {9, "b"}}), 344, true},
        {"slot type 0", Meta({{1, "a"}, {1, "b"}, {0, "c"}}), 344, false},
        {"slot type 10", Meta({{1, "a"}, {1, "b"}, {10, "c"}}), 344, false},
        {"slot 6 is not tested", Meta({{1, "a"}, {1, "b"}, {1, "c"}, {1, "d"}, {1, "e"}, {1, "f"}, {10, "g"}}), 344, true},
        {"negative size", Meta({{1, "a"}}), -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CArmTransactionClass cls(1, appId, "t", "", 0, c.meta, c.size);
        EXPECT_EQ(cls.VUserDataSize > 0, c.kept);
        if (!c.kept) {
            EXPECT_EQ(cls.VMetaData.format, 0);
        }
    }
    // Unterminated slot names and detail are cut inside their fields.
    arm_user_data101_t raw = Meta({{1, "a"}});
    // Overwrites the terminator too, so the constructor has to cut the name to the field size less
    // one.
    std::memset(raw.meta[0].name, 'x', sizeof raw.meta[0].name);
    std::string detail(300, 'd');
    CArmTransactionClass cut(1, appId, "t", detail.c_str(), 0, raw, 344);
    EXPECT_EQ(std::strlen(cut.VMetaData.meta[0].name), sizeof raw.meta[0].name - 1);
    EXPECT_EQ(std::strlen(cut.VTransDetail), 127u);
}

TEST_F(TransactionClass, EqualityOrderAndCopies) {
    arm_user_data101_t none{};
    CArmTransactionClass a(1, 5, "a", "", 0, none, 0), b(2, 5, "b", "", 0, none, 0);
    EXPECT_FALSE(a.datasGreater(b));
    EXPECT_TRUE(b.datasGreater(a));
    arm_user_data101_t m = Meta({{1, "x"}});
    // Same application and name as a, so only the metadata decides: a class with metadata sorts
    // after one without.
    CArmTransactionClass sized(3, 5, "a", "", 0, m, 344);
    EXPECT_TRUE(sized.datasGreater(a));
    EXPECT_FALSE(a.datasGreater(sized));
    // Slot 0 is equal in both, so slot 1 decides, and "cpu" sorts before "io".
    CArmTransactionClass cpu(4, 5, "a", "", 0, Meta({{1, "x"}, {1, "cpu"}}), 344);
    CArmTransactionClass io(5, 5, "a", "", 0, Meta({{1, "x"}, {1, "io"}}), 344);
    EXPECT_FALSE(cpu.datasGreater(io));
    EXPECT_TRUE(io.datasGreater(cpu));

    // A key with VAKT_ANYCLASSID matches on content, which finds a class whose ID is not yet
    // known.
    CArmTransactionClass key(VAKT_ANYCLASSID, 5, "a", "", 0, none, 0);
    EXPECT_TRUE(key == a);
    EXPECT_FALSE(key == b);
    EXPECT_TRUE(a < b);

    // The counter runs from 0 to 255: 255 calls return 1 to 255 and the next wraps to 0.
    for (int i = 1; i < 256; ++i) ASSERT_EQ(a.getNextSequenceValue(), i);
    EXPECT_EQ(a.getNextSequenceValue(), 0);
    a.getNextSequenceValue();
    // Copy construction starts a fresh sequence at 0, whereas assignment below carries the current
    // value 1 over.
    CArmTransactionClass copied(a);
    EXPECT_EQ(copied.VSequenceValue, 0);
    CArmTransactionClass assigned;
    assigned = a;
    EXPECT_EQ(assigned.VSequenceValue, 1);
    EXPECT_EQ(assigned.VTransClassID, 1);
    assigned = assigned;
    EXPECT_EQ(assigned.VTransClassID, 1);
}

TEST_F(TransactionClass, ExternalForm) {
    arm_user_data101_t none{};
    CArmTransactionClass t(1, appId, "t", "", 0, none, 0);
    std::ostringstream out;
    EXPECT_EQ(t.WriteExternal(out), 0);
    // Name and detail each follow a two-byte length, so the empty detail is just two zero bytes.
    // The final four bytes are the slot count, here 0.
    EXPECT_EQ(out.str(), std::string("\x00\x01t\x00\x00\x00\x00\x01\xFB\x00\x00\x00\x00", 13));

    arm_user_data101_t m = Meta({{2, "io"}, {3, ""}});
    CArmTransactionClass withMeta(2, appId, "t", "d", 0, m, 344);
    std::ostringstream out2;
    withMeta.WriteExternal(out2);
    // Each slot adds a four-byte type and a length-prefixed name; the empty one is written as
    // "na". The literal is split before d because d is a hex digit and would otherwise join the
    // \x01 escape.
    EXPECT_EQ(out2.str(), std::string("\x00\x01t\x00\x01" "d\x00\x00\x01\xFB\x00\x00\x00\x02"
                                      "\x00\x00\x00\x02\x00\x02io\x00\x00\x00\x03\x00\x02na",
                                      30));
    std::ostringstream bad;
    // The stream is broken beforehand, so every write fails and the error code must come back.
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(t.WriteExternal(bad), ARMCLASS_WRITE_FAILED);
}
