#include "CCLIEngDriver.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "CCLIEngineCommands.h"
#include "CCLIPolicyCommands.h"
#include "CzelErrorManager.h"
#include "CzelLog.h"
#include "IPCErrors.h"
#include "QueueSizeSearch.h"

namespace {
constexpr int kComp = VAKT_COMP_COMMAND;
// The engine's own side of the queue.
constexpr _TIPCIdentifier kEngineID = {0, 0};

std::unique_ptr<CCLICommand> MakeCommand(long command, const CzelBuffer& payload)
{
    switch (command) {
    case ZMR_STOP_ENGINE: return std::make_unique<CCLIStopEngCmd>();
    case ZMR_CLEAR_ENG: return std::make_unique<CCLIClearEngCmd>();
    case ZMR_ADD_EDGE_POLICY: return std::make_unique<CCLIAddEdgePolicyCmd>(payload);
    case ZMR_REMOVE_EDGE_POLICY: return std::make_unique<CCLIRemoveEdgePolicyCmd>(payload);
    case ZMR_ADD_THRESHOLD: return std::make_unique<CCLIAddThresholdCmd>(payload);
    case ZMR_REMOVE_THRESHOLD: return std::make_unique<CCLIRemoveThresholdCmd>(payload);
    case ZMR_UPDATE_THRESHOLD: return std::make_unique<CCLIUpdateThresholdCmd>(payload);
    case ZMR_REQUEST_DATA_UPLOAD: return std::make_unique<CCLIRequestDataUploadCmd>(payload);
    case ZMR_UPDATE_EDGE_POLICY: return std::make_unique<CCLIUpdateEdgePolicyCmd>(payload);
    case ZMR_SET_UPLOAD_SCHEDULE: return std::make_unique<CCLISetUploadScheduleCmd>(payload);
    case ZMR_SET_THRESHOLD_VIOLATION_STATE: return std::make_unique<CCLISetThresholdViolationStateCmd>(payload);
    case ZMR_DUMP: return std::make_unique<CCLIDumpCmd>(payload);
    case ZMR_DEBUG: return std::make_unique<CCLIDebugCmd>(payload);
    case ZMR_PING_ENGINE: return std::make_unique<CCLIPingCmd>(payload);
    case ZMR_SET_CORR_SUFFIX: return std::make_unique<CCLISetCorrelatorSuffixCmd>(payload);
    case ZMR_REGISTER_LISTENER: return std::make_unique<CCLIRegisterListenerCmd>(payload);
    case ZMR_SET_LISTENER_FILTER: return std::make_unique<CCLISetListenerFilterCmd>(payload);
    case ZMR_DEREGISTER_LISTENER: return std::make_unique<CCLIDeregisterListenerCmd>(payload);
    case ZMR_SET_REALTIME_SEND_INT: return std::make_unique<CCLISetRealtimeSendIntervalCmd>(payload);
    case ZMR_ENGINE_STATUS: return std::make_unique<CCLIEngineStatusCmd>(payload);
    default: return nullptr;
    }
}

const char* CommandName(long command)
{
    switch (command) {
    case ZMR_STOP_ENGINE: return "ZMR_STOP_ENGINE";
    case ZMR_CLEAR_ENG: return "ZMR_CLEAR_ENG";
    case ZMR_ADD_EDGE_POLICY: return "ZMR_ADD_EDGE_POLICY";
    case ZMR_REMOVE_EDGE_POLICY: return "ZMR_REMOVE_EDGE_POLICY";
    case ZMR_ADD_THRESHOLD: return "ZMR_ADD_THRESHOLD";
    case ZMR_REMOVE_THRESHOLD: return "ZMR_REMOVE_THRESHOLD";
    case ZMR_UPDATE_THRESHOLD: return "ZMR_UPDATE_THRESHOLD";
    case ZMR_REQUEST_DATA_UPLOAD: return "ZMR_REQUEST_DATA_UPLOAD";
    case ZMR_UPDATE_EDGE_POLICY: return "ZMR_UPDATE_EDGE_POLICY";
    case ZMR_SET_UPLOAD_SCHEDULE: return "ZMR_SET_UPLOAD_SCHEDULE";
    case ZMR_SET_THRESHOLD_VIOLATION_STATE: return "ZMR_SET_THRESHOLD_VIOLATION_STATE";
    case ZMR_DUMP: return "ZMR_DUMP";
    case ZMR_DEBUG: return "ZMR_DEBUG";
    case ZMR_PING_ENGINE: return "ZMR_PING_ENGINE";
    case ZMR_SET_CORR_SUFFIX: return "ZMR_SET_CORR_SUFFIX";
    case ZMR_REGISTER_LISTENER: return "ZMR_REGISTER_LISTENER";
    case ZMR_SET_LISTENER_FILTER: return "ZMR_SET_LISTENER_FILTER";
    case ZMR_DEREGISTER_LISTENER: return "ZMR_DEREGISTER_LISTENER";
    case ZMR_SET_REALTIME_SEND_INT: return "ZMR_SET_REALTIME_SEND_INT";
    case ZMR_ENGINE_STATUS: return "ZMR_ENGINE_STATUS";
    default: return nullptr;
    }
}

TCLIMessage ReplyRecord(uint32_t type, const char* bytes, long n)
{
    TCLIMessage record;
    std::memset(&record, 0, sizeof record);
    record.length = static_cast<uint32_t>(n);
    if (n > 0) std::memcpy(record.data, bytes, static_cast<size_t>(n));
    record.sender_id = kEngineID;
    record.type = type;
    return record;
}
}  // namespace

