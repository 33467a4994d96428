/*
 * Carries out the commands that add, update and remove edge policies and thresholds, and the one
 * that sets a threshold's violation state. Constructors decode the payload into members; Execute
 * builds pattern, settings and policy or threshold objects from them on the stack and passes these
 * to the manager singletons. Before an add or update, the Refused helpers turn away what could
 * never match or measure, so the manager is not called for it. The managers' codes are partly
 * translated: the two already-exists cases keep codes of their own, while most other failures
 * become kGenericError and leave the detail in the log.
 */
#include "engine/commands/CCLIPolicyCommands.h"

#include <cstring>
#include <ctime>

#include "engine/policies/CEdgePolicy.h"
#include "engine/policies/CEdgePolicyManager.h"
#include "engine/policies/CMonitorSettings.h"
#include "engine/policies/CPattern.h"
#include "engine/policies/CThreshhold.h"
#include "engine/policies/CThreshholdManager.h"
#include "util/classlib/Utility/CUUID.h"
#include "util/log/CzelLog.h"
#include "engine/model/TArmTransUUID.h"
#include "util/vakttime/VaktTime.h"
#include "zmrrecords.h"

namespace {
constexpr int kComp = VAKT_COMP_COMMAND;

// A pattern that could never match is refused, not installed: 0, or the
// code the caller answers with.
int32_t RefusedPolicy(const CPattern& pattern, const char* fn)
{
    // InvalidExpression returns the name of the offending field, or null when there is none; the
    // name serves only the log line.
    if (const char* field = pattern.InvalidExpression()) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: %s The regular expression of %s is not valid: refused", fn,
                        field);
        return ZMR_INVALID_EXPRESSION;
    }
    return 0;
}

// Settings whose schedule can never open would install a policy that
// measures nothing: refused as the pattern that could never match is.
int32_t RefusedSchedule(const TMonitorSettings& s, const char* fn)
{
    const char* why = nullptr;
    // Only the low seven bits, one for each day, count. A value of 0x80 masks to 0 and is refused,
    // while 0x81 still names one day and passes.
    if ((s.daysOfWeekToMeasure & 0x7Fu) == 0) {
        why = "names no day of the week";
    } else if (s.startDateTime > s.endDateTime) {
        // Equal start and end times pass this test. The first test that fails gives the logged
        // reason: a schedule that starts at 200 and ended at 100, both long past, is reported as
        // starting after its end.
        why = "starts after its end";
    } else if (static_cast<int64_t>(s.endDateTime) < static_cast<int64_t>(vakt_time(nullptr))) {
        // Both sides are widened to 64 bits, so the comparison does not depend on the width of the
        // clock's type. An end equal to the current second is still accepted.
        why = "ends in the past";
    }
    if (why == nullptr) return 0;
    CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                    "ERROR: %s The schedule of the edge policy %s (daysOfWeekToMeasure[0x%X] startDateTime[%d] "
                    "endDateTime[%d]): it could never measure, refused",
                    fn, why, static_cast<unsigned>(s.daysOfWeekToMeasure), s.startDateTime, s.endDateTime);
    return ZMR_POLICY_NEVER_MEASURES;
}

