// Replies of any bytes as the client libraries read them, by the first
// byte: 0 the control library's exchange over the command queue, its
// reply records (kind, length word, data; a last record ends every reply)
// queued for it by this process in the engine's place, then the reply's
// result read; 1 the ARM 2.0 library copying a reply's correlator back into
// the caller's data.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CArm2Request.h"
#include "CIPCQueue.h"
#include "FuzzRoot.h"
#include "TArmMessage.h"
#include "TCLIMessage.h"
#include "ZmrCommandTable.h"
#include "ZmrTransport.h"
#include "arm.h"

namespace {

constexpr int kMaxRecords = 4;

void ControlReply(FuzzBytes& in) {
    // A fresh queue per run: nothing of the last exchange is left in it.
    CIPCQueue<TCLIMessage> engine(CLI_IPC_NAME, 8, true, 0600);
    if (!engine.IsInitialized()) return;
    const _TIPCIdentifier client = GetIpcIdentifier(::getpid());
    auto record = std::make_unique<TCLIMessage>();
    const int count = in.U8() % (kMaxRecords + 1);
    for (int i = 0; i < count; ++i) {
        std::memset(record.get(), 0, sizeof *record);
        record->type = in.U8() % 5;
        record->length = in.U32();
        const std::string data = in.Block();
        std::memcpy(record->data, data.data(), data.size() < CLI_MAX_DATA ? data.size() : CLI_MAX_DATA);
        if (engine.PrivatePut(client, -1, *record, false) != 0) return;
    }
    std::memset(record.get(), 0, sizeof *record);
    record->type = CLI_END;
    if (engine.PrivatePut(client, -1, *record, false) != 0) return;

    char request[ZMR_REQUEST_HEADER] = {};
    const int32_t command = ZMR_PING_ENGINE;
    std::memcpy(request + 4, &command, sizeof command);
    char* reply = nullptr;
    if (vakt_send_and_rcv_long_msg(request, sizeof request, &reply, 0) == 1 && reply != nullptr)
        DefaultRead(0, reply);
    std::free(reply);
}

void Arm2Correlator(FuzzBytes& in) {
    TArmReplyMessage reply;
    in.Fill(&reply, sizeof reply);
    arm_user_data1_t data;
    // The caller's size, up to the whole record: the copy-back stays inside it.
    const int32_t wanted = static_cast<int32_t>(in.U8()) * 2;
    const int32_t size = wanted > static_cast<int32_t>(sizeof data) ? static_cast<int32_t>(sizeof data) : wanted;
    in.Fill(&data, sizeof data);
    CArm2Request::CopyBackCorrelator(reinterpret_cast<char*>(&data), size, reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRoot::Get();
    FuzzBytes in(data, size);
    if (in.U8() % 2 == 0)
        ControlReply(in);
    else
        Arm2Correlator(in);
    return 0;
}
