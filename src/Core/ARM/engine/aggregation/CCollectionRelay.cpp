/*
 * Hands scheduler callbacks on to a collection while one is attached. Detach, WaitForCall and
 * Forward share one mutex, so clearing the target cannot overlap a running callback.
 */
#include "engine/aggregation/CCollectionRelay.h"

#include <memory>
#include <vector>

#include "engine/aggregation/CCollection.h"

CCollectionRelay* CCollectionRelay::Create(CCollection* target) {
    // Kept reachable for the life of the process; a detached relay is a
    // few bytes.
    static std::mutex guard;
    // Growing the vector moves the owning pointers, not the relays, so addresses returned earlier
    // stay valid.
    static auto* relays = new std::vector<std::unique_ptr<CCollectionRelay>>;
    std::lock_guard<std::mutex> lock(guard);
    relays->emplace_back(new CCollectionRelay(target));
    return relays->back().get();
}

void CCollectionRelay::Detach() {
    std::lock_guard<std::mutex> lock(VMutex);
    VTarget = nullptr;
}

void CCollectionRelay::WaitForCall() { std::lock_guard<std::mutex> lock(VMutex); }

template <typename Call>
void CCollectionRelay::Forward(Call call) {
    // Held during the whole call; a callback that detached its own relay would deadlock, since
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(VMutex);
    if (VTarget != nullptr) (VTarget->*call)();
}

void CCollectionRelay::TimerONCallBack() { Forward(&CCollection::TimerONCallBack); }
void CCollectionRelay::TimerOFFCallBack() { Forward(&CCollection::TimerOFFCallBack); }
void CCollectionRelay::TimerENDCallBack() { Forward(&CCollection::TimerENDCallBack); }
void CCollectionRelay::TimerTRIGGERCallBack() { Forward(&CCollection::TimerTRIGGERCallBack); }
