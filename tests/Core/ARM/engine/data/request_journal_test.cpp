// The engine's journal: records come back whole and in order, a torn tail is
// cut off, a damaged entry costs only itself, and what a checkpoint and the
// instance records covered is not owed again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "tests/Core/ARM/engine/policies/PolicyTestSupport.h"
#include "engine/model/ArmRequestOrigin.h"
#include "engine/data/CRequestJournal.h"
#include "tests/support/DataTreeTestSupport.h"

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

// The bytes of the live journal and the older one beside it.
uint64_t JournalBytes(const std::string& live)
{
    uint64_t n = 0;
    for (const std::string& f : {live, live + ".prev"})
        if (std::filesystem::exists(f)) n += std::filesystem::file_size(f);
    return n;
}

// A journal of its own root opened with a small bound; the bound and the
// journal back to their defaults after the case.
struct TBoundJournal {
    explicit TBoundJournal(uint64_t bound)
    {
        opened = journal.Open(root.Dat());
        journal.SetBoundBytes(bound);
    }
    ~TBoundJournal()
    {
        journal.SetBoundBytes(CRequestJournal::kBoundBytes);
        journal.Close();
    }
    TBoundJournal(const TBoundJournal&) = delete;
    TBoundJournal& operator=(const TBoundJournal&) = delete;
    uint64_t Bytes() const { return JournalBytes(root.Dat() + "RequestJournal"); }
    datatree::TestRoot root;
    CRequestJournal& journal = CRequestJournal::Get();
    bool opened = false;
};

// A record sent by uid as the frame of a client connection: what the
// append returned; its number in seq.
int SendAs(CRequestJournal& journal, uint32_t uid, unsigned char client, uint64_t frame, uint64_t* seq = nullptr)
{
    TArmRequestOrigin origin;
    std::memset(origin.client, client, sizeof origin.client);
    origin.sequence = frame;
    origin.peer = {true, 100, uid};
    const CRequestOriginScope scope(origin);
    auto record = policytest::Completed(100, 0, policytest::Corr{}, 10);
    const int rc = journal.AppendUnlocked(*record);
    if (seq != nullptr) *seq = record->get_VJournalSeq();
    return rc;
}

// Records 1 to n, of 100 ms times n and start handles 10 + n.
void AppendRecords(CRequestJournal& journal, int n)
{
    for (int i = 1; i <= n; ++i) {
        auto record = policytest::Completed(100 * static_cast<uint64_t>(i), 0, policytest::Corr{}, 10 + i);
        journal.AppendUnlocked(*record);
    }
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
    EXPECT_EQ(Owed(journal), (std::vector<TOwed>{{1, true, true, 100, 11}, {2, true, true, 200, 12},
                                                 {3, true, true, 300, 13}}));
    // Appends go on after the cut, numbered on.
    auto fourth = policytest::Completed(400, 0, policytest::Corr{}, 14);
    journal.AppendUnlocked(*fourth);
    EXPECT_EQ(fourth->get_VJournalSeq(), 4u);
    journal.InstanceBegun(3);
    journal.Checkpointed(2, 4);
    journal.Close();

    // The hour covers 1 and 2; 3's instance record was begun and is on disk.
    ASSERT_TRUE(journal.Open(root.Dat()));
    EXPECT_EQ(Owed(journal, true), (std::vector<TOwed>{{3, true, false, 300, 13}, {4, true, true, 400, 14}}));
    EXPECT_EQ(Owed(journal, false), (std::vector<TOwed>{{3, true, true, 300, 13}, {4, true, true, 400, 14}}));
    journal.Close();
}

