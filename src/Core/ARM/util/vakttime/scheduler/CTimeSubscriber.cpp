/*
 * Turns a subscriber's status into a listener call, queued with CTimeDispatcher or on its own
 * CTimeCallThread, which starts at the first call and is replaced once it has ended.
 */
#include "util/vakttime/scheduler/CTimeSubscriber.h"

#include "util/vakttime/scheduler/CTimeDispatcher.h"

CTimeSubscriber::~CTimeSubscriber()
{
    if (VCaller) {
        VCaller->Stop();
        VCaller->Join();
        VCaller.reset();
    }
}

void CTimeSubscriber::StartCaller()
{
    VCaller = std::make_unique<CTimeCallThread>(VListener, VStatus);
    VCaller->Start();
}

void CTimeSubscriber::CallTimeListener()
{
    if (VListener == nullptr)
        return;
    if (!VOwnThread) {
        CTimeDispatcher::Add(VStatus, VListener);
        return;
    }
    if (!VCaller) {
        StartCaller();
        return;
    }
    if (VCaller->Add(VStatus) == 1) {
        // The old thread ran dry and is ending: a new one makes this call.
        VCaller->Join();
        VCaller.reset();
        StartCaller();
    }
}

bool CTimeSubscriber::IsDeletable()
{
    // Calls still waiting on its own thread keep it undeletable, since destruction would drop
    // them.
    return VListener != nullptr && VStatus == TIMER_END && (!VCaller || !VCaller->ListNotEmpty());
}
