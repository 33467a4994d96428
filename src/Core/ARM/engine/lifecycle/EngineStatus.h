// The engine's process-wide status: counters the request server, the
// reader and the data files bump with one call each, read whole by the
// status command.
#ifndef ENGINE_STATUS_H
#define ENGINE_STATUS_H

#include <cstdint>

#include "zmrstatus.h"

namespace EngineStatus {

void NoteRequest();
void NoteClient(int delta);
// why: a ZMR_LOST_ reason.
void NoteLost(int why);
// A connection the request channel refused or closed; why: index into refused[].
void NoteRefused(int why);
// A completed transaction of the current hour, by its status.
void NoteCompleted(int32_t status);
TZmrEngineStatus Snapshot();

}  // namespace EngineStatus

#endif
