#include "tests/support/EngineProcess.h"

#include "tests/support/SysVCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace {

const char kLoggingProperties[] =
    "respengine.className=plx_basiclogger\n"
    "respengine.listenerNames=file\n"
    "respengine.level=DEBUG_MAX\n"
    "file.className=plx_filehandler\n";

std::atomic<int> g_cases{0};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using Clock = std::chrono::steady_clock;

}  // namespace

EngineProcess::EngineProcess() {
    char templ[] = "/tmp/vakt-engine-XXXXXX";
    if (::mkdtemp(templ) != nullptr) VDir = templ;
    VPrefix = "e" + std::to_string(::getpid()) + "_" + std::to_string(g_cases++);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(Root() + "/wvd", ec);
    fs::create_directories(VDir + "/config", ec);
    fs::create_directories(SysRoot() + "/var", ec);
    WriteFile(VDir + "/config/respengine-logging.properties", kLoggingProperties);
}

EngineProcess::~EngineProcess() {
    Kill();
    RemoveIPCObjects();
    if (VUsedInProcess) {
        for (const auto& [name, value] : VSavedEnv) {
            if (value.empty()) ::unsetenv(name.c_str());
            else ::setenv(name.c_str(), value.c_str() + 1, 1);
        }
    }
    if (!VDir.empty() && std::getenv("VAKT_TEST_KEEP") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(VDir, ec);
    }
}

std::string EngineProcess::TraceFile() const {
    return SysRoot() + "/var/norvale/kestrana/common/KQX/logs/" + VPrefix + "/trace-respengine.log";
}

std::vector<std::string> EngineProcess::StandardArgs() const {
    return {"HN=testhost", "RD=" + Root(), "MS=0123456789ABCDEF0123456789ABCDEF",
            "MA=FEDCBA9876543210FEDCBA9876543210", "ICU_DATA=" + VDir};
}

void EngineProcess::SetEnv(const std::string& name, const std::string& value) {
    for (auto& e : VEnv) {
        if (e.first == name) {
            e.second = value;
            return;
        }
    }
    VEnv.emplace_back(name, value);
}

void EngineProcess::UseInThisProcess() {
    if (!VUsedInProcess) {
        for (const char* name : {"VAKT_SYSROOT", "ARM_AGENT_PREFIX"}) {
            const char* old = std::getenv(name);
            // A leading marker tells a set (possibly empty) value from none.
            VSavedEnv.emplace_back(name, old ? std::string("=") + old : std::string());
        }
        VUsedInProcess = true;
    }
    ::setenv("VAKT_SYSROOT", SysRoot().c_str(), 1);
    ::setenv("ARM_AGENT_PREFIX", VPrefix.c_str(), 1);
}

std::string EngineProcess::Binary() {
    const char* bin = std::getenv("VAKT_TEST_BIN");
    if (bin == nullptr) return std::string();
    std::string path = std::string(bin) + "/src/Core/ARM/engine/main/respengine";
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

bool EngineProcess::Start(const std::vector<std::string>& args) {
    Kill();
    const std::string binary = VBinary.empty() ? Binary() : VBinary;
    if (binary.empty() || VDir.empty()) return false;
    {
        // An earlier run's lines do not count.
        const std::string before = ReadFile(TraceFile());
        VTraceMark = before.size();
        VTraceTail = before.substr(before.size() - std::min<size_t>(before.size(), 256));
        VTraceStarted = std::filesystem::file_time_type::clock::now();
    }

    // Everything the child needs is built before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<std::string> argStore{binary};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::pair<std::string, std::string>> overrides{
        {"VAKT_SYSROOT", SysRoot()}, {"ARM_AGENT_PREFIX", VPrefix}, {"TZ", "UTC"}};
    for (const auto& e : VEnv) {
        bool replaced = false;
        for (auto& o : overrides)
            if (o.first == e.first) replaced = true, o.second = e.second;
        if (!replaced) overrides.push_back(e);
    }
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
        bool replaced = false;
        for (const auto& o : overrides) replaced = replaced || o.first == name;
        if (!replaced) envStore.emplace_back(*e);
    }
    for (const auto& o : overrides) envStore.push_back(o.first + "=" + o.second);
    std::vector<char*> argv, envp;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string errPath = VDir + "/engine.stderr";
    const bool capture = VCaptureStderr;

    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(VDir.c_str()) != 0) ::_exit(126);
        if (capture) {
            const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
            ::close(fd);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    VPid = pid;
    VExited = false;
    VStatus = 0;
    return true;
}

