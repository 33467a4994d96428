// What the benchmarks that run the real engine share: client processes
// started together, the real engine of a tree of its own, ARM 4.0 start+stop
// pairs through the real librespmeter4 loaded as an application loads it,
// and a process's CPU time.
#ifndef BENCH_ARM4_CLIENTS_H
#define BENCH_ARM4_CLIENTS_H

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/EngineProcess.h"
#include "arm4.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// ---- clients in processes of their own ----------------------------------

// Forks clients: each runs setup, says it is ready, waits for the start,
// then makes its calls; whileRunning, if given, is called every 10 ms until
// the last ended. Returns the seconds from the start until the last ended,
// or a negative value when one failed.
inline double RunClients(int clients, const std::function<std::function<bool()>()>& setup, long calls,
                         const std::function<void()>& whileRunning = nullptr)
{
    int ready[2];
    int go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) {
        return -1;
    }
    std::vector<pid_t> children;
    for (int i = 0; i < clients; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            std::function<bool()> call = setup();
            char c = call ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1 || !call) {
                ::_exit(1);
            }
            if (::read(go[0], &c, 1) < 0) {  // end of file: start
                ::_exit(1);
            }
            bool ok = true;
            for (long n = 0; ok && n < calls; ++n) {
                ok = call();
            }
            ::_exit(ok ? 0 : 2);
        }
        children.push_back(pid);
    }
    ::close(ready[1]);
    ::close(go[0]);
    bool ok = true;
    for (int i = 0; i < clients; ++i) {
        char c = 0;
        ok = ::read(ready[0], &c, 1) == 1 && c == 'y' && ok;
    }
    const auto start = Clock::now();
    ::close(go[1]);
    for (size_t ended = 0; ended < children.size();) {
        for (pid_t& pid : children) {
            int status = 0;
            if (pid < 0 || ::waitpid(pid, &status, whileRunning ? WNOHANG : 0) != pid) continue;
            ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
            pid = -1;
            ++ended;
        }
        if (whileRunning && ended < children.size()) {
            whileRunning();
            struct pollfd none = {-1, 0, 0};
            ::poll(&none, 0, 10);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(ready[0]);
    return ok ? seconds : -1;
}

// ---- (f): CPU time of a process ------------------------------------------

inline double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // After the name come the state (field 3) and, as fields 14 and 15,
    // user and system time in clock ticks.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) {
            ticks += std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// ---- (d): the real engine and client library ------------------------------

struct TArm4Calls {
    decltype(&arm_register_application) registerApplication = nullptr;
    decltype(&arm_register_transaction) registerTransaction = nullptr;
    decltype(&arm_start_application) startApplication = nullptr;
    decltype(&arm_start_transaction) startTransaction = nullptr;
    decltype(&arm_stop_transaction) stopTransaction = nullptr;
    decltype(&arm_report_transaction) reportTransaction = nullptr;

    // The library as an application loads it, with its own copy of
    // everything it is built from.
    bool Load()
    {
        void* lib = ::dlopen(VAKT_ARM4_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (lib == nullptr) {
            std::fprintf(stderr, "bench: %s\n", ::dlerror());
            return false;
        }
        registerApplication = reinterpret_cast<decltype(registerApplication)>(::dlsym(lib, "arm_register_application"));
        registerTransaction = reinterpret_cast<decltype(registerTransaction)>(::dlsym(lib, "arm_register_transaction"));
        startApplication = reinterpret_cast<decltype(startApplication)>(::dlsym(lib, "arm_start_application"));
        startTransaction = reinterpret_cast<decltype(startTransaction)>(::dlsym(lib, "arm_start_transaction"));
        stopTransaction = reinterpret_cast<decltype(stopTransaction)>(::dlsym(lib, "arm_stop_transaction"));
        reportTransaction = reinterpret_cast<decltype(reportTransaction)>(::dlsym(lib, "arm_report_transaction"));
        return registerApplication && registerTransaction && startApplication && startTransaction && stopTransaction &&
               reportTransaction;
    }
};

constexpr arm_tran_start_handle_t kNotMeasured = 0x7FFFFFFFFFFFFFFFLL;
// Starts without the parent: edge starts, which an edge policy measures
// (set before the clients are made).
inline bool gEdgeStarts = false;
// Edge starts that ask for their correlator.
inline bool gEdgeCorrelators = false;
const char kServer[] = "0123456789ABCDEF0123456789ABCDEF";  // MS= of the engine's standard arguments

class TRealEngine {
public:
    bool Start(int spinMode, bool journal = true)
    {
        VEngine = std::make_unique<EngineProcess>();
        if (!journal) {
            VEngine->SetEnv("VAKT_JOURNAL", "0");
        }
        // Errors only: tracing every request would be measured with it.
        EngineProcess::WriteFile(VEngine->Dir() + "/config/respengine-logging.properties",
                                 "respengine.className=plx_basiclogger\n"
                                 "respengine.listenerNames=file\n"
                                 "respengine.level=DEBUG_MIN\n"
                                 "file.className=plx_filehandler\n");
        if (spinMode >= 0) {
            VEngine->SetEnv("VAKT_IPC_SPIN", std::to_string(spinMode));
        }
        VEngine->UseInThisProcess();
        if (!VEngine->Start(VEngine->StandardArgs()) || !VEngine->WaitReady(20000)) {
            std::fprintf(stderr, "bench: respengine did not start\n");
            return false;
        }
        return true;
    }
    void Stop()
    {
        if (VEngine) {
            VEngine->Signal(SIGTERM);
            if (!VEngine->WaitExit(10000)) {
                VEngine->Kill();
            }
            VEngine.reset();
        }
    }
    pid_t Pid() const { return VEngine ? VEngine->Pid() : -1; }
    EngineProcess& Process() { return *VEngine; }
    void UseInThisProcess() { VEngine->UseInThisProcess(); }

    // What a client process measures with: the library, an application
    // instance, a class and a parent of the engine's own management server
    // (without an edge policy the engine measures only transactions below
    // one); null when the registrations failed.
    struct TSetup {
        std::shared_ptr<TArm4Calls> calls;
        std::shared_ptr<arm_id_t> tran;
        arm_app_start_handle_t instance = 0;
        std::shared_ptr<arm_correlator_t> parent;
        std::shared_ptr<arm_correlator_t> current = std::make_shared<arm_correlator_t>();
    };
    static bool Prepare(TSetup& s)
    {
        s.calls = std::make_shared<TArm4Calls>();
        if (!s.calls->Load()) {
            return false;
        }
        arm_id_t app;
        s.tran = std::make_shared<arm_id_t>();
        arm_error_t rc = s.calls->registerApplication("ipc bench", nullptr, 0, nullptr, &app);
        if (rc == 0) {
            rc = s.calls->registerTransaction(&app, "start stop pair", nullptr, 0, nullptr, s.tran.get());
        }
        if (rc == 0) {
            rc = s.calls->startApplication(&app, nullptr, nullptr, 0, nullptr, &s.instance);
        }
        if (rc != 0) {
            std::fprintf(stderr, "bench: registration failed with %d\n", static_cast<int>(rc));
            return false;
        }
        s.parent = std::make_shared<arm_correlator_t>();
        std::memset(s.parent.get(), 0, sizeof(*s.parent));
        s.parent->opaque[1] = 114;
        s.parent->opaque[2] = 0xCC;
        s.parent->opaque[4] = 3;
        for (int i = 0; i < 16; ++i) {
            s.parent->opaque[8 + i] =
                static_cast<arm_uint8_t>(std::stoi(std::string(kServer + 2 * i, 2), nullptr, 16));
        }
        s.parent->opaque[39] = 9;
        return true;
    }
    static bool Started(const TSetup& s, arm_tran_start_handle_t& handle)
    {
        const arm_error_t rc =
            s.calls->startTransaction(s.instance, s.tran.get(), gEdgeStarts ? nullptr : s.parent.get(), 0, nullptr,
                                      &handle, gEdgeCorrelators ? s.current.get() : nullptr);
        if (rc == 0 && handle == kNotMeasured) {
            std::fprintf(stderr, "bench: the engine was not reached\n");
            return false;
        }
        if (rc != 0) {
            std::fprintf(stderr, "bench: start failed with %d\n", static_cast<int>(rc));
        }
        return rc == 0;
    }
    static bool Stopped(const TSetup& s, arm_tran_start_handle_t handle)
    {
        const arm_error_t rc = s.calls->stopTransaction(handle, ARM_STATUS_GOOD, 0, nullptr);
        if (rc != 0) {
            std::fprintf(stderr, "bench: stop failed with %d\n", static_cast<int>(rc));
        }
        return rc == 0;
    }

    // For a client process: one start+stop pair a call.
    static std::function<bool()> Client()
    {
        TSetup s;
        if (!Prepare(s)) {
            return nullptr;
        }
        return [s] {
            arm_tran_start_handle_t handle = 0;
            return Started(s, handle) && Stopped(s, handle);
        };
    }

    // For a client process: one call of the kind ('a' start, 'o' stop of a
    // transaction started before the timing, 'r' report) a call.
    static std::function<bool()> OneCall(char kind, long calls)
    {
        TSetup s;
        if (!Prepare(s)) {
            return nullptr;
        }
        if (kind == 'a') {
            return [s] {
                arm_tran_start_handle_t handle = 0;
                return Started(s, handle);
            };
        }
        if (kind == 'o') {
            auto handles = std::make_shared<std::vector<arm_tran_start_handle_t>>(static_cast<size_t>(calls));
            for (arm_tran_start_handle_t& h : *handles) {
                if (!Started(s, h)) {
                    return nullptr;
                }
            }
            auto next = std::make_shared<size_t>(0);
            return [s, handles, next] { return Stopped(s, (*handles)[(*next)++ % handles->size()]); };
        }
        return [s] {
            const arm_error_t rc = s.calls->reportTransaction(s.instance, s.tran.get(), ARM_STATUS_GOOD, 1000000, -1,
                                                              s.parent.get(), nullptr, 0, nullptr);
            if (rc != 0) {
                std::fprintf(stderr, "bench: report failed with %d\n", static_cast<int>(rc));
            }
            return rc == 0;
        };
    }

private:
    std::unique_ptr<EngineProcess> VEngine;
};

}  // namespace bench

#endif
