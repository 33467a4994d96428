// The client side of the command queue on this platform: the System V form,
// or on Windows the keyed queue over the kernel objects of the Windows layer.
#ifndef ZMR_COMMAND_QUEUE_H
#define ZMR_COMMAND_QUEUE_H

#include "TCLIMessage.h"

#ifdef _WIN32
#include "CIPCQueue_WIN32.h"
using TZmrCommandQueue = CIPCQueue_WIN32<TCLIMessage>;
#else
#include "CIPCQueue.h"
using TZmrCommandQueue = CIPCQueue<TCLIMessage>;
#endif

#endif
