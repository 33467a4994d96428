/*
 * Carries out the management commands for the engine itself, its event listeners and its data
 * uploads. Where a command has a payload to read, its constructor parses it into a record, and
 * Execute later hands the fields to a service singleton or static setter. The steps share
 * VErrorCode: when BadOnEntry reports a bad start, Execute returns the code already held there,
 * otherwise the member takes the service's result where the client is to see it. Construction must
 * come first, then Execute, then GetReply, which sends what Execute left behind.
 */
#include "engine/commands/CCLIEngineCommands.h"

#include "engine/commands/CCLICollections.h"
#include "engine/data/CDataFileManager.h"
#include "engine/settings/CEUInfo.h"
#include "engine/lifecycle/CEngine.h"
#include "engine/events/CEventBroadcaster.h"
#include "engine/server/CIDServerManager.h"
#include "engine/aggregation/CTransactionQueueReader.h"
#include "util/log/CzelLog.h"
#include "engine/model/TArmTransUUID.h"

namespace {
constexpr int kComp = VAKT_COMP_COMMAND;
}  // namespace

CCLIPingCmd::CCLIPingCmd(const CzelBuffer& payload)
{
    // The record is parsed into a local and then dropped: a ping carries nothing to act on, so
    // only the outcome of the parse is of use to Execute.
    TCLIPing ping;
    Parse(payload, ping, "CCLIPingCmd::CCLIPingCmd()");
}

long CCLIPingCmd::Execute()
{
    // The answer is ignored because a good and a bad start both end in returning VErrorCode; the
    // call is made for its own handling of a bad payload.
    BadOnEntry("CCLIPingCmd::Execute()");
    return VErrorCode;
}

long CCLIStopEngCmd::Execute()
{
    // Cleanup has returned before StopEngine is called; keep this order. Neither call's outcome is
    // reported: the result is a fixed 0 and VErrorCode is left alone.
    CIDServerManager::GetInstance()->Cleanup();
    CzelLog::DebugMsg(kComp, "Cleanup. Cleanup method invoked.");
    CEngine::GetInstance()->StopEngine();
    return 0;
}

long CCLIClearEngCmd::Execute()
{
    // The result is narrowed to 32 bits for VErrorCode. Zero goes back without a Record entry,
    // while any other value is recorded and returned unchanged.
    VErrorCode = static_cast<int32_t>(CCLICollections::StopAllCollections());
    if (VErrorCode != 0) Record(VErrorCode, "CCLIClearEngCmd::Execute()");
    return VErrorCode;
}

long CCLIDumpCmd::Execute()
{
    if (BadOnEntry("CCLIDumpCmd::Execute()")) return VErrorCode;
    CIDServerManager::GetInstance()->dump(0, true);
    return VErrorCode;
}

CCLIDebugCmd::CCLIDebugCmd(const CzelBuffer& payload) { Parse(payload, VLevel, "CCLIDebugCmd::CCLIDebugCmd()"); }

long CCLIDebugCmd::Execute()
{
    static const char kFn[] = "CCLIDebugCmd::Execute()";
    if (BadOnEntry(kFn)) return VErrorCode;
    // Any level is handed on; the setter's answer reaches only the log.
    const int rc = CEngine::GetInstance()->setLogLevel(VLevel.level);
    if (rc == 0)
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Set LogLevel to [%d]", kFn, VLevel.level);
    else
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, ERROR: failed[%d] to set LogLevel to [%d]", kFn, rc, VLevel.level);
    return VErrorCode;
}

CCLISetCorrelatorSuffixCmd::CCLISetCorrelatorSuffixCmd(const CzelBuffer& payload)
{
    Parse(payload, VSuffix, "CCLISetCorrelatorSuffixCmd::CCLISetCorrelatorSuffixCmd()");
}

long CCLISetCorrelatorSuffixCmd::Execute()
{
    static const char kFn[] = "CCLISetCorrelatorSuffixCmd::Execute()";
    if (BadOnEntry(kFn)) return VErrorCode;
    // Length 0 is a valid request: it passes the bound below and reaches the setter with no bytes.
    // The log line is written before the bound is checked, so a suffix that is then refused has
    // left its line too.
    if (VSuffix.length == 0)
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Caller wants to remove the correlator suffix", kFn);
    else
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Caller wants to set the correlator suffix", kFn);
    // The length comes from the payload and goes to the setter beside a bare pointer, so it has to
    // be bounded first. A length of exactly CLI_MAX_CORRELATOR_SUFFIX passes; one more gives -4
    // and the setter is not called.
    if (VSuffix.length > CLI_MAX_CORRELATOR_SUFFIX) {
        VErrorCode = -4;
        return VErrorCode;
    }
    CEUInfo::setCorrelatorSuffix(reinterpret_cast<const char*>(VSuffix.suffix), static_cast<int>(VSuffix.length));
    return VErrorCode;
}

