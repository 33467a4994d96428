// The engine's journal: records come back whole and in order, a torn tail is
// cut off, and what the hourly write and the instance records covered is not
// owed again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../policies/PolicyTestSupport.h"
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

}  // namespace
