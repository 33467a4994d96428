// The payloads of the threshold commands (add and update, remove, set the
// violation state), written by the management control library and read by
// the engine. Host byte order. The records are the public ones (zmrrecords.h).
#ifndef THRESHOLD_RECORDS_H
#define THRESHOLD_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/policies/PolicyRecords.h"

// Commands 118 (add) and 120 (update).
static_assert(sizeof(TThresholdDefinition) == 5464, "threshold definition is 5,464 bytes");
static_assert(offsetof(TThresholdDefinition, min) == 0, "minimum at 0");
static_assert(offsetof(TThresholdDefinition, max) == 4, "maximum at 4");
static_assert(offsetof(TThresholdDefinition, windowMinutes) == 8, "window minutes at 8");
static_assert(offsetof(TThresholdDefinition, windowFailPct) == 12, "failure percentage at 12");
static_assert(offsetof(TThresholdDefinition, pattern) == 16, "pattern at 16");
static_assert(offsetof(TThresholdDefinition, type) == 5460, "type at 5,460");

// The name the engine's commands use for the same record.
typedef TThresholdDefinition TThresholdSettings;

// Command 119 (remove).
static_assert(sizeof(TThresholdIdentity) == 32, "threshold identity is 32 bytes");
static_assert(offsetof(TThresholdIdentity, rootPatternID) == 0, "root pattern id at 0");
static_assert(offsetof(TThresholdIdentity, parentTransUUID) == 4, "parent UUID at 4");
static_assert(offsetof(TThresholdIdentity, patternID) == 28, "pattern id at 28");

// Command 124 (set the violation state of one host).
static_assert(sizeof(TThresholdViolationState) == 36, "violation state is 36 bytes");
static_assert(offsetof(TThresholdViolationState, patternID) == 0, "pattern id at 0");
static_assert(offsetof(TThresholdViolationState, violations) == 4, "violations at 4");
static_assert(offsetof(TThresholdViolationState, policyID) == 8, "policy id at 8");
static_assert(offsetof(TThresholdViolationState, transUUID) == 12, "transaction UUID at 12");

// A record of a payload at least as long as the record; 0, or
// POLICY_RECORD_TOO_SHORT (the texts of a definition's pattern still go
// through DecodeTransactionPattern).
template <typename TRecord>
inline long DecodeThresholdRecord(const void* data, size_t length, TRecord& out)
{
    if (data == nullptr || length < sizeof(TRecord)) {
        return POLICY_RECORD_TOO_SHORT;
    }
    std::memcpy(&out, data, sizeof(TRecord));
    return 0;
}

#endif
