// Replies of any bytes as the client libraries read them, by the first
// byte:
// - even: the control library's replies on the command stream, one exchange
//   after another. Each reply is frames built from the input (records of
//   any type, length word and data, of this exchange or another; refusals;
//   headers of any kind and length; raw bytes), read by a reader of its
//   own, as one exchange's connection is: in chunks of the input's sizes,
//   or whole through a socket pair and the transport's deadline read. A whole
//   reply is then decoded by the command row's reader, as the API does.
// - odd: the ARM 2.0 library copying a reply's correlator back into the
//   caller's data.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "librespmeter/arm2/CArm2Request.h"
#include "engine/commands/CCLIEngDriverProtocol.h"
#include "fuzz/support/FuzzRoot.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "engine/model/TArmMessage.h"
#include "engine/commands/TCLIMessage.h"
#include "zmrapi/ZmrCommandTable.h"
#include "zmrapi/ZmrReplyReader.h"
#include "zmrapi/ZmrTransport.h"
#include "zmrapi/ZmrTransportSteps.h"
#include "arm.h"

namespace {

constexpr int kMaxReplies = 4;

// The frames of one reply to exchange sequence.
std::string ReplyFrames(FuzzBytes& in, uint64_t sequence)
{
    std::string frames;
    auto record = std::make_unique<TCLIMessage>();
    // Mostly a few frames; from 0xF0 on, around the reader's bound of records.
    const uint8_t n = in.U8();
    const int count = n >= 0xF0 ? CLI_MAX_REPLY_RECORDS - 1 + (n & 0x3) : n % 8;
    for (int i = 0; i < count; ++i) {
        const uint8_t op = in.U8();
        switch (op % 4) {
        case 0: {
            std::memset(record.get(), 0, sizeof *record);
            record->type = in.U8() % 5;
            record->length = in.U32();
            const std::string data = in.Block();
            std::memcpy(record->data, data.data(), data.size() < CLI_MAX_DATA ? data.size() : CLI_MAX_DATA);
            // Now and then a record of another exchange.
            ipcsock::AppendFrame(frames, CLI_FRAME_RECORD, (op & 0x10) != 0 ? sequence + 1 : sequence, record.get(),
                                 sizeof *record);
            break;
        }
        case 1:
            ipcsock::AppendFrame(frames, CLI_FRAME_DENIED, sequence, nullptr, 0);
            break;
        case 2: {
            ipcsock::FrameHeader header = {in.U32(), in.U32(), sequence};
            frames.append(reinterpret_cast<const char*>(&header), sizeof header);
            frames += in.Block();
            break;
        }
        default:
            frames += in.Block();
        }
    }
    return frames;
}

// Through a socket pair, the peer hung up after the bytes: as ZmrExchange reads.
int ReadThroughSocket(const std::string& frames, uint64_t sequence, CzelBuffer& reply)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return ZMR_ENGINE_GONE;
    size_t sent = 0;
    while (sent < frames.size()) {
        const ssize_t n = ::send(pair[1], frames.data() + sent, frames.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::close(pair[1]);
    const int rc = ZmrReadReply(pair[0], sequence, ipcsock::MonotonicMs() + 1000, reply);
    ::close(pair[0]);
    return rc;
}

void ControlReplies(FuzzBytes& in)
{
    const int replies = 1 + in.U8() % kMaxReplies;
    for (int r = 0; r < replies && in.Left() > 0; ++r) {
        const uint64_t sequence = 7 + static_cast<uint64_t>(r);
        const std::string frames = ReplyFrames(in, sequence);
        // Chunks of 1 to 127 bytes, or of 512-byte steps up to 64 KB.
        const uint8_t c = in.U8();
        const size_t chunk = c < 0x80 ? c : static_cast<size_t>(c - 0x7F) * 512;
        CzelBuffer reply;
        int rc = 0;
        if (chunk == 0) {
            rc = ReadThroughSocket(frames, sequence, reply);
        } else {
            CZmrReplyReader reader(sequence);
            rc = CZmrReplyReader::kMore;
            for (size_t at = 0; at < frames.size() && rc == CZmrReplyReader::kMore; at += chunk)
                rc = reader.Feed(frames.data() + at, frames.size() - at < chunk ? frames.size() - at : chunk);
            if (rc == 0) reply.Set(reader.Reply().GetBuffer(), reader.Reply().GetLength());
        }
        if (rc != 0) continue;
        char* copy = nullptr;
        ZmrCopyReply(reply, &copy, nullptr);
        if (copy != nullptr) DefaultRead(0, copy);
        std::free(copy);
    }
}

void Arm2Correlator(FuzzBytes& in)
{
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzRoot::Get();
    FuzzBytes in(data, size);
    if (in.U8() % 2 == 0)
        ControlReplies(in);
    else
        Arm2Correlator(in);
    return 0;
}
