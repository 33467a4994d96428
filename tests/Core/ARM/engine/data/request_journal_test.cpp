// The engine's journal: records come back whole and in order, a torn tail is
// cut off, and what the hourly write and the instance records covered is not
// owed again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../policies/PolicyTestSupport.h"
#include "ArmRequestOrigin.h"
#include "CRequestJournal.h"
#include "DataTreeTestSupport.h"

namespace {

struct TOwed {
    uint64_t seq;
    bool aggregate, instance;
    uint32_t responseMs;
    int32_t handle;
    bool operator==(const TOwed& o) const
    {
        return seq == o.seq && aggregate == o.aggregate && instance == o.instance && responseMs == o.responseMs &&
               handle == o.handle;
    }
};

std::vector<TOwed> Owed(CRequestJournal& journal, bool lastOnDisk = false)
{
    std::vector<TOwed> out;
    journal.Replay(
        [&](CCompletedTransaction& r, bool aggregate, bool instance) {
            const CzelTimestamp& t = r.get_VResponseTime();
            out.push_back({r.get_VJournalSeq(), aggregate, instance, t.GetSeconds() * 1000 + t.GetNanoseconds() / 1000000,
                           r.get_VStartHandle()});
        },
        [&](const CCompletedTransaction&) { return lastOnDisk; });
    return out;
}

TEST(RequestJournal, ReplaysWhatIsOwedOnceAndCutsATornTail)
{
    datatree::TestRoot root;
    CRequestJournal& journal = CRequestJournal::Get();
    ASSERT_TRUE(journal.Open(root.Dat()));
    for (int i = 1; i <= 3; ++i) {
        auto record = policytest::Completed(100 * static_cast<uint64_t>(i), 0, policytest::Corr{}, 10 + i);
        journal.AppendUnlocked(*record);
        EXPECT_EQ(record->get_VJournalSeq(), static_cast<uint64_t>(i));
    }
    journal.Close();
    // A power loss tore the next entry.
    const int fd = ::open((root.Dat() + "RequestJournal").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\0\0\1\0torn", 8), 8);
    ::close(fd);

    ASSERT_TRUE(journal.Open(root.Dat()));
    EXPECT_TRUE(journal.HasReplay());
    EXPECT_EQ(Owed(journal), (std::vector<TOwed>{{1, true, true, 100, 11}, {2, true, true, 200, 12},
                                                 {3, true, true, 300, 13}}));
    // Appends go on after the cut, numbered on.
    auto fourth = policytest::Completed(400, 0, policytest::Corr{}, 14);
    journal.AppendUnlocked(*fourth);
    EXPECT_EQ(fourth->get_VJournalSeq(), 4u);
    journal.InstanceBegun(3);
    journal.HourWritten(2);
    journal.Close();

    // The hour covers 1 and 2; 3's instance record was begun and is on disk.
    ASSERT_TRUE(journal.Open(root.Dat()));
    EXPECT_EQ(Owed(journal, true), (std::vector<TOwed>{{3, true, false, 300, 13}, {4, true, true, 400, 14}}));
    EXPECT_EQ(Owed(journal, false), (std::vector<TOwed>{{3, true, true, 300, 13}, {4, true, true, 400, 14}}));
    journal.Close();
}

// The origins a user names are held within its budget: a flood of new ones
// pushes out that user's least recently used, never another user's.
TEST(RequestJournal, EachUsersOriginsAreBounded)
{
    datatree::TestRoot root;
    CRequestJournal& journal = CRequestJournal::Get();
    ASSERT_TRUE(journal.Open(root.Dat()));
    const auto note = [&](uint32_t uid, uint32_t n) {
        TArmRequestOrigin origin;
        std::memcpy(origin.client, &uid, sizeof uid);
        std::memcpy(origin.client + 4, &n, sizeof n);
        origin.sequence = 1;
        origin.peer = {true, 100, uid};
        const CRequestOriginScope scope(origin);
        auto record = policytest::Completed(10, 0, policytest::Corr{}, 1);
        journal.AppendUnlocked(*record);
        return origin;
    };
    const TArmRequestOrigin victim = note(0, 0);
    const TArmRequestOrigin first = note(65534, 0);
    const TArmRequestOrigin kept = note(65534, 1);
    for (uint32_t n = 2; n < CTakenOriginBudget::kPerUser + 100; ++n) {
        if (n % 64 == 0) note(65534, 1);  // used again: stays
        note(65534, n);
    }
    EXPECT_TRUE(journal.Taken(victim.client, 1));
    EXPECT_TRUE(journal.Taken(kept.client, 1));
    EXPECT_FALSE(journal.Taken(first.client, 1));
    journal.Close();
}

}  // namespace
