/*
 * Keeps one process-wide atomic notifier pointer, read afresh on each lookup; while it is null,
 * callers get the broadcaster singleton.
 */
#include "engine/events/EventNotifierAccess.h"

#include <atomic>

#include "engine/events/CEventBroadcaster.h"

namespace {

std::atomic<CEventNotifier*> gNotifier{nullptr};

}  // namespace

CEventNotifier* GetEventNotifier()
{
    CEventNotifier* notifier = gNotifier.load();
    return notifier != nullptr ? notifier : CEventBroadcaster::getInstance();
}

void SetEventNotifier(CEventNotifier* notifier)
{
    gNotifier.store(notifier);
}
