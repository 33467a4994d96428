// The cases of the stop clients that do not depend on their binding; each
// is given the binding's start (it sets measured and gives a handle) and
// stop (the stop's result).
#ifndef STOP_CLIENT_CASES_H
#define STOP_CLIENT_CASES_H

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

inline long MsSince(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

inline bool WaitForLine() {
    char line[64];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

inline long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// Each of threads starts a transaction; once all did, "started" is said,
// and at the next line on stdin each stops its own and ends; then "call
// <thread id> <stop's rc> <ms from before the start to after the stop, -1
// when the start was not measured>" for each, and "done".
template <class Start, class Stop>
int EndingThreads(int threads, Start start, Stop stop) {
    struct Outcome {
        long thread = 0;
        long rc = 0;
        long ms = 0;
    };
    std::vector<Outcome> outcomes(static_cast<size_t>(threads));
    std::atomic<int> started{0};
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::thread> all;
    for (int i = 0; i < threads; ++i) {
        all.emplace_back([&, i] {
            Outcome& o = outcomes[static_cast<size_t>(i)];
            o.thread = ThreadId();
            const auto before = std::chrono::steady_clock::now();
            bool measured = false;
            const int64_t handle = start(measured);
            started.fetch_add(1);
            {
                std::unique_lock<std::mutex> lock(mutex);
                opened.wait(lock, [&] { return open; });
            }
            o.rc = stop(handle);
            o.ms = measured ? MsSince(before) : -1;
        });
    }
    while (started.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("started\n");
    const bool go = WaitForLine();
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
    for (auto& t : all) t.join();
    if (!go) return 4;
    for (const Outcome& o : outcomes) std::printf("call %ld %ld %ld\n", o.thread, o.rc, o.ms);
    std::printf("done\n");
    return 0;
}

// Starts one transaction, says "started", and at the next line on stdin
// stops it, saying "stopped <rc> <ms between the start's return and the
// stop>"; alive until stdin closes (the engine's handling of the stop owes
// nothing to its sender's end). Each later one is ended by next.
template <class Start, class Stop, class Next>
int HeldTransaction(Start start, Stop stop, Next next) {
    bool measured = false;
    const int64_t handle = start(measured);
    if (!measured) return 3;
    const auto started = std::chrono::steady_clock::now();
    std::printf("started\n");
    if (!WaitForLine()) return 4;
    const long ms = MsSince(started);
    const long rc = stop(handle);
    std::printf("stopped %ld %ld\n", rc, ms);
    // Each later line: one more transaction, so that the library talks to
    // the engine again (a restarted one gets what the last one never took).
    while (WaitForLine()) {
        bool again = false;
        const int64_t nextHandle = start(again);
        const long nextRc = again ? next(nextHandle) : -1;
        std::printf("again %d %ld\n", again ? 1 : 0, nextRc);
    }
    return 0;
}

template <class Start, class Stop>
int HeldTransaction(Start start, Stop stop) {
    return HeldTransaction(start, stop, stop);
}

// Starts count transactions, says "started <measured>", and at the next line
// on stdin stops them all and reports one more, saying "ended <calls that
// failed>"; then the process ends (what the engine has not taken by then is
// left in its spool).
template <class Start, class Stop, class Report>
int KeptStops(int count, Start start, Stop stop, Report report) {
    std::vector<int64_t> handles;
    int measured = 0;
    for (int i = 0; i < count; ++i) {
        bool one = false;
        handles.push_back(start(one));
        measured += one ? 1 : 0;
    }
    std::printf("started %d\n", measured);
    if (!WaitForLine()) return 4;
    int failed = 0;
    for (int64_t handle : handles) failed += stop(handle) != 0 ? 1 : 0;
    failed += report() ? 0 : 1;
    std::printf("ended %d\n", failed);
    return 0;
}

// Ends the application (end gives its failed calls), says "application
// ended <failed calls>", and lives until stdin closes: what the end left
// behind outlives a process then killed.
template <class End>
int EndedApplication(End end) {
    std::printf("application ended %ld\n", end());
    while (WaitForLine()) {
    }
    return 0;
}

#endif
