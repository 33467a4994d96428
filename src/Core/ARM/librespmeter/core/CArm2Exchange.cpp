/*
 * Stamps a zeroed request with the calling thread's sender id, posts it and waits for the answer.
 * That same id selects which replies PostAndGet discards and awaits.
 */
#include "librespmeter/core/CArm2Exchange.h"

#include <cstring>

#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ClientTrace.h"

void CArm2Exchange::Prepare(int type, TArmMessage& message)
{
    std::memset(&message, 0, sizeof message);
    message.sender_id = CClientIPC::GetIpcIdentifier();
    message.msg_type = type;
}

int CArm2Exchange::PostAndGet(const TArmMessage& message, TArmReplyMessage& reply, const char* getFailedText)
{
    // Must come before the post, or a reply left from an earlier request could be taken for this
    // one's.
    CClientIPC::DiscardStaleReply(message.sender_id);
    int rc = CClientIPC::IPCPostToEngine(message);
    if (rc != 0) {
        if (wcDebugOn()) {
            wcDebug("  \aIPCPostToEngine failed\n");
        }
        return rc;
    }
    rc = CClientIPC::IPCGetFromEngine(reply, message.sender_id);
    if (rc != 0) {
        if (wcDebugOn()) {
            wcDebug(getFailedText);
        }
        return rc;
    }
    return 0;
}
