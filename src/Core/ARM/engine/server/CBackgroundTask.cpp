/*
 * Runs VJob on one thread, started by the first Ask. Loop clears VPending before it runs the job
 * with VMutex released, so an ask made during the run sets it again and brings another. Nothing
 * resets VStopped, so a stopped task stays stopped.
 */
#include "engine/server/CBackgroundTask.h"

bool CBackgroundTask::Ask()
{
    std::lock_guard<std::mutex> lock(VMutex);
    if (VStopped) return false;
    ++VAsked;
    VPending = true;
    if (!VThread.joinable()) VThread = std::thread([this] { Loop(); });
    VWake.notify_one();
    return true;
}

void CBackgroundTask::Stop()
{
    {
        std::lock_guard<std::mutex> lock(VMutex);
        VStopped = true;
        VPending = false;
        VWake.notify_one();
    }
    // Joined without the lock, which Loop needs to see VStopped. A Stop called from the job skips
    // the join, since a thread cannot join itself.
    if (VThread.joinable() && VThread.get_id() != std::this_thread::get_id()) VThread.join();
}

long CBackgroundTask::Asked() const
{
    std::lock_guard<std::mutex> lock(VMutex);
    return VAsked;
}

long CBackgroundTask::Runs() const
{
    std::lock_guard<std::mutex> lock(VMutex);
    return VRuns;
}

void CBackgroundTask::Loop()
{
    std::unique_lock<std::mutex> lock(VMutex);
    for (;;) {
        VWake.wait(lock, [this] { return VPending || VStopped; });
        if (VStopped) return;
        VPending = false;
        lock.unlock();
        VJob();
        lock.lock();
        ++VRuns;
    }
}