// Entries 1..5 appended, then the files changed the way a fault leaves them:
// what is owed at the next start, numbered how, and how much was skipped.
TEST(RequestJournal, DamageCostsOnlyTheDamagedEntry)
{
    struct TCase {
        const char* name;
        std::function<void(const std::string& dat)> harm;
        std::vector<uint64_t> owed;
        long damaged;
        uint64_t next;  // the number of the next entry appended
    };
    const auto flip = [](const std::string& dat, long offset) {
        const int fd = ::open((dat + "RequestJournal").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char b = 0;
        ASSERT_EQ(::pread(fd, &b, 1, offset), 1);
        b ^= 0x5A;
        ASSERT_EQ(::pwrite(fd, &b, 1, offset), 1);
        ::close(fd);
    };
    // Bytes written whole into a file of the data directory (appended, or
    // in its place).
    const auto put = [](const std::string& path, const std::string& bytes, bool append) {
        std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
    };
    const auto be64 = [](uint64_t v) {
        std::string b;
        for (int i = 7; i >= 0; --i) b += static_cast<char>(v >> (8 * i));
        return b;
    };
    const auto fnv = [](const std::string& b) {
        uint32_t h = 2166136261u;
        for (unsigned char c : b) h = (h ^ c) * 16777619u;
        return std::string{static_cast<char>(h >> 24), static_cast<char>(h >> 16), static_cast<char>(h >> 8),
                           static_cast<char>(h)};
    };
    const uint64_t kHuge = ~0ull;
    // Header 8 bytes, then entries of one size (16 bytes around the record).
    long entryBytes = 0;
    const std::vector<TCase> cases = {
        {"a byte of entry 2's record", [&](const std::string& d) { flip(d, 8 + entryBytes + 30); }, {1, 3, 4, 5}, 1, 6},
        {"entry 3's length", [&](const std::string& d) { flip(d, 8 + 2 * entryBytes + 1); }, {1, 2, 4, 5}, 1, 6},
        {"entry 4's checksum", [&](const std::string& d) { flip(d, 8 + 4 * entryBytes - 1); }, {1, 2, 3, 5}, 1, 6},
        // Numbers no journal reaches: the entries after them would wrap
        // to 0 and never be read.
        {"the position file all ones", [&](const std::string& d) { put(d + "RequestJournal.pos", std::string(16, '\xFF'), false); },
         {1, 2, 3, 4, 5}, 0, 6},
        {"an entry of the last number",
         [&](const std::string& d) {
             const std::string reset(1, '\xC1');
             put(d + "RequestJournal", std::string("\0\0\0\1", 4) + be64(kHuge) + reset + fnv(reset), true);
         },
         {1, 2, 3, 4, 5}, 0, 6},
        {"a checkpoint of the last number",
         [&](const std::string& d) {
             const std::string body = std::string("VCKP\0\0\0\1", 8) + be64(kHuge) + std::string(4, '\0');
             put(d + "RequestJournal.ckpt", body + fnv(body), false);
         },
         {1, 2, 3, 4, 5}, 0, 6},
        // The journal gone (another format, set aside), its position kept:
        // new entries are numbered past it, none counted as covered.
        {"the journal removed, the position kept",
         [](const std::string& d) {
             for (const char* f : {"RequestJournal", "RequestJournal.prev"}) ::unlink((d + f).c_str());
         }, {}, 0, 6},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        datatree::TestRoot root;
        CRequestJournal& journal = CRequestJournal::Get();
        ASSERT_TRUE(journal.Open(root.Dat()));
        AppendRecords(journal, 5);
        const bool removed = std::string(c.name).find("removed") != std::string::npos;
        if (removed) {
            journal.InstanceBegun(5);
            journal.Checkpointed(5, 5);
        }
        journal.Close();
        entryBytes = static_cast<long>(std::filesystem::file_size(root.Dat() + "RequestJournal") - 8) / 5;
        c.harm(root.Dat());
        ASSERT_TRUE(journal.Open(root.Dat()));
        std::vector<uint64_t> owed;
        for (const TOwed& o : Owed(journal)) owed.push_back(o.seq);
        EXPECT_EQ(owed, c.owed);
        EXPECT_EQ(journal.Damaged(), c.damaged);
        auto next = policytest::Completed(600, 0, policytest::Corr{}, 16);
        journal.AppendUnlocked(*next);
        EXPECT_GE(next->get_VJournalSeq(), c.next);
        journal.Close();
        // The entry appended after the damage is owed at the next start.
        ASSERT_TRUE(journal.Open(root.Dat()));
        const std::vector<TOwed> again = Owed(journal);
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again.back().seq, next->get_VJournalSeq());
        journal.Close();
    }
}

