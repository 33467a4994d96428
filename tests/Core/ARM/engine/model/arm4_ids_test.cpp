/*
 * Checks the small building blocks behind ARM 4 identifiers: printing and ordering of 16-byte IDs,
 * the packed string areas of messages, and the counters that hand out handles and sequence values.
 * The area tests feed hand-made bytes to the readers and check both the extracted names and how
 * far reading went. In such an area each string ends in a NUL and an empty string ends the list,
 * so an empty entry is stored as a single blank. The counter tests look at the points where a
 * value crosses a word, wraps or is forgotten.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/model/CArm4ID.h"
#include "engine/model/CIDArm4Generator.h"
#include "engine/model/CSequenceCacheEntry.h"
#include "engine/model/CSubbuffer.h"
#include "util/classlib/Trees/TSAVLTree.h"

namespace {

// The fill byte goes in first and the given bytes overwrite the front, so Id({0x7F}, 0xFF) is 7F
// followed by fifteen FF. At most 16 bytes may be given.
arm_id_t Id(std::initializer_list<int> bytes, int fill = 0) {
    arm_id_t id;
    std::memset(id.id_u.uint8, fill, 16);
    int i = 0;
    for (int b : bytes) id.id_u.uint8[i++] = static_cast<uint8_t>(b);
    return id;
}

// An area of exactly these bytes on the heap, so a read past it is caught.
struct Area {
    explicit Area(const std::string& bytes) : data(bytes.begin(), bytes.end()) {}
    char* begin() { return data.data(); }
    char* end() { return data.data() + data.size(); }
    std::vector<char> data;
};

}  // namespace

TEST(Arm4ID, PrintsValidatesAndOrders) {
    arm_id_t seq;
    for (int i = 0; i < 16; ++i) seq.id_u.uint8[i] = static_cast<uint8_t>(i);
    // Two hex digits for each of the 16 bytes, plus the NUL.
    char out[33];
    CArm4ID::printID(seq, out);
    EXPECT_STREQ(out, "000102030405060708090A0B0C0D0E0F");

    // Sixteen 00 bytes or sixteen 01 bytes do not make a valid ID, but sixteen FF bytes do.
    EXPECT_FALSE(CArm4ID::isValid(Id({}, 0x00)));
    EXPECT_FALSE(CArm4ID::isValid(Id({}, 0x01)));
    EXPECT_TRUE(CArm4ID::isValid(Id({}, 0xFF)));
    EXPECT_TRUE(CArm4ID(seq).isValid());

    // The first byte decides, and it has to be compared as unsigned: as a signed char 0x80 would
    // be -128 and sort below 0x7F.
    EXPECT_TRUE(CArm4ID::idGreater(Id({0x80}), Id({0x7F}, 0xFF)));
    EXPECT_FALSE(CArm4ID::idGreater(Id({0x7F}, 0xFF), Id({0x80})));
    EXPECT_TRUE(CArm4ID(seq).equals(CArm4ID(seq)));
    EXPECT_FALSE(CArm4ID(seq).greater(seq));
}

TEST(Subbuffer, IdentityAreaWithBlanksAndEmptyLists) {
    // Context names come first, then the identity name and value pairs. The explicit length is
    // needed because a string built from the literal alone would end at its first NUL. The blanks
    // come back as empty strings.
    Area a(std::string("region\0 \0\0owner\0 \0\0", 20));
    long ic = 0, cc = 0;
    TArmName *in = nullptr, *iv = nullptr, *cn = nullptr;
    ASSERT_TRUE(CSubbuffer::extractAppIdentityNameKeyValues(a.begin(), a.end(), &ic, &in, &iv,
                                                            &cc, &cn));
    ASSERT_EQ(cc, 2);
    EXPECT_STREQ(cn[0].get_name(), "region");
    EXPECT_STREQ(cn[1].get_name(), "");
    ASSERT_EQ(ic, 1);
    EXPECT_STREQ(in[0].get_name(), "owner");
    EXPECT_STREQ(iv[0].get_name(), "");
    // The reader allocated these arrays, and the caller has to release them.
    delete[] in;
    delete[] iv;
    delete[] cn;

    // Two terminators mean two empty lists: the call succeeds, the counts are 0 and no array is
    // allocated.
    Area empty(std::string("\0\0", 2));
    in = iv = cn = nullptr;
    ASSERT_TRUE(CSubbuffer::extractAppIdentityNameKeyValues(empty.begin(), empty.end(), &ic, &in,
                                                            &iv, &cc, &cn));
    EXPECT_EQ(ic, 0);
    EXPECT_EQ(cc, 0);
    EXPECT_EQ(cn, nullptr);
    EXPECT_EQ(in, nullptr);
    EXPECT_FALSE(CSubbuffer::extractAppIdentityNameKeyValues(nullptr, empty.end(), &ic, &in, &iv,
                                                             &cc, &cn));
}

TEST(Subbuffer, NameWithoutValueReadsNothing) {
    // The empty string after "name" is taken as the end of the list, so the unfinished pair is
    // dropped. The returned position is just behind that terminator, 5 + 1 = 6 bytes in.
    Area a(std::string("name\0\0more\0", 11));
    long count = 0;
    TArmName *n = nullptr, *v = nullptr;
    char* pos = CSubbuffer::extractNameValues(a.begin(), a.end(), &count, &n, &v);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos, a.begin() + 6);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(v, nullptr);
}

TEST(Subbuffer, ListsStopAtTwentyEntriesOrTheCapacity) {
    std::string bytes;
    for (int i = 0; i < 25; ++i) bytes += "s" + std::to_string(i) + '\0';
    bytes += '\0';
    Area a(bytes);
    long count = 0;
    TArmName* out = nullptr;
    // With true as the last argument the reader allocates the array itself, and it keeps at most
    // 20 of the 25 strings.
    ASSERT_NE(CSubbuffer::extractSingleStrings(a.begin(), a.end(), &count, &out, true), nullptr);
    EXPECT_EQ(count, 20);
    EXPECT_STREQ(out[19].get_name(), "s19");
    delete[] out;

    TArmName mine[3];
    TArmName* into = mine;
    // With false the strings go into the caller's array, and count holds its capacity on entry and
    // the number read on return.
    count = 3;
    ASSERT_NE(CSubbuffer::extractSingleStrings(a.begin(), a.end(), &count, &into, false), nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(mine[2].get_name(), "s2");
}

// Areas that end too early: every reader refuses them without reading past.
TEST(Subbuffer, MalformedAreasAreRefused) {
    // The cases cut the area at successive stages: in the context list, between the two lists, and
    // inside or just after a pair. A refused area leaves the array pointers null, so there is
    // nothing to release.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty area", std::string()},
        {"string without NUL", std::string("abc", 3)},
        {"list without terminator", std::string("abc\0", 4)},
        {"context list fine, pair list missing", std::string("ctx\0\0", 5)},
        {"pair name without NUL", std::string("\0name", 5)},
        {"pair value without NUL", std::string("\0name\0val", 9)},
        {"pairs without terminator", std::string("\0name\0val\0", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Area a(c.bytes);
        long ic = 7, cc = 7;
        TArmName *in = nullptr, *iv = nullptr, *cn = nullptr;
        EXPECT_FALSE(CSubbuffer::extractAppIdentityNameKeyValues(a.begin(), a.end(), &ic, &in,
                                                                 &iv, &cc, &cn));
        EXPECT_EQ(in, nullptr);
        EXPECT_EQ(cn, nullptr);
    }
    // The single-string and pair readers alone.
    Area s(std::string("abc", 3));
    long count = 0;
    TArmName *x = nullptr, *y = nullptr;
    EXPECT_EQ(CSubbuffer::extractSingleStrings(s.begin(), s.end(), &count, &x, true), nullptr);
    EXPECT_EQ(CSubbuffer::extractNameValues(s.begin(), s.end(), &count, &x, &y), nullptr);
    EXPECT_EQ(x, nullptr);
    // Into the caller's slots: a list that runs past its area writes none of them.
    Area partial(std::string("abc\0def", 7));
    // Both slots are preset, so any write to them would show.
    TArmName mine[2] = {TArmName("keep"), TArmName("keep")};
    TArmName* into = mine;
    count = 2;
    EXPECT_EQ(CSubbuffer::extractSingleStrings(partial.begin(), partial.end(), &count, &into, false), nullptr);
    EXPECT_STREQ(mine[0].get_name(), "keep");
    EXPECT_STREQ(mine[1].get_name(), "keep");
}

TEST(Subbuffer, WritersCutListsToTheArea) {
    TArmName names[] = {TArmName("aaaa"), TArmName(""), TArmName("bbbb")};
    char buf[12];
    std::memset(buf, 'x', sizeof buf);
    // The first two entries take 5 + 2 = 7 bytes. "bbbb" with its NUL would fill the remaining 5
    // and leave no room for the terminator, so it is left out and the list ends after 8 bytes.
    char* end = CSubbuffer::writeSingleStrings(buf, buf + sizeof buf, names, 3);
    // "aaaa\0 \0" fits with its terminator, "bbbb\0" would not.
    EXPECT_EQ(std::string(buf, size_t(end - buf)), std::string("aaaa\0 \0\0", 8));

    char field[4];
    // Four bytes hold three characters and the NUL.
    CSubbuffer::copyField(field, sizeof field, "abcdef");
    EXPECT_STREQ(field, "abc");
}

TEST(Arm4Generator, CountsAcrossTheLowWord) {
    CIDArm4Generator g;
    EXPECT_EQ(g.GetID(), 1);
    EXPECT_EQ(g.GetID(), 2);
    EXPECT_EQ(g.GetID(), 3);
    // The next ID is the last value plus one. From 4294967295 the sum no longer fits in 32 bits,
    // so the carry must reach the high word.
    g.set_lastValue(4294967295LL);
    EXPECT_EQ(g.GetID(), 4294967296LL);
    g.set_lastValue(-1);
    EXPECT_EQ(g.GetID(), 0);
    EXPECT_EQ(g.get_lastValue(), 0);
}

TEST(SequenceCache, CountsPerKeyWrapsAndRestartsAfterATrim) {
    // The entry starts from a last value of 254, and its counter wraps from 255 to 0 like a byte.
    CSequenceCacheEntry e(CUUID("000102030405060708090A0B0C0D0E0F"), 254);
    EXPECT_EQ(e.getNextSequenceValue(), 255);
    EXPECT_EQ(e.getNextSequenceValue(), 0);
    EXPECT_EQ(e.getNextSequenceValue(), 1);

    // A cache of one entry: each new key drops the other at once.
    TSAVLTree cache(0, false);
    cache.setMaxSize(1);
    cache.setRemoveCount(1);
    CUUID a("0000000000000000000000000000000A"), b("0000000000000000000000000000000B");
    // Adding b pushes a out, so a has lost its count when it comes back and starts at 1 again.
    EXPECT_EQ(CSequenceCacheEntry::NextInCache(cache, a), 1);
    EXPECT_EQ(CSequenceCacheEntry::NextInCache(cache, b), 1);
    EXPECT_EQ(CSequenceCacheEntry::NextInCache(cache, a), 1);

    // With no small limit set both keys stay, and each one keeps its own count.
    TSAVLTree big(0, false);
    EXPECT_EQ(CSequenceCacheEntry::NextInCache(big, a), 1);
    EXPECT_EQ(CSequenceCacheEntry::NextInCache(big, a), 2);
    EXPECT_EQ(CSequenceCacheEntry::NextInCache(big, b), 1);
}
