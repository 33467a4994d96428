// A request record of any type, with any payload bytes, through the request
// server's dispatch with its handlers live.
#include <cstdint>
#include <cstring>

#include "engine/server/CIDServerManager.h"
#include "fuzz/support/FuzzEngine.h"
#include "fuzz/support/FuzzRoot.h"
#include "engine/model/TArmMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzEngineInput input;
    FuzzBytes in(data, size);
    TArmMessage msg;
    std::memset(&msg, 0, sizeof msg);
    // The type first, so short inputs reach every handler; then the sender
    // and the payload bytes as a client could have written them.
    msg.msg_type = static_cast<int32_t>(in.U8()) - 8;
    in.Fill(&msg.sender_id, sizeof msg.sender_id);
    in.Fill(&msg.messages, sizeof msg.messages);
    TArmReplyMessage reply;
    std::memset(&reply, 0, sizeof reply);
    CIDServerManager::GetInstance()->ProcessMessage(msg, reply);
    return 0;
}
