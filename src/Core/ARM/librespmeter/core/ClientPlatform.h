// What the client IPC core takes from the platform on Windows (and where the
// Windows forms are built on the stand-in Win32 layer, VAKT_WIN32_FORMS):
// the Windows engine's queue classes and the caller's identity. The other
// systems speak to the engine over its request channel, no queue.
#ifndef CLIENT_PLATFORM_H
#define CLIENT_PLATFORM_H

#include "engine/model/TArmMessage.h"

#if defined(_WIN32) || defined(VAKT_WIN32_FORMS)
#define VAKT_CLIENT_WIN32 1
#include "librespmeter/win/CIPCQueue_WIN32.h"
#include "librespmeter/win/CIPCSimpleQueue_WIN32.h"
#include "librespmeter/win/ClientIdentity_WIN32.h"
using TClientRequestQueue = CIPCSimpleQueue_WIN32<TArmMessage>;
using TClientReplyQueue = CIPCQueue_WIN32<TArmReplyMessage>;
#else
#define VAKT_CLIENT_WIN32 0
#endif

#endif
