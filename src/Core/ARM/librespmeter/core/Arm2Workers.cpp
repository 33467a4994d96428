// w_ArmInit and w_ArmGetID: the ARM 2.0 registrations over the client core,
// kept in the registry so that a restarted engine is given them again.
#include <cstring>

#include "CArm2Exchange.h"
#include "CArm2Registry.h"
#include "CArm2Registration.h"
#include "CClientIPC.h"
#include "ClientTrace.h"
#include "VaktErrors.h"
#include "arm.h"

namespace {

int Exit(const char* format, int rc)
{
    if (wcDebugOn()) {
        wcDebugf(format, static_cast<long>(rc));
    }
    return rc;
}

int EngineDown(const char* exitFormat)
{
    if (wcDebugOn()) {
        wcDebug("  \aCheckEngineStatus failed\n");
    }
    return Exit(exitFormat, ARM_IPC_ENGINE_NOT_REACHABLE);
}

int Send(const TArmMessage& message)
{
    TArmReplyMessage reply;
    const int rc = CArm2Exchange::PostAndGet(message, reply);
    return rc != 0 ? rc : reply.rc;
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
    if (CClientIPC::CheckEngineStatus() != 0) {
        return EngineDown(kExit);
    }
    TArmMessage message;
    CArm2Exchange::Prepare(ARM_INIT, message);
    const int rc = CArm2Registration::BuildInit(convert != 0, appl_name, appl_user_id, flags, message);
    if (rc != 0) {
        return Exit(kExit, rc);
    }
    return Exit(kExit, CArm2Registry::Get().AddApplication(Send(message), message.messages.init));
}

extern "C" int w_ArmGetID(int convert, int appl_id, const char* tran_name, const char* tran_detail, int /*flags*/,
                          char* data, int data_size)
{
    static const char kExit[] = "librespmeter:arm_getid EXIT[%ld]\n";
    checkDebug();
    if (wcDebugOn()) {
        wcDebug("librespmeter:arm_getid ENTER\n");
    }
    if (CClientIPC::CheckEngineStatus() != 0) {
        return EngineDown(kExit);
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
    int id = Send(message);
    if (id == VAKT_IDNOTVALID) {
        // A restarted engine that lacks the application gets it again.
        const int32_t engineApp = registry.RegisterApplicationAgain(appl_id, getid.app_id);
        if (engineApp > 0) {
            getid.app_id = engineApp;
            id = Send(message);
        }
    }
    return Exit(kExit, registry.AddClass(appl_id, id, getid));
}
