#include "tests/fault/FaultClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

FaultClient::~FaultClient() { Kill(); }

bool FaultClient::Start(const std::string& name) { return Start(FAULT_ARM4_CLIENT, {name}); }

bool FaultClient::Start(const char* program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    VPid = ::fork();
    if (VPid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    VIn = in[1];
    VOut = out[0];
    return VPid > 0;
}

bool FaultClient::ReadSome(int ms) {
    struct pollfd p = {VOut, POLLIN, 0};
    if (VOut < 0 || ::poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(VOut, buffer, sizeof buffer);
    if (n <= 0) {
        ::close(VOut);
        VOut = -1;
        return false;
    }
    VPending.append(buffer, static_cast<size_t>(n));
    size_t eol;
    while ((eol = VPending.find('\n')) != std::string::npos) {
        VLast = VPending.substr(0, eol);
        VPending.erase(0, eol + 1);
        // Cycle clients write many lines that nobody waits for.
        if (VLines.size() >= 4096) VLines.erase(VLines.begin(), VLines.begin() + 2048);
        VLines.push_back(VLast);
        long cycle = 0, ms = 0;
        int measured = 0, rc = -1;
        const int fields = std::sscanf(VLast.c_str(), "%ld %d %ld %d", &cycle, &measured, &ms, &rc);
        if (fields >= 3) {
            ++VCycles;
            if (measured) ++VMeasured;
            if (measured && fields == 4 && rc == 0) ++VRecorded;
            if (ms > VLongest) VLongest = ms;
        }
    }
    return true;
}

bool FaultClient::WaitCycles(int more, bool measured, int ms) {
    // Measured cycles wait on the engine, which on loaded cores (after a
    // restart, a full disk, a call that gave up and returns unmeasured
    // until the engine shows life) can take tens of seconds: the bound only
    // ends a wait that never would. Unmeasured ones keep the caller's bound,
    // which loops use to pace themselves.
    if (measured) ms = std::max(ms, kMeasuredCyclesAtLeastMs);
    const long target = (measured ? VMeasured : VCycles) + more;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while ((measured ? VMeasured : VCycles) < target) {
        if (VOut < 0 || MsLeft(end) == 0) return false;
        ReadSome(MsLeft(end));
    }
    return true;
}

bool FaultClient::WaitLine(const std::string& prefix, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        for (size_t i = 0; i < VLines.size(); ++i) {
            if (VLines[i].compare(0, prefix.size(), prefix) != 0) continue;
            VLast = VLines[i];
            VLines.erase(VLines.begin(), VLines.begin() + static_cast<long>(i) + 1);
            return true;
        }
        VLines.clear();
        if (VOut < 0 || MsLeft(end) == 0) return false;
        ReadSome(MsLeft(end));
    }
}

bool FaultClient::Send(const std::string& line) {
    const std::string text = line + "\n";
    return VIn >= 0 && ::write(VIn, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void FaultClient::Drain() {
    while (ReadSome(0)) {
    }
}

int FaultClient::Stop(int ms) {
    if (VPid <= 0) return -1;
    // It ends after its cycles' calls, each of which may wait out the reply
    // bound on an engine that is slow but moving (ASan on loaded cores: a
    // cycle of 27 s was seen): the bound only ends a wait that never would.
    ms = std::max(ms, kStopAtLeastMs);
    if (VIn >= 0) ::close(VIn);
    VIn = -1;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (::waitpid(VPid, &status, WNOHANG) == 0) {
        if (MsLeft(end) == 0) {
            Kill();
            return -1;
        }
        // Keep its pipe drained so a full pipe never holds it.
        if (!ReadSome(20)) ::usleep(1000);
    }
    VPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void FaultClient::Kill() {
    if (VPid > 0) {
        ::kill(VPid, SIGKILL);
        ::waitpid(VPid, nullptr, 0);
        VPid = -1;
    }
    for (int* fd : {&VIn, &VOut}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

int ReportOnce(FaultClient& client, int ms) {
    EXPECT_TRUE(client.Send(std::to_string(ms)));
    EXPECT_TRUE(client.WaitLine("reported ", 20000)) << client.LastLine();
    int rc = -1;
    std::sscanf(client.LastLine().c_str(), "reported %d", &rc);
    return rc;
}