CCLIEngDriver::CCLIEngDriver() : CzelThread("EngDriver") {}

CCLIEngDriver* CCLIEngDriver::GetInstance()
{
    // Never destroyed by a static destructor: the thread may still run at exit.
    static CCLIEngDriver* instance = new CCLIEngDriver();
    return instance;
}

long CCLIEngDriver::Initialize()
{
    static const char kFn[] = "CCLIEngDriver::Initialize()";
    long rc = IpcInitialize();
    if (rc == 0) rc = Start();
    if (rc != 0) {
        CzelErrorManager::AddFunction(kFn);
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "CLI Engine Driver initialization failed. Error code: %ld", rc);
        CzelLog::WriteStackDump(kComp);
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "CLI Engine Driver initialized.");
    }
    return rc;
}

long CCLIEngDriver::IpcInitialize()
{
    static const char kFn[] = "CCLIEngDriver::IpcInitialize()";
    auto make = [](uint16_t size) {
        return std::make_unique<CIPCQueue<TCLIMessage>>(CLI_IPC_NAME, size, true, kQueueMode);
    };
    long rc = SearchQueueSize(kFn, kQueueSize, true, make, VQueue, kMinQueueSize, kComp);
    if (rc == 0) {
        rc = VQueue->OpenChannel(kEngineID, &VChannelKey);
        if (rc != 0) {
            CzelErrorManager::AddFunction(kFn);
            VQueue.reset();
        }
    } else {
        CzelErrorManager::SetError(rc, kFn);
    }
    return rc;
}

void CCLIEngDriver::Run()
{
    static const char kFn[] = "CCLIEngDriver::Run()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s: Thread BEGIN  <--------------", kFn);
    long rc = 0;
    while (!VStopRequested.load()) {
        rc = MsgIncoming();
    }
    if (rc != 0) {
        CzelErrorManager::AddFunction(kFn);
        CzelLog::WriteStackDump(kComp);
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s: Thread END  <--------------", kFn);
}

long CCLIEngDriver::MsgIncoming()
{
    CzelBuffer payload;
    CzelBuffer reply;
    _TIPCIdentifier sender = {0, 0};
    long command = 0;
    long rc = GetMsg(sender, command, payload);
    if (rc == 0) {
        rc = ProcessMsg(sender, command, payload, reply);
        if (rc == -60 || rc == -1026 || rc == -312) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "return code = %ld, ok, this is an expected result", rc);
        }
        rc = ReplyMsg(sender, reply);
        if (rc == 0)
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "CLI answer sent...");
        else
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "Error in CLI answer sending error code: %ld", rc);
    } else if (!VStopRequested.load()) {
        // A queue taken away under the engine fails every get at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (rc != 0) CzelErrorManager::AddFunction("CCLIEngDriver::MsgIncoming()");
    return rc;
}

void CCLIEngDriver::ReadRecord(const TCLIMessage& record, _TIPCIdentifier& sender, long& command, CzelBuffer& payload)
{
    sender = record.sender_id;
    command = record.command;
    uint32_t length = record.length;
    if (length > CLI_MAX_DATA) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                        "CCLIEngDriver::GetMsg() ERROR: length[%u] of command[%d] from [%u][%u] exceeds the record's "
                        "data[%u], cut to it",
                        length, record.command, record.sender_id.processId, record.sender_id.threadId, CLI_MAX_DATA);
        length = CLI_MAX_DATA;
    }
    payload.Set(record.data, static_cast<long>(length));
}

