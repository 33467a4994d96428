// The status command: a snapshot of the engine's status record.
#include "engine/commands/CCLIEngineCommands.h"
#include "engine/lifecycle/EngineStatus.h"

CCLIEngineStatusCmd::CCLIEngineStatusCmd(const CzelBuffer& payload)
{
    TCLIPing unused;
    Parse(payload, unused, "CCLIEngineStatusCmd::CCLIEngineStatusCmd()");
}

long CCLIEngineStatusCmd::Execute()
{
    if (BadOnEntry("CCLIEngineStatusCmd::Execute()")) return VErrorCode;
    // The record is copied once here, so the reply shows the engine as it was at Execute, not when
    // the reply is built.
    VStatus = EngineStatus::Snapshot();
    return VErrorCode;
}

void CCLIEngineStatusCmd::GetReply(CzelBuffer& reply)
{
    CCLICommand::GetReply(reply);
    // The status follows only a zero result; an error reply ends after the usual part.
    if (VErrorCode == 0) reply.Append(&VStatus, sizeof VStatus);
}