// Damage that looks like entries at every few bytes (false headers naming
// the next number and a record of 256 KiB) between two good entries: the
// search for the next good one checksums a bounded amount of the false ones,
// so the start neither takes the file's size squared nor loses the entry
// after the damage.
TEST(RequestJournal, FalseHeadersAtEveryFewBytesCostOnlyThemselves)
{
    datatree::TestRoot root;
    CRequestJournal& journal = CRequestJournal::Get();
    ASSERT_TRUE(journal.Open(root.Dat()));
    AppendRecords(journal, 3);
    journal.Close();
    const std::string path = root.Dat() + "RequestJournal";
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t entry = (bytes.size() - 8) / 3;
    const unsigned char falseHeader[12] = {0, 0x03, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 3};
    std::string damage;
    while (damage.size() < (1u << 20)) damage.append(reinterpret_cast<const char*>(falseHeader), sizeof falseHeader);
    bytes.insert(8 + 2 * entry, damage);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    ASSERT_TRUE(journal.Open(root.Dat()));
    std::vector<uint64_t> owed;
    for (const TOwed& o : Owed(journal)) owed.push_back(o.seq);
    EXPECT_EQ(owed, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(journal.Damaged(), 1);
    journal.Close();
}

// What a client connection sent is known while the journal holds it: a
// connection that sends no more is forgotten once the checkpoints cut its
// last entry away; one still sending is kept.
TEST(RequestJournal, ConnectionsThatSendNoMoreAreForgottenWithTheirEntries)
{
    datatree::TestRoot root;
    CRequestJournal& journal = CRequestJournal::Get();
    ASSERT_TRUE(journal.Open(root.Dat()));
    uint64_t seq = 0;
    const auto send = [&](unsigned char client, uint64_t frame) {
        TArmRequestOrigin origin;
        std::memset(origin.client, client, sizeof origin.client);
        origin.sequence = frame;
        const CRequestOriginScope scope(origin);
        auto record = policytest::Completed(100, 0, policytest::Corr{}, 10);
        journal.AppendUnlocked(*record);
        seq = record->get_VJournalSeq();
    };
    journal.SetRotateEveryMs(0);
    // 100 short clients, then one that goes on.
    for (unsigned char c = 1; c <= 100; ++c) send(c, 1);
    send(200, 1);
    EXPECT_EQ(journal.TakenClients(), 101u);
    for (int checkpoint = 0; checkpoint < 3; ++checkpoint) {
        send(200, 2 + static_cast<uint64_t>(checkpoint));
        journal.Checkpointed(seq, seq);
    }
    EXPECT_EQ(journal.TakenClients(), 1u);
    unsigned char alive[16];
    std::memset(alive, 200, sizeof alive);
    EXPECT_TRUE(journal.Taken(alive, 1000, 4));
    journal.SetRotateEveryMs(CRequestJournal::kRotateEveryMs);
    journal.Close();
}

// A client that missed the ACK of its last frames sends them to the next
// engine: checkpoints in quick succession (a clean stop's, right after the
// last periodic one) leave them in the files that engine reads.
TEST(RequestJournal, FramesOfTheLastSecondsAreKnownAfterQuickCheckpointsAndARestart)
{
    datatree::TestRoot root;
    CRequestJournal& journal = CRequestJournal::Get();
    ASSERT_TRUE(journal.Open(root.Dat()));
    TArmRequestOrigin origin;
    std::memset(origin.client, 7, sizeof origin.client);
    origin.sequence = 5;
    uint64_t seq = 0;
    {
        const CRequestOriginScope scope(origin);
        auto record = policytest::Completed(100, 0, policytest::Corr{}, 10);
        journal.AppendUnlocked(*record);
        seq = record->get_VJournalSeq();
    }
    // Each covers the entries the one before appended (the commands in force).
    for (uint64_t checkpoint = 0; checkpoint < 3; ++checkpoint) journal.Checkpointed(seq + checkpoint, seq + checkpoint);
    journal.Close();
    ASSERT_TRUE(journal.Open(root.Dat()));
    EXPECT_TRUE(journal.Taken(origin.client, 1000, 5));
    journal.Close();
}

// Under sustained load the channel thread holds the journal's lock nearly
// always: a checkpoint that finds it held leaves the cut to that thread's
// next write, which always has entries staged. Given up there, the files
// were never cut and grew without end.
TEST(RequestJournal, ACheckpointThatFindsTheLockHeldCutsAtTheNextWrite)
{
    datatree::TestRoot root;
    const std::string live = root.Dat() + "RequestJournal";
    CRequestJournal& journal = CRequestJournal::Get();
    ASSERT_TRUE(journal.Open(root.Dat()));
    journal.SetRotateEveryMs(0);
    uint64_t seq = 0;
    uint64_t frame = 0;
    {
        std::lock_guard<std::mutex> producer(journal.Mutex());
        for (int i = 0; i < 10; ++i) ASSERT_EQ(SendAs(journal, 1000, 4, ++frame, &seq), 0);
        std::thread([&] { EXPECT_TRUE(journal.Checkpointed(seq, seq)); }).join();
        EXPECT_FALSE(std::filesystem::exists(live + ".prev")) << "the lock was held";
        ASSERT_EQ(SendAs(journal, 1000, 4, ++frame, &seq), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(live + ".prev")) << "cut at the write after the checkpoint";
    // Every entry is still told: the records after the cut are in the live file.
    unsigned char client[16];
    std::memset(client, 4, sizeof client);
    EXPECT_TRUE(journal.Taken(client, 1000, frame));
    journal.SetRotateEveryMs(CRequestJournal::kRotateEveryMs);
    journal.Close();
}

// Open files of this process that were journal files and are unlinked.
int DroppedFilesHeld()
{
    int held = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.find("RequestJournal") != std::string::npos && target.find("(deleted)") != std::string::npos)
            ++held;
    }
    return held;
}

