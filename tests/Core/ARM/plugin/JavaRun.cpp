/*
 * Forks a child that execs the java launcher with stdout and stderr joined in one pipe, reads that
 * pipe until it closes or the deadline passes, then reaps the child and turns the collected text
 * into label and result pairs.
 */
#include "tests/Core/ARM/plugin/JavaRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace {

// The sanitizer runtime must come first in a JVM that loads an
// instrumented library; the JVM's own faults are its business.
void SanitizerEnvironment()
{
#ifdef VAKT_ASAN_RUNTIME
    ::setenv("LD_PRELOAD", VAKT_ASAN_RUNTIME, 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1", 1);
#endif
}

// A line counts only if it is one word, one int and nothing more: "stop 0" sets results["stop"] to
// 0, "stop 0 ms" is skipped. A label printed twice keeps its last value.
std::map<std::string, int> Results(const std::string& output)
{
    std::map<std::string, int> results;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string label;
        int value = 0;
        std::string rest;
        if (words >> label >> value && !(words >> rest)) results[label] = value;
    }
    return results;
}

}  // namespace

TJavaRun RunJava(const std::string& mainClass, const std::vector<std::string>& args, int ms)
{
    TJavaRun run;
    std::vector<std::string> argv = {VAKT_JAVA, "-cp", VAKT_JAVA_CLASSES,
                                     std::string("-Djava.library.path=") + VAKT_CONTROL_LIBS, mainClass};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    int out[2];
    // Exec closes both pipe ends in the child, but the dup2 copies at 1 and 2 stay open, so the
    // reader sees the end once nobody holds those.
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        SanitizerEnvironment();
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {out[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which alone decides to
        // kill.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed exec shows as 127; a JVM ended by a signal, the kill above included, gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.results = Results(run.output);
    return run;
}
