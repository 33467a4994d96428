// The command transport on Windows: the Windows engine's keyed command
// queue, one exchange at a time in the process.
#ifdef _WIN32
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "util/classlib/Utility/CzelBuffer.h"
#include "util/synchro/CzelMutex.h"
#include "util/log/VAKTLog.h"
#include "zmrapi/ZmrCommandQueue.h"
#include "zmrapi/ZmrTransport.h"
#include "zmrapi/ZmrTransportSteps.h"

namespace {

// Carries one command at a time to the engine over its keyed queue and gathers the reply. The
// open, write, read and close steps share one static TChannel and take no lock themselves;
// ZmrExchange holds ChannelMutex() around the whole run of them, in that order. The engine's
// answer is read under the caller's own identifier, while the request goes out under the key the
// open obtained. ZmrCall adds checks for a running engine and turns the outcome into 1, -1 or -2.
constexpr int kComp = VAKT_COMP_BACKEND;
constexpr int kLevel = VAKT_LOG_MAX;
constexpr int kRecheckDelayMs = 2000;
constexpr _TIPCIdentifier kEngineHead = {0, 0};

// The channel of the one exchange in progress, guarded by ChannelMutex().
struct TChannel {
    // Non-null means open: write, read and close test this pointer and nothing else to tell
    // whether there is a channel.
    std::unique_ptr<TZmrCommandQueue> pcmd_channel;
    long cmd_channel_key = -1;
    // The head replies are read under. A successful open fills it in, so it must not be used
    // before one.
    _TIPCIdentifier ipc_user_id = {0, 0};
    // Made only once the open has succeeded and freed by the close, so the reply has to be copied
    // out before closing.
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

// Returns the channel to its unopened state; calling it on an unopened one does no harm.
// ipc_user_id keeps its old value until the next successful open.
void ReleaseChannel(TChannel& c)
{
    c.pcmd_channel.reset();
    c.prdbuff.reset();
    c.cmd_channel_key = -1;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

extern "C" {

// Uses a queue object of its own, not the shared channel, so it needs no lock and may run while
// another thread is in an exchange. A queue that opens is not enough: its creator must be alive
// too.
bool EngineIsRunning()
{
    TZmrCommandQueue probe(CLI_IPC_NAME, false);
    return probe.IsInitialized() && probe.CreatorAlive();
}

int vakt_ipc_openx()
{
    static const char kFn[] = "vakt_ipc_openx";
    TChannel& c = Channel();
    // An open without a close before it drops the earlier channel and any reply left in it.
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
    // Claimed before the put: once the record is queued, the engine may answer at any moment.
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
    // Empties the buffer, so a second read on the same channel does not add to the first reply.
    c.prdbuff->Set(nullptr, 0);
    Append(*c.prdbuff, *record);
    const int r = static_cast<int>(rc);
    switch (record->type) {
    case CLI_SINGLE:
        VAKTLog(kComp, kLevel, "%s:CLI_SINGLE message received. Return code rc = %d", kFn, r);
        break;
    case CLI_BEGIN:
        VAKTLog(kComp, kLevel, "%s: just read header of a long message", kFn);
        // Gathers records up to and including CLI_END, whose data belongs to the reply too: 400
        // bytes in CLI_BEGIN, 400 in CLI_APPEND and 50 in CLI_END give 850. Both breaks leave this
        // loop, not the switch. After a failed Get, rc stays non-zero, so ZmrExchange does not
        // hand out the partial data.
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

}  // extern "C"

bool ZmrExchange(const char* request, int length, char** reply, int* replyLength)
{
    static const char kFn[] = "vakt_send_rcv_from_zmr_engine";
    if (reply != nullptr) *reply = nullptr;
    if (replyLength != nullptr) *replyLength = 0;
    auto record = std::make_unique<TCLIMessage>();
    // The sender is only a placeholder, as the identifier is not known before the open. A request
    // of unfit length ends here, before the lock is taken and with *reply null.
    if (!ZmrRequestRecord(request, length, {0, 0}, *record)) return false;
    CzelMutex& mutex = ChannelMutex();
    mutex.Lock();
    TChannel& c = Channel();
    bool ok = false;
    int rc = vakt_ipc_openx();
    if (rc != 0) {
        VAKTLog(kComp, kLevel, "%s: Error: bad open operation. Return code ret_cd = %d", kFn, rc);
    } else {
        // Replaces the placeholder with the identifier that vakt_ipc_readx will read under.
        record->sender_id = c.ipc_user_id;
        rc = vakt_ipc_writex(record.get());
        if (rc != 0) {
            VAKTLog(kComp, kLevel, "%s: Error: bad write operation. Return code ret_cd = %d", kFn, rc);
        } else {
            rc = vakt_ipc_readx();
            if (rc != 0) {
                VAKTLog(kComp, kLevel, "%s: Error: bad read operation. Return code ret_cd = %d", kFn, rc);
            } else {
                ok = true;
                // Has to precede the close, which frees prdbuff.
                ZmrCopyReply(*c.prdbuff, reply, replyLength);
            }
        }
        // Reached after every successful open, also when write or read failed; a failed open has
        // already released the channel itself.
        vakt_ipc_closex();
    }
    mutex.Unlock();
    return ok;
}

int ZmrCall(const char* request, int length, char** reply, int* replyLength)
{
    if (!EngineIsRunning()) return -2;
    if (ZmrExchange(request, length, reply, replyLength)) return 1;
    // Gives an engine that is going down time to disappear, so that the second check reports -2
    // for it and keeps -1 for one that still runs.
    Pause(kRecheckDelayMs);
    return EngineIsRunning() ? -1 : -2;
}

#endif  // _WIN32