CCLIRegisterListenerCmd::CCLIRegisterListenerCmd(const CzelBuffer& payload)
{
    Parse(payload, VPort, "CCLIRegisterListenerCmd::CCLIRegisterListenerCmd()", ShortText::Listener);
}

long CCLIRegisterListenerCmd::Execute()
{
    static const char kFn[] = "CCLIRegisterListenerCmd::Execute()";
    if (BadOnEntry(kFn, BadText::Listener)) return VErrorCode;
    // From here VErrorCode holds a session ID when it is zero or more, and a failure only when
    // negative. If newListener answers 7, Execute returns 7 and that is success, so a caller must
    // not test this command's result against zero.
    VErrorCode = static_cast<int32_t>(CEventBroadcaster::getInstance()->newListener(VPort.port, false));
    if (VErrorCode >= 0)
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Added new listener on port[%d], gets sessionID[%d]", kFn,
                        VPort.port, VErrorCode);
    else
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, ERROR: Failed[%d] to add a new listener on port[%d]", kFn,
                        VErrorCode, VPort.port);
    return VErrorCode;
}

void CCLIRegisterListenerCmd::GetReply(CzelBuffer& reply)
{
    // The record is built here instead of by the base method so that the number reaches the client
    // as it is: session 7 goes out as the marker followed by 7.
    const TCLIReply record = {CLI_REPLY_MARKER, VErrorCode};
    reply.Set(&record, sizeof record);
}

CCLISetListenerFilterCmd::CCLISetListenerFilterCmd(const CzelBuffer& payload)
{
    Parse(payload, VFilter, "CCLISetListenerFilterCmd::CCLISetListenerFilterCmd()", ShortText::Listener);
}

long CCLISetListenerFilterCmd::Execute()
{
    static const char kFn[] = "CCLISetListenerFilterCmd::Execute()";
    if (BadOnEntry(kFn, BadText::Listener)) return VErrorCode;
    // Any nonzero value counts as true, so a 2 in the request is passed on as true and logged as
    // 1.
    const bool applies = VFilter.policyApplies != 0;
    const long rc = CEventBroadcaster::getInstance()->setFilterValue(VFilter.sessionID, applies, VFilter.policyID,
                                                                     VFilter.filter);
    if (rc == 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX,
                        "%s, Set policy filter for VSessionID[%d] VPolicyApplies[%d] VPolicyID[%d] VFilter[0x%X]", kFn,
                        VFilter.sessionID, applies ? 1 : 0, VFilter.policyID, VFilter.filter);
    } else {
        // The filter is printed in decimal here and in hexadecimal on success: 0x10 shows as 16 in
        // this line.
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                        "%s, ERROR: Failed[%ld] to set policy filter for VSessionID[%d] VPolicyApplies[%d] "
                        "VPolicyID[%d] VFilter[%d]",
                        kFn, rc, VFilter.sessionID, applies ? 1 : 0, VFilter.policyID, static_cast<int>(VFilter.filter));
        // Only a failure overwrites VErrorCode; after a success it keeps the value it had when
        // BadOnEntry let the command through.
        VErrorCode = static_cast<int32_t>(rc);
    }
    return VErrorCode;
}

CCLIDeregisterListenerCmd::CCLIDeregisterListenerCmd(const CzelBuffer& payload)
{
    Parse(payload, VSession, "CCLIDeregisterListenerCmd::CCLIDeregisterListenerCmd()", ShortText::Listener);
}

long CCLIDeregisterListenerCmd::Execute()
{
    static const char kFn[] = "CCLIDeregisterListenerCmd::Execute()";
    if (BadOnEntry(kFn, BadText::Listener)) return VErrorCode;
    // The session ID is the number that registering the listener returned. The result is held in a
    // local so that VErrorCode changes only on failure.
    const long rc = CEventBroadcaster::getInstance()->removeListener(VSession.sessionID);
    if (rc == 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s, Deregistered listener with session ID[%d]", kFn, VSession.sessionID);
    } else {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "%s, ERROR: Failed[%ld] to remove listener with session ID[%d]", kFn, rc,
                        VSession.sessionID);
        VErrorCode = static_cast<int32_t>(rc);
    }
    return VErrorCode;
}