// A rotation drops the covered older file before the live one takes its
// name: a kill between the two leaves only the live file, which must tell
// everything the two did (taken frames, the commands in force) and owe
// nothing again. The dropped file is freed by the checkpoint's thread,
// whichever thread rotated.
TEST(RequestJournal, AKillBetweenTheDropAndTheRenameOfARotationLosesNothing)
{
    constexpr uint32_t kUid = 1000;
    const std::string command = "policy bytes";
    struct TCase {
        const char* name;
        bool killed;    // the files as a kill between the two leaves them
        bool lockHeld;  // the second checkpoint finds a producer in the lock
    };
    for (const TCase& c : {TCase{"rotated", false, false}, TCase{"killed between", true, false},
                           TCase{"rotated by the producer", false, true},
                           TCase{"killed between, rotated by the producer", true, true}}) {
        SCOPED_TRACE(c.name);
        datatree::TestRoot root;
        const std::string live = root.Dat() + "RequestJournal";
        CRequestJournal& journal = CRequestJournal::Get();
        ASSERT_TRUE(journal.Open(root.Dat()));
        journal.SetRotateEveryMs(0);
        journal.AppendCommand(7, command.data(), command.size());
        uint64_t seq = 0;
        // Each checkpoint covers what was aggregated and its instance records.
        const auto checkpoint = [&] {
            journal.InstancesDone(seq);
            return journal.Checkpointed(seq, seq);
        };
        for (uint64_t frame = 1; frame <= 3; ++frame) ASSERT_EQ(SendAs(journal, kUid, 1, frame, &seq), 0);
        ASSERT_TRUE(checkpoint());
        ASSERT_TRUE(std::filesystem::exists(live + ".prev"));
        // The older file now holds client 1's first frames only.
        ASSERT_EQ(SendAs(journal, kUid, 1, 4, &seq), 0);
        for (uint64_t frame = 1; frame <= 2; ++frame) ASSERT_EQ(SendAs(journal, kUid, 2, frame, &seq), 0);
        if (c.lockHeld) {
            std::lock_guard<std::mutex> producer(journal.Mutex());
            std::thread([&] { EXPECT_TRUE(checkpoint()); }).join();
            ASSERT_EQ(SendAs(journal, kUid, 2, 3, &seq), 0);
            EXPECT_EQ(DroppedFilesHeld(), 1) << "held until the next checkpoint";
            // Which rotates no more.
            journal.SetRotateEveryMs(CRequestJournal::kRotateEveryMs);
        }
        ASSERT_TRUE(checkpoint());
        EXPECT_EQ(DroppedFilesHeld(), 0) << "freed by the checkpoint";
        journal.Close();
        if (c.killed) {
            std::filesystem::remove(live);
            std::filesystem::rename(live + ".prev", live);
        }
        ASSERT_TRUE(journal.Open(root.Dat()));
        unsigned char first[16], second[16];
        std::memset(first, 1, sizeof first);
        std::memset(second, 2, sizeof second);
        for (uint64_t frame = 1; frame <= 4; ++frame) EXPECT_TRUE(journal.Taken(first, kUid, frame)) << frame;
        EXPECT_FALSE(journal.Taken(first, kUid, 5));
        EXPECT_TRUE(journal.Taken(second, kUid, 2));
        EXPECT_EQ(journal.Taken(second, kUid, 3), c.lockHeld);
        const auto commands = journal.RestoredCommands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].first, 7u);
        EXPECT_EQ(commands[0].second, command);
        EXPECT_TRUE(Owed(journal).empty());
        journal.SetRotateEveryMs(CRequestJournal::kRotateEveryMs);
        journal.Close();
    }
}

// A kill that cuts a rotation short leaves the commands in force in the
// older file only; a start that opens a live file without them writes them
// there, so that a second kill after the next rotation, which drops the
// older file, still restores them.
TEST(RequestJournal, CommandsSurviveTwoRotationsEachCutShortByAKill)
{
    const std::string command = "policy bytes";
    datatree::TestRoot root;
    const std::string live = root.Dat() + "RequestJournal";
    CRequestJournal& journal = CRequestJournal::Get();
    uint64_t seq = 0;
    const auto rotate = [&] {
        journal.SetRotateEveryMs(0);
        ASSERT_EQ(SendAs(journal, 1000, 1, seq + 1, &seq), 0);
        journal.InstancesDone(seq);
        ASSERT_TRUE(journal.Checkpointed(seq, seq));
        journal.SetRotateEveryMs(CRequestJournal::kRotateEveryMs);
    };
    ASSERT_TRUE(journal.Open(root.Dat()));
    journal.AppendCommand(7, command.data(), command.size());
    for (int kill = 0; kill < 2; ++kill) {
        SCOPED_TRACE(kill);
        ASSERT_NO_FATAL_FAILURE(rotate());
        ASSERT_TRUE(std::filesystem::exists(live + ".prev"));
        journal.Close();
        // Killed after the rename, before the new live file had its commands.
        std::filesystem::remove(live);
        ASSERT_TRUE(journal.Open(root.Dat()));
        const auto commands = journal.RestoredCommands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].first, 7u);
        EXPECT_EQ(commands[0].second, command);
    }
    journal.Close();
}

