#ifndef SCHEDULERTESTSUPPORT_H
#define SCHEDULERTESTSUPPORT_H

#include "util/vakttime/scheduler/CTimeListener.h"
#include "util/vakttime/CzelTimeUtil.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace schedtest {

constexpr long kDay = 86400;

inline void useUtc()
{
    setenv("TZ", "UTC", 1);
    tzset();
}

// Epoch of Monday 2026-12-14 00:00:00 UTC plus an offset.
inline long monday(long plus = 0)
{
    struct tm t = {};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 14;
    return static_cast<long>(timegm(&t)) + plus;
}

inline long hm(int h, int m, int s = 0)
{
    return h * 3600L + m * 60L + s;
}

// Moves the system's clock (not the host's) so that it reads t now.
inline void setClock(long t)
{
    CzelTimeUtil::SetClockOffset(t - static_cast<long>(::time(nullptr)));
}

// Records the calls it receives, with the thread that made each one.
class Recorder : public CTimeListener
{
public:
    void TimerONCallBack() override { add(TIMER_ON); }
    void TimerOFFCallBack() override { add(TIMER_OFF); }
    void TimerENDCallBack() override { add(TIMER_END); }
    void TimerTRIGGERCallBack() override { add(TIMER_TRIGGER); }

    // Waits (generously) until at least n calls arrived.
    bool waitFor(size_t n, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> l(VLock);
        return VCv.wait_for(l, limit, [&] { return VCalls.size() >= n; });
    }
    std::vector<int> calls()
    {
        std::lock_guard<std::mutex> l(VLock);
        return VCalls;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> l(VLock);
        return VThreads;
    }
    // Runs inside each call, before it is recorded.
    std::function<void(int)> VDuring;

private:
    void add(int code)
    {
        if (VDuring)
            VDuring(code);
        std::lock_guard<std::mutex> l(VLock);
        VCalls.push_back(code);
        VThreads.push_back(std::this_thread::get_id());
        VCv.notify_all();
    }
    std::mutex VLock;
    std::condition_variable VCv;
    std::vector<int> VCalls;
    std::vector<std::thread::id> VThreads;
};

// A gate a listener can be held at.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> l(VLock);
        VOpen = true;
        VCv.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> l(VLock);
        VCv.wait(l, [&] { return VOpen; });
    }

private:
    std::mutex VLock;
    std::condition_variable VCv;
    bool VOpen = false;
};

} // namespace schedtest

#endif
