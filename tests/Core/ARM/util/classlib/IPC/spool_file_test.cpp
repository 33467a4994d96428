// A spool file is read as far as it is whole and its owner's: a torn or
// damaged record cuts the file there, a record of another uid or length is
// refused and counted while the framing holds, and a header of another uid
// or a damaged one takes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/classlib/IPC/ArmSpoolFile.h"

namespace {

constexpr uint32_t kOwner = 1000;
constexpr uint32_t kLength = 8;

std::string Payload(char c) { return std::string(kLength, c); }
std::string Of(uint32_t uid, char c) { return armspool::Record(uid, Payload(c).data(), kLength); }

}  // namespace

TEST(SpoolFile, WholeOwnRecordsAreReadAndTheRestIsCutOrRefused) {
    const std::string header = armspool::Header(kOwner, 42);
    std::string damaged = Of(kOwner, 'b');
    damaged[armspool::kRecordHead + 3] ^= 1;
    std::string badMagic = Of(kOwner, 'b');
    badMagic[0] ^= 1;
    std::string badHeader = header;
    badHeader[16] ^= 1;  // the pid, under the header's check
    const struct {
        const char* what;
        std::string file;
        std::string taken;  // the payloads' letters, in order
        size_t foreign, bad;
        bool headerOk, foreignHeader, damaged, cut;
    } cases[] = {
        {"whole", header + Of(kOwner, 'a') + Of(kOwner, 'b'), "ab", 0, 0, true, false, false, false},
        {"header only", header, "", 0, 0, true, false, false, false},
        {"empty", "", "", 0, 0, false, false, false, false},
        {"torn header", header.substr(0, 10), "", 0, 0, false, false, true, false},
        {"damaged header", badHeader + Of(kOwner, 'a'), "", 0, 0, false, false, true, false},
        {"torn last record", header + Of(kOwner, 'a') + Of(kOwner, 'b').substr(0, 20), "a", 0, 0, true, false, false,
         true},
        {"torn record head", header + Of(kOwner, 'a') + Of(kOwner, 'b').substr(0, 5), "a", 0, 0, true, false, false,
         true},
        {"damaged payload", header + Of(kOwner, 'a') + damaged + Of(kOwner, 'c'), "a", 0, 0, true, false, true, false},
        {"damaged framing", header + badMagic + Of(kOwner, 'c'), "", 0, 0, true, false, true, false},
        {"a record of another uid", header + Of(kOwner + 1, 'a') + Of(kOwner, 'b'), "b", 1, 0, true, false, false,
         false},
        {"a record of another length", header + armspool::Record(kOwner, "abc", 3) + Of(kOwner, 'b'), "b", 0, 1,
         true, false, false, false},
        {"a header of another uid", armspool::Header(kOwner + 1, 42) + Of(kOwner, 'a'), "", 0, 0, true, true, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const armspool::TParsed got = armspool::Parse(c.file.data(), c.file.size(), kOwner, kLength);
        std::string taken;
        for (const char* p : got.records) {
            EXPECT_EQ(std::string(p, kLength), Payload(p[0]));
            taken += p[0];
        }
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(got.foreignRecords, c.foreign);
        EXPECT_EQ(got.badRecords, c.bad);
        EXPECT_EQ(got.header, c.headerOk);
        EXPECT_EQ(got.foreign, c.foreignHeader);
        EXPECT_EQ(got.damaged, c.damaged);
        EXPECT_EQ(got.cut, c.cut);
        if (got.header) {
            EXPECT_EQ(got.pid, 42u);
        }
    }
}

// Context records (what the measurements name) are read beside the
// measurements under the same checks; a reader that takes none counts them
// as records of another length and still reads on.
TEST(SpoolFile, ContextsAreReadBesideTheMeasurementsUnderTheSameChecks) {
    constexpr uint32_t kContext = 12;
    const auto context = [](uint32_t uid, char c, uint32_t length) {
        const std::string payload(length, c);
        return armspool::Context(uid, payload.data(), length);
    };
    const std::string file = armspool::Header(kOwner, 42) + Of(kOwner, 'a') + context(kOwner, 'x', kContext) +
                             context(kOwner + 1, 'y', kContext) + context(kOwner, 'z', kContext + 1) +
                             Of(kOwner, 'b');
    const armspool::TParsed got = armspool::Parse(file.data(), file.size(), kOwner, kLength, kContext);
    ASSERT_EQ(got.records.size(), 2u);
    EXPECT_EQ(std::string(got.records[0], kLength) + std::string(got.records[1], kLength), Payload('a') + Payload('b'));
    ASSERT_EQ(got.contexts.size(), 1u);
    EXPECT_EQ(std::string(got.contexts[0], kContext), std::string(kContext, 'x'));
    EXPECT_EQ(got.foreignRecords, 1u);
    EXPECT_EQ(got.badRecords, 1u);
    EXPECT_FALSE(got.damaged || got.cut);

    const armspool::TParsed plain = armspool::Parse(file.data(), file.size(), kOwner, kLength);
    EXPECT_EQ(plain.records.size(), 2u);
    EXPECT_TRUE(plain.contexts.empty());
    EXPECT_EQ(plain.badRecords, 2u);
    EXPECT_FALSE(plain.damaged || plain.cut);
}