// Past half its bound in bytes a checkpoint cuts the journal whatever its
// time, and the frames the files it dropped told are still known as taken,
// running and after a restart; files an older engine rotated, without the
// table, still tell them by their entries.
TEST(RequestJournal, PastItsBoundTheJournalIsCutAndKeepsItsTakenFrames)
{
    constexpr uint64_t kBound = 256 * 1024;
    constexpr uint32_t kUid = 1000;
    struct TCase {
        const char* name;
        bool restart;
        bool older;
    };
    for (const TCase& c : {TCase{"running", false, false}, TCase{"after a restart", true, false},
                           TCase{"older files, after a restart", true, true}}) {
        SCOPED_TRACE(c.name);
        datatree::TestRoot root;
        const std::string live = root.Dat() + "RequestJournal";
        const auto bytes = [&] { return JournalBytes(live); };
        CRequestJournal& journal = CRequestJournal::Get();
        ASSERT_TRUE(journal.Open(root.Dat()));
        journal.SetBoundBytes(kBound);
        uint64_t seq = 0;
        const auto send = [&](unsigned char client, uint64_t frame) { return SendAs(journal, kUid, client, frame, &seq); };
        // A short client (frames 1 and 3), then one that goes on sending.
        send(1, 1);
        send(1, 3);
        uint64_t frame = 0;
        if (c.older) {
            // Rotated by time, the last entry not covered: the older file
            // stays; its table is cut off as an older engine never wrote it.
            journal.SetRotateEveryMs(0);
            send(2, ++frame);
            journal.Checkpointed(seq - 1, seq - 1);
            journal.SetRotateEveryMs(CRequestJournal::kRotateEveryMs);
            journal.Close();
            std::string prev = datatree::TestRoot::Read(live + ".prev");
            size_t at = 8, lastEntry = prev.size();
            while (at + 16 <= prev.size()) {
                const auto* p = reinterpret_cast<const unsigned char*>(prev.data() + at);
                if (p[12] == 0xB0) lastEntry = at;
                at += 16 + ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
            }
            ASSERT_LT(lastEntry, prev.size()) << "a table ends the older file";
            std::filesystem::resize_file(live + ".prev", lastEntry);
        } else {
            for (int cut = 0; cut < 2; ++cut) {
                // No checkpoint comes: the records past the bound are held.
                while (send(2, ++frame) == 0) ASSERT_LE(bytes(), kBound) << "cut " << cut;
                EXPECT_LE(bytes(), kBound) << "cut " << cut;
                EXPECT_GT(bytes(), kBound * 3 / 4) << "cut " << cut;
                EXPECT_NE(send(2, ++frame), 0) << "still held";
                // The checkpoint covers all but them; the cut writes them.
                const uint64_t held = journal.FirstUnwrittenUnlocked();
                ASSERT_NE(held, UINT64_MAX);
                journal.Checkpointed(held - 1, held - 1);
                EXPECT_EQ(journal.FirstUnwrittenUnlocked(), UINT64_MAX) << "cut " << cut;
                EXPECT_LT(bytes(), kBound / 2) << "cut " << cut;
            }
            // The held ones were aggregated and written since.
            journal.InstancesDone(seq);
            journal.Checkpointed(seq, seq);
            if (c.restart) journal.Close();
        }
        if (c.restart) {
            ASSERT_TRUE(journal.Open(root.Dat()));
        }
        unsigned char shortClient[16], longClient[16];
        std::memset(shortClient, 1, sizeof shortClient);
        std::memset(longClient, 2, sizeof longClient);
        EXPECT_TRUE(journal.Taken(shortClient, kUid, 1));
        EXPECT_FALSE(journal.Taken(shortClient, kUid, 2)) << "never sent";
        EXPECT_TRUE(journal.Taken(shortClient, kUid, 3));
        EXPECT_FALSE(journal.Taken(shortClient, kUid + 1, 1)) << "another user's";
        EXPECT_TRUE(journal.Taken(longClient, kUid, 1));
        EXPECT_TRUE(journal.Taken(longClient, kUid, frame));
        EXPECT_FALSE(journal.Taken(longClient, kUid, frame + 1));
        EXPECT_TRUE(Owed(journal).empty() || c.older);
        journal.SetBoundBytes(CRequestJournal::kBoundBytes);
        journal.Close();
    }
}

// An aggregation that falls far behind holds about a mebibyte of entries at
// the bound, not every record that comes meanwhile: past that the journal
// writes beyond its bound rather than hold tens of thousands in memory.
TEST(RequestJournal, AtItsBoundTheJournalHoldsAMebibyteAtMost)
{
    constexpr uint64_t kBound = 256 * 1024;
    constexpr uint64_t kHeldAtMost = 1 << 20;
    TBoundJournal bound(kBound);
    ASSERT_TRUE(bound.opened);
    CRequestJournal& journal = bound.journal;
    const auto bytes = [&] { return bound.Bytes(); };
    uint64_t frame = 0;
    const auto send = [&] { return SendAs(journal, 1000, 3, ++frame); };
    const uint64_t header = bytes();
    ASSERT_EQ(send(), 0);
    const uint64_t entry = bytes() - header;
    ASSERT_GT(entry, 0u);
    // No checkpoint comes; four mebibytes of entries are sent.
    const uint64_t count = (4 * kHeldAtMost) / entry;
    for (uint64_t i = 1; i < count; ++i) send();
    EXPECT_GT(bytes(), kBound) << "written beyond the bound";
    EXPECT_GE(bytes() + kHeldAtMost + entry, header + count * entry) << "held more than a mebibyte";
    EXPECT_NE(journal.FirstUnwrittenUnlocked(), UINT64_MAX) << "some still held at the bound";
}

// Past the bound, while entries beyond a user's share go on being written
// and every checkpoint covers only what was written before the last of
// them, each checkpoint still cuts the covered older file: waiting for the
// live file to be covered too, the journal grew without end.
TEST(RequestJournal, AtItsBoundCheckpointsThatLagTheWritesStillCutTheFiles)
{
    constexpr uint64_t kBound = 256 * 1024;
    TBoundJournal bound(kBound);
    ASSERT_TRUE(bound.opened);
    CRequestJournal& journal = bound.journal;
    const auto bytes = [&] { return bound.Bytes(); };
    uint64_t frame = 0;
    uint64_t seq = 0;
    const auto send = [&] { return SendAs(journal, 1000, 4, ++frame, &seq); };
    ASSERT_EQ(send(), 0);
    const uint64_t entry = bytes();
    uint64_t written = 0;  // what the reader had of the last round at the checkpoint
    uint64_t most = 0;
    for (int round = 0; round < 24; ++round) {
        for (uint64_t i = 0; i < kBound / entry; ++i) send();
        journal.InstancesDone(written);
        journal.Checkpointed(written, written);
        const uint64_t held = journal.FirstUnwrittenUnlocked();
        written = held == UINT64_MAX ? seq : held - 1;
        most = std::max(most, bytes());
    }
    EXPECT_LT(most, 8 * kBound) << "the files grew with every round";
}

}  // namespace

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
    EXPECT_TRUE(journal.Taken(victim.client, 0, 1));
    EXPECT_TRUE(journal.Taken(kept.client, 65534, 1));
    EXPECT_FALSE(journal.Taken(first.client, 65534, 1));
    journal.Close();
}

