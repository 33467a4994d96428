/*
 * Turns the engine's reply bytes into a caller's outputs. readStartReply checks the exchange's
 * code, then the handle, and writes only after both pass, so a failure leaves the outputs
 * untouched; readCorrelatorReply checks nothing, so its caller must have seen code 0 first.
 */
#include "librespmeter/arm4/Arm4Replies.h"

#include <cstring>

#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ClientTrace.h"

int readStartReply(int rc, const TArmReplyMessage& reply, arm_tran_start_handle_t& handle,
                   arm_correlator_t* current)
{
    if (rc != 0) {
        return rc;
    }
    if (reply.data.handle == 0) {
        wcDebugf("ERROR: the engine answered with start handle 0\n");
        return ARM_IPC_GET_FAILED;
    }
    handle = reply.data.handle;
    if (current != nullptr) {
        static_assert(ARM_REPLY_START_CORRELATOR_OFFSET + sizeof current->opaque <= sizeof reply,
                      "a start's correlator lies within its reply");
        // The full opaque array is copied, whatever length the correlator's first two bytes give.
        std::memcpy(current->opaque, reinterpret_cast<const unsigned char*>(&reply) + ARM_REPLY_START_CORRELATOR_OFFSET,
                    sizeof current->opaque);
    }
    return 0;
}

void readCorrelatorReply(const TArmReplyMessage& reply, arm_correlator_t& current)
{
    static_assert(sizeof current.opaque <= sizeof reply.data.bytes, "a correlator lies within its reply");
    std::memcpy(current.opaque, reply.data.bytes, sizeof current.opaque);
}
