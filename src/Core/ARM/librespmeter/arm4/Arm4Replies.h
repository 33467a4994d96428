// What the engine's replies give an ARM 4.0 caller: a start's handle and
// correlator, a generated correlator.
#ifndef ARM4_REPLIES_H
#define ARM4_REPLIES_H

#include "engine/model/TArmMessage.h"
#include "arm4.h"

// A start's exchange ended with rc and this reply: rc, or ARM_IPC_GET_FAILED
// for a reply naming handle 0 (the engine gives out none: no start's
// answer). On 0, handle gets the start handle and current, when given, the
// correlator at reply offset 16.
int readStartReply(int rc, const TArmReplyMessage& reply, arm_tran_start_handle_t& handle,
                   arm_correlator_t* current);
// The correlator the engine generated, from the reply's data.
void readCorrelatorReply(const TArmReplyMessage& reply, arm_correlator_t& current);

#endif
