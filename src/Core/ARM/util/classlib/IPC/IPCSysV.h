// The caller's address as the engine's records name it.
#ifndef IPC_SYSV_H
#define IPC_SYSV_H

#include "util/classlib/IPC/IPCIdentifier.h"

namespace ipcsysv {

// The calling thread's process and kernel thread id, asked of the system once
// per thread (and again in a forked child), not once per message.
_TIPCIdentifier SelfIdentifier();

}  // namespace ipcsysv

#endif
