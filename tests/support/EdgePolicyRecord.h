// The payload of an add-edge-policy command for tests: a policy whose
// pattern matches any user and host and the given application and
// transaction, measuring every instance all day, every day, and keeping
// each record's own names.
#ifndef EDGE_POLICY_RECORD_H
#define EDGE_POLICY_RECORD_H

#include <cstdint>

#include "engine/commands/TCLIMessage.h"
#include "tests/support/MeasureAllPolicy.h"

inline TCLIEdgePolicy EdgePolicyRecord(int32_t policyID, int32_t patternID, const char* app, const char* trans) {
    TCLIEdgePolicy policy = engine_aggregates::MeasureAll(policyID, patternID, app, trans);
    // Records keep their own names, not the pattern's.
    policy.settings.controlFlags = MONITOR_NO_AGGREGATE_BY_PATTERN;
    return policy;
}

#endif
