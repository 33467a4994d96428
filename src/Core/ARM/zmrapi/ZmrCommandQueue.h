// The client side of the command queue on this platform: the System V form,
// or on Windows the keyed queue over the kernel objects of the Windows layer.
#ifndef ZMR_COMMAND_QUEUE_H
#define ZMR_COMMAND_QUEUE_H

#include "TCLIMessage.h"

#ifdef _WIN32
#include "CIPCQueue_WIN32.h"
using TZmrCommandQueue = CIPCQueue_WIN32<TCLIMessage>;
// The Windows form finds the requester's head when it answers.
inline void ClaimReplyHead(TZmrCommandQueue&, const _TIPCIdentifier&) {}
#else
#include "CIPCQueue.h"
using TZmrCommandQueue = CIPCQueue<TCLIMessage>;
// The engine's answer finds the head the read waits on.
inline void ClaimReplyHead(TZmrCommandQueue& queue, const _TIPCIdentifier& id)
{
    queue.ClaimHead(id);
}
#endif

#endif
