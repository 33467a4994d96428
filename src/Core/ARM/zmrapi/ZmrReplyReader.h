// The control library's reader of one reply on the command stream (Linux):
// the engine's records (CLI_SINGLE, or CLI_BEGIN, CLI_APPEND..., CLI_END) in
// frames of the exchange's sequence, taken in whatever chunks they arrive.
// Each record's length word is bounded by its data; a reply of more than
// CLI_MAX_REPLY_RECORDS records, a frame of another sequence or form, or a
// refusal ends the reply with a code.
#ifndef ZMR_REPLY_READER_H
#define ZMR_REPLY_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/classlib/Utility/CzelBuffer.h"
#include "util/classlib/IPC/IPCUnixSocket.h"
#include "engine/commands/TCLIMessage.h"

class CZmrReplyReader {
public:
    // Feed's result while the reply is not yet whole.
    static constexpr int kMore = 1;

    explicit CZmrReplyReader(uint64_t sequence);

    // 0 once the reply is whole, kMore, or a ZMR_* code (ZMR_DENIED,
    // ZMR_BAD_STREAM). Bytes after the reply's end are not read.
    int Feed(const void* bytes, size_t n);
    // One receive from fd into the reader: as Feed, and kMore when nothing
    // was there; ZMR_ENGINE_GONE when the engine hung up first.
    int ReadFrom(int fd);
    int State() const { return VState; }
    // The reply's data, in order.
    const CzelBuffer& Reply() const { return VReply; }

private:
    int Drain();
    int Take(const ipcsock::FrameHeader& header, const char* payload);

    ipcsock::CFrameReader VFrames;
    uint64_t VSequence;
    CzelBuffer VReply;
    std::unique_ptr<TCLIMessage> VRecord;
    int VRecords = 0;
    int VState = kMore;
};

// Reads the reply of exchange sequence from fd until deadlineMs (monotonic
// ms): 0 with the data in reply, ZMR_NO_ANSWER at the deadline, or a code
// of CZmrReplyReader.
int ZmrReadReply(int fd, uint64_t sequence, int64_t deadlineMs, CzelBuffer& reply);

#endif
