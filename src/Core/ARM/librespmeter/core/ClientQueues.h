// The queue classes the client IPC core runs on: the System V forms, or the
// Windows forms on Windows (and where those are built on the stand-in
// Win32 layer, VAKT_WIN32_FORMS).
#ifndef CLIENT_QUEUES_H
#define CLIENT_QUEUES_H

#include "TArmMessage.h"

#if defined(_WIN32) || defined(VAKT_WIN32_FORMS)
#include "CIPCQueue_WIN32.h"
#include "CIPCSimpleQueue_WIN32.h"
using TClientRequestQueue = CIPCSimpleQueue_WIN32<TArmMessage>;
using TClientReplyQueue = CIPCQueue_WIN32<TArmReplyMessage>;
#else
#include "CIPCQueue.h"
#include "CIPCSimpleQueue.h"
using TClientRequestQueue = CIPCSimpleQueue<TArmMessage>;
using TClientReplyQueue = CIPCQueue<TArmReplyMessage>;
#endif

#endif
