// 10,000 short-lived client processes of the real ARM 4.0 library (2,000
// under AddressSanitizer), each registering, measuring three transactions
// and exiting, in batches (a batch's processes one after another, sixteen
// batches at a time): the
// engine's resident size stays within a budget after a warm-up batch, every
// connection is gone from its status record after its process ends, and
// every measured transaction is counted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/EngineProcess.h"
#include "tests/fault/FaultEngine.h"
#include "zmrapi.h"
#include "zmrstatus.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// A sanitized client costs its process many times more (2,000 took 687 s):
// a few hundred show the pruning there; the 10,000 and the memory budget
// are the optimised build's, which the test command's memory stage runs.
constexpr int kClients = 300;
constexpr int kWarmUp = 100;
#else
constexpr int kClients = 10000;
// The engine's heap settles over the first few thousand: measured from 1,000
// it grew 2.4 MiB by 3,000 and 1 MiB over the 7,000 after.
constexpr int kWarmUp = 3000;
#endif
constexpr int kPerBatch = 25;  // processes of one batch, one after another
constexpr int kAtOnce = 16;    // batches at a time
constexpr int kTransactions = 3;
constexpr long kBudgetKb = 4 << 10;

long ResidentKb(pid_t pid)
{
    const std::string status = EngineProcess::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

bool Status(TZmrEngineStatus& s)
{
    std::memset(&s, 0, sizeof s);
    return zmr_engine_status(&s, 5000) == 1;
}

// The short clients, run a batch at a time with their lines on one pipe.
class ShortClients {
public:
    ShortClients()
    {
        if (::pipe2(VPipe, O_CLOEXEC) != 0) VPipe[0] = VPipe[1] = -1;
    }
    ~ShortClients()
    {
        for (int fd : VPipe)
            if (fd >= 0) ::close(fd);
    }
    // Runs n clients in batches, at most kAtOnce batches at a time; calls
    // sample between reaps.
    template <class F>
    void Run(int n, F sample)
    {
        std::vector<pid_t> running;
        int started = 0;
        // The 10,000 cost each process's fork, exec and exit: about 600 s on
        // two loaded cores, so the bound leaves room beyond that.
        const auto deadline = Clock::now() + std::chrono::seconds(1500);
        while ((started < n || !running.empty()) && Clock::now() < deadline) {
            while (started < n && running.size() < static_cast<size_t>(kAtOnce)) {
                const int batch = std::min(kPerBatch, n - started);
                started += batch;
                const pid_t pid = Spawn(batch);
                if (pid < 0) {
                    ++VFailed;
                    continue;
                }
                running.push_back(pid);
            }
            Drain(10);
            for (auto it = running.begin(); it != running.end();) {
                int s = 0;
                if (::waitpid(*it, &s, WNOHANG) == *it) {
                    if (!WIFEXITED(s) || WEXITSTATUS(s) != 0) ++VFailed;
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
            sample();
        }
        for (pid_t pid : running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ++VFailed;
        }
        Drain(0);
    }
    int Failed() const { return VFailed; }
    int Ended() const { return VEnded; }  // clients that said how they did
    long Measured() const { return VMeasured; }

private:
    pid_t Spawn(int batch)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, VPipe[1], STDOUT_FILENO);
        const std::string count = std::to_string(kTransactions), processes = std::to_string(batch);
        char* argv[] = {const_cast<char*>(FAULT_SHORT_CLIENT), const_cast<char*>(count.c_str()),
                        const_cast<char*>(processes.c_str()), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, FAULT_SHORT_CLIENT, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
    // Lines "<measured> measured <failed> failed", each written whole.
    void Drain(int ms)
    {
        pollfd p{VPipe[0], POLLIN, 0};
        while (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t n = ::read(VPipe[0], buffer, sizeof buffer);
            if (n <= 0) break;
            VPending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = VPending.find('\n')) != std::string::npos; VPending.erase(0, end + 1)) {
                int measured = 0;
                if (std::sscanf(VPending.c_str(), "%d measured", &measured) == 1) {
                    VMeasured += measured;
                    ++VEnded;
                }
            }
            ms = 0;
        }
    }

    int VPipe[2] = {-1, -1};
    std::string VPending;
    int VFailed = 0, VEnded = 0;
    long VMeasured = 0;
};

// Polls the status record until no client is connected; false at the deadline.
bool AllGone(TZmrEngineStatus& s)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Status(s) && s.clientsConnected > 0 && Clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 50);
    }
    return s.clientsConnected == 0;
}

}  // namespace

TEST(ShortClients, ThousandsOfShortLivedClientsLeaveTheEnginesMemoryFlat)
{
    EngineProcess engine;
    ASSERT_NO_FATAL_FAILURE(StartMeasuringEngine(engine));
    TZmrEngineStatus s;
    ASSERT_TRUE(Status(s));
    const uint64_t goodBefore = s.hourGood;
    const int64_t hour = s.hour;
    ShortClients clients;

    clients.Run(kWarmUp, [] {});
    ASSERT_EQ(clients.Failed(), 0);
    ASSERT_TRUE(AllGone(s)) << s.clientsConnected << " connections left after the warm-up";
    const long warm = ResidentKb(engine.Pid());
    ASSERT_GT(warm, 0);

    long peak = warm;
    auto last = Clock::now();
    clients.Run(kClients - kWarmUp, [&] {
        if (Clock::now() - last < std::chrono::milliseconds(100)) return;
        last = Clock::now();
        peak = std::max(peak, ResidentKb(engine.Pid()));
    });
    EXPECT_EQ(clients.Failed(), 0);
    EXPECT_EQ(clients.Ended(), kClients);
    EXPECT_TRUE(AllGone(s)) << s.clientsConnected << " connections left after every client ended";
    const long after = ResidentKb(engine.Pid());
    peak = std::max(peak, after);
    std::printf("%d short clients: resident %ld KiB after the warm-up, peak +%ld KiB, +%ld KiB at the end "
                "(budget %ld KiB); %ld of %d starts measured\n",
                kClients, warm, peak - warm, after - warm, kBudgetKb, clients.Measured(),
                kClients * kTransactions);
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the resident size is mostly the sanitizer's.
    EXPECT_LE(peak - warm, kBudgetKb);
#endif

    // Every measured stop is counted in its hour (unless the hour turned meanwhile).
    EXPECT_GT(clients.Measured(), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Status(s) && s.hour == hour && s.hourGood - goodBefore < static_cast<uint64_t>(clients.Measured()) &&
           Clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 100);
    }
    if (s.hour == hour) {
        EXPECT_EQ(s.hourGood - goodBefore, static_cast<uint64_t>(clients.Measured()));
    }
    EndEngine(engine);
}