// A null pointer counts as an empty text, so the two compare equal, and strcmp is never given a
// null. Upper and lower case differ.
bool SameText(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// The policy has exactly the records of a command.
bool SamePolicy(const CEdgePolicy& policy, const TPatternFields& f, const TMonitorSettings& s)
{
    const CPattern* p = policy.getPattern();
    const CMonitorSettings* m = policy.getMonitorSettings();
    // An installed policy without a pattern or settings counts as different, not as an error. The
    // test has to stay ahead of the comparison, which dereferences all three pointers.
    if (p == nullptr || m == nullptr || m->get_settings() == nullptr) return false;
    // Equality covers the three IDs, the parent UUID, the four texts and the settings record. The
    // settings are compared byte by byte over their whole size, so a field added to
    // TMonitorSettings is included without a change here, whereas a new pattern field needs its
    // own term.
    return p->get_lPolicyID() == f.policyID && p->get_lPatternID() == f.patternID &&
           p->get_lRootPatternID() == f.rootPatternID &&
           p->get_lParentTransUUID() == TArmTransUUID(reinterpret_cast<const char*>(f.parentTransUUID)) &&
           SameText(p->get_pszUser(), f.user) && SameText(p->get_pszHost(), f.host) &&
           SameText(p->get_pszApp(), f.app) && SameText(p->get_pszTrans(), f.trans) &&
           std::memcmp(m->get_settings(), &s, sizeof s) == 0;
}

// Gives 0 for a usable pattern, otherwise the code for the client. Pattern 12 under root 10 needs
// a parent transaction and is refused with the null UUID; pattern 10 under root 10 is its own root
// and passes without one.
int32_t RefusedThreshold(const CPattern& pattern, const char* fn)
{
    // RefusedPolicy is entered only when an expression is invalid, so it logs the field and its
    // nonzero code is returned.
    if (pattern.InvalidExpression() != nullptr) return RefusedPolicy(pattern, fn);
    // A sub-transaction threshold judges the children of the parent it
    // names; the null UUID is no transaction's, so it would judge none.
    if (pattern.get_lPatternID() != pattern.get_lRootPatternID() && pattern.get_lParentTransUUID() == TArmTransUUID()) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN,
                        "ERROR: %s Threshold pattern ID [%ld] differs from its root pattern ID [%ld] and names no "
                        "parent transaction: it could never match, refused",
                        fn, pattern.get_lPatternID(), pattern.get_lRootPatternID());
        return ZMR_THRESHOLD_NO_PARENT;
    }
    return 0;
}

}  // namespace

// Shared by add and update, which differ only in the name they log and the way they treat a short
// payload.
CCLIEdgePolicyCmd::CCLIEdgePolicyCmd(const CzelBuffer& payload, const char* fn, ShortText text)
{
    // The length has to be checked before the reads below, which use fixed offsets into the
    // buffer. On failure VPattern stays null, so Execute must ask BadOnEntry before it
    // dereferences the pointer.
    if (!CheckLength(payload, sizeof(TCLIEdgePolicy), fn, text)) return;
    VPattern = std::make_unique<TPatternFields>();
    // The pattern is read from the start of the payload and the settings from their offset in
    // TCLIEdgePolicy.
    DecodeTransactionPattern(payload.GetBuffer(), sizeof(TTransactionPattern), *VPattern);
    DecodeMonitorSettings(payload.GetBuffer() + offsetof(TCLIEdgePolicy, settings), sizeof(TMonitorSettings),
                          VSettings);
}

CCLIAddEdgePolicyCmd::CCLIAddEdgePolicyCmd(const CzelBuffer& payload)
    : CCLIEdgePolicyCmd(payload, "CCLIAddEdgePolicyCmd::CCLIAddEdgePolicyCmd()", ShortText::Sized)
{
}

long CCLIAddEdgePolicyCmd::Execute()
{
    static const char kFn[] = "CCLIAddEdgePolicy::Execute()";
    if (BadOnEntry(kFn)) return VErrorCode;
    CEdgePolicyManager* manager = CEdgePolicyManager::GetInstance();
    // The pattern and the settings are handed over by address, so they are declared ahead of the
    // policy and outlive it in this scope.
    const CPattern pattern(*VPattern);
    // The helper's code is assigned within the condition: 0 lets the command go on, anything else
    // is the reply. Such a refusal returns before the Record call below.
    if ((VErrorCode = RefusedPolicy(pattern, kFn)) != 0) return VErrorCode;
    if ((VErrorCode = RefusedSchedule(VSettings, kFn)) != 0) return VErrorCode;
    const CMonitorSettings settings(&VSettings);
    const CEdgePolicy policy(&pattern, &settings);
    const long rc = manager->AddEdgePolicy(&policy);
    if (rc != 0) {
        // An existing policy is only a warning in the log, but -800 is still recorded and returned
        // like a failure.
        if (rc == -800) {
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "WARNING: %s Edge policy NOT added, it already exists", kFn);
            // The lookup is a second call, so the policy may be gone by now; a null result then
            // leaves VSame at 0. The shared pointer keeps a found policy alive through the
            // comparison even if the manager drops it meanwhile.
            const std::shared_ptr<CEdgePolicy> installed = manager->FindEdgePolicy(policy.getPolicyID());
            VSame = installed && SamePolicy(*installed, *VPattern, VSettings) ? 1 : 0;
        } else
            CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: %s Failed [%ld] to add the edge policy", kFn, rc);
        VErrorCode = static_cast<int32_t>(rc);
        Record(rc, kFn);
    }
    return VErrorCode;
}

