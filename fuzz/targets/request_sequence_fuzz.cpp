// Up to two dozen request records from one sender through the request
// server's dispatch, later ones carrying the ids, handles and correlators
// that earlier replies returned: registrations, starts and stops meet the
// objects they name.
//
// Input: the sender (8 bytes), then per record its type byte, a count of
// patches (% 16), the payload as a block (two-byte length) and the patches. A
// patch (two-byte payload offset, one byte what) copies a part of an
// earlier reply into the payload: the kind is what % 5, the reply is the
// (what / 5 % 8 + 1)-th last one. Type byte 0xFF is a command record
// instead (four-byte code, then count, block and patches as above), such as
// the edge policy under which starts are measured and their description
// strings saved, or a listener on the fuzz loopback socket; its result
// word (a listener's session id) is the reply's first four bytes. The
// measured-chain seeds come from fuzz/support/SequenceSeeds.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/commands/CCLIEngDriver.h"
#include "engine/server/CIDServerManager.h"
#include "util/classlib/Utility/CzelBuffer.h"
#include "fuzz/support/FuzzEngine.h"
#include "fuzz/support/FuzzRoot.h"
#include "engine/model/TArmMessage.h"
#include "engine/commands/TCLIMessage.h"

namespace {

constexpr int kMaxRecords = 24;
constexpr uint8_t kCommand = 0xFF;

// The part of a reply a patch copies: offset and length in the reply.
struct ReplyPart {
    size_t offset, length;
};
const ReplyPart kParts[] = {
    {offsetof(TArmReplyMessage, rc), 4},            // ARM 2.0 ids and handles
    {offsetof(TArmReplyMessage, data), 16},         // ARM 4.0 ids
    {offsetof(TArmReplyMessage, data), 8},          // handles
    {offsetof(TArmReplyMessage, data) + 8, 512},    // the correlator of a start
    {offsetof(TArmReplyMessage, data), 512},        // other correlators
};

// Copies parts of earlier replies into a payload of size bytes.
void Patch(FuzzBytes& in, int patches, unsigned char* bytes, size_t size,
           const std::vector<TArmReplyMessage>& replies) {
    for (int i = 0; i < patches; ++i) {
        size_t at = static_cast<size_t>(in.U8()) << 8;
        at = (at | in.U8()) % size;
        const uint8_t what = in.U8();
        const size_t back = what / 5 % 8 + 1;
        if (back > replies.size()) continue;
        const ReplyPart& part = kParts[what % 5];
        const size_t room = size - at;
        const unsigned char* from = reinterpret_cast<const unsigned char*>(&replies[replies.size() - back]);
        std::memcpy(bytes + at, from + part.offset, part.length < room ? part.length : room);
    }
}

// A command as the command server runs it; stopping the engine is left
// out. The result word goes into the reply.
void RunCommand(FuzzBytes& in, const std::vector<TArmReplyMessage>& replies, TArmReplyMessage& reply) {
    auto record = std::make_unique<TCLIMessage>();
    std::memset(record.get(), 0, sizeof *record);
    record->command = static_cast<int32_t>(in.U32());
    const int patches = in.U8() % 16;
    const std::string body = in.Block();
    const size_t length = body.size() < sizeof record->data ? body.size() : sizeof record->data;
    record->length = static_cast<uint32_t>(length);
    std::memcpy(record->data, body.data(), length);
    Patch(in, patches, record->data, sizeof record->data, replies);
    if (record->command == ZMR_STOP_ENGINE || record->command == CLI_SHUTDOWNENGINE) return;
    reply.rc = DispatchFuzzCommand(*record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzEngineInput input;
    FuzzBytes in(data, size);
    _TIPCIdentifier sender;
    in.Fill(&sender, sizeof sender);
    std::vector<TArmReplyMessage> replies;
    for (int n = 0; n < kMaxRecords && in.Left() > 0; ++n) {
        const uint8_t type = in.U8();
        TArmReplyMessage reply;
        std::memset(&reply, 0, sizeof reply);
        if (type == kCommand) {
            RunCommand(in, replies, reply);
            replies.push_back(reply);
            continue;
        }
        TArmMessage msg;
        std::memset(&msg, 0, sizeof msg);
        msg.sender_id = sender;
        msg.msg_type = static_cast<int32_t>(type) - 8;
        const int patches = in.U8() % 16;
        const std::string payload = in.Block();
        std::memcpy(msg.messages.bytes, payload.data(),
                    payload.size() < sizeof msg.messages.bytes ? payload.size() : sizeof msg.messages.bytes);
        Patch(in, patches, msg.messages.bytes, sizeof msg.messages.bytes, replies);
        CIDServerManager::GetInstance()->ProcessMessage(msg, reply);
        replies.push_back(reply);
    }
    DropFuzzListeners();
    return 0;
}