long CCLIEngDriver::GetMsg(_TIPCIdentifier& sender, long& command, CzelBuffer& payload)
{
    if (!VQueue) return -1;
    // 10 KB: kept off the thread's stack.
    auto record = std::make_unique<TCLIMessage>();
    const long rc = VQueue->KeyGet(VChannelKey, *record);
    if (rc != 0) {
        CzelErrorManager::AddFunction("CCLIEngDriver::GetMsg()");
        return rc;
    }
    ReadRecord(*record, sender, command, payload);
    return 0;
}

long CCLIEngDriver::ProcessMsg(const _TIPCIdentifier&, long command, const CzelBuffer& payload, CzelBuffer& reply)
{
    static const char kFn[] = "CCLIEngDriver::ProcessMsg()";
    if (command == CLI_SHUTDOWNENGINE) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "CLI_SHUTDOWNENGINE CLI message received...");
        Stop();
        return 0;
    }
    const char* name = CommandName(command);
    if (name == nullptr) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "UNKNOWN CLI message received [%ld][0x%lX]...", command,
                        static_cast<unsigned long>(static_cast<uint32_t>(command)));
        CzelErrorManager::SetError(-1300, kFn);
        return -1300;
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s CLI message received...", name);
    std::unique_ptr<CCLICommand> cmd = MakeCommand(command, payload);
    if (command == ZMR_STOP_ENGINE) {
        Stop();
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ZMR_STOP_ENGINE command processed");
    }
    const long rc = cmd->Execute();
    cmd->GetReply(reply);
    if (rc != 0) CzelErrorManager::AddFunction(kFn);
    return rc;
}

long CCLIEngDriver::SendReply(CIPCQueue<TCLIMessage>& queue, const _TIPCIdentifier& requester, const char* bytes,
                              long n)
{
    if (n < 0) n = 0;
    auto record = std::make_unique<TCLIMessage>();
    long sent = 0;
    bool first = true;
    long rc = 0;
    while (rc == 0) {
        const long left = n - sent;
        const long piece = left < static_cast<long>(CLI_MAX_DATA) ? left : static_cast<long>(CLI_MAX_DATA);
        uint32_t type = CLI_SINGLE;
        if (first && left > static_cast<long>(CLI_MAX_DATA))
            type = CLI_BEGIN;
        else if (!first)
            type = left > static_cast<long>(CLI_MAX_DATA) ? CLI_APPEND : CLI_END;
        *record = ReplyRecord(type, bytes + sent, piece);
        // Only the first piece may replace what the requester left unread.
        rc = first ? queue.PutReplacingUnread(requester, *record) : queue.Put(requester, *record);
        if (rc != 0) break;
        sent += piece;
        first = false;
        if (type == CLI_SINGLE || type == CLI_END) break;
    }
    return rc;
}

long CCLIEngDriver::ReplyMsg(const _TIPCIdentifier& requester, const CzelBuffer& reply)
{
    if (!VQueue) return -1;
    const long rc = SendReply(*VQueue, requester, reply.GetBuffer(), reply.GetLength());
    if (rc != 0) CzelErrorManager::AddFunction("CCLIEngDriver::ReplyMsg()");
    return rc;
}

long CCLIEngDriver::Shutdown()
{
    static const char kFn[] = "CCLIEngDriver::Shutdown()";
    if (GetState() == THREAD_STARTED) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s BEGIN", kFn);
        Stop();
        auto record = std::make_unique<TCLIMessage>(ReplyRecord(CLI_SINGLE, nullptr, 0));
        record->command = CLI_SHUTDOWNENGINE;
        {
            CIPCQueue<TCLIMessage> temp(CLI_IPC_NAME, false);
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Placing Shutdown command in CLI Queue.");
            if (temp.KeyPutFirst(VChannelKey, *record) != 0 && VQueue) {
                // Without the record the thread would wait on for ever:
                // stopping the queue ends its wait.
                VQueue->SetState(IPCQUEUE_STOPPING);
            }
            CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Deleting temp pointer to IPC Channel.");
        }
        Join();
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "Destroying CLI IPC.");
    DestroyIPC();
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s END", kFn);
    return 0;
}

void CCLIEngDriver::DestroyIPC() { VQueue.reset(); }
