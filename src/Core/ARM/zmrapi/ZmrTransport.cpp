#include "ZmrTransport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "ZmrCommandQueue.h"
#include "CzelBuffer.h"
#include "CzelMutex.h"
#include "CzelThreadLibrary.h"
#include "VAKTLog.h"
#include "ZmrCommandTable.h"

namespace {

constexpr int kComp = VAKT_COMP_BACKEND;
constexpr int kLevel = VAKT_LOG_MAX;
constexpr int kRecheckDelayMs = 2000;
constexpr int kStartSendTries = 30;
constexpr _TIPCIdentifier kEngineHead = {0, 0};

// The channel of the one exchange in progress, guarded by ChannelMutex().
struct TChannel {
    std::unique_ptr<TZmrCommandQueue> pcmd_channel;
    long cmd_channel_key = -1;
    _TIPCIdentifier ipc_user_id = {0, 0};
    std::unique_ptr<CzelBuffer> prdbuff;
};

TChannel& Channel()
{
    static TChannel channel;
    return channel;
}

CzelMutex& ChannelMutex()
{
    static CzelMutex pMutex;
    return pMutex;
}

// Also at load, so that the first exchanges of two threads find it made.
__attribute__((constructor)) void MakeMutexAtLoad() { ChannelMutex(); }

// The engine's length word is never trusted beyond the record's data.
uint32_t DataLength(const TCLIMessage& record)
{
    return std::min<uint32_t>(record.length, CLI_MAX_DATA);
}

void Append(CzelBuffer& buffer, const TCLIMessage& record)
{
    const uint32_t n = DataLength(record);
    if (n > 0) buffer.Append(record.data, static_cast<long>(n));
}

void ReleaseChannel(TChannel& c)
{
    c.pcmd_channel.reset();
    c.prdbuff.reset();
    c.cmd_channel_key = -1;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

extern "C" {

_TIPCIdentifier GetIpcIdentifier(pid_t processID)
{
    unsigned thread = 0;
    CzelThreadLibrary::GetCurrentThreadID(&thread);
    return {static_cast<uint32_t>(processID), static_cast<uint32_t>(thread)};
}

bool EngineIsRunning()
{
    TZmrCommandQueue probe(CLI_IPC_NAME, false);
    return probe.IsInitialized() && probe.CreatorAlive();
}

int vakt_ipc_openx()
{
    static const char kFn[] = "vakt_ipc_openx";
    TChannel& c = Channel();
    ReleaseChannel(c);
    c.pcmd_channel = std::make_unique<TZmrCommandQueue>(CLI_IPC_NAME, false);
    int rc = 0;
    if (!c.pcmd_channel->IsInitialized()) {
        rc = ZMR_QUEUE_NOT_OPENED;
        VAKTLog(kComp, kLevel, "%s: Error: queue not initialized. Return code rc = %d", kFn, rc);
    } else if (!c.pcmd_channel->CreatorAlive()) {
        rc = ZMR_ENGINE_GONE;
        VAKTLog(kComp, kLevel, "%s: Error: engine not running", kFn);
    } else {
        const long err = c.pcmd_channel->OpenChannel(kEngineHead, &c.cmd_channel_key);
        if (err != 0) {
            rc = ZMR_CHANNEL_FAILED;
            VAKTLog(kComp, kLevel, "%s: Error: open channel failed. Return code err = %d", kFn, static_cast<int>(err));
        } else {
            VAKTLog(kComp, kLevel, "%s: opening the channel\n\tchannel key = %d", kFn,
                    static_cast<int>(c.cmd_channel_key));
        }
    }
    if (rc != 0) {
        // Nothing of a failed open outlives it.
        ReleaseChannel(c);
        return rc;
    }
    c.ipc_user_id = GetIpcIdentifier(::getpid());
    VAKTLog(kComp, kLevel, "%s: ipc identifier returned  ipc_user_id = [%d , %d]", kFn,
            static_cast<int>(c.ipc_user_id.threadId), static_cast<int>(c.ipc_user_id.processId));
    c.prdbuff = std::make_unique<CzelBuffer>();
    return 0;
}

int vakt_ipc_writex(const TCLIMessage* record)
{
    static const char kFn[] = "vakt_ipc_writex";
    TChannel& c = Channel();
    if (!c.pcmd_channel || record == nullptr) {
        VAKTLog(kComp, kLevel, "%s: Error: invalid pointer pcmd_channel. Return code rc = %d", kFn,
                ZMR_NOTHING_TO_CLOSE);
        return ZMR_NOTHING_TO_CLOSE;
    }
    ClaimReplyHead(*c.pcmd_channel, c.ipc_user_id);
    const long rc = c.pcmd_channel->KeyPut(c.cmd_channel_key, *record);
    if (rc != 0) {
        VAKTLog(kComp, kLevel, "%s: Error: invalid write operation. Return code rc = %d", kFn, static_cast<int>(rc));
    }
    return static_cast<int>(rc);
}

int vakt_ipc_readx()
{
    static const char kFn[] = "vakt_ipc_readx";
    TChannel& c = Channel();
    if (!c.pcmd_channel || !c.prdbuff) {
        VAKTLog(kComp, kLevel, "%s: Error: invalid pointer pcmd_channel. Return code rc = %d", kFn,
                ZMR_NOTHING_TO_CLOSE);
        return ZMR_NOTHING_TO_CLOSE;
    }
    // 10 KB: kept off the caller's stack.
    auto record = std::make_unique<TCLIMessage>();
    long rc = c.pcmd_channel->Get(c.ipc_user_id, *record);
    if (rc != 0) {
        VAKTLog(kComp, kLevel, "%s: Error: Reading IPC message. Return code rc = %d", kFn, static_cast<int>(rc));
        return static_cast<int>(rc);
    }
    c.prdbuff->Set(nullptr, 0);
    Append(*c.prdbuff, *record);
    const int r = static_cast<int>(rc);
    switch (record->type) {
    case CLI_SINGLE:
        VAKTLog(kComp, kLevel, "%s:CLI_SINGLE message received. Return code rc = %d", kFn, r);
        break;
    case CLI_BEGIN:
        VAKTLog(kComp, kLevel, "%s: just read header of a long message", kFn);
        for (;;) {
            rc = c.pcmd_channel->Get(c.ipc_user_id, *record);
            if (rc != 0) {
                VAKTLog(kComp, kLevel, "%s: Error: pcmd_channel->Get failed. Return code rc = %d", kFn,
                        static_cast<int>(rc));
                break;
            }
            VAKTLog(kComp, kLevel, "%s: Good read operation. Return code rc = %d", kFn, static_cast<int>(rc));
            Append(*c.prdbuff, *record);
            if (record->type == CLI_END) break;
        }
        VAKTLog(kComp, kLevel, "%s: long message read completed, rc = %d", kFn, static_cast<int>(rc));
        break;
    case CLI_APPEND:
        VAKTLog(kComp, kLevel, "%s: Error: unespected CLI_APPEND message received. Return code rc = %d", kFn, r);
        break;
    case CLI_END:
        VAKTLog(kComp, kLevel, "%s: Error: unespected CLI_END message received. Return code rc = %d", kFn, r);
        break;
    default:
        VAKTLog(kComp, kLevel, "%s: Error: Unknow message received. Return code rc = %d", kFn, r);
        break;
    }
    return static_cast<int>(rc);
}

int vakt_ipc_closex()
{
    static const char kFn[] = "vakt_ipc_closex";
    TChannel& c = Channel();
    if (!c.pcmd_channel) {
        VAKTLog(kComp, kLevel, "%s: Error: invalid pointer pcmd_channel. Return code rc = %d", kFn,
                ZMR_NOTHING_TO_CLOSE);
        c.prdbuff.reset();
        return ZMR_NOTHING_TO_CLOSE;
    }
    ReleaseChannel(c);
    return 0;
}

bool vakt_send_rcv_from_zmr_engine(const char* request, int length, char** reply)
{
    return ZmrExchange(request, length, reply, nullptr);
}

int vakt_send_and_rcv(const char* request, int length, char* reply)
{
    if (!EngineIsRunning()) return -2;
    char* copy = nullptr;
    const bool ok = ZmrExchange(request, length, &copy, nullptr);
    if (ok) {
        if (reply != nullptr && copy != nullptr) std::memcpy(reply, copy, ZMR_MSG_BUFFER);
        std::free(copy);
        return 1;
    }
    std::free(copy);
    Pause(kRecheckDelayMs);
    return EngineIsRunning() ? -1 : -2;
}

int vakt_send_and_rcv_long_msg(const char* request, int length, char** reply, int)
{
    if (reply != nullptr) *reply = nullptr;
    if (!EngineIsRunning()) return -2;
    char* copy = nullptr;
    if (ZmrExchange(request, length, &copy, nullptr)) {
        if (reply != nullptr)
            *reply = copy;
        else
            std::free(copy);
        return 1;
    }
    std::free(copy);
    Pause(kRecheckDelayMs);
    return EngineIsRunning() ? -1 : -2;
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
        if (++tries > kStartSendTries) return -1;
        Pause(kRecheckDelayMs);
    }
    int rc = vakt_send_and_rcv(request, length, reply);
    if (rc == 1) rc = row->read(0, reply);
    VAKTLog(kComp, kLevel, "%s: %s Return code rc = %d", kFn, "-------> function completed   <-------", rc);
    return rc;
}

}  // extern "C"

bool ZmrExchange(const char* request, int length, char** reply, int* replyLength)
{
    static const char kFn[] = "vakt_send_rcv_from_zmr_engine";
    if (reply != nullptr) *reply = nullptr;
    if (replyLength != nullptr) *replyLength = 0;
    // The header and at most one record's data.
    if (request == nullptr || length < ZMR_REQUEST_HEADER ||
        length > ZMR_REQUEST_HEADER + static_cast<int>(CLI_MAX_DATA)) {
        VAKTLog(kComp, kLevel, "%s: Error: bad request length [%d]", kFn, length);
        return false;
    }
    CzelMutex& mutex = ChannelMutex();
    mutex.Lock();
    TChannel& c = Channel();
    char* copy = nullptr;
    bool ok = false;
    int rc = vakt_ipc_openx();
    if (rc != 0) {
        VAKTLog(kComp, kLevel, "%s: Error: bad open operation. Return code ret_cd = %d", kFn, rc);
    } else {
        auto record = std::make_unique<TCLIMessage>();
        std::memset(record.get(), 0, sizeof(TCLIMessage));
        std::memcpy(&record->command, request + 4, 4);
        record->length = static_cast<uint32_t>(length - ZMR_REQUEST_HEADER);
        std::memcpy(record->data, request + ZMR_REQUEST_HEADER, record->length);
        record->sender_id = c.ipc_user_id;
        record->type = CLI_SINGLE;
        rc = vakt_ipc_writex(record.get());
        if (rc != 0) {
            VAKTLog(kComp, kLevel, "%s: Error: bad write operation. Return code ret_cd = %d", kFn, rc);
        } else {
            rc = vakt_ipc_readx();
            if (rc != 0) {
                VAKTLog(kComp, kLevel, "%s: Error: bad read operation. Return code ret_cd = %d", kFn, rc);
            } else {
                ok = true;
                const int n = c.prdbuff->GetLength();
                copy = static_cast<char*>(std::calloc(static_cast<size_t>(std::max(ZMR_MSG_BUFFER, n)), 1));
                if (copy == nullptr) {
                    VAKTLog(kComp, kLevel,
                            "%s: Error: memory allocation fault for msg_from. Can't return message from engine", kFn);
                } else {
                    if (n > 0) std::memcpy(copy, c.prdbuff->GetBuffer(), static_cast<size_t>(n));
                    if (replyLength != nullptr) *replyLength = n;
                }
            }
        }
        vakt_ipc_closex();
    }
    if (reply != nullptr)
        *reply = copy;
    else
        std::free(copy);
    mutex.Unlock();
    return ok;
}
