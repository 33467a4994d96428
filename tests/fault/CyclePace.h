// The pace of a cycling fault client, from the lines on its stdin. Unpaced,
// any input (or its end) ends the cycles. Paced, the cycles run freely
// until a line "pace N" bounds them to N more (further lines add to what is
// left), "go" lifts the bound again, and only the end of stdin ends them:
// a test that must keep a client under what the library keeps
// unacknowledged gives it its cycles in small batches.
#ifndef CYCLE_PACE_H
#define CYCLE_PACE_H

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

class TCyclePace {
public:
    explicit TCyclePace(bool paced) : VPaced(paced) {}

    // True when one more cycle may run; false once the client is to end.
    // Waits while the bound is spent; stopped ends the wait too. Unbounded,
    // a cycle costs one look at stdin, as unpaced.
    template <class Stopped>
    bool Next(Stopped stopped)
    {
        if (!VPaced) return !stopped() && !Readable(0);
        while (!stopped()) {
            if (Readable(VLeft.load() == 0 ? 50 : 0)) {
                std::lock_guard<std::mutex> lock(VMutex);
                Read();
            }
            if (VEnded.load()) return false;
            for (long left = VLeft.load(); left != 0;) {
                if (left < 0 || VLeft.compare_exchange_weak(left, left - 1)) return true;
            }
        }
        return false;
    }

private:
    static bool Readable(int ms)
    {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLHUP | POLLIN)) != 0;
    }
    // Under VMutex: the whole lines that came (another thread may have
    // taken them: looked at again first, so that the read never blocks).
    void Read()
    {
        if (!Readable(0)) return;
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            VEnded.store(true);
            return;
        }
        VPending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = VPending.find('\n')) != std::string::npos; VPending.erase(0, end + 1)) {
            const std::string line = VPending.substr(0, end);
            if (line == "go") {
                VLeft.store(-1);
            } else if (line.compare(0, 5, "pace ") == 0) {
                const long left = VLeft.load();
                VLeft.store((left < 0 ? 0 : left) + std::atol(line.c_str() + 5));
            }
        }
    }

    const bool VPaced;
    std::mutex VMutex;  // the reading of stdin
    std::string VPending;
    std::atomic<long> VLeft{-1};  // cycles still allowed; -1: unbounded
    std::atomic<bool> VEnded{false};
};

#endif