void CCLIAddEdgePolicyCmd::GetReply(CzelBuffer& reply)
{
    CCLICommand::GetReply(reply);
    // The extra word belongs to -800 alone. It is 1 when the installed policy has the very records
    // of this command, which lets the client tell a repeated add from a clash with a different
    // policy under the same ID.
    if (VErrorCode == -800) reply.Append(&VSame, sizeof VSame);
}

CCLIUpdateEdgePolicyCmd::CCLIUpdateEdgePolicyCmd(const CzelBuffer& payload)
    : CCLIEdgePolicyCmd(payload, "CCLIUpdateEdgePolicyCmd::CCLIUpdateEdgePolicyCmd()", ShortText::Plain)
{
}

long CCLIUpdateEdgePolicyCmd::Execute()
{
    static const char kFn[] = "CCLIUpdateEdgePolicy::Execute()";
    if (BadOnEntry(kFn)) return VErrorCode;
    CEdgePolicyManager* manager = CEdgePolicyManager::GetInstance();
    const CPattern pattern(*VPattern);
    // The same two checks as for an add, in the same order, so an update cannot bring in a pattern
    // or schedule that an add would refuse.
    if ((VErrorCode = RefusedPolicy(pattern, kFn)) != 0) return VErrorCode;
    if ((VErrorCode = RefusedSchedule(VSettings, kFn)) != 0) return VErrorCode;
    const CMonitorSettings settings(&VSettings);
    const CEdgePolicy policy(&pattern, &settings);
    const long rc = manager->UpdateEdgePolicy(&policy);
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: %s Failed [%ld] to update the edge policy", kFn, rc);
        // The manager's own code appears only in the log line above; the client gets the generic
        // error whatever the cause.
        VErrorCode = kGenericError;
        Record(VErrorCode, kFn);
    }
    return VErrorCode;
}

CCLIRemoveEdgePolicyCmd::CCLIRemoveEdgePolicyCmd(const CzelBuffer& payload)
{
    Parse(payload, VPolicy, "CCLIRemoveEdgePolicyCmd::CCLIRemoveEdgePolicyCmd()");
}

long CCLIRemoveEdgePolicyCmd::Execute()
{
    static const char kFn[] = "CCLIRemoveEdgePolicy::Execute()";
    if (BadOnEntry(kFn)) return VErrorCode;
    // The policy ID alone selects the policy; no pattern is decoded or compared.
    const long rc = CEdgePolicyManager::GetInstance()->RemoveEdgePolicy(VPolicy.policyID);
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: %s Failed [%ld] to remove the edge policy", kFn, rc);
        VErrorCode = kGenericError;
        Record(VErrorCode, kFn);
    }
    return VErrorCode;
}

CCLIThresholdCmd::CCLIThresholdCmd(const CzelBuffer& payload, const char* fn)
{
    // If the parse fails, VPattern is left null, and the read at a fixed offset below does not
    // take place.
    if (!Parse(payload, VSettings, fn)) return;
    VPattern = std::make_unique<TPatternFields>();
    // The pattern lies inside the threshold record, so it is decoded a second time from the raw
    // payload, at its offset there, into the separate field form that CPattern is built from.
    DecodeTransactionPattern(payload.GetBuffer() + offsetof(TThresholdSettings, pattern), sizeof(TTransactionPattern),
                             *VPattern);
}

CCLIAddThresholdCmd::CCLIAddThresholdCmd(const CzelBuffer& payload)
    : CCLIThresholdCmd(payload, "CCLIAddThresholdCmd::CCLIAddThresholdCmd()")
{
}

long CCLIAddThresholdCmd::Execute()
{
    static const char kFn[] = "CCLIAddThreshold::Execute()";
    if (BadOnEntry(kFn)) return VErrorCode;
    CThreshholdManager* manager = CThreshholdManager::GetInstance();
    const CPattern pattern(*VPattern);
    if ((VErrorCode = RefusedThreshold(pattern, kFn)) != 0) return VErrorCode;
    const CThreshhold threshold(VSettings.type, VSettings.min, VSettings.max,
                                VSettings.windowMinutes, VSettings.windowFailPct, &pattern);
    const int8_t rc = manager->AddThreshhold(&threshold);
    // -3 is the manager's answer for a threshold that already exists. It is translated to -850, so
    // the client can tell this case from the generic error that other failures give.
    if (rc == -3) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "WARNING: %s Threshold NOT added, it already exists", kFn);
        VErrorCode = -850;
    } else if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: %s Failed [%d] to add the threshold", kFn, rc);
        VErrorCode = kGenericError;
    }
    // One call records both outcomes above, the existing threshold and the generic failure. A
    // pattern refused earlier has already returned and does not get here.
    if (VErrorCode != 0) Record(VErrorCode, kFn);
    return VErrorCode;
}

