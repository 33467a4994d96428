// What a process leaves in its spool file is taken by the engine once the
// process is gone, and nothing else is: a file cut or damaged costs only
// what follows the damage, one past the bound only what lies beyond it, and
// a file or record naming another user, a file planted in the spool, or one
// a process forged through its own descriptor are refused. The records are
// real ones: a client's reports left to a stopped engine, each then given a
// response time of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/ArmChannelFrames.h"
#include "util/classlib/IPC/ArmSpoolFile.h"
#include "librespmeter/core/CClientSpool.h"
#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultClient.h"
#include "tests/fault/FaultEngine.h"
#include "util/classlib/IPC/IPCConstants.h"
#include "tests/support/InstanceRecords.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kNobody = 65534;

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

bool WaitGone(const std::string& path, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (::access(path.c_str(), F_OK) == 0) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class SpoolFiles : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartRecordingEngine(engine)); }
    void TearDown() override {
        client.Kill();
        engine.Signal(SIGCONT);
        EndEngine(engine);
    }

    int Report(int ms) { return ReportOnce(client, ms); }

    std::map<uint32_t, int> Recorded(const std::vector<uint32_t>& ms, bool all = true) {
        const auto deadline = Clock::now() + std::chrono::seconds(all ? 30 : 0);
        for (;;) {
            bool bad = false;
            std::map<uint32_t, int> seen;
            for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad))
                // An hour's end also writes its aggregates' fastest and slowest again.
                if ((r.type & 0xC) != 0) ++seen[r.responseMs];
            std::map<uint32_t, int> got;
            bool each = !bad;
            for (uint32_t m : ms) {
                got[m] = seen.count(m) != 0 ? seen[m] : 0;
                each = each && got[m] > 0;
            }
            if (each || Clock::now() >= deadline) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string SpoolDir() {
        for (const std::string& n : Names(engine.IPCDir()))
            if (n.compare(0, 17, "controls_ae.spool") == 0) return engine.IPCDir() + "/" + n;
        return "";
    }

    EngineProcess engine;
    FaultClient client;
};

}  // namespace

