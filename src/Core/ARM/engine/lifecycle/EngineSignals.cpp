/*
 * Sorts the process's signals into three groups: requests to stop are blocked and collected by one
 * waiting thread, faults end the process inside their handler, and SIGPIPE and SIGXFSZ are
 * ignored. impl_signal_init sets this up, and the waiting thread passes what it receives to
 * signal_captured, which calls the function stored by SetSignalShutdown. That function and the
 * "already captured" flag are atomic because different threads set and read them.
 */
#include "engine/lifecycle/EngineSignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "util/log/CzelLog.h"
#include "util/classlib/zelThreads/CzelThreadLibrary.h"

namespace {

struct TSignalName {
    int sig;
    const char* name;
};

// Linux numbers, by name; SIGABRT is the old SIGIOT. There is no SIGEMT.
const TSignalName kNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGIOT"},  {SIGFPE, "SIGFPE"},   {SIGBUS, "SIGBUS"},
    {SIGSEGV, "SIGSEGV"}, {SIGSYS, "SIGSYS"},   {SIGTERM, "SIGTERM"},
};
const int kWaited[] = {SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGABRT, SIGSYS, SIGTERM};
const int kFaults[] = {SIGILL, SIGFPE, SIGBUS, SIGSEGV};

// Set by the first signal and not cleared again.
std::atomic<bool> g_captured{false};
std::atomic<TSignalShutdown> g_shutdown{nullptr};

// Stands in until a shutdown function is set; it does not return, so signal_captured never sees a
// result from it.
bool ShutdownWithoutEngine(int sig, const char*) {
    CzelLog::DeinitLibLog();
    ::_exit(sig);
}

// Only write and _exit are used because both may be called from a signal handler; logging or stdio
// could hang on a lock the faulting thread holds.
void OnFault(int sig) {
    static const char kNote[] = "\nrespengine - fatal signal, process ends\n";
    ssize_t ignored = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    (void)ignored;
    ::_exit(sig);
}

void WaitForSignals(sigset_t set) {
    CzelThreadLibrary::SetThreadName("SignalWaiter");
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) == 0) signal_captured(sig);
    }
}

}  // namespace

const char* SignalName(int sig) {
    for (const TSignalName& n : kNames)
        if (n.sig == sig) return n.name;
    return "UNHANDLED";
}

void SetSignalShutdown(TSignalShutdown shutdown) { g_shutdown.store(shutdown); }

void signal_captured(int sig) {
    // exchange returns the old value, so exactly one caller gets past this line even if two arrive
    // together. A second SIGTERM ends the process with 15.
    if (g_captured.exchange(true)) ::_exit(sig);
    TSignalShutdown shutdown = g_shutdown.load();
    if (shutdown == nullptr) shutdown = ShutdownWithoutEngine;
    if (!shutdown(sig, SignalName(sig))) ::_exit(2);
}

void impl_signal_init() {
    struct sigaction fault;
    std::memset(&fault, 0, sizeof fault);
    fault.sa_handler = OnFault;
    sigemptyset(&fault.sa_mask);
    for (int sig : kFaults) ::sigaction(sig, &fault, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // A file at the size limit fails its write (EFBIG) like a full disk,
    // instead of ending the engine.
    ::signal(SIGXFSZ, SIG_IGN);

    sigset_t set;
    sigemptyset(&set);
    for (int sig : kWaited) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Started after the mask is set, so the new thread inherits it; sigwait needs its signals
    // blocked. The set is passed by value because this function's copy is gone once it returns.
    std::thread(WaitForSignals, set).detach();
}