CCLIUpdateThresholdCmd::CCLIUpdateThresholdCmd(const CzelBuffer& payload)
    : CCLIThresholdCmd(payload, "CCLIUpdateThresholdCmd::CCLIUpdateThresholdCmd()")
{
}

long CCLIUpdateThresholdCmd::Execute()
{
    static const char kFn[] = "CCLIUpdateThreshold::Execute()";
    if (BadOnEntry(kFn)) return VErrorCode;
    CThreshholdManager* manager = CThreshholdManager::GetInstance();
    const CPattern pattern(*VPattern);
    if ((VErrorCode = RefusedThreshold(pattern, kFn)) != 0) return VErrorCode;
    // Unlike the add, no CThreshhold is built: the new type, limits and window values go to the
    // manager one by one, with the pattern to identify the threshold.
    const int8_t rc = manager->UpdateThreshhold(VSettings.type, VSettings.min, VSettings.max,
                                                VSettings.windowMinutes, VSettings.windowFailPct, &pattern);
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: %s Failed [%d] to update the threshold", kFn, rc);
        VErrorCode = kGenericError;
        Record(VErrorCode, kFn);
    }
    return VErrorCode;
}

CCLIRemoveThresholdCmd::CCLIRemoveThresholdCmd(const CzelBuffer& payload)
{
    Parse(payload, VIdentity, "CCLIRemoveThresholdCmd::CCLIRemoveThresholdCmd()");
}

long CCLIRemoveThresholdCmd::Execute()
{
    static const char kFn[] = "CCLIRemoveThreshold::Execute()";
    if (BadOnEntry(kFn)) return VErrorCode;
    const TArmTransUUID parent(reinterpret_cast<const char*>(VIdentity.parentTransUUID));
    // Root pattern, parent transaction and pattern ID together name the threshold. Mind the
    // argument order: the root pattern ID comes first and the pattern's own ID last.
    const int8_t rc =
        CThreshholdManager::GetInstance()->RemoveThreshhold(VIdentity.rootPatternID, parent, VIdentity.patternID);
    if (rc != 0) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: %s Failed [%d] to remove the threshold", kFn, rc);
        VErrorCode = kGenericError;
        Record(VErrorCode, kFn);
    }
    return VErrorCode;
}

CCLISetThresholdViolationStateCmd::CCLISetThresholdViolationStateCmd(const CzelBuffer& payload)
{
    static const char kFn[] = "CCLISetThresholdViolationStateCmd::CCLISetThresholdViolationStateCmd()";
    // A failed parse returns before the log line, which would otherwise show values the client did
    // not send.
    if (!Parse(payload, VState, kFn, ShortText::Sized)) return;
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s received VPolicyID[%d] VPatternID[%d] and VViolations[%d]", kFn,
                    VState.policyID, VState.patternID, VState.violations);
}

long CCLISetThresholdViolationStateCmd::Execute()
{
    static const char kFn[] = "CCLISetThresholdViolationState::Execute()";
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s ENTER", kFn);
    if (BadOnEntry(kFn, BadText::Logged)) return VErrorCode;
    // The lookup goes by pattern ID alone; the policy ID is not checked here but handed to
    // setViolationState. The shared pointer keeps the threshold alive until this method returns,
    // even if another thread removes it from the manager.
    std::shared_ptr<CThreshhold> threshold = CThreshholdManager::GetInstance()->FindThreshhold(VState.patternID);
    if (!threshold) {
        CzelLog::LogMsg(kComp, VAKT_LOG_MIN, "ERROR: %s Could not find Threshold for Pattern ID[%d]", kFn,
                        VState.patternID);
        // An unknown pattern ID changes no state. Control still runs on to the Exit line, which
        // then shows the generic error.
        VErrorCode = kGenericError;
    } else {
        const CUUID host(VState.transUUID);
        threshold->setViolationState(VState.policyID, host, VState.violations);
    }
    CzelLog::LogMsg(kComp, VAKT_LOG_MAX, "%s Exit, rc[%d]", kFn, VErrorCode);
    return VErrorCode;
}
