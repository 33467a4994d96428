/*
 * Exercises the application list through its public calls and through the bytes it leaves in
 * applications.dat. Most tests either write a hand-built file and then construct a list, which
 * loads it, or register applications and read the file back. A second list built on the same
 * directory plays the part of a restart, and shows what really reached the disk. The fixture's
 * private root keeps the tests apart, so each one starts without a data file unless it writes one
 * itself.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/CArmApplicationList.h"
#include "engine/model/CArmTransactionClassList.h"
#include "util/vakttime/CzelTimestamp.h"
#include "tests/Core/ARM/engine/model/ModelTestDir.h"
#include "util/debug/VaktErrors.h"

namespace {

// Each cast keeps the low 8 bits of its shift, so 0x01020304 gives the bytes 01 02 03 04 whatever
// the host's byte order.
std::string Be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Be16(uint16_t v) { return {char(v >> 8), char(v)}; }

// One applications.dat record, laid out by hand.
std::string Record(int32_t id, const std::string& name, const std::string& user, uint32_t init,
                   uint32_t sec, uint32_t nsec, const char flags[5] = "FTFF") {
    // The fixed part takes 30 bytes: ID 4, two lengths of 2, init count 4, seconds 4, nanoseconds
    // 4, three empty fields of 2 and four flag characters. The name and user bytes come on top,
    // and the tests' sizes and offsets build on this.
    return Be32(uint32_t(id)) + Be16(uint16_t(name.size())) + name + Be16(uint16_t(user.size())) +
           user + Be32(init) + Be32(sec) + Be32(nsec) + Be16(0) + Be16(0) + Be16(0) +
           std::string(flags, 4);
}

class ApplicationList : public ::testing::Test {
protected:
    // A fixture member is built before the test body and destroyed after it, so the lists a test
    // creates live entirely within the root's lifetime.
    ModelTestDir dir;
};

}  // namespace

TEST_F(ApplicationList, InitEndAndStatusOnAFreshStart) {
    CArmApplicationList list;
    // Both bytes start at 9, so the checks below prove that the call wrote them.
    char status[2] = {9, 9};
    EXPECT_EQ(list.ApplicationInit("app", "usr", status), 1);
    EXPECT_EQ(status[0], 0x00);
    EXPECT_EQ(status[1], 0x01);
    // A repeated name and user keep their ID, and the second status byte changes from 1 to 2.
    // Another user under the same name is a separate application with its own ID.
    EXPECT_EQ(list.ApplicationInit("app", "usr", status), 1);
    EXPECT_EQ(status[1], 0x02);
    EXPECT_EQ(list.ApplicationInit("app", "other", status), 2);

    // Reads the count of open inits by turning the ID into its names, listing the applications
    // with those names and taking the first one.
    auto initCount = [&](long id) {
        TzelSortedList<CArmApplication> out;
        TArmName n, u;
        list.GetApplicationNames(id, n, u);
        list.ListApplications(n, u, out);
        CArmApplication a;
        out.First(a);
        return a.VInitNotEnded;
    };
    EXPECT_EQ(initCount(1), 2u);
    list.ApplicationEnd(1);
    EXPECT_EQ(initCount(1), 1u);
    // One init is still open here, so the extra ends must leave the count at 0 instead of taking
    // it lower.
    for (int i = 0; i < 3; ++i) list.ApplicationEnd(1);
    EXPECT_EQ(initCount(1), 0u);
    EXPECT_EQ(list.ApplicationEnd(99), 0);

    // The preset text shows that a failed lookup leaves the caller's name alone.
    TArmName n("keep"), u("keep");
    EXPECT_EQ(list.GetApplicationNames(99, n, u), ARMAPP_NOT_REGISTERED);
    EXPECT_STREQ(n.get_name(), "keep");
    EXPECT_EQ(list.GetApplicationID("app", "usr"), 1);
    EXPECT_EQ(list.GetApplicationID("nope", "usr"), VAKT_IDNOTVALID);
}

TEST_F(ApplicationList, AppendedRecordsMatchTheFixtureAndReloadAfterRestart) {
    {
        // SaveList is not called in this block, so the records get to the file without it.
        CArmApplicationList list;
        char status[2];
        list.ApplicationInit("app", "usr", status);
        list.ApplicationInit("", "u2", status);
    }
    std::string file = ModelTestDir::Read(dir.Dat("applications.dat"));
    // The records take 36 and 32 bytes, the second one having an empty name.
    ASSERT_EQ(file.size(), size_t(30 + 3 + 3) + size_t(30 + 0 + 2));
    // Every byte but the time stamps is fixed; compare with those copied in.
    std::string expect = Record(1, "app", "usr", 0, 0, 0) + Record(2, "", "u2", 0, 0, 0);
    // The seconds and nanoseconds of the first record start at 4 + 2 + 3 + 2 + 3 + 4 = 18. Those
    // of the second start at 36 + 4 + 2 + 0 + 2 + 2 + 4 = 50.
    expect.replace(18, 8, file.substr(18, 8));
    expect.replace(50, 8, file.substr(50, 8));
    EXPECT_EQ(file, expect);

    CArmApplicationList again;
    EXPECT_EQ(again.Count(), 2u);
    long id = 0;
    EXPECT_TRUE(again.Exists("", "u2", id));
    EXPECT_EQ(id, 2);
    char status[2];
    EXPECT_EQ(again.ApplicationInit("new", "usr", status), 3);
}

TEST_F(ApplicationList, SaveListRewritesTheWholeFile) {
    // Record 3 is stored with an init count of 4 but is saved below with 1, because loading does
    // not carry the old count over. Record 7 has every flag opposite to the default, which makes
    // its correlation start out disabled.
    ModelTestDir::Write(dir.Dat("applications.dat"),
                        Record(3, "a", "u", 4, 100, 5) + Record(7, "b", "*", 0, 200, 6, "TFTT"));
    CArmApplicationList list;
    EXPECT_EQ(list.GetApplicationID("a", "u"), 3);
    char status[2];
    // A new ID is one above the highest loaded, here 7 + 1, and the gap between 3 and 7 is not
    // filled.
    EXPECT_EQ(list.ApplicationInit("c", "u", status), 8);
    EXPECT_EQ(list.ApplicationInit("a", "u", status), 3);
    EXPECT_FALSE(list.IsCorrelatorGenEnabled(7));
    // These calls take only an application name. They find "b", stored under the user "*", but not
    // "c", which was registered under the user "u".
    EXPECT_EQ(list.EnableApplicationCorrelation("b"), 0);
    EXPECT_EQ(list.DisableApplicationCorrelation("c"), ARMAPP_NOT_REGISTERED);
    EXPECT_EQ(list.SaveList(), 0);

    std::string file = ModelTestDir::Read(dir.Dat("applications.dat"));
    std::stringstream in(file);
    CArmApplication r;
    ASSERT_EQ(CArmApplicationList::LoadSingleApplication(r, in), 0);
    EXPECT_EQ(r.VApplicationID, 3);
    EXPECT_EQ(r.VInitNotEnded, 1u);  // loaded at 0, then one arm_init
    ASSERT_EQ(CArmApplicationList::LoadSingleApplication(r, in), 0);
    EXPECT_EQ(r.VApplicationID, 7);
    EXPECT_TRUE(r.VCorrelationEnabled);
    // The list copies records in with the copy constructor, which clears
    // the reserved flags.
    EXPECT_FALSE(r.VReservedFlag1);
    ASSERT_EQ(CArmApplicationList::LoadSingleApplication(r, in), 0);
    EXPECT_EQ(r.VApplicationID, 8);
    // After records 3, 7 and 8 the stream is at its end, so the read fails. This also proves that
    // nothing follows the last record.
    EXPECT_EQ(CArmApplicationList::LoadSingleApplication(r, in), ARMAPP_READ_FAILED);
    // No temporary file is left behind.
    EXPECT_EQ(ModelTestDir::Read(dir.Dat("applications.dat.tmp")), "");
}

TEST_F(ApplicationList, DamagedFilesLoadWhatIsWhole) {
    // loaded is the number of records that survive the load, and next is the ID given to the
    // following registration. In the second case the record with ID 9 is refused and stops the
    // load, so 5 is never read and next is 4 + 1 = 5. In the third the negative IDs are passed
    // over and reading goes on to ID 2.
    struct Case {
        const char* what;
        std::string bytes;
        unsigned long loaded;
        long next;
    } cases[] = {
        {"truncated in the third record",
         Record(1, "a", "u", 0, 0, 0) + Record(2, "b", "u", 0, 0, 0) +
             Record(3, "c", "u", 0, 0, 0).substr(0, 12),
         2, 3},
        {"name longer than 127 stops loading",
         Record(4, "a", "u", 0, 0, 0) + Record(9, std::string(128, 'x'), "u", 0, 0, 0) +
             Record(5, "b", "u", 0, 0, 0),
         1, 5},
        {"negative and marker IDs are skipped",
         Record(-2735, "*", "*", 0, 0, 0) + Record(-5, "n", "u", 0, 0, 0) + Record(2, "ok", "u", 0, 0, 0),
         1, 3},
        {"same ID twice keeps the later record",
         Record(6, "old", "u", 0, 0, 0) + Record(6, "new", "u", 0, 0, 0), 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the file that the previous one left behind.
        ModelTestDir::Write(dir.Dat("applications.dat"), c.bytes);
        std::vector<std::pair<std::string, long>> ids;
        {
            CArmApplicationList list;
            EXPECT_EQ(list.Count(), c.loaded);
            char status[2];
            EXPECT_EQ(list.ApplicationInit("fresh", "one", status), c.next);
            // next is the highest ID in use, so this walk from 1 finds each registered
            // application, the fresh one included.
            for (long id = 1; id <= c.next; ++id) {
                TArmName n, u;
                if (list.GetApplicationNames(id, n, u) == 0) ids.push_back({n.get_name(), id});
            }
            EXPECT_EQ(ids.size(), c.loaded + 1);
        }
        // The record registered after the damaged load survives a restart
        // under its ID, and so does every other one.
        CArmApplicationList restarted;
        // A record simply appended behind damaged bytes would be lost here, because the reload
        // would stop at the damage before reaching it.
        EXPECT_EQ(restarted.Count(), c.loaded + 1);
        for (const auto& [name, id] : ids) {
            TArmName n, u;
            ASSERT_EQ(restarted.GetApplicationNames(id, n, u), 0) << id;
            EXPECT_EQ(name, n.get_name()) << id;
        }
    }
    // The count alone cannot tell which of two records with the same ID was kept, so the name is
    // checked here.
    ModelTestDir::Write(dir.Dat("applications.dat"),
                        Record(6, "old", "u", 0, 0, 0) + Record(6, "new", "u", 0, 0, 0));
    CArmApplicationList list;
    TArmName n, u;
    ASSERT_EQ(list.GetApplicationNames(6, n, u), 0);
    EXPECT_STREQ(n.get_name(), "new");
}

TEST_F(ApplicationList, RepeatedNamesFindTheHighestIDUntilItGoes) {
    // Only a damaged or old file repeats a name; an ID loaded twice keeps
    // only the later name.
    uint32_t now = CzelTimestamp::GetCurrentTimestamp().VSeconds;
    ModelTestDir::Write(dir.Dat("applications.dat"),
                        Record(1, "a", "u", 0, now, 0) + Record(5, "a", "u", 0, now - 700000, 0) +
                            Record(3, "a", "u", 0, now, 0) + Record(3, "b", "u", 0, now, 0));
    {
        CArmApplicationList list;
        EXPECT_EQ(list.GetApplicationID("a", "u"), 5);
        EXPECT_EQ(list.GetApplicationID("b", "u"), 3);
    }
    // A lookup counts as a call: this list leaves 5 idle.
    CArmApplicationList list;
    // Collects the IDs in the order in which the list hands them out, until First or Next returns
    // nonzero.
    auto listed = [&](const char* name) {
        TzelSortedList<CArmApplication> out;
        EXPECT_EQ(list.ListApplications(name, "u", out), 0);
        std::vector<int32_t> ids;
        CArmApplication a;
        for (long rc = out.First(a); rc == 0; rc = out.Next(a)) ids.push_back(a.VApplicationID);
        return ids;
    };
    // ID 3 is missing because its later record renamed it to "b".
    EXPECT_EQ(listed("a"), (std::vector<int32_t>{1, 5}));
    // The idle 5 goes with the cleanup; the name then finds 1.
    CArmTransactionClassList classes;
    EXPECT_EQ(list.Cleanup(classes), 0);
    EXPECT_EQ(list.GetApplicationID("a", "u"), 1);
    EXPECT_EQ(listed("a"), (std::vector<int32_t>{1}));
    char status[2];
    // The name still belongs to ID 1, so this is a repeated init and not a new registration.
    EXPECT_EQ(list.ApplicationInit("a", "u", status), 1);
    EXPECT_EQ(status[1], 0x02);
}

TEST_F(ApplicationList, AnyAppIdMatchesTheStarApplication) {
    CArmApplicationList list;
    EXPECT_FALSE(list.Exists(VAKT_ANYAPPID));
    char status[2];
    list.ApplicationInit("*", "*", status);
    EXPECT_TRUE(list.Exists(VAKT_ANYAPPID));
}

TEST_F(ApplicationList, CleanupDropsApplicationsIdleBeyondTheTimeout) {
    // The slack absorbs the time between this reading and the cleanup: record 1 has 2 seconds
    // left, and record 2 is already 2 seconds over. Record 4 lies in the future, where a plain
    // unsigned subtraction would give a huge age, and it must stay.
    uint32_t now = CzelTimestamp::GetCurrentTimestamp().VSeconds;
    // Two seconds of slack on either side of the 604,800-second limit.
    ModelTestDir::Write(dir.Dat("applications.dat"),
                        Record(1, "young", "u", 0, now - 604800 + 2, 0) +
                            Record(2, "old", "u", 0, now - 604800 - 2, 0) +
                            Record(3, "older", "u", 0, now - 700000, 0) +
                            Record(4, "future", "u", 0, now + 1000, 0));
    CArmApplicationList list;
    CArmTransactionClassList classes;
    EXPECT_EQ(list.Cleanup(classes), 0);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_TRUE(list.Exists(1));
    EXPECT_FALSE(list.Exists(2));
    EXPECT_FALSE(list.Exists(3));
    EXPECT_TRUE(list.Exists(4));
    // The first list is still alive and was not saved, so a count of 2 here shows that Cleanup
    // itself updated the file.
    CArmApplicationList reloaded;
    EXPECT_EQ(reloaded.Count(), 2u);
}

TEST_F(ApplicationList, MissingDataDirectoryKeepsApplicationsInMemory) {
    // Without this directory applications.dat has nowhere to go, yet registration and SaveList
    // must still report success.
    std::string cmd = "rm -rf '" + dir.Root() + "/Zmr'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CArmApplicationList list;
    char status[2];
    EXPECT_EQ(list.ApplicationInit("app", "usr", status), 1);
    EXPECT_EQ(list.SaveList(), 0);
    EXPECT_TRUE(list.Exists(1));
}

TEST_F(ApplicationList, FileNameComesFromThePropertyFile) {
    CArmApplicationList list;
    char name[256];
    // This call gives the bare file name, without the directory.
    EXPECT_EQ(list.GetApplicationListFilename(name), 0);
    EXPECT_STREQ(name, "applications.dat");
    // The missing key was written back.
    EXPECT_NE(ModelTestDir::Read(dir.PropertyFile()).find("ApplicationIDfile=applications.dat"),
              std::string::npos);
    // Eight bytes cannot hold even the root directory's path, so the full path must be refused. A
    // null buffer gives a different error.
    char small[8];
    EXPECT_EQ(list.GetApplicationIDFilePath(small, sizeof small), CEUINFO_BUFFER_TOO_SMALL);
    EXPECT_EQ(list.GetApplicationIDFilePath(nullptr, 10), VAKT_GENERIC_ERROR);
}
