// w_ArmInit and w_ArmGetID: the ARM 2.0 registrations over the client core,
// kept in the registry so that a restarted engine is given them again.
#include <cstring>

#include "librespmeter/core/CArm2Exchange.h"
#include "librespmeter/core/CArm2Registry.h"
#include "librespmeter/core/CArm2Registration.h"
#include "librespmeter/core/CClientIPC.h"
#include "librespmeter/core/ClientTrace.h"
#include "util/debug/VaktErrors.h"
#include "arm.h"

namespace {

int Exit(const char* format, int rc)
{
    if (wcDebugOn()) {
        wcDebugf(format, static_cast<long>(rc));
    }
    return rc;
}

int Send(const TArmMessage& message)
{
    TArmReplyMessage reply;
    const int rc = CArm2Exchange::PostAndGet(message, reply);
    return rc != 0 ? rc : reply.rc;
}

// The engine was not reached (not running, stopped, its queue full).
bool Away(int rc)
{
    return rc == ARM_IPC_ENGINE_NOT_REACHABLE || rc == ARM_IPC_QUEUE_FULL || rc == ARM_IPC_FAILED;
}

// A registration no engine took: the library's own id is handed out, and the
// registration goes to the engine when one runs.
int Unregistered()
{
    if (wcDebugOn()) {
        wcDebug("  \aCheckEngineStatus failed: registered when the engine runs\n");
    }
    return CArm2Registry::kUnregistered;
}

}  // namespace

extern "C" int w_ArmInit(int convert, const char* appl_name, const char* appl_user_id, int flags, char* /*data*/,
                         int /*data_size*/)
{
    static const char kExit[] = "librespmeter:arm_init EXIT[%ld]\n";
    checkDebug();
    if (wcDebugOn()) {
        wcDebug("librespmeter:arm_init ENTER\n");
    }
    TArmMessage message;
    CArm2Exchange::Prepare(ARM_INIT, message);
    const int rc = CArm2Registration::BuildInit(convert != 0, appl_name, appl_user_id, flags, message);
    if (rc != 0) {
        return Exit(kExit, rc);
    }
    int engineId = CClientIPC::CheckEngineStatus() == 0 ? Send(message) : ARM_IPC_ENGINE_NOT_REACHABLE;
    if (Away(engineId)) {
        engineId = Unregistered();
    } else if (engineId == CArm2Registry::kUnregistered) {
        return Exit(kExit, engineId);  // the engine's own refusal
    }
    return Exit(kExit, CArm2Registry::Get().AddApplication(engineId, message.messages.init));
}

extern "C" int w_ArmGetID(int convert, int appl_id, const char* tran_name, const char* tran_detail, int /*flags*/,
                          char* data, int data_size)
{
    static const char kExit[] = "librespmeter:arm_getid EXIT[%ld]\n";
    checkDebug();
    if (wcDebugOn()) {
        wcDebug("librespmeter:arm_getid ENTER\n");
    }
    TArmMessage message;
    CArm2Exchange::Prepare(ARM_GETID, message);
    const int rc =
        CArm2Registration::BuildGetID(convert != 0, appl_id, tran_name, tran_detail, data, data_size, message);
    if (rc != 0) {
        return Exit(kExit, rc);
    }
    CArm2Registry& registry = CArm2Registry::Get();
    TArmGetID& getid = message.messages.getid;
    getid.app_id = registry.EngineApplication(appl_id);
    int id = ARM_IPC_ENGINE_NOT_REACHABLE;
    if (CClientIPC::CheckEngineStatus() == 0) {
        // An application no engine took yet is registered first.
        id = getid.app_id == CArm2Registry::kUnregistered
                 ? registry.RegisterApplicationAgain(appl_id, CArm2Registry::kUnregistered)
                 : getid.app_id;
        if (id > 0) {
            getid.app_id = id;
            id = Send(message);
        }
        if (id == VAKT_IDNOTVALID) {
            // A restarted engine that lacks the application gets it again.
            const int32_t engineApp = registry.RegisterApplicationAgain(appl_id, getid.app_id);
            if (engineApp > 0) {
                getid.app_id = engineApp;
                id = Send(message);
            }
        }
    }
    if (Away(id)) {
        id = Unregistered();
    } else if (id == CArm2Registry::kUnregistered) {
        return Exit(kExit, id);
    }
    return Exit(kExit, registry.AddClass(appl_id, id, getid));
}