bool EngineProcess::Reap(bool wait) {
    if (VPid <= 0) return false;
    if (VExited) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(VPid, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == VPid) {
        VExited = true;
        VStatus = status;
    }
    return VExited;
}

bool EngineProcess::WaitExit(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!Reap(false)) {
        if (VPid <= 0 || Clock::now() >= deadline) return false;
        SleepMs(5);
    }
    return true;
}

int EngineProcess::Run(const std::vector<std::string>& args, int ms) {
    if (!Start(args)) return -1;
    // An engine that starts up completely runs until it is stopped: the
    // start counts as 0 once the stop signal has ended it in order.
    if (WaitReady(ms)) {
        Signal(SIGTERM);
        if (!WaitExit(ms)) return -1;
        return ExitStatus() == SIGTERM ? 0 : ExitStatus();
    }
    if (!WaitExit(ms)) return -1;
    return ExitStatus();
}

bool EngineProcess::WaitForText(const std::string& file, const std::string& text, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const bool ended = VPid <= 0 || Reap(false);
        if (ReadFile(file).find(text) != std::string::npos) return true;
        if (ended || Clock::now() >= deadline) return false;
        SleepMs(10);
    }
}

bool EngineProcess::WaitForTrace(const std::string& text, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const bool ended = VPid <= 0 || Reap(false);
        const std::string trace = ReadFile(TraceFile());
        if (TraceOfThisRunHas(text)) return true;
        if (ended || Clock::now() >= deadline) return false;
        SleepMs(10);
    }
}

bool EngineProcess::TraceOfThisRunHas(const std::string& text) const {
    const std::string name = TraceFile();
    const std::string trace = ReadFile(name);
    const size_t tail = VTraceTail.size();
    if (trace.size() >= VTraceMark && trace.compare(VTraceMark - tail, tail, VTraceTail) == 0)
        return trace.find(text, VTraceMark) != std::string::npos;
    // Rolled over: in the file and its backups ("trace-respengine1.log"...),
    // what came after the tail, and every line of a file begun since.
    const std::filesystem::path path(name);
    const std::string stem = path.stem().string();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
        const std::string file = entry.path().filename().string();
        if (file.compare(0, stem.size(), stem) != 0 || entry.path().extension() != ".log") continue;
        const std::string lines = entry.path() == path ? trace : ReadFile(entry.path().string());
        const size_t at = tail == 0 ? std::string::npos : lines.find(VTraceTail);
        std::error_code timeEc;
        const bool since = std::filesystem::last_write_time(entry.path(), timeEc) >= VTraceStarted && !timeEc;
        if (at == std::string::npos && !since) continue;
        if (lines.find(text, at == std::string::npos ? 0 : at + tail) != std::string::npos) return true;
    }
    return false;
}

void EngineProcess::Signal(int sig) const {
    if (VPid > 0 && !VExited) ::kill(VPid, sig);
}

int EngineProcess::ExitStatus() const {
    return VExited && WIFEXITED(VStatus) ? WEXITSTATUS(VStatus) : -1;
}

int EngineProcess::TermSignal() const {
    return VExited && WIFSIGNALED(VStatus) ? WTERMSIG(VStatus) : 0;
}

void EngineProcess::Kill() {
    if (VPid > 0 && !VExited) {
        ::kill(VPid, SIGKILL);
        Reap(true);
    }
}

void EngineProcess::RemoveIPCObjects() const { RemoveSysVObjectsUnder(IPCDir()); }

std::string EngineProcess::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void EngineProcess::WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}
