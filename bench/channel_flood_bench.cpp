// A bystander's start under floods of another user: the real engine, a root
// client timing ARM 2.0 starts (each stopped untimed) while a process as
// nobody floods the request channel (RESENT frames naming new origins, short
// connections, connections that never read, half frames held), each against
// the same run without a flood. Target: p99 within 3x. Run as root for the
// flood to be another user's; otherwise it is this user's own.
// Usage: channel_flood_bench [starts per run] (default 3000)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/ArmTestClient.h"
#include "tests/fault/memory/ChannelFloods.h"
#include "tests/support/EngineProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TRun {
    double p50 = 0, p99 = 0;
    bool ok = false;
};

double Percentile(std::vector<double>& v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

TRun Measure(const floods::TFlood* flood, int starts)
{
    TRun run;
    EngineProcess engine;
    engine.UseInThisProcess();
    EngineProcess::WriteFile(engine.Dir() + "/config/respengine-logging.properties",
                             "respengine.className=plx_basiclogger\nrespengine.listenerNames=file\n"
                             "respengine.level=ERROR\nfile.className=plx_filehandler\n");
    if (!engine.Start(engine.StandardArgs()) || !engine.WaitReady()) return run;
    ::chmod(engine.Dir().c_str(), 0755);
    ::chmod(engine.SysRoot().c_str(), 0755);
    ArmTestClient client;
    TArmReplyMessage reply{};
    if (!client.Open(10000) || client.Call(ArmTestClient::Init("bench app", "root"), reply) != 0) return run;
    if (client.Call(ArmTestClient::GetId(reply.rc, "bench tran", ""), reply) != 0 || reply.rc <= 0) return run;
    const int32_t tran = reply.rc;
    pid_t flooder = -1;
    if (flood != nullptr) {
        const std::string path = engine.IPCDir() + "/controls_ae.sock." + engine.Prefix();
        flooder = ::fork();
        if (flooder == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
            for (;;) (*flood)(path);
        }
        // Under way before the first start is timed.
        const auto ramp = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < ramp) client.Ping(1000);
    }
    std::vector<double> us;
    for (int i = 0; i < starts; ++i) {
        TArmMessage start = ArmTestClient::Request(ARM_START);
        start.messages.start.tran_id = tran;
        const auto t0 = Clock::now();
        const long rc = client.Call(start, reply, 10000);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (rc != 0 || reply.rc <= 0) continue;
        TArmMessage stop = ArmTestClient::Request(ARM_STOP);
        stop.messages.stop.start_handle = reply.rc;
        client.Send(stop);
    }
    if (flooder > 0) {
        ::kill(flooder, SIGKILL);
        ::waitpid(flooder, nullptr, 0);
    }
    engine.Signal(SIGTERM);
    engine.WaitExit(20000);
    run.p50 = Percentile(us, 0.50);
    run.p99 = Percentile(us, 0.99);
    run.ok = true;
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    const int starts = argc > 1 ? std::atoi(argv[1]) : 3000;
    ::setenv("VAKT_TEST_BIN", VAKT_BUILD_DIR, 0);
    ::setenv("TZ", "UTC", 1);
    rlimit files{16384, 16384};
    ::setrlimit(RLIMIT_NOFILE, &files);
    double load[3] = {-1, -1, -1};
    ::getloadavg(load, 3);
    std::printf("bystander start under another user's flood, %d starts a run (load %.2f, %s)\n", starts, load[0],
                ::geteuid() == 0 ? "flood as nobody" : "flood as this user");
    const TRun quiet = Measure(nullptr, starts);
    std::printf("  %-22s p50 %8.1f us  p99 %8.1f us\n", "no flood", quiet.p50, quiet.p99);
    const struct {
        const char* name;
        floods::TFlood flood;
    } runs[] = {{"RESENT origins", floods::ResentOrigins},
                {"short connections", floods::ShortConnections},
                {"never read", floods::NeverRead},
                {"half frames", floods::HalfFrames}};
    bool ok = quiet.ok;
    for (const auto& r : runs) {
        const TRun run = Measure(&r.flood, starts);
        ok = ok && run.ok;
        std::printf("  %-22s p50 %8.1f us  p99 %8.1f us  p99 %5.2fx (target 3x)\n", r.name, run.p50, run.p99,
                    quiet.p99 > 0 ? run.p99 / quiet.p99 : 0.0);
    }
    return ok ? 0 : 1;
}
