// One job run on a thread of its own whenever it is asked for: asking
// never waits, and asks that come while a run is pending or under way
// make one more run at most. The request thread hands slow work (file
// rewrites, waits on queues) here so that no client waits for it.
#ifndef CBACKGROUND_TASK_H
#define CBACKGROUND_TASK_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CBackgroundTask {
public:
    explicit CBackgroundTask(std::function<void()> job) : VJob(std::move(job)) {}
    ~CBackgroundTask() { Stop(); }
    CBackgroundTask(const CBackgroundTask&) = delete;
    CBackgroundTask& operator=(const CBackgroundTask&) = delete;

    // A run is due; the thread starts on the first ask. False after Stop.
    bool Ask();
    // Lets a run under way end, drops a pending one and joins the thread.
    void Stop();
    // Asks taken so far, and runs made (for tests and the trace).
    long Asked() const;
    long Runs() const;

private:
    void Loop();

    std::function<void()> VJob;
    mutable std::mutex VMutex;  // the pending and running flags of the job
    std::condition_variable VWake;
    std::thread VThread;
    bool VPending = false;
    bool VStopped = false;
    long VAsked = 0;
    long VRuns = 0;
};

#endif
