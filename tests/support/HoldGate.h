// A place where a thread under test stops until the test lets it go, and
// tells the test that it got there: ordering is checked by events, not by
// timing.
#ifndef HOLD_GATE_H
#define HOLD_GATE_H

#include <chrono>
#include <condition_variable>
#include <mutex>

class HoldGate {
public:
    // Called by the thread under test: announces itself, waits for Release.
    void Pass()
    {
        std::unique_lock<std::mutex> g(VMutex);
        ++VEntered;
        VChanged.notify_all();
        VChanged.wait(g, [this] { return VReleased; });
    }
    // True once some thread is in Pass, waiting at most that long.
    bool WaitEntered(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> g(VMutex);
        return VChanged.wait_for(g, limit, [this] { return VEntered > 0; });
    }
    // Lets every present and later Pass through.
    void Release()
    {
        std::lock_guard<std::mutex> g(VMutex);
        VReleased = true;
        VChanged.notify_all();
    }

private:
    std::mutex VMutex;
    std::condition_variable VChanged;
    int VEntered = 0;
    bool VReleased = false;
};

#endif
