#ifndef CTIMESUBSCRIBER_H
#define CTIMESUBSCRIBER_H

#include "util/vakttime/scheduler/CTimeCallThread.h"
#include "util/vakttime/scheduler/CTimeListener.h"

#include <memory>

// One listener's subscription to a timer. Its calls go to the shared
// dispatcher or to a caller thread of its own.
class CTimeSubscriber
{
public:
    explicit CTimeSubscriber(bool ownThread) : VOwnThread(ownThread) {}
    // Stops and joins its caller thread; calls still queued there are dropped.
    ~CTimeSubscriber();

    CTimeSubscriber(const CTimeSubscriber&) = delete;
    CTimeSubscriber& operator=(const CTimeSubscriber&) = delete;

    void SetTimeListener(CTimeListener* listener) { VListener = listener; }
    CTimeListener* GetTimeListener() const { return VListener; }
    void SetStatus(int status) { VStatus = status; }
    int GetStatus() const { return VStatus; }

    // Queues the call for the current status.
    void CallTimeListener();
    bool IsDeletable();

    bool operator==(const CTimeSubscriber& other) const { return VListener == other.VListener; }
    bool operator<(const CTimeSubscriber&) const { return false; }
    bool operator<=(const CTimeSubscriber&) const { return false; }
    bool operator>(const CTimeSubscriber&) const { return true; }
    bool operator>=(const CTimeSubscriber&) const { return true; }

private:
    void StartCaller();

    int VStatus = TIMER_OFF;
    bool VOwnThread;
    CTimeListener* VListener = nullptr;
    std::unique_ptr<CTimeCallThread> VCaller;
};

#endif