CCLIRequestDataUploadCmd::CCLIRequestDataUploadCmd(const CzelBuffer& payload)
{
    Parse(payload, VRequest, "CCLIRequestDataUploadCmd::CCLIRequestDataUploadCmd()");
}

long CCLIRequestDataUploadCmd::Execute()
{
    static const char kFn[] = "CCLIRequestDataUploadCmd::Execute()";
    if (BadOnEntry(kFn)) return VErrorCode;
    const TArmTransUUID origin(reinterpret_cast<const char*>(VRequest.origin));
    const TArmTransUUID parent(reinterpret_cast<const char*>(VRequest.parent));
    const TArmTransUUID own(reinterpret_cast<const char*>(VRequest.own));
    // An out parameter of the upload call. It starts at 0, so a call that does not set it adds no
    // extra word to the reply.
    long lost = 0;
    const long rc = CDataFileManager::GetInstance()->RequestDataUpload(
        VRequest.requestID, VRequest.policyID, origin, parent, own, VRequest.startTime, VRequest.endTime,
        static_cast<char>(VRequest.partial), static_cast<char>(VRequest.instance), &lost);
    VLost = static_cast<int32_t>(lost);
    // kNothingToUpload is logged as a request done, not as an error, yet it still goes into
    // VErrorCode below, so the client can tell it from an upload that took place.
    if (rc == 0 || rc == CDataFileManager::kNothingToUpload)
        CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Did the request data upload [%ld]!", kFn, rc);
    else
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: %s Failed [%ld] to do the request data upload!", kFn, rc);
    VErrorCode = static_cast<int32_t>(rc);
    return VErrorCode;
}

void CCLIRequestDataUploadCmd::GetReply(CzelBuffer& reply)
{
    CCLICommand::GetReply(reply);
    // The count is appended only when positive, so the reply's length tells the client whether
    // there is one: with 3 records lost a third word holding 3 follows, with none the reply ends
    // after the usual part.
    if (VLost > 0) reply.Append(&VLost, sizeof VLost);
}

CCLISetUploadScheduleCmd::CCLISetUploadScheduleCmd(const CzelBuffer& payload)
{
    static const char kFn[] = "CCLISetUploadScheduleCmd::CCLISetUploadScheduleCmd()";
    // After a failed parse the schedule must not be logged, since its fields would not be the ones
    // the client sent.
    if (!Parse(payload, VSchedule, kFn, ShortText::Sized)) return;
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s recieved VUploadStartTime[%d] and VUploadInterval[%d]", kFn,
                    VSchedule.uploadStartTime, VSchedule.uploadInterval);
}

long CCLISetUploadScheduleCmd::Execute()
{
    static const char kFn[] = "CCLISetUploadSchedule::Execute()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s ENTER", kFn);
    // The ENTER line is already written at this point; a bad start returns without this method's
    // Exit line.
    if (BadOnEntry(kFn, BadText::Logged)) return VErrorCode;
    CTransactionQueueReader* reader = CTransactionQueueReader::GetInstance();
    // Each value on its own: a valid one is applied even when the other is refused.
    if (!reader->setVUploadStartTime(VSchedule.uploadStartTime)) VErrorCode = -4;
    // Both refusals give the same -4, so the client cannot tell which value was turned down. With
    // a valid start time and a refused interval, the new start time is in force although the
    // command answers -4.
    if (!reader->setVUploadInterval(VSchedule.uploadInterval)) VErrorCode = -4;
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Exit, rc[%d]", kFn, VErrorCode);
    return VErrorCode;
}

CCLISetRealtimeSendIntervalCmd::CCLISetRealtimeSendIntervalCmd(const CzelBuffer& payload)
{
    Parse(payload, VInterval, "CCLISetRealtimeSendIntervalCmd::CCLISetRealtimeSendIntervalCmd()");
}

long CCLISetRealtimeSendIntervalCmd::Execute()
{
    if (BadOnEntry("CCLISetRealtimeSendIntervalCmd::Execute()")) return VErrorCode;
    // No result is taken from the setter, so the answer says nothing about whether the interval
    // was accepted.
    CTransactionQueueReader::GetInstance()->setRealtimeSendInterval(VInterval.minutes);
    return VErrorCode;
}
