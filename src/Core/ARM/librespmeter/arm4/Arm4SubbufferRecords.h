// The records and packed string areas the client writes into ARM 4.0
// request payloads from the application's sub-buffers. The metric-values
// and system-address records are the engine's (TArmMessage.h).
#ifndef ARM4_SUBBUFFER_RECORDS_H
#define ARM4_SUBBUFFER_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "engine/model/TArmMessage.h"

// Upper bounds for the packed areas: the payload fields may be larger, since the asserts below ask
// only for at least this much room.
constexpr size_t ARM4_IDENTITY_AREA_SIZE = 2500;
constexpr size_t ARM4_CONTEXT_AREA_SIZE = 1800;
// The STRING32 value of slot 6: 96 bytes of UTF-8 and a terminator.
constexpr size_t ARM4_METRIC_STRING_FIELD = 97;
constexpr size_t ARM4_USER_NAME_FIELD = 382;
constexpr size_t ARM4_DIAG_DETAIL_FIELD = 4096;
constexpr size_t ARM4_STOP_DIAG_DETAIL_FIELD = 2048;

// The reserved members spell out the padding, so each offset can be read off: 382 + 2 puts
// id_valid at 384, two 32-bit words put id at 392, and its 16 bytes end the record at 408.
struct TArm4SubbufferUser {
    char name[ARM4_USER_NAME_FIELD];
    char reserved0[2];
    uint32_t id_valid;
    uint32_t reserved1;
    unsigned char id[16];
};

// Two 32-bit words, then seven slots: 8 + 7 * 24 = 176 bytes. count must stay within 0 to 7, as
// there is no eighth slot.
struct TArm4SubbufferMetricBindings {
    int32_t count;
    int32_t reserved;
    TArm4MetricBinding bindings[7];
};

// A changed member stops the build here instead of shifting the bytes within a request.
static_assert(sizeof(TArm4SubbufferUser) == 408, "user record is 408 bytes");
static_assert(offsetof(TArm4SubbufferUser, id_valid) == 384, "user id-valid flag at 384");
static_assert(offsetof(TArm4SubbufferUser, id) == 392, "user ID at 392");
static_assert(sizeof(TArm4SubbufferMetricBindings) == 176, "bindings record is 176 bytes");
static_assert(offsetof(TArm4SubbufferMetricBindings, bindings) == 8, "bindings at 8");
static_assert(sizeof(TArm4MetricBinding) == 24, "a binding is 24 bytes");
static_assert(offsetof(TArm4MetricBinding, metric_id) == 8, "binding ID at 8");
static_assert(sizeof(TArm4MetricValue) == 16, "a metric value entry is 16 bytes");
// The payload fields the records and areas go into are large enough.
static_assert(sizeof(TArm4StartTransaction::user_name) == sizeof(TArm4SubbufferUser), "user field");
static_assert(sizeof(TArm4StartTransaction::context_values) >= ARM4_CONTEXT_AREA_SIZE, "context area");
static_assert(sizeof(TArm4StartApplication::context_values) >= ARM4_CONTEXT_AREA_SIZE, "context area");
static_assert(sizeof(TArm4GenerateCorrelator::context_values) >= ARM4_CONTEXT_AREA_SIZE, "context area");
static_assert(sizeof(TArm4ReportTransaction::context_values) >= ARM4_CONTEXT_AREA_SIZE, "context area");
static_assert(sizeof(TArm4RegisterApplication::identity) >= ARM4_IDENTITY_AREA_SIZE, "identity area");
static_assert(sizeof(TArm4RegisterTransaction::identity) >= ARM4_IDENTITY_AREA_SIZE, "identity area");
// Half of ARM4_DIAG_DETAIL_FIELD: text cut to that larger size would overrun a stop's field.
static_assert(sizeof(TArm4StopTransaction::diag_detail) == ARM4_STOP_DIAG_DETAIL_FIELD, "diag field");
// A record laid at binding_count ends exactly where identity starts, 432 + 176 = 608; a longer one
// would overwrite the identity area.
static_assert(offsetof(TArm4RegisterTransaction, identity) - offsetof(TArm4RegisterTransaction, binding_count) ==
                  sizeof(TArm4SubbufferMetricBindings),
              "bindings record fills 432-607");
static_assert(offsetof(TArm4SubbufferMetricValues, string32) + ARM4_METRIC_STRING_FIELD <=
                  sizeof(TArm4SubbufferMetricValues),
              "string field inside the record");

#endif
