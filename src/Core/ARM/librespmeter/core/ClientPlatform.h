// What the client IPC core takes from the platform: the queue classes and
// the caller's identity. The System V forms, or the Windows forms on Windows
// (and where those are built on the stand-in Win32 layer, VAKT_WIN32_FORMS).
#ifndef CLIENT_PLATFORM_H
#define CLIENT_PLATFORM_H

#include "TArmMessage.h"

#if defined(_WIN32) || defined(VAKT_WIN32_FORMS)
#define VAKT_CLIENT_WIN32 1
#include "CIPCQueue_WIN32.h"
#include "CIPCSimpleQueue_WIN32.h"
#include "ClientIdentity_WIN32.h"
using TClientRequestQueue = CIPCSimpleQueue_WIN32<TArmMessage>;
using TClientReplyQueue = CIPCQueue_WIN32<TArmReplyMessage>;
#else
#define VAKT_CLIENT_WIN32 0
#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
using TClientRequestQueue = CIPCSimpleQueue<TArmMessage>;
using TClientReplyQueue = CIPCQueue<TArmReplyMessage>;
#endif

#endif
