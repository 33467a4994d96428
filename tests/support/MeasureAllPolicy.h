// An edge policy that measures every instance of the application and
// transaction patterns, on any host for any user, at any time of day.
#ifndef MEASURE_ALL_POLICY_H
#define MEASURE_ALL_POLICY_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/commands/TCLIMessage.h"

namespace engine_aggregates {

inline TCLIEdgePolicy MeasureAll(int32_t policyID, int32_t patternID, const char* app, const char* trans)
{
    TCLIEdgePolicy policy;
    std::memset(&policy, 0, sizeof policy);
    TTransactionPattern& p = policy.pattern;
    p.lPolicyID = policyID;
    p.lPatternID = patternID;
    p.lRootPatternID = patternID;
    std::strcpy(p.pszUser, ".*");
    std::strcpy(p.pszHost, ".*");
    std::snprintf(p.pszApp, sizeof p.pszApp, "%s", app);
    std::snprintf(p.pszTrans, sizeof p.pszTrans, "%s", trans);
    policy.settings.percentSampleRate = 100;
    policy.settings.daysOfWeekToMeasure = 0x7F;
    policy.settings.uploadInterval = 1;
    policy.settings.startDateTime = 0;
    policy.settings.endDateTime = INT32_MAX;
    // No time of day: a window ending at 23:59 leaves out the day's last
    // minute, where a case's clock stands when its next hour is midnight.
    policy.settings.endHourOfDay = 0;
    policy.settings.endMinOfDay = 0;
    return policy;
}

// Edge aggregates carry the pattern as their names.
inline TCLIEdgePolicy MeasureAll(int32_t policyID, const char* app, const char* trans)
{
    return MeasureAll(policyID, policyID * 10, app, trans);
}

}  // namespace engine_aggregates

#endif
