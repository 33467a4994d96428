// What the platform forms of the command transport share.
#ifndef ZMR_TRANSPORT_STEPS_H
#define ZMR_TRANSPORT_STEPS_H

#include "util/classlib/Utility/CzelBuffer.h"
#include "engine/commands/TCLIMessage.h"

// The record of an API request (process id, command id, payload) from
// sender; false when the length is not a header and at most one record's data.
bool ZmrRequestRecord(const char* request, int length, const _TIPCIdentifier& sender, TCLIMessage& record);
// *reply: a malloc'ed copy of data, at least ZMR_MSG_BUFFER bytes with
// zeros past the data, or null when out of memory.
void ZmrCopyReply(const CzelBuffer& data, char** reply, int* replyLength);

#endif
