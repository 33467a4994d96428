// The policy records of the management commands: the transaction pattern
// and the monitor settings, written by the control library and read by the
// engine's policy and threshold commands. Host byte order, no padding. The
// records themselves are the public ones management programs build.
#ifndef POLICY_RECORDS_H
#define POLICY_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zmrrecords.h"

static_assert(sizeof(TTransactionPattern) == 5444, "pattern record is 5,444 bytes");
static_assert(offsetof(TTransactionPattern, lPolicyID) == 0, "lPolicyID at 0");
static_assert(offsetof(TTransactionPattern, lPatternID) == 4, "lPatternID at 4");
static_assert(offsetof(TTransactionPattern, lRootPatternID) == 8, "lRootPatternID at 8");
static_assert(offsetof(TTransactionPattern, lParentTransUUID) == 12, "lParentTransUUID at 12");
static_assert(offsetof(TTransactionPattern, pszUser) == 36, "pszUser at 36");
static_assert(offsetof(TTransactionPattern, pszHost) == 164, "pszHost at 164");
static_assert(offsetof(TTransactionPattern, pszApp) == 420, "pszApp at 420");
static_assert(offsetof(TTransactionPattern, pszTrans) == 1444, "pszTrans at 1,444");

// The engine's own name of the record.
typedef TMonitorSettings SMonitorSettings;

static_assert(sizeof(TMonitorSettings) == 44, "monitor settings record is 44 bytes");
static_assert(offsetof(TMonitorSettings, collectInstanceData) == 0, "collectInstanceData at 0");
static_assert(offsetof(TMonitorSettings, measureByPattern) == 1, "measureByPattern at 1");
static_assert(offsetof(TMonitorSettings, percentSampleRate) == 2, "percentSampleRate at 2");
static_assert(offsetof(TMonitorSettings, daysOfWeekToMeasure) == 3, "daysOfWeekToMeasure at 3");
static_assert(offsetof(TMonitorSettings, uploadInterval) == 4, "uploadInterval at 4");
static_assert(offsetof(TMonitorSettings, uploadStartTime) == 5, "uploadStartTime at 5");
static_assert(offsetof(TMonitorSettings, collectOnFailureCount) == 6, "collectOnFailureCount at 6");
static_assert(offsetof(TMonitorSettings, JavaFlags) == 8, "JavaFlags at 8");
static_assert(offsetof(TMonitorSettings, startDateTime) == 12, "startDateTime at 12");
static_assert(offsetof(TMonitorSettings, endDateTime) == 16, "endDateTime at 16");
static_assert(offsetof(TMonitorSettings, startHourOfDay) == 20, "startHourOfDay at 20");
static_assert(offsetof(TMonitorSettings, startMinOfDay) == 24, "startMinOfDay at 24");
static_assert(offsetof(TMonitorSettings, endHourOfDay) == 28, "endHourOfDay at 28");
static_assert(offsetof(TMonitorSettings, endMinOfDay) == 32, "endMinOfDay at 32");
static_assert(offsetof(TMonitorSettings, perMinuteSampleRate) == 36, "perMinuteSampleRate at 36");
static_assert(offsetof(TMonitorSettings, controlFlags) == 40, "controlFlags at 40");

// controlFlags bits.
inline constexpr uint32_t MONITOR_NO_AGGREGATE_BY_PATTERN = ZMR_MONITOR_NO_AGGREGATE_BY_PATTERN;
inline constexpr uint32_t MONITOR_REALTIME_SEND = ZMR_MONITOR_REALTIME_SEND;

// Payload of the add and update edge-policy commands: pattern, then settings.
inline constexpr size_t kEdgePolicyPayloadSize = sizeof(TTransactionPattern) + sizeof(TMonitorSettings);
static_assert(kEdgePolicyPayloadSize == 5488, "edge-policy payload is 5,488 bytes");

// Decoding refuses a payload shorter than the record.
inline constexpr long POLICY_RECORD_TOO_SHORT = -4;

// The pattern of a record with every text cut at its field's end and
// terminated: a field without a NUL never runs into the next one.
struct TPatternFields {
    int32_t policyID = 0;
    int32_t patternID = 0;
    int32_t rootPatternID = 0;
    unsigned char parentTransUUID[24] = {};
    char user[sizeof(TTransactionPattern::pszUser) + 1] = {};
    char host[sizeof(TTransactionPattern::pszHost) + 1] = {};
    char app[sizeof(TTransactionPattern::pszApp) + 1] = {};
    char trans[sizeof(TTransactionPattern::pszTrans) + 1] = {};
};

namespace policy_records_detail {
template <size_t N, size_t M>
inline void CopyField(char (&out)[M], const unsigned char* field)
{
    static_assert(M == N + 1, "room for the field and its NUL");
    const void* nul = std::memchr(field, 0, N);
    const size_t length = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - field) : N;
    std::memcpy(out, field, length);
    out[length] = '\0';
}
}  // namespace policy_records_detail

// The one decoder of a pattern record for every command that carries one;
// 0, or POLICY_RECORD_TOO_SHORT for a null or short payload.
inline long DecodeTransactionPattern(const void* data, size_t length, TPatternFields& out)
{
    using policy_records_detail::CopyField;
    if (data == nullptr || length < sizeof(TTransactionPattern)) {
        return POLICY_RECORD_TOO_SHORT;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::memcpy(&out.policyID, bytes + offsetof(TTransactionPattern, lPolicyID), 4);
    std::memcpy(&out.patternID, bytes + offsetof(TTransactionPattern, lPatternID), 4);
    std::memcpy(&out.rootPatternID, bytes + offsetof(TTransactionPattern, lRootPatternID), 4);
    std::memcpy(out.parentTransUUID, bytes + offsetof(TTransactionPattern, lParentTransUUID), 24);
    CopyField<sizeof(TTransactionPattern::pszUser)>(out.user, bytes + offsetof(TTransactionPattern, pszUser));
    CopyField<sizeof(TTransactionPattern::pszHost)>(out.host, bytes + offsetof(TTransactionPattern, pszHost));
    CopyField<sizeof(TTransactionPattern::pszApp)>(out.app, bytes + offsetof(TTransactionPattern, pszApp));
    CopyField<sizeof(TTransactionPattern::pszTrans)>(out.trans, bytes + offsetof(TTransactionPattern, pszTrans));
    return 0;
}

// The settings record of a payload; 0, or POLICY_RECORD_TOO_SHORT.
inline long DecodeMonitorSettings(const void* data, size_t length, TMonitorSettings& out)
{
    if (data == nullptr || length < sizeof(TMonitorSettings)) {
        return POLICY_RECORD_TOO_SHORT;
    }
    std::memcpy(&out, data, sizeof(out));
    return 0;
}

#endif
