// The client side of the command queue on Windows: the keyed queue over the
// kernel objects of the Windows layer (the Windows engine's layout).
#ifndef ZMR_COMMAND_QUEUE_H
#define ZMR_COMMAND_QUEUE_H

#include "engine/commands/TCLIMessage.h"

#ifdef _WIN32
#include "librespmeter/win/CIPCQueue_WIN32.h"
using TZmrCommandQueue = CIPCQueue_WIN32<TCLIMessage>;
// The Windows form finds the requester's head when it answers.
inline void ClaimReplyHead(TZmrCommandQueue&, const _TIPCIdentifier&) {}
#endif

#endif