TEST_F(SpoolFiles, OnlyTheOwnersWholeRecordsAreTakenOnce) {
    ASSERT_TRUE(client.Start(FAULT_STOP_CLIENT, {"spool files", "report"}));
    ASSERT_TRUE(client.WaitLine("ready", 20000)) << client.LastLine();
    const pid_t clientPid = client.Pid();
    ASSERT_EQ(Report(101), 0);
    ASSERT_EQ(Recorded({101})[101], 1);
    const std::string spool = SpoolDir();
    ASSERT_FALSE(spool.empty());
    const std::string mine = spool + "/" + std::to_string(::geteuid());
    struct stat st {};
    ASSERT_EQ(::stat(spool.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Reports to an engine that stands still: at its end the process leaves
    // them in its spool file, within about the second it waits.
    engine.Signal(SIGSTOP);
    ASSERT_TRUE(AllStopped(engine.Pid(), 10000));
    EXPECT_EQ(Report(102), 0);
    EXPECT_EQ(Report(103), 0);
    const auto ending = Clock::now();
    EXPECT_EQ(client.Stop(20000), 0);
    const long long endedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ending).count();
    EXPECT_LT(endedMs, IPC_REPLY_BOUND_MS / 6);
    std::printf("the process ended %lld ms after it was told to\n", endedMs);
    std::string leftName;
    std::string left;
    for (const std::string& n : Names(mine)) {
        if (n.compare(0, std::to_string(clientPid).size() + 1, std::to_string(clientPid) + "-") == 0) {
            leftName = n;
            left = EngineProcess::ReadFile(mine + "/" + n);
        }
    }
    ASSERT_FALSE(left.empty());
    ASSERT_EQ(::stat((mine + "/" + leftName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const armspool::TParsed parsed = armspool::Parse(left.data(), left.size(), ::geteuid(), sizeof(TArmResent));
    // The two the stopped engine never acknowledged, and the one before
    // when its ACK was not read yet.
    std::vector<int64_t> times;
    TArmResent templ;
    for (const char* record : parsed.records) {
        std::memcpy(&templ, record, sizeof templ);
        times.push_back(templ.message.messages.reportTransaction.response_time / 1000000);
    }
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(std::vector<int64_t>(times.end() - 2, times.end()), (std::vector<int64_t>{102, 103}));
    // The engine goes on: what it reads on the socket and in the file counts once.
    engine.Signal(SIGCONT);
    EXPECT_TRUE(WaitGone(mine + "/" + leftName, 30000));
    EXPECT_EQ(Recorded({101, 102, 103}), (std::map<uint32_t, int>{{101, 1}, {102, 1}, {103, 1}}));

    uint64_t origin = 1u << 30;  // origins no connection had
    auto record = [&](uint32_t uid, uint32_t ms) {
        TArmResent r = templ;
        r.originSequence = ++origin;
        r.message.messages.reportTransaction.response_time = static_cast<int64_t>(ms) * 1000000;
        return armspool::Record(uid, &r, sizeof r);
    };
    // What a record names, as the library writes it after the records.
    auto context = [&](uint32_t uid, uint32_t kind) {
        TArmSpoolContext c{};
        c.kind = kind;
        c.message = templ.message;
        c.message.msg_type = ARM_REGISTERAPPLICATION;
        return armspool::Context(uid, &c, sizeof c);
    };
    const uint32_t me = ::geteuid();
    const bool root = me == 0;
    const std::string header = armspool::Header(me, static_cast<uint32_t>(clientPid));
    const struct {
        const char* what;
        std::string bytes;
        std::vector<uint32_t> taken;
        std::vector<uint32_t> refused;
        bool nobodysFile;
    } cases[] = {
        {"whole", header + record(me, 201) + record(me, 202), {201, 202}, {}, false},
        {"truncated", header + record(me, 211) + record(me, 212).substr(0, 100), {211}, {212}, false},
        {"damaged", header + record(me, 221) + [&] { std::string r = record(me, 222); r[200] ^= 1; return r; }() +
                        record(me, 223),
         {221}, {222, 223}, false},
        {"another uid in the header", armspool::Header(me + 1, static_cast<uint32_t>(clientPid)) + record(me, 231),
         {}, {231}, false},
        {"another uid in a record", header + record(me + 1, 241) + record(me, 242), {242}, {241}, false},
        {"oversized", header + record(me, 251) + std::string(armspool::kMaxFileBytes, '\0') + record(me, 252),
         {251}, {252}, false},
        {"planted by nobody", header + record(me, 261), {}, {261}, true},
        {"a context of another uid", header + record(me, 271) + context(me + 1, ARM_SPOOL_ARM4_REGISTRATION),
         {271}, {}, false},
        {"a damaged context", header + record(me, 281) + [&] {
             std::string r = context(me, ARM_SPOOL_ARM4_REGISTRATION);
             r[300] ^= 1;
             return r;
         }() + record(me, 282),
         {281}, {282}, false},
        {"a context of a kind no engine writes", header + record(me, 291) + context(me, 99), {291}, {}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.nobodysFile && !root) continue;
        char hex[40];
        std::snprintf(hex, sizeof hex, "%032x", ++n);
        const std::string path = mine + "/" + std::to_string(clientPid) + "-" + hex;
        // Made outside the spool: the engine's round would take or remove a
        // file there before it is whole and owned as the row wants.
        const std::string made = engine.Dir() + "/spool-" + hex;
        EngineProcess::WriteFile(made, c.bytes);
        if (c.nobodysFile) {
            ASSERT_EQ(::chown(made.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(::rename(made.c_str(), path.c_str()), 0);
        // Taken within the engine's round of 2 s.
        ASSERT_TRUE(WaitGone(path, 30000));
        if (!c.taken.empty()) {
            std::map<uint32_t, int> once;
            for (uint32_t m : c.taken) once[m] = 1;
            EXPECT_EQ(Recorded(c.taken), once);
        }
    }
    EXPECT_TRUE(engine.WaitForText(engine.TraceFile(), "could not be taken here", 10000))
        << EngineProcess::ReadFile(engine.TraceFile());
    // What was refused is still not recorded once everything taken after it is.
    std::vector<uint32_t> refused;
    for (const auto& c : cases) refused.insert(refused.end(), c.refused.begin(), c.refused.end());
    for (const auto& got : Recorded(refused, false)) EXPECT_EQ(got.second, 0) << got.first;
}

// A process may write its own file only: one that rewrites the header
// through its descriptor to name another user, or writes records naming
// another user, has nothing taken, and no other user's records are touched.
TEST_F(SpoolFiles, AFileForgedThroughItsOwnDescriptorIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a probe as nobody";
    // The probe reaches the socket; the spool stays the engine's alone.
    ASSERT_EQ(::chmod(engine.Dir().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(engine.SysRoot().c_str(), 0755), 0);
    const std::string spool = SpoolDir();
    ASSERT_FALSE(spool.empty());
    const struct {
        const char* what;
        bool header;  // the header rewritten to name root
        const char* refusal;  // what the engine says of it
    } cases[] = {{"a header naming root", true, "its header names another process or user"},
                 {"records naming root", false, "records of another user or length"}};
    uint32_t ms = 300;
    std::vector<uint32_t> forged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forged.push_back(++ms);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(90);
            int fd = -1;
            if (ipcsock::Connect(ipcsock::EndpointPath(ARM_CHANNEL_NAME), 10000, &fd) != ipcsock::kOk) ::_exit(91);
            TArmHello hello{};
            hello.version = IPC_ARM_VERSION;
            hello.instance[0] = static_cast<unsigned char>(ms);
            if (ipcsock::SendFrame(fd, ARM_FRAME_HELLO, 0, &hello, sizeof hello, 10000) != ipcsock::kOk) ::_exit(92);
            ipcsock::CFrameReader reader(ArmClientFrameLimit);
            int spoolFd = -1;
            ipcsock::FrameHeader h;
            const char* payload = nullptr;
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (!reader.Next(&h, &payload)) {
                if (Clock::now() > deadline) ::_exit(93);
                if (clientspool::Receive(fd, reader, &spoolFd) == 0) ::_exit(94);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (spoolFd < 0 || !clientspool::Hold(spoolFd)) ::_exit(95);
            TArmResent r{};
            r.message.msg_type = ARM_REPORTTRANSACTION;
            r.message.messages.reportTransaction.response_time = static_cast<int64_t>(ms) * 1000000;
            std::string bytes;
            if (c.header) {
                if (::ftruncate(spoolFd, 0) != 0) ::_exit(96);
                bytes = armspool::Header(0, static_cast<uint32_t>(::getpid()));
            }
            bytes += armspool::Record(0, &r, sizeof r);
            if (::write(spoolFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ::_exit(97);
            ::_exit(0);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Taken off the spool once its writer is gone.
        const std::string nobodys = spool + "/" + std::to_string(kNobody);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!Names(nobodys).empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(Names(nobodys).empty());
        EXPECT_TRUE(engine.WaitForText(engine.TraceFile(), c.refusal, 30000))
            << EngineProcess::ReadFile(engine.TraceFile());
    }
    for (const auto& got : Recorded(forged, false)) EXPECT_EQ(got.second, 0) << got.first;
}

// What a process left for a stopped engine that was then killed is taken by
// the next engine at its start: the class it names is registered there from
// the file first.
TEST_F(SpoolFiles, TheNextEngineTakesWhatAProcessLeftAtItsStart) {
    ASSERT_TRUE(client.Start(FAULT_STOP_CLIENT, {"spool files", "report"}));
    ASSERT_TRUE(client.WaitLine("ready", 20000)) << client.LastLine();
    const std::string pid = std::to_string(client.Pid());
    ASSERT_EQ(Report(101), 0);
    ASSERT_EQ(Recorded({101})[101], 1);
    engine.Signal(SIGSTOP);
    ASSERT_TRUE(AllStopped(engine.Pid(), 10000));
    EXPECT_EQ(Report(102), 0);
    EXPECT_EQ(client.Stop(20000), 0);
    const std::string mine = SpoolDir() + "/" + std::to_string(::geteuid());
    std::string left;
    for (const std::string& n : Names(mine))
        if (n.compare(0, pid.size() + 1, pid + "-") == 0) left = mine + "/" + n;
    ASSERT_FALSE(left.empty());
    engine.Kill();
    ASSERT_TRUE(engine.Start(engine.StandardArgs()));
    ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
    const auto ready = Clock::now();
    ASSERT_TRUE(WaitGone(left, 30000));
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ready).count();
    std::printf("the next engine took the spool %lld ms after it was ready\n", ms);
    EXPECT_EQ(Recorded({101, 102}), (std::map<uint32_t, int>{{101, 1}, {102, 1}}));
}

// Stops and a report a process made while its engine stood still, the
// engine then ended, the process gone before the next engine starts: the
// next engine takes them from the spool, their starts, application and class
// registered there as the file says, and records each once.
TEST_F(SpoolFiles, StopsAndAReportLeftToAStoppedEngineAreRecordedOnceByTheNext) {
    // killed: the process ends its application (arm_destroy_application,
    // arm_end), then is killed with SIGKILL, leaving what it kept where the
    // end put it; else it exits.
    const struct {
        const char* what;
        const char* program;
        int signal;
        bool killed;
        const char* mode = "kept";
    } cases[] = {
        {"ARM 4.0, the engine killed", FAULT_STOP_CLIENT, SIGKILL, false},
        {"ARM 2.0, the engine killed", FAULT_ARM2_STOP_CLIENT, SIGKILL, false},
        {"ARM 4.0, the engine stopped by SIGTERM", FAULT_STOP_CLIENT, SIGTERM, false},
        {"ARM 2.0, the engine stopped by SIGTERM", FAULT_ARM2_STOP_CLIENT, SIGTERM, false},
        {"ARM 4.0, the application destroyed, the process and the engine killed", FAULT_STOP_CLIENT, SIGKILL, true},
        {"ARM 2.0, the application ended, the process and the engine killed", FAULT_ARM2_STOP_CLIENT, SIGKILL,
         true},
        // Each names its start as a stop does.
        {"ARM 2.0 instances completed, the engine killed", FAULT_ARM2_STOP_CLIENT, SIGKILL, false, "kept-instance"},
    };
    constexpr int kStops = 5;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "kept" + std::to_string(++n);
        FaultClient kept;
        std::vector<std::string> args{name, c.mode, std::to_string(kStops)};
        if (c.killed) args.push_back("end");
        ASSERT_TRUE(kept.Start(c.program, args));
        ASSERT_TRUE(kept.WaitLine("started ", 20000)) << kept.LastLine();
        EXPECT_EQ(kept.LastLine(), "started " + std::to_string(kStops));
        const std::string pid = std::to_string(kept.Pid());
        engine.Signal(SIGSTOP);
        ASSERT_TRUE(AllStopped(engine.Pid(), 10000));
        ASSERT_TRUE(kept.Send("go"));
        ASSERT_TRUE(kept.WaitLine("ended ", 30000)) << kept.LastLine();
        EXPECT_EQ(kept.LastLine(), "ended 0");
        if (c.killed) {
            // The end waits about a second for the stopped engine, not more.
            const auto ending = Clock::now();
            // What the end returns against a stopped engine is its own matter.
            ASSERT_TRUE(kept.WaitLine("application ended ", 30000)) << kept.LastLine();
            std::printf("%s: the end returned %lld ms after the last stop\n", c.what,
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   Clock::now() - ending)
                                                   .count()));
            kept.Kill();
        } else {
            EXPECT_EQ(kept.Stop(20000), 0);
        }
        if (c.signal == SIGKILL) {
            engine.Kill();
        } else {
            engine.Signal(SIGTERM);
            engine.Signal(SIGCONT);
            ASSERT_TRUE(engine.WaitExit(20000));
        }
        ASSERT_TRUE(engine.Start(engine.StandardArgs()));
        ASSERT_TRUE(engine.WaitReady()) << EngineProcess::ReadFile(engine.TraceFile());
        const int32_t policy = AddRecordEverything();
        ASSERT_TRUE(policy == 1 || policy == -800) << policy;
        const std::string mine = SpoolDir() + "/" + std::to_string(::geteuid());
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        for (bool left = true; left && Clock::now() < deadline;) {
            left = false;
            for (const std::string& f : Names(mine)) left = left || f.compare(0, pid.size() + 1, pid + "-") == 0;
            if (left) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        long records = 0;
        for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
            bool bad = false;
            records = 0;
            for (const TInstanceRecord& r : ReadInstanceRecords(engine.Root(), 7, bad))
                // Not an aggregate's fastest or slowest copy of one.
                if ((r.type & 0xC) != 0 && r.application.compare(0, name.size(), name) == 0 &&
                    (r.application.size() == name.size() || r.application[name.size()] == '#'))
                    ++records;
            if (!bad && records >= kStops + 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(records, kStops + 1);
        EXPECT_FALSE(engine.WaitForText(engine.TraceFile(), "could not be taken here", 0))
            << EngineProcess::ReadFile(engine.TraceFile());
    }
}
