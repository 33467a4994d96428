#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "engine/lifecycle/EngineSignals.h"

namespace {

int g_ready = -1;

// Stands in for the health monitor: tells the test it has the signal and
// keeps "shutting down" (it never ends the process itself).
bool SlowShutdown(int, const char*) {
    (void)!::write(g_ready, "s", 1);
    return true;
}

// Runs the signal set-up in a child that then waits; returns its pid once
// the waiting thread is installed. ready receives the monitor's note.
pid_t EngineLikeChild(bool withMonitor, int* ready) {
    int up[2], note[2];
    if (::pipe(up) != 0 || ::pipe(note) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        g_ready = note[1];
        if (withMonitor) SetSignalShutdown(SlowShutdown);
        impl_signal_init();
        (void)!::write(up[1], "u", 1);
        for (;;) ::pause();
    }
    char c;
    const bool ok = ::read(up[0], &c, 1) == 1;
    ::close(up[0]);
    ::close(up[1]);
    ::close(note[1]);
    *ready = note[0];
    return ok ? pid : -1;
}

// Exit status, or 1000 + the signal when the child died of one.
int Status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace

TEST(EngineSignals, ExitStatusIsTheSignalNumber) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(SignalName(sig));
        int ready = -1;
        pid_t child = EngineLikeChild(false, &ready);
        ASSERT_GT(child, 0);
        ::kill(child, sig);
        EXPECT_EQ(Status(child), sig);
        ::close(ready);
    }
}

TEST(EngineSignals, SecondSignalDuringShutdownEndsAtOnce) {
    int ready = -1;
    pid_t child = EngineLikeChild(true, &ready);
    ASSERT_GT(child, 0);
    ::kill(child, SIGTERM);
    char c;
    ASSERT_EQ(::read(ready, &c, 1), 1);  // the monitor has it and keeps going
    ::kill(child, SIGINT);
    EXPECT_EQ(Status(child), SIGINT);
    ::close(ready);
}

TEST(EngineSignals, FaultsEndWithTheirNumberWithoutAShutdown) {
    int ready = -1;
    pid_t child = EngineLikeChild(true, &ready);
    ASSERT_GT(child, 0);
    ::kill(child, SIGSEGV);
    EXPECT_EQ(Status(child), SIGSEGV);
    char c;
    EXPECT_EQ(::read(ready, &c, 1), 0);  // the monitor never heard of it
    ::close(ready);
}

TEST(EngineSignals, Names) {
    EXPECT_STREQ(SignalName(SIGHUP), "SIGHUP");
    EXPECT_STREQ(SignalName(SIGABRT), "SIGIOT");
    EXPECT_STREQ(SignalName(SIGBUS), "SIGBUS");
    EXPECT_STREQ(SignalName(SIGSYS), "SIGSYS");
    EXPECT_STREQ(SignalName(SIGTERM), "SIGTERM");
    EXPECT_STREQ(SignalName(SIGUSR1), "UNHANDLED");
    EXPECT_STREQ(SignalName(SIGPIPE), "UNHANDLED");
}
