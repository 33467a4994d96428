/*
 * Puts one engine reply together from frames on the command socket. Bytes enter through Feed or
 * ReadFrom, Drain takes out the complete frames, and Take checks each and appends its data to the
 * reply. ZmrReadReply drives this with poll until the reply is whole, fails or runs out of time. A
 * reader serves one exchange: once its state leaves kMore it stays as it is.
 */
#ifndef _WIN32
#include "zmrapi/ZmrReplyReader.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/commands/CCLIEngDriverProtocol.h"
#include "util/log/VAKTLog.h"
#include "zmrapi/ZmrTransport.h"

namespace {
constexpr int kComp = VAKT_COMP_BACKEND;
constexpr int kLevel = VAKT_LOG_MAX;
const char kFn[] = "vakt_ipc_readx";
}  // namespace

CZmrReplyReader::CZmrReplyReader(uint64_t sequence)
    : VFrames(CLIFrameMaxLength), VSequence(sequence), VRecord(std::make_unique<TCLIMessage>())
{
}

int CZmrReplyReader::Feed(const void* bytes, size_t n)
{
    if (VState != kMore) return VState;
    if (!VFrames.Feed(bytes, n)) {
        VAKTLog(kComp, kLevel, "%s: Error: the engine sent a frame of no known kind or size", kFn);
        return VState = ZMR_BAD_STREAM;
    }
    return Drain();
}

int CZmrReplyReader::ReadFrom(int fd)
{
    if (VState != kMore) return VState;
    const ssize_t n = VFrames.ReadFrom(fd);
    if (n > 0) return Drain();
    // Nothing to read yet, or a signal came in between: the state is kept and the caller may try
    // again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kMore;
    if (n < 0 && errno == EPROTO) {
        VAKTLog(kComp, kLevel, "%s: Error: the engine sent a frame of no known kind or size", kFn);
        return VState = ZMR_BAD_STREAM;
    }
    VAKTLog(kComp, kLevel, "%s: Error: the engine hung up before its whole reply", kFn);
    return VState = ZMR_ENGINE_GONE;
}

// One receive can bring several frames or part of one. Complete frames are taken until one ends
// the reply; a partial one waits for more bytes.
int CZmrReplyReader::Drain()
{
    ipcsock::FrameHeader header;
    const char* payload = nullptr;
    while (VState == kMore && VFrames.Next(&header, &payload)) VState = Take(header, payload);
    return VState;
}

int CZmrReplyReader::Take(const ipcsock::FrameHeader& header, const char* payload)
{
    // A refusal is recognised by its kind alone, before length and sequence are compared.
    if (header.kind == CLI_FRAME_DENIED) return ZMR_DENIED;
    if (header.kind != CLI_FRAME_RECORD || header.length != sizeof(TCLIMessage) || header.sequence != VSequence) {
        VAKTLog(kComp, kLevel, "%s: Error: a frame of kind %u, %u bytes, exchange %llu is no record of this reply",
                kFn, header.kind, header.length, static_cast<unsigned long long>(header.sequence));
        return ZMR_BAD_STREAM;
    }
    if (++VRecords > CLI_MAX_REPLY_RECORDS) {
        VAKTLog(kComp, kLevel, "%s: Error: a reply of more than %d records", kFn, CLI_MAX_REPLY_RECORDS);
        return ZMR_BAD_STREAM;
    }
    std::memcpy(VRecord.get(), payload, sizeof(TCLIMessage));
    // The engine's length word is never trusted beyond the record's data.
    const uint32_t n = std::min<uint32_t>(VRecord->length, CLI_MAX_DATA);
    if (n > 0) VReply.Append(VRecord->data, static_cast<long>(n));
    const uint32_t type = VRecord->type;
    // After the first record only CLI_END finishes the reply. The first record's own type is
    // judged below, where only CLI_BEGIN asks for more.
    if (VRecords > 1) return type == CLI_END ? 0 : kMore;
    switch (type) {
    case CLI_SINGLE:
        VAKTLog(kComp, kLevel, "%s:CLI_SINGLE message received. Return code rc = %d", kFn, 0);
        return 0;
    case CLI_BEGIN:
        VAKTLog(kComp, kLevel, "%s: just read header of a long message", kFn);
        return kMore;
    case CLI_APPEND:
        VAKTLog(kComp, kLevel, "%s: Error: unespected CLI_APPEND message received. Return code rc = %d", kFn, 0);
        return 0;
    case CLI_END:
        VAKTLog(kComp, kLevel, "%s: Error: unespected CLI_END message received. Return code rc = %d", kFn, 0);
        return 0;
    default:
        VAKTLog(kComp, kLevel, "%s: Error: Unknow message received. Return code rc = %d", kFn, 0);
        return 0;
    }
}

int ZmrReadReply(int fd, uint64_t sequence, int64_t deadlineMs, CzelBuffer& reply)
{
    CZmrReplyReader reader(sequence);
    int rc = reader.ReadFrom(fd);
    while (rc == CZmrReplyReader::kMore) {
        // Worked out anew each round, so neither signals nor a reply arriving in small pieces can
        // extend the deadline. The first read comes before this test, so a reply already waiting
        // is taken even when the deadline has passed.
        const int64_t left = deadlineMs - ipcsock::MonotonicMs();
        if (left <= 0) {
            VAKTLog(kComp, VAKT_LOG_MIN, "%s: Error: the engine did not answer by the exchange's deadline", kFn);
            return ZMR_NO_ANSWER;
        }
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return ZMR_ENGINE_GONE;
        rc = reader.ReadFrom(fd);
    }
    // The caller's buffer is changed only by a whole reply; on any error it keeps what it had.
    if (rc == 0) reply.Set(reader.Reply().GetBuffer(), reader.Reply().GetLength());
    return rc;
}

#endif  // _WIN32