// A frame is known as taken for the user that sent it only: another user
// naming the same origin (in its own spool file) cannot have the victim's
// resent frame dropped, before a restart or after it. An older engine's
// entries name no user and still count for every one.
TEST(RequestJournal, ATakenFrameIsKnownOnlyForItsSender)
{
    constexpr uint32_t kVictim = 1000, kOther = 2000;
    struct TCase {
        const char* name;
        char older;  // 0, or the kind an older engine wrote: 0xA1 without the uid, 0xA2 the record whole
        bool otherSees;
    };
    for (const TCase& c : {TCase{"this engine's entry", 0, false}, TCase{"an older engine's entry", '\xA1', true},
                           TCase{"the entry of the engine before", '\xA2', false}}) {
        SCOPED_TRACE(c.name);
        datatree::TestRoot root;
        CRequestJournal& journal = CRequestJournal::Get();
        TArmRequestOrigin origin;
        std::memset(origin.client, 0x5A, sizeof origin.client);
        origin.sequence = 3;
        origin.peer = {true, 100, kVictim};
        auto record = policytest::Completed(100, 0, policytest::Corr{}, 10);
        if (c.older != 0) {
            // "VJRN", version 2, one entry: the kind, (the uid,) the origin, the record.
            std::string bytes(1, c.older);
            if (c.older == '\xA2')
                for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(kVictim >> shift);
            bytes.append(reinterpret_cast<const char*>(origin.client), 16);
            for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(origin.sequence >> shift);
            bytes += record->ToJournal();
            uint32_t fnv = 2166136261u;
            for (unsigned char b : bytes) fnv = (fnv ^ b) * 16777619u;
            const auto be32 = [](uint32_t v) {
                return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                                   static_cast<char>(v)};
            };
            std::ofstream(root.Dat() + "RequestJournal", std::ios::binary)
                << "VJRN" << be32(2) << be32(static_cast<uint32_t>(bytes.size())) << be32(0) << be32(1) << bytes
                << be32(fnv);
            ASSERT_TRUE(journal.Open(root.Dat()));
        } else {
            ASSERT_TRUE(journal.Open(root.Dat()));
            const CRequestOriginScope scope(origin);
            journal.AppendUnlocked(*record);
            EXPECT_TRUE(journal.Taken(origin.client, kVictim, 3));
            EXPECT_FALSE(journal.Taken(origin.client, kOther, 3));
            journal.Close();
            ASSERT_TRUE(journal.Open(root.Dat()));
        }
        EXPECT_EQ(Owed(journal).size(), 1u) << "the entry is replayed";
        EXPECT_TRUE(journal.Taken(origin.client, kVictim, 3));
        EXPECT_FALSE(journal.Taken(origin.client, kVictim, 4));
        EXPECT_EQ(journal.Taken(origin.client, kOther, 3), c.otherSees);
        journal.Close();
    }
}

// A record's entry is its zero runs cut: well under the record's own bytes,
// and back whole; a run cut off or of no length is a damaged entry that
// costs only itself. The same holds for the entries of an older engine
// (checked by FNV-1a); an entry whose checksum is not its kind's is damaged.
TEST(RequestJournal, ARecordEntryIsCompactAndAFalseRunCostsOnlyItsEntry)
{
    const auto fnv = [](const std::string& b) {
        uint32_t h = 2166136261u;
        for (unsigned char ch : b) h = (h ^ ch) * 16777619u;
        return h;
    };
    const auto xxh = [](const std::string& b) { return CRequestJournal::RecordChecksum(b.data(), b.size()); };
    struct TCase {
        const char* name;
        unsigned char kind;
        std::function<uint32_t(const std::string&)> sum;
        size_t owed;  // of the entries made (1 to 4): the first, and the last when it is sound
    };
    const std::vector<TCase> cases = {
        {"this engine's entries", 0xA4, xxh, 2},
        {"an older engine's entries", 0xA3, fnv, 2},
        {"this engine's entries checked as an older one's", 0xA4, fnv, 1},
        {"an older engine's entries checked as this one's", 0xA3, xxh, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        datatree::TestRoot root;
        CRequestJournal& journal = CRequestJournal::Get();
        ASSERT_TRUE(journal.Open(root.Dat()));
        auto record = policytest::Completed(100, 0, policytest::Corr{}, 10);
        const size_t whole = record->ToJournal().size();
        journal.AppendUnlocked(*record);
        journal.Close();
        const std::string live = root.Dat() + "RequestJournal";
        const std::string one = datatree::TestRoot::Read(live);
        const size_t entry = one.size() - 8 - 16 - 29;  // the record's bytes in the entry
        EXPECT_LT(entry, whole / 2) << entry << " of " << whole;
        // Three more entries of the case's kind: the first with its last run
        // cut off (a zero byte ends it), the second with a run of no length,
        // the third whole; each checksummed as the case says.
        const auto be32 = [](uint32_t v) {
            return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                               static_cast<char>(v)};
        };
        std::string body = one.substr(8 + 12, one.size() - 8 - 16);
        body[0] = static_cast<char>(c.kind);
        uint32_t n = 1;
        for (const std::string& b : {body.substr(0, body.size() - 1), std::string(body) + std::string(2, '\0'), body}) {
            ++n;
            const std::string e = be32(static_cast<uint32_t>(b.size())) + be32(0) + be32(n) + b + be32(c.sum(b));
            std::ofstream(live, std::ios::binary | std::ios::app) << e;
        }
        ASSERT_TRUE(journal.Open(root.Dat()));
        const std::vector<TOwed> owed = Owed(journal);
        ASSERT_EQ(owed.size(), c.owed);
        EXPECT_EQ(owed[0], (TOwed{1, true, true, 100, 10}));
        if (c.owed == 2) {
            EXPECT_EQ(owed[1], (TOwed{4, true, true, 100, 10}));
        }
        journal.Close();
        // Refused, the entries ending the file are a torn tail: cut off.
        if (c.owed == 1) {
            EXPECT_EQ(std::filesystem::file_size(live), one.size());
        }
    }
}

