// What a collection subscribes to the time scheduler in its place. Calls
// already queued for a listener may arrive after it unsubscribed, so the
// relay outlives its collection: the collection detaches it on deletion
// (waiting for a call in progress) and later calls find no one.
#ifndef CCOLLECTION_RELAY_H
#define CCOLLECTION_RELAY_H

#include <mutex>

#include "util/vakttime/scheduler/CTimeListener.h"

class CCollection;

class CCollectionRelay : public CTimeListener {
public:
    // A new relay that lives until the process ends.
    static CCollectionRelay* Create(CCollection* target);
    void Detach();
    // Returns once no call is being forwarded.
    void WaitForCall();

    void TimerONCallBack() override;
    void TimerOFFCallBack() override;
    void TimerENDCallBack() override;
    void TimerTRIGGERCallBack() override;

private:
    explicit CCollectionRelay(CCollection* target) : VTarget(target) {}
    template <typename Call>
    void Forward(Call call);

    std::mutex VMutex;
    CCollection* VTarget;
};

#endif
