// Posts wake-ups to the semaphores of one System V set from a thread of its
// own. Waking a receiver asleep on a semaphore costs the poster a system
// call and a cross-CPU wake-up of several microseconds; a busy writer (the
// engine's request thread, once there are more clients than CPUs) hands
// them here and goes on. Posts that pile up while this thread works go out
// in one call. Started by the first post, so that a process may fork
// before it. A receiver whose post is late still wakes within the slice of
// its sleep, as when a post is lost.
#ifndef CIPC_WAKE_THREAD_H
#define CIPC_WAKE_THREAD_H

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class CIPCWakeThread {
public:
    explicit CIPCWakeThread(int semSet) : VSemSet(semSet) {}
    // Posts what is still pending, then ends the thread.
    ~CIPCWakeThread();

    CIPCWakeThread(const CIPCWakeThread&) = delete;
    CIPCWakeThread& operator=(const CIPCWakeThread&) = delete;

    // One post (+1) to semaphore num of the set; false when the thread
    // could not be started (the caller then posts itself).
    bool Post(unsigned short num);

private:
    void Run();
    void PostAll(const std::vector<unsigned short>& nums) const;

    const int VSemSet;
    std::mutex VMutex;
    std::condition_variable VWork;
    std::vector<unsigned short> VPending;  // under VMutex
    bool VIdle = false;                    // under VMutex: the thread waits for work
    bool VStop = false;                    // under VMutex
    bool VFailed = false;
    std::thread VThread;
};

#endif
