// The engine's root on a small tmpfs that fills up under ARM 4.0 and ARM 2.0
// load and gets room again: calls go on, and once the engine wrote them
// every stop that returned success is in the hour's aggregates, once; an
// instance record the disk had no room for is counted lost in the status
// (only the hour's tree full: every record is either on disk or counted); an
// engine killed on the full disk, also after its hour ended there, starts
// again on it and writes the ended hour and its copies once there is room. What the engine
// could not journal it did not acknowledge: the clients keep it and send it
// again to the next engine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CommandTestClient.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "tests/fault/HourAggregates.h"
#include "tests/support/HourStamp.h"
#include "tests/support/InstanceRecords.h"
#include "zmrapi.h"
#include "zmrstatus.h"

namespace {

namespace fs = std::filesystem;

// A tmpfs over a directory, its files copied in; a file fills it.
class TSmallDisk {
public:
    ~TSmallDisk()
    {
        if (VMounted) ::umount2(VDir.c_str(), MNT_DETACH);
    }
    // Empty when mounted, else why not.
    std::string Mount(const std::string& dir, const std::string& size)
    {
        VDir = dir;
        const std::string saved = dir + ".saved";
        std::error_code ec;
        fs::rename(dir, saved, ec);
        if (ec) return "cannot set " + dir + " aside: " + ec.message();
        fs::create_directory(dir, ec);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            return std::string("mount -t tmpfs failed: ") + std::strerror(errno);
        VMounted = true;
        fs::copy(saved, dir, fs::copy_options::recursive, ec);
        if (ec) return "cannot copy the root in: " + ec.message();
        return std::string();
    }
    // Written until not one byte more fits; again to take what the engine
    // gave back since.
    void Fill()
    {
        const int fd = ::open((VDir + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        static const std::vector<char> block(1 << 16, 'x');
        for (size_t chunk = block.size(); chunk > 0; chunk /= 16)
            while (::write(fd, block.data(), chunk) == static_cast<ssize_t>(chunk)) {
            }
        ::close(fd);
    }
    void Free() { ::unlink((VDir + "/filler").c_str()); }

private:
    std::string VDir;
    bool VMounted = false;
};

// n more measured cycles of a paced client (CyclePace.h), given a batch
// at a time: it runs no further ahead of what was read than n cycles.
bool PacedCycles(FaultClient& client, long n, int ms)
{
    const long target = client.MeasuredCycles() + n;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (client.MeasuredCycles() < target) {
        const long batch = target - client.MeasuredCycles();
        const long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !client.Send("pace " + std::to_string(batch)) ||
            !client.WaitCycles(static_cast<int>(batch), false, static_cast<int>(left)))
            return false;
    }
    return true;
}

struct TFullDiskCase {
    const char* name;
    bool killOnFullDisk;  // SIGKILLed while full, started again on it
    // Only the hour's tree is full: the journal writes, the instance
    // records and aggregates do not.
    bool dataTreeOnly;
    // Full before the engine's first start ever.
    bool fullAtFirstStart = false;
    // The engine's hour ends while the disk is full: its hourly write is
    // kept and written once there is room.
    bool hourEndsWhileFull = false;
};

void PrintTo(const TFullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public ::testing::TestWithParam<TFullDiskCase> {};

TEST_P(FullDisk, EverySuccessIsAggregatedOnceAndEveryUnwrittenRecordCounted)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    const TFullDiskCase& c = GetParam();
    const int32_t began = static_cast<int32_t>(::time(nullptr));
    EngineProcess engine;
    TSmallDisk disk;
    const std::string current = engine.Root() + "/Zmr/.Dat/Current";
    if (c.dataTreeOnly) fs::create_directories(current);
    const std::string why = disk.Mount(c.dataTreeOnly ? current : engine.Root(), "24m");
    if (!why.empty()) GTEST_SKIP() << why;
    const long now = static_cast<long>(::time(nullptr));
    const long boundary = (now / 3600 + 1) * 3600;
    // The engine's clock in the middle of its hour, stepped past its end
    // once the disk is full (however long filling it takes on a loaded
    // machine).
    const std::string wallStep = engine.Dir() + "/wall_step";
    // Written in place: the engine maps the file, and a truncated one
    // would fault its next read of the clock.
    const auto engineClockAt = [&wallStep](long seconds) {
        const int64_t step = seconds - static_cast<long>(::time(nullptr));
        const int fd = ::open(wallStep.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, &step, sizeof step, 0), static_cast<ssize_t>(sizeof step));
        ::close(fd);
    };
    if (c.hourEndsWhileFull) {
        engineClockAt(boundary - 1800);
        engine.SetEnv("LD_PRELOAD", FAULT_WALL_STEP_PRELOAD);
        engine.SetEnv("VAKT_TEST_WALL_STEP", wallStep);
    }
    if (c.fullAtFirstStart) disk.Fill();
    ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine));
    struct TProgram {
        const char* program;
        std::vector<std::string> args;
    };
    const std::array<TProgram, 2> programs = {{
        {FAULT_ARM4_CLIENT, {"d4", "metrics"}},
        {FAULT_ARM2_STOP_CLIENT, {"d2", "cycle", "2"}},
    }};
    // A process keeps at most 1,024 measurements the engine has not
    // acknowledged and gives up the oldest, which a killed engine never
    // journaled: before the kill the clients run only as far ahead of the
    // test as it lets them, however long it takes to see the disk full.
    const bool paced = c.killOnFullDisk;
    std::array<FaultClient, 2> clients;
    for (size_t i = 0; i < programs.size(); ++i) {
        std::vector<std::string> args = programs[i].args;
        if (paced) args.push_back("paced");
        ASSERT_TRUE(clients[i].Start(programs[i].program, args));
    }
    for (auto& cl : clients) ASSERT_TRUE(cl.WaitCycles(20, true, 20000)) << cl.LastLine();
    // The deadline grows with the cycles: on two busy cores under the
    // sanitizers a client made no more than 70 cycles a second.
    const auto cycles = [paced](FaultClient& cl, int n) {
        const int ms = std::max(20000, n * 40);
        return paced ? PacedCycles(cl, n, ms) : cl.WaitCycles(n, true, ms);
    };
    for (auto& cl : clients) {
        if (paced) {
            ASSERT_TRUE(cl.Send("pace 0"));
        }
    }

    // Full once the engine could not journal (or write an instance
    // record); calls go on meanwhile.
    disk.Fill();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto full = [&] {
        if (c.dataTreeOnly) return NotWritten() > 0;
        return EngineProcess::ReadFile(engine.TraceFile()).find("kept and tried again") != std::string::npos;
    };
    while (!full()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the disk never was full for the engine";
        for (auto& cl : clients) ASSERT_TRUE(cycles(cl, 20)) << cl.LastLine();
        disk.Fill();
    }
    // Fewer than a client keeps unacknowledged where a kill follows.
    for (auto& cl : clients) ASSERT_TRUE(cycles(cl, c.killOnFullDisk ? 50 : 2000)) << cl.LastLine();
    if (c.hourEndsWhileFull) {
        // The hour ends: the first record that stopped after it closes it,
        // and its write meets the full disk. The clients then wait, so that
        // what the engine holds for the disk stays within its room.
        engineClockAt(boundary + 1);
        for (auto& cl : clients) ASSERT_TRUE(cycles(cl, 20)) << cl.LastLine();
        for (auto& cl : clients) ASSERT_EQ(::kill(cl.Pid(), SIGSTOP), 0);
        const auto hourDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        const std::string kept = "the aggregates of hour [" + std::to_string(boundary - 3600) + "] not written, kept";
        while (EngineProcess::ReadFile(engine.TraceFile()).find(kept) == std::string::npos) {
            if (std::chrono::steady_clock::now() > hourDeadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            disk.Fill();
        }
        for (auto& cl : clients) ASSERT_EQ(::kill(cl.Pid(), SIGCONT), 0);
        ASSERT_LT(std::chrono::steady_clock::now(), hourDeadline) << "no hourly write met the full disk";
    }
    long lost = 0;
    if (c.killOnFullDisk) {
        // What this engine counted is read once nothing more comes to it.
        for (auto& cl : clients) ASSERT_EQ(::kill(cl.Pid(), SIGSTOP), 0);
        for (long seen = -2; seen != lost;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            seen = lost;
            lost = NotWritten();
        }
        engine.Kill();
        for (auto& cl : clients) ASSERT_EQ(::kill(cl.Pid(), SIGCONT), 0);
        for (auto& cl : clients) ASSERT_TRUE(cl.Send("go"));
        disk.Fill();
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.EngineLog());
        const int32_t policy = AddRecordEverything();
        EXPECT_TRUE(policy == 1 || policy == -800) << policy;
        for (auto& cl : clients) ASSERT_TRUE(cl.WaitCycles(20, true, 20000)) << cl.LastLine();
    }

    // Room again: what waited is written, and the clients go on.
    disk.Free();
    for (auto& cl : clients) ASSERT_TRUE(cl.WaitCycles(100, true, 20000)) << cl.LastLine();
    std::map<std::string, long> expected;
    long expectedTotal = 0;
    for (size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(clients[i].Stop(10000), 0) << clients[i].LastLine();
        expected[programs[i].args[0]] = clients[i].RecordedCycles();
        expectedTotal += clients[i].RecordedCycles();
    }
    const long lostBefore = c.killOnFullDisk ? lost : 0;

    // Every success has its instance record or is counted not written.
    std::map<std::string, long> records;
    bool duplicates = false;
    bool bad = false;
    long total = 0;
    long notWritten = 0;
    const auto recordsDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (long previous = -1, unchanged = 0;;) {
        bad = false;
        duplicates = false;
        records.clear();
        std::set<std::pair<std::string, uint64_t>> values;
        for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad)) {
            if ((r.type & 0xC) == 0) continue;  // an aggregate's fastest or slowest copy
            const std::string app = AppOf(r.application);
            ++records[app];
            if (app == "d4" && r.metrics[0] != 0 && !values.emplace(app, r.metrics[0]).second) duplicates = true;
        }
        notWritten = lostBefore + NotWritten();
        total = 0;
        for (const auto& e : expected) total += records[e.first];
        unchanged = !bad && total == previous ? unchanged + 1 : 0;
        previous = total;
        if ((!bad && total + notWritten >= expectedTotal) || unchanged >= 10 ||
            std::chrono::steady_clock::now() > recordsDeadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_FALSE(bad) << "a torn instance record";
    EXPECT_FALSE(duplicates) << "an ARM 4.0 stop recorded twice";
    for (const auto& e : expected) EXPECT_LE(records[e.first], e.second) << e.first;
    // Every record is on disk or counted, never both: a record counted as
    // not written is not written by the next start's replay, and an ended
    // hour's fastest and slowest copies (not counted here) the full disk
    // refused are kept and written with the hour, not counted.
    EXPECT_LE(total, expectedTotal) << total << " records";
    EXPECT_EQ(total + notWritten, expectedTotal) << total << " records, " << notWritten << " not written";

    // The aggregates count each success once.
    if (c.dataTreeOnly) {
        EXPECT_GT(notWritten, 0);
    } else if (!c.hourEndsWhileFull) {  // the upload's times are of the unshifted clock
        // The upload says so when records were not written.
        const int32_t answer = UploadRecorded(began);
        EXPECT_TRUE(answer == 1 || answer == -1233) << answer;
    }
    // What the disk had no room for is written by a checkpoint since.
    std::map<std::string, long> aggregated;
    for (const auto aggregatesDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
        aggregated.clear();
        for (const auto& a : HourAggregates(engine.Root())) aggregated[a.second.app] += a.second.total;
        if (aggregated == expected || std::chrono::steady_clock::now() > aggregatesDeadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (const auto& e : expected) EXPECT_EQ(aggregated.count(e.first) ? aggregated.at(e.first) : 0, e.second) << e.first;
    if (c.hourEndsWhileFull) {
        const std::string trace = EngineProcess::ReadFile(engine.TraceFile());
        if (!c.killOnFullDisk) {  // else the next start writes it as its own ended hour
            EXPECT_NE(trace.find("the aggregates of hour [" + std::to_string(boundary - 3600) + "] written"),
                      std::string::npos)
                << "the hour that ended on the full disk was never written";
        }
        // Its fastest and slowest copies, which the full disk refused, are
        // written with it: they were never counted as lost.
        const std::string ended = "/" + HourStamp(boundary - 3600) + "/";
        std::map<std::string, uint32_t> copies;
        for (const auto copiesDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
            copies.clear();
            for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad))
                if (r.file.find(ended) != std::string::npos) copies[AppOf(r.application)] |= r.type & 3;
            bool all = true;
            for (const auto& e : expected) all = all && copies[e.first] == 3;
            if (all || std::chrono::steady_clock::now() > copiesDeadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (const auto& e : expected) EXPECT_EQ(copies[e.first], 3u) << e.first << ": the ended hour's copies";
        std::set<std::string> hours;
        for (const auto& a : HourAggregates(engine.Root()))
            if (a.second.app == "d4") hours.insert(a.second.stamp);
        EXPECT_EQ(hours, (std::set<std::string>{HourStamp(boundary - 3600), HourStamp(boundary)}));
    }
    engine.Signal(SIGTERM);
    EXPECT_TRUE(engine.WaitExit(20000));
}

// A partial upload moves the hour's aggregates to a directory named by the
// upload's minute and the next checkpoint writes them into the tree again:
// one aggregate, counted once, by its later copy, and of its hour.
TEST(HourAggregatesOfTheTree, AnUploadedCopyAndTheLaterOneInTheTreeCountOnce)
{
    const std::string root = ::testing::TempDir() + "hour_aggregates_" + std::to_string(::getpid());
    fs::remove_all(root);
    const long hour = (static_cast<long>(::time(nullptr)) / 3600) * 3600;
    const std::string key = std::string(96, 'A') + "Aggregate.agg";
    const auto write = [&](const std::string& dir, uint32_t good) {
        CAggregatedTransaction a;
        a.GetInfo().VPolicyID = 7;
        a.GetInfo().VApplicationName.set_name("d4");
        a.GetData().VGood = good;
        fs::create_directories(dir);
        std::ofstream(dir + "/" + key, std::ios::binary) << a.RecordBytes(hour, 1);
    };
    const std::string dat = root + "/Zmr/.Dat";
    write(dat + "/Upload/00000001/202612171328/Aggregate/00000007", 2981);
    write(dat + "/Current/" + HourStamp(hour) + "/Aggregate/00000007", 5004);
    const auto aggregates = HourAggregates(root);
    ASSERT_EQ(aggregates.size(), 1u);
    EXPECT_EQ(aggregates.begin()->second.app, "d4");
    EXPECT_EQ(aggregates.begin()->second.total, 5004);
    EXPECT_EQ(aggregates.begin()->second.stamp, HourStamp(hour));
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         ::testing::Values(TFullDiskCase{"RoomComesBack", false, false},
                                           TFullDiskCase{"KilledOnTheFullDiskAndStartedOnIt", true, false},
                                           TFullDiskCase{"OnlyTheHoursTreeFull", false, true},
                                           TFullDiskCase{"FullAtTheFirstStartEver", false, false, true},
                                           TFullDiskCase{"TheHourEndsWhileFull", false, false, false, true},
                                           TFullDiskCase{"TheHourEndsWhileFullAndItIsKilled", true, false, false, true}),
                         [](const ::testing::TestParamInfo<TFullDiskCase>& i) { return std::string(i.param.name); });

}  // namespace
