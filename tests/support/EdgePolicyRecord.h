// The payload of an add-edge-policy command for tests: a policy whose
// pattern matches any user and host and the given application and
// transaction, measuring every instance all day, every day, and keeping
// each record's own names.
#ifndef EDGE_POLICY_RECORD_H
#define EDGE_POLICY_RECORD_H

#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/commands/TCLIMessage.h"

inline TCLIEdgePolicy EdgePolicyRecord(int32_t policyID, int32_t patternID, const char* app, const char* trans) {
    TCLIEdgePolicy policy;
    std::memset(&policy, 0, sizeof policy);
    TTransactionPattern& p = policy.pattern;
    p.lPolicyID = policyID;
    p.lPatternID = patternID;
    p.lRootPatternID = patternID;
    std::strncpy(p.pszUser, ".*", sizeof p.pszUser - 1);
    std::strncpy(p.pszHost, ".*", sizeof p.pszHost - 1);
    std::strncpy(p.pszApp, app, sizeof p.pszApp - 1);
    std::strncpy(p.pszTrans, trans, sizeof p.pszTrans - 1);
    policy.settings.percentSampleRate = 100;
    policy.settings.daysOfWeekToMeasure = 0x7F;
    policy.settings.uploadInterval = 1;
    // Records keep their own names, not the pattern's.
    policy.settings.controlFlags = MONITOR_NO_AGGREGATE_BY_PATTERN;
    // No hours of the day set: the whole day; any date.
    policy.settings.startDateTime = 0;
    policy.settings.endDateTime = INT32_MAX;
    return policy;
}

#endif
