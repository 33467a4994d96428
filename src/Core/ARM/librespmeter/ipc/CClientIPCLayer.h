// The client libraries' Linux semaphore and reply-queue layer. The
// semaphores and queues are the base library's (one implementation, one
// layout for engine and clients: IPCQueueLayout.h); a client process only
// switches them to the client wording and its own trace, so that nothing of
// the engine's log is written inside an application.
#ifndef CCLIENT_IPC_LAYER_H
#define CCLIENT_IPC_LAYER_H

#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
#include "CzelSemaphore.h"
#include "IPCTrace.h"

class CClientIPCLayer {
public:
    CClientIPCLayer() = delete;

    // Called once when the client library is loaded, before any queue is
    // opened. writer receives each finished line (the client trace writer
    // passes it on only while tracing is on); null writes nothing.
    static void Install(IPCTraceWriter writer);
    static bool Installed();
};

#endif