// The record entries' checksum is that of the files already written: a
// change of it would make every entry of them damaged.
TEST(RequestJournal, TheRecordChecksumKeepsItsValues)
{
    const std::pair<std::string, uint32_t> cases[] = {
        {"", 0x02CC5D05u},
        {"abc", 0x32D153FFu},
        {"Nobody inspects the spammish repetition", 0xE2293B2Fu},  // lanes, words and bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRequestJournal::RecordChecksum(c.first.data(), c.first.size()), c.second) << c.first;
}

// A checkpoint whose records were not all written when the engine died (here
// a record's directory is missing): its one checkpoint file holds the number
// and every record, so a start writes the records again before it takes the
// number; a damaged checkpoint file writes nothing and covers nothing.
TEST(RequestJournal, AnInterruptedCheckpointIsWrittenAgainAtStart)
{
    struct TCase {
        const char* name;
        bool damaged;
    };
    for (const TCase& c : {TCase{"interrupted", false}, TCase{"damaged", true}}) {
        SCOPED_TRACE(c.name);
        datatree::TestRoot root;
        CRequestJournal& journal = CRequestJournal::Get();
        ASSERT_TRUE(journal.Open(root.Dat()));
        AppendRecords(journal, 3);
        journal.InstancesDone(3);
        const std::string first = root.Dat() + "first.agg";
        const std::string later = root.Dat() + "not/yet/later.agg";
        EXPECT_FALSE(journal.Checkpointed(2, 3, {{first, "one"}, {later, std::string("two\0", 4)}}));
        journal.Close();
        const std::string ckpt = root.Dat() + "RequestJournal.ckpt";
        ASSERT_TRUE(std::filesystem::exists(ckpt));
        if (c.damaged) std::filesystem::resize_file(ckpt, std::filesystem::file_size(ckpt) - 1);
        std::filesystem::remove(first);

        ASSERT_TRUE(journal.Open(root.Dat()));
        EXPECT_FALSE(std::filesystem::exists(ckpt));
        if (c.damaged) {
            EXPECT_FALSE(std::filesystem::exists(first));
            EXPECT_EQ(Owed(journal).size(), 3u);
        } else {
            EXPECT_EQ(datatree::TestRoot::Read(first), "one");
            EXPECT_EQ(datatree::TestRoot::Read(later), std::string("two\0", 4));
            EXPECT_EQ(Owed(journal), (std::vector<TOwed>{{3, true, false, 300, 13}}));
        }
        journal.Close();
    }
}

// Whatever runs of zeros a record holds (none, lone zeros between other
// bytes, runs just under, at and past the 255 one run can say), its entry
// replays to the very bytes it was written from.
TEST(RequestJournal, EveryRecordReplaysToItsOwnBytes)
{
    struct TCase {
        const char* name;
        std::string app;     // the application's name
        std::string detail;  // the transaction's detail
        unsigned char hostFill;
        int32_t policy;
        std::string metrics;  // its extended metrics' bytes
    };
    const auto zeros = [](size_t n) { return "m" + std::string(n, '\0') + "m"; };
    const auto alternating = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i % 2 == 0 ? 'a' : '\x01'));
        return s;
    };
    std::vector<TCase> cases = {
        {"as measured", "shop", "", 0x00, -1, ""},
        {"no zero in the host", "shop", "", 0xFF, 0x7F7F7F7F, "metrics"},
        {"names of 255 and 256 bytes", std::string(255, 'n'), std::string(256, 'd'), 0x00, 0, ""},
        {"bytes of one and zero in turn", alternating(301), alternating(64), 0x01, 0x00010001, alternating(99)},
        {"long names", std::string(70000, 'x'), std::string(4000, 'y'), 0x10, 1, ""},
        {"a run of 254 zeros", "shop", "", 0x00, 0, zeros(254)},
        {"a run of 255 zeros", "shop", "", 0x00, 0, zeros(255)},
        {"a run of 256 zeros", "shop", "", 0x00, 0, zeros(256)},
        {"a run of 511 zeros", "shop", "", 0x00, 0, zeros(511)},
        {"zeros to its end", "shop", "", 0x00, 0, std::string(5000, '\0')},
    };
    // Runs that end on either side of an eight-byte word, of a 64-byte
    // block, of 255 and of the encoder's 2048-byte buffer, after stretches
    // of other bytes on either side of 16 and 64 long.
    for (const size_t run : {1, 7, 8, 9, 63, 64, 65, 128, 129, 247, 248, 249, 262, 263, 510, 2047, 2048, 2049})
        for (const size_t lead : {0, 3, 8, 15, 16, 17, 61, 64, 65}) {
            cases.push_back({"a run of zeros after some bytes", "shop", "", 0x00, 0, std::string(lead, 'l') + zeros(run)});
        }
    datatree::TestRoot root;
    CRequestJournal& journal = CRequestJournal::Get();
    ASSERT_TRUE(journal.Open(root.Dat()));
    std::vector<std::string> written;
    int handle = 10;
    for (const TCase& c : cases) {
        policytest::Corr corr;
        unsigned char host[CUUID::kSize];
        std::memset(host, c.hostFill, sizeof host);
        corr.host = CUUID(host);
        corr.policyID = c.policy;
        auto record = policytest::Completed(100, 0, corr, ++handle);
        record->set_VApplicationName(TArmName(c.app.c_str()));
        if (!c.detail.empty()) record->set_VTransactionDetail(c.detail.c_str());
        if (!c.metrics.empty()) record->set_VExtendedMetrics(c.metrics.data(), static_cast<int32_t>(c.metrics.size()));
        written.push_back(record->ToJournal());
        // Staged with a whole record after it: the next entry is framed
        // right behind each, in one write.
        journal.StageUnlocked(*record);
    }
    ASSERT_EQ(journal.Flush(), 0);
    journal.Close();
    ASSERT_TRUE(journal.Open(root.Dat()));
    std::vector<std::string> replayed;
    journal.Replay([&](CCompletedTransaction& r, bool, bool) { replayed.push_back(r.ToJournal()); },
                   [](const CCompletedTransaction&) { return false; });
    ASSERT_EQ(replayed.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(replayed[i] == written[i]) << cases[i].name << ", " << cases[i].metrics.size() << " bytes of metrics";
    journal.Close();
}

