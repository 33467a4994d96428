// The platform-neutral steps of the command transport: the API's calls over
// ZmrCall, the request record and the reply copy. ZmrTransportSocket.cpp
// (Linux) and ZmrTransportQueue_WIN32.cpp hold the channel itself.
#include "zmrapi/ZmrTransport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/classlib/zelThreads/CzelThreadLibrary.h"
#include "util/log/VAKTLog.h"
#include "zmrapi/ZmrCommandTable.h"
#include "zmrapi/ZmrTransportSteps.h"

namespace {
constexpr int kComp = VAKT_COMP_BACKEND;
constexpr int kLevel = VAKT_LOG_MAX;
constexpr int kRecheckDelayMs = 2000;
constexpr int kStartSendTries = 30;
}  // namespace

// Turns a flat request into the engine's record. The process id in the first four bytes isn't
// copied, as sender tells who asks. A request of ZMR_REQUEST_HEADER + 4 bytes gives a record with
// length 4. On false the record is untouched.
bool ZmrRequestRecord(const char* request, int length, const _TIPCIdentifier& sender, TCLIMessage& record)
{
    // The header and at most one record's data.
    if (request == nullptr || length < ZMR_REQUEST_HEADER ||
        length > ZMR_REQUEST_HEADER + static_cast<int>(CLI_MAX_DATA)) {
        VAKTLog(kComp, kLevel, "vakt_send_rcv_from_zmr_engine: Error: bad request length [%d]", length);
        return false;
    }
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record.command, request + 4, 4);
    record.length = static_cast<uint32_t>(length - ZMR_REQUEST_HEADER);
    std::memcpy(record.data, request + ZMR_REQUEST_HEADER, record.length);
    record.sender_id = sender;
    record.type = CLI_SINGLE;
    return true;
}

void ZmrCopyReply(const CzelBuffer& data, char** reply, int* replyLength)
{
    const int n = data.GetLength();
    // At least ZMR_MSG_BUFFER bytes, zeroed, because vakt_send_and_rcv copies that many however
    // short the reply was.
    char* copy = static_cast<char*>(std::calloc(static_cast<size_t>(std::max(ZMR_MSG_BUFFER, n)), 1));
    if (copy == nullptr) {
        VAKTLog(kComp, kLevel,
                "vakt_send_rcv_from_zmr_engine: Error: memory allocation fault for msg_from. Can't return message "
                "from engine");
    } else {
        if (n > 0) std::memcpy(copy, data.GetBuffer(), static_cast<size_t>(n));
        if (replyLength != nullptr) *replyLength = n;
    }
    // The copy now belongs to the caller, who releases it with free(). After a failed allocation
    // this stores null.
    if (reply != nullptr)
        *reply = copy;
    else
        std::free(copy);
}

extern "C" {

// The thread id is included so that two threads of one process calling at once have different
// identifiers.
_TIPCIdentifier GetIpcIdentifier(pid_t processID)
{
    unsigned thread = 0;
    CzelThreadLibrary::GetCurrentThreadID(&thread);
    return {static_cast<uint32_t>(processID), static_cast<uint32_t>(thread)};
}

bool vakt_send_rcv_from_zmr_engine(const char* request, int length, char** reply)
{
    return ZmrExchange(request, length, reply, nullptr);
}

int vakt_send_and_rcv(const char* request, int length, char* reply)
{
    char* copy = nullptr;
    const int rc = ZmrCall(request, length, &copy, nullptr);
    // The whole buffer is copied, so reply must have room for ZMR_MSG_BUFFER bytes. It is left
    // alone unless the result is 1.
    if (rc == 1 && reply != nullptr && copy != nullptr) std::memcpy(reply, copy, ZMR_MSG_BUFFER);
    std::free(copy);
    return rc;
}

// On 1 the caller owns the block in *reply and frees it; otherwise *reply is null. Unlike
// vakt_send_and_rcv, this can return a reply longer than ZMR_MSG_BUFFER.
int vakt_send_and_rcv_long_msg(const char* request, int length, char** reply, int)
{
    if (reply != nullptr) *reply = nullptr;
    char* copy = nullptr;
    const int rc = ZmrCall(request, length, &copy, nullptr);
    if (rc == 1 && reply != nullptr)
        *reply = copy;
    else
        std::free(copy);
    return rc;
}

int vaktStartSend(const char* request, int length, char* reply)
{
    static const char kFn[] = "vaktStartSend";
    // The command it was meant for has no row: nothing to decode the reply with.
    const TCmdRow* row = get_command(100);
    if (row == nullptr || row->read == nullptr) {
        VAKTLog(kComp, kLevel, "%s: %s Return code rc = %d", kFn, "pCommand == NULL !!!!", -1);
        return -1;
    }
    int tries = 0;
    while (!EngineIsRunning()) {
        // 30 pauses of 2 seconds make about a minute of waiting; the 31st check that finds no
        // engine gives up.
        if (++tries > kStartSendTries) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRecheckDelayMs));
    }
    int rc = vakt_send_and_rcv(request, length, reply);
    if (rc == 1) rc = row->read(0, reply);
    VAKTLog(kComp, kLevel, "%s: %s Return code rc = %d", kFn, "-------> function completed   <-------", rc);
    return rc;
}

}  // extern "C"
