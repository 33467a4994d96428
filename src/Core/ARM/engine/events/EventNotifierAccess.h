// Where the engine's producers send their events: the event broadcaster,
// or a notifier a test puts in its place (thresholds are tested without the
// broadcaster thread this way).
#ifndef EVENT_NOTIFIER_ACCESS_H
#define EVENT_NOTIFIER_ACCESS_H

#include "engine/events/CEventNotifier.h"

// The notifier set by SetEventNotifier, else the broadcaster singleton
// (created on first use).
CEventNotifier* GetEventNotifier();
// Null brings the broadcaster back.
void SetEventNotifier(CEventNotifier* notifier);

#endif
