/*
 * Tests how the class list issues IDs, stores the last one on disk, finds classes and trims its
 * cache. Each test works in the fixture's ModelTestDir, and Get registers a class by application,
 * name and detail or returns the ID it already has. The file holds just one big-endian number, so
 * a new list continues the numbering but starts without classes. The cache limits are global
 * settings, which SetUp puts back before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/model/CArmTransactionClassList.h"
#include "engine/settings/CEUInfo.h"
#include "engine/server/CIDServer.h"
#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "util/debug/VaktErrors.h"

namespace {

// Most significant byte first: 41 becomes 00 00 00 29.
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

class ClassList : public ::testing::Test {
protected:
    void SetUp() override {
        // A limit this high keeps trimming out of the tests that don't set their own.
        CEUInfo::SetTransClassCacheSize(100000);
        CEUInfo::SetTransClassCacheRemoveCount(100);
        // The server (whose application names the classes' UUIDs use) comes
        // first: it holds a class list of its own on the same file.
        CIDServer::GetInstance();
    }
    long Get(CArmTransactionClassList& list, long app, const char* name, const char* detail = "") {
        return list.GetID(app, name, detail, 0, none, 0);
    }
    std::string LastIDFile() { return ModelTestDir::Read(dir.Dat("lasttransclassid.dat")); }

    ModelTestDir dir;
    arm_user_data101_t none{};
};

}  // namespace

TEST_F(ClassList, IdsPersistAcrossRestarts) {
    {
        CArmTransactionClassList list;
        EXPECT_EQ(LastIDFile(), Be32(0));
        EXPECT_EQ(Get(list, 1, "buy"), 1);
        EXPECT_EQ(LastIDFile(), Be32(1));
        // The detail is not part of a class's identity, so the ID stays 1; another application, as
        // on the next line, does make a new class.
        EXPECT_EQ(Get(list, 1, "buy", "other detail"), 1);
        EXPECT_EQ(Get(list, 2, "buy"), 2);
        for (int i = 0; i < 3; ++i) Get(list, 3, std::to_string(i).c_str());
        EXPECT_EQ(LastIDFile(), Be32(5));
    }
    CArmTransactionClassList again;
    EXPECT_EQ(again.Count(), 0);
    // The class itself was not stored, so the same content gets the next number after 5 instead of
    // its old ID 1.
    EXPECT_EQ(Get(again, 1, "buy"), 6);
    EXPECT_EQ(LastIDFile(), Be32(6));
}

// A damaged last-ID file never makes the list issue a marker or negative ID.
TEST_F(ClassList, DamagedLastIdFiles) {
    // Content that is too short or negative is expected to restart at 0x7FFF0001. At 2147483647 or
    // one below it the numbering wraps to 1, so the largest value is never issued here; an
    // ordinary 41 simply gives 42.
    struct Case {
        const char* what;
        std::string bytes;
        long first;
    } cases[] = {
        {"empty", "", 0x7FFF0001},
        {"two bytes", std::string("\x00\x05", 2), 0x7FFF0001},
        {"negative", Be32(uint32_t(-2735)), 0x7FFF0001},
        {"just below a marker", Be32(uint32_t(-2736)), 0x7FFF0001},
        {"at the top", Be32(2147483647u), 1},
        {"one below the top", Be32(2147483646u), 1},
        {"plain", Be32(41), 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file has to be in place before the list is constructed, or the list would carry on
        // from the previous case.
        ModelTestDir::Write(dir.Dat("lasttransclassid.dat"), c.bytes);
        CArmTransactionClassList list;
        long id = Get(list, 1, c.what);
        EXPECT_EQ(id, c.first);
        EXPECT_EQ(LastIDFile(), Be32(uint32_t(id)));
    }
}

TEST_F(ClassList, LookupsByIdAndContent) {
    CArmTransactionClassList list;
    long id = Get(list, 1, "buy", "the detail");
    CArmTransactionClass out(12345);
    // A recognisable value shows that a failed lookup leaves the caller's object untouched.
    out.VApplicationID = 77;
    EXPECT_EQ(list.GetTransactionClass(999, out), ARMCLASS_NOT_FOUND);
    EXPECT_EQ(out.VApplicationID, 77);
    ASSERT_EQ(list.GetTransactionClass(id, out), 0);
    EXPECT_STREQ(out.VTransDetail, "the detail");
    CArmTransactionClass* p = nullptr;
    ASSERT_EQ(list.GetTransactionClassPtr(id, &p), 0);
    EXPECT_EQ(p->VTransClassID, id);
    arm_user_data101_t meta;
    EXPECT_EQ(list.GetTransactionClassMetaData(999, meta), ARMCLASS_META_NOT_FOUND);
    EXPECT_EQ(list.GetTransactionClassMetaData(id, meta), 0);
    long found = 0;
    EXPECT_TRUE(list.Exists(1, TArmName("buy"), 0, none, found));
    EXPECT_EQ(found, id);
    // Same name but another application: no match, and the ID found before is overwritten with
    // VAKT_IDNOTVALID.
    EXPECT_FALSE(list.Exists(2, TArmName("buy"), 0, none, found));
    EXPECT_EQ(found, VAKT_IDNOTVALID);
    EXPECT_TRUE(list.Exists(id));

    TzelSortedList<CArmTransactionClass> listed;
    EXPECT_EQ(list.ListTransactions(CArmApplication(), listed), VAKT_NOT_SUPPORTED);
    // This lookup reports not found even though application 1 has a class "buy".
    EXPECT_EQ(list.GetTransactionClassData(1, TArmName("buy"), out), ARMCLASS_NOT_FOUND);
    EXPECT_EQ(list.Cleanup(1), 0);
    EXPECT_TRUE(list.Exists(id));
}

TEST_F(ClassList, TrimRemovesTheLeastRecentlyUsed) {
    // Trimming starts as soon as the count reaches the size, not when it exceeds it, so at most
    // two classes stay after each registration.
    CEUInfo::SetTransClassCacheSize(3);
    CEUInfo::SetTransClassCacheRemoveCount(1);
    CArmTransactionClassList list;
    EXPECT_EQ(Get(list, 1, "a"), 1);
    EXPECT_EQ(Get(list, 1, "b"), 2);
    EXPECT_EQ(Get(list, 1, "c"), 3);  // reaches 3: class 1 goes
    EXPECT_FALSE(list.Exists(1));
    EXPECT_EQ(list.Count(), 2);
    // A successful Exists counts as a use. Without this call class 2 would be the oldest and would
    // go when "d" brings the count back to 3.
    EXPECT_TRUE(list.Exists(2));  // class 3 is now the least recently used
    EXPECT_EQ(Get(list, 1, "d"), 4);
    EXPECT_FALSE(list.Exists(3));
    EXPECT_TRUE(list.Exists(2));
    // A trimmed class registers again under a new ID.
    EXPECT_EQ(Get(list, 1, "a"), 5);
}

TEST_F(ClassList, TrimLimits) {
    // In the last case the fourth class triggers a trim to 1; the seventh and tenth bring the
    // count to 4 again, so ten registrations end with 1.
    struct Case {
        const char* what;
        long size, remove;
        long kept;
    } cases[] = {
        {"size 0 disables trimming", 0, 5, 10},
        {"remove count 0 removes nothing", 3, 0, 10},
        {"three of four at a time", 4, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEUInfo::SetTransClassCacheSize(c.size);
        CEUInfo::SetTransClassCacheRemoveCount(c.remove);
        CArmTransactionClassList list;
        for (int i = 0; i < 10; ++i) Get(list, 1, std::to_string(i).c_str());
        EXPECT_EQ(list.Count(), c.kept);
    }
}

TEST_F(ClassList, UnwritableLastIdFileKeepsTheRegistryInMemory) {
    // With -f, rm also succeeds if the directory is absent, and the quotes keep a path with spaces
    // in one piece.
    std::string cmd = "rm -rf '" + dir.Root() + "/Zmr'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CArmTransactionClassList list;
    EXPECT_EQ(Get(list, 1, "a"), 1);
    EXPECT_EQ(Get(list, 1, "b"), 2);
}