// At its bound the journal holds the records of the user whose entries fill
// it, that user's within its share of the held bytes: another user's record
// is written at once, not held behind the flood, until that user too holds
// its equal share of the files; the flooder's next record waits again.
TEST(RequestJournal, AtItsBoundAFloodHoldsOnlyItsOwnUsersRecords)
{
    constexpr uint64_t kBound = 256 * 1024;
    constexpr uint32_t kFlooder = 1000, kOther = 2000;
    struct TCase {
        const char* name;
        long otherSends;  // records of the other user after the flood
    };
    for (const TCase& c : {TCase{"one record", 1}, TCase{"a flood of its own", 2000}}) {
        SCOPED_TRACE(c.name);
        datatree::TestRoot root;
        const std::string live = root.Dat() + "RequestJournal";
        const auto bytes = [&] { return JournalBytes(live); };
        CRequestJournal& journal = CRequestJournal::Get();
        ASSERT_TRUE(journal.Open(root.Dat()));
        journal.SetBoundBytes(kBound);
        uint64_t frame = 0;
        uint64_t seq = 0;
        const auto send = [&](uint32_t uid) {
            return SendAs(journal, uid, static_cast<unsigned char>(uid % 251), ++frame, &seq);
        };
        // The flooder fills the bound, then goes on: its records are held,
        // within its share of the held bytes (no checkpoint comes).
        long sent = 0;
        while (send(kFlooder) == 0) ++sent;
        const uint64_t full = bytes();
        EXPECT_LE(full, kBound);
        for (long i = 0; i < sent; ++i) send(kFlooder);
        EXPECT_NE(journal.FirstUnwrittenUnlocked(), UINT64_MAX) << "the flooder's records are held";
        // The other user's records are written at once while it holds less
        // than its share of the files.
        long written = 0;
        for (long i = 0; i < c.otherSends; ++i) {
            if (send(kOther) != 0) break;
            ++written;
            ASSERT_GT(journal.FirstUnwrittenUnlocked(), seq) << "record " << i << " held";
        }
        if (c.otherSends == 1) {
            EXPECT_EQ(written, 1);
        } else {
            EXPECT_FALSE(journal.HoldsNoneOf(kOther)) << "its own flood is held too";
            // Its own flood is held once it has about half of the files.
            const uint64_t entry = full / static_cast<uint64_t>(sent + 1);
            EXPECT_LT(written, c.otherSends);
            EXPECT_GT(static_cast<uint64_t>(written) * entry, kBound / 4) << written << " written";
            EXPECT_LT(bytes(), kBound + kBound / 2 + (1u << 20)) << "beyond the bound by its share and the held bytes";
        }
        EXPECT_NE(send(kFlooder), 0) << "the flooder waits again";
        // Its requests wait for their ACK; the other user's need not, unless
        // its own flood is held too.
        EXPECT_FALSE(journal.HoldsNoneOf(kFlooder));
        EXPECT_EQ(journal.HoldsNoneOf(kOther), c.otherSends == 1);
        journal.SetBoundBytes(CRequestJournal::kBoundBytes);
        journal.Close();
    }
}
