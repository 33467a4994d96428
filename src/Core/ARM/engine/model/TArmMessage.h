// The request and reply records every ARM call travels in between a client
// library and the engine, byte for byte, in the host's byte order. Sizes and
// offsets are the same in 32- and 64-bit builds: no field has the width of
// a pointer or a C long.
#ifndef TARM_MESSAGE_H
#define TARM_MESSAGE_H

#include <cstddef>
#include <cstdint>

#include "util/classlib/IPC/IPCIdentifier.h"
#include "arm.h"

// Message types.
enum TArmMessageType : int32_t {
    ARM_INIT = 1,
    ARM_GETID = 2,
    ARM_START = 3,
    ARM_UPDATE = 4,
    ARM_STOP = 5,
    ARM_END = 6,
    ARM_REPLY = 7,
    ARM_CUSTOM = 8,
    ARM_GETIDSERVERSTAT = 10,
    ARM_SHUTDOWNENGINE = 11,
    ARM_CLEANUPENGINE = 12,
    ARM_GETAPPLICATIONLIST = 13,
    ARM_GETTRANSACTIONLIST = 14,
    ARM_COMPLETETRANSACTION = 15,
    ARM_TRANSACTIONREPORT = 16,
    ARM_TRANSACTIONINSTANCEREPORT = 17,
    ARM_COMPLETETRANSACTIONINSTANCE = 18,
    ARM_ASSOCIATEMETRICDATA = 19,
    ARM_DESTROYAPPLICATION = 27,
    ARM_DISCARDTRANSACTION = 28,
    ARM_GENERATECORRELATOR = 29,
    ARM_REGISTERAPPLICATION = 35,
    ARM_REGISTERMETRIC = 36,
    ARM_REGISTERTRANSACTION = 37,
    ARM_REPORTTRANSACTION = 38,
    ARM_STARTAPPLICATION = 39,
    ARM_STARTTRANSACTION = 40,
    ARM_STOPAPPLICATION = 41,
    ARM_STOPTRANSACTION = 42,
    ARM_UPDATETRANSACTION = 45,
    ARM_GETICUDIRECTORY = 46,
};

// Sub-buffer flags of the ARM 4.0 payloads.
enum : uint32_t {
    ARM4_SB_USER = 0x1,
    ARM4_SB_ARRIVAL_TIME = 0x2,
    ARM4_SB_METRIC_VALUES = 0x4,
    ARM4_SB_SYSTEM_ADDRESS = 0x8,
    ARM4_SB_DIAG_DETAIL = 0x10,
    ARM4_SB_METRIC_BINDINGS = 0x200,
    ARM4_SB_CHARSET = 0x400,
    ARM4_SB_APP_IDENTITY = 0x800,
    ARM4_SB_APP_CONTEXT = 0x1000,
    ARM4_SB_TRAN_IDENTITY = 0x2000,
    ARM4_SB_TRAN_CONTEXT = 0x4000,
};

// The handle of an ARM 4.0 start that is not measured.
constexpr int64_t ARM4_NOT_MEASURED_HANDLE = 0x7FFFFFFFFFFFFFFFLL;

// A point in time as seconds and nanoseconds.
struct TArmTime {
    int32_t seconds;
    int32_t nanoseconds;
};

// In the time_flags of the ARM 2.0 start and stop and of the ARM 4.0 start:
// the record's started_at or stopped_at holds the client's ArmStopClockNs()
// at the call, so that the engine takes the transaction's duration from the
// application's monotonic clock, whatever the wall clocks do meanwhile.
constexpr int32_t ARM_CLIENT_TIME = 0x1;

// An ARM 2.0 update buffer (format 2), or format-1 user data in its head.
struct TArmUpdateBuffer {
    unsigned char bytes[1024];
};

// ---- ARM 2.0 payloads -------------------------------------------------

struct TArmInit {
    char app_name[128];
    char app_user[128];
    int32_t flags;
    int32_t data;
    int32_t data_size;
};

struct TArmGetID {
    int32_t app_id;
    char tran_name[3620];
    char tran_detail[128];
    int32_t flags;
    arm_user_data101_t meta_data;
    int32_t data_size;
};

struct TArmStart {
    int32_t tran_id;
    int32_t flags;
    arm_user_data1_t user_data;
    int32_t data_size;
    TArmTime start_time;
    int32_t time_flags;  // ARM_CLIENT_TIME
    int64_t started_at;
};

struct TArmUpdate {
    int32_t start_handle;
    int32_t flags;
    TArmUpdateBuffer buffer;
    int32_t data_size;
    TArmTime time;
};

struct TArmStop {
    int32_t start_handle;
    int32_t status;
    int32_t flags;
    arm_user_data1_t user_data;
    int32_t data_size;
    TArmTime stop_time;
    int32_t time_flags;  // ARM_CLIENT_TIME
    int32_t reserved;    // puts the stamp at the same offset in 32-bit builds
    int64_t stopped_at;
};

struct TArmEnd {
    int32_t app_id;
    int32_t flags;
};

// Types 15 (class id) and 18 (start handle).
struct TArmCompleteTransaction {
    int32_t id;
    int32_t response_ms;
    int32_t status;
    TArmTime time;
};

// Types 16 (class id) and 17 (start handle).
struct TArmTransactionReport {
    int32_t id;
    TArmTime first_time;
    int32_t status;
    int32_t flags;
    arm_user_data1_t user_data;
    int32_t data_size;
    TArmTime second_time;
};

struct TArmAssociateMetricData {
    int32_t start_handle;
    int32_t length;
    unsigned char data[4096];
};

// ---- ARM 4.0 payloads -------------------------------------------------

constexpr int ARM4_NAME_FIELD = 382;

struct TArm4RegisterApplication {
    char app_name[ARM4_NAME_FIELD];
    char reserved0[2];
    unsigned char app_id[16];
    int32_t flags;
    uint32_t subbuffer_flags;
    int32_t reserved1;
    int32_t charset;
    int32_t reserved2;
    char identity[3684];
};

struct TArm4RegisterMetric {
    unsigned char app_id[16];
    char metric_name[ARM4_NAME_FIELD];
    uint8_t format;
    uint8_t reserved0;
    uint16_t usage;
    char unit[ARM4_NAME_FIELD];
    unsigned char metric_id[16];
    int32_t flags;
    int32_t reserved1;
};

struct TArm4MetricBinding {
    uint8_t slot;
    uint8_t reserved[7];
    unsigned char metric_id[16];
};

struct TArm4RegisterTransaction {
    unsigned char app_id[16];
    char tran_name[ARM4_NAME_FIELD];
    char reserved0[2];
    unsigned char tran_id[16];
    int32_t flags;
    uint32_t subbuffer_flags;
    int32_t reserved1[2];
    int32_t binding_count;
    int32_t reserved2;
    TArm4MetricBinding bindings[7];
    char identity[3496];
};

// The system-address sub-buffer as the client parsed it; the engine copies
// and hashes it without reading its fields.
struct TArm4SubbufferSystemAddress {
    int16_t format;
    int16_t address_length;
    unsigned char address[256];
    int32_t valid;
    unsigned char id[16];
};

struct TArm4StartApplication {
    unsigned char app_id[16];
    char group_name[766];
    char instance_name[766];
    int32_t flags;
    uint32_t subbuffer_flags;
    int32_t reserved0;
    int64_t app_instance_handle;
    TArm4SubbufferSystemAddress system_address;
    char context_values[2256];
};

struct TArm4StopApplication {
    int64_t app_instance_handle;
    int32_t flags;
};

struct TArm4DestroyApplication {
    unsigned char app_id[16];
    int32_t flags;
};

struct TArm4DiscardTransaction {
    int64_t start_handle;
    int32_t flags;
};

// One metric value, laid out as the ARM 4.0 metric.
struct TArm4MetricValue {
    uint8_t slot;
    uint8_t format;
    uint16_t usage;
    int32_t valid;
    unsigned char value[8];
};

struct TArm4SubbufferMetricValues {
    int32_t count;
    int32_t reserved;
    TArm4MetricValue entries[7];
    // The STRING32 value of slot 6 (record byte 120).
    char string32[104];
};

struct TArm4UpdateTransaction {
    int64_t start_handle;
    int32_t flags;
    uint32_t subbuffer_flags;
    int32_t reserved[2];
    TArm4SubbufferMetricValues metrics;
};

// A stop whose client waits for no reply (arm_stop_transaction answers the
// same whatever the engine says): the engine sends none, so nothing is left
// for a later call to take. Engines of this channel version honour it; a
// client sends it only to such an engine.
constexpr int32_t ARM4_STOP_NO_REPLY = 0x1;
// stopped_at holds the client's ArmStopClockNs() when the application
// stopped: a stop that waited on its way is timed by then, not by when
// the engine came to it.
constexpr int32_t ARM4_STOP_CLIENT_TIME = 0x2;

struct TArm4StopTransaction {
    int64_t start_handle;
    int32_t status;
    int32_t flags;
    uint32_t subbuffer_flags;
    int32_t reply_flags;  // ARM4_STOP_NO_REPLY | ARM4_STOP_CLIENT_TIME
    TArm4SubbufferMetricValues metrics;
    char diag_detail[2048];
    int64_t stopped_at;
};

constexpr int ARM4_CORRELATOR_FIELD = 512;

struct TArm4StartTransaction {
    int64_t app_instance_handle;
    unsigned char tran_id[16];
    int32_t parent_present;
    char parent_correlator[ARM4_CORRELATOR_FIELD];
    int32_t want_correlator;
    int32_t flags;
    uint32_t subbuffer_flags;
    int32_t time_flags;  // ARM_CLIENT_TIME
    int32_t reserved;
    int64_t arrival_time;
    TArm4SubbufferMetricValues metrics;
    char user_name[408];
    char context_values[2896];
    int64_t started_at;
};

struct TArm4GenerateCorrelator {
    int64_t app_instance_handle;
    unsigned char tran_id[16];
    char parent_correlator[ARM4_CORRELATOR_FIELD];
    int32_t parent_present;
    int32_t flags;
    uint32_t subbuffer_flags;
    int32_t reserved;
    char user_name[408];
    char context_values[3144];
};

struct TArm4ReportTransaction {
    int64_t app_instance_handle;
    unsigned char tran_id[16];
    int32_t status;
    int32_t reserved0;
    int64_t response_time;
    int64_t stop_time;
    uint32_t parent_present;
    char parent_correlator[ARM4_CORRELATOR_FIELD];
    uint32_t current_present;
    char current_correlator[ARM4_CORRELATOR_FIELD];
    int32_t flags;
    uint32_t subbuffer_flags;
    int32_t reserved1[2];
    TArm4SubbufferMetricValues metrics;
    char user_name[408];
    char context_values[2376];
};

// ---- The records ------------------------------------------------------

constexpr int ARM_MESSAGE_PAYLOAD = 4104;

union TArmPayload {
    unsigned char bytes[ARM_MESSAGE_PAYLOAD];
    TArmInit init;
    TArmGetID getid;
    TArmStart start;
    TArmUpdate update;
    TArmStop stop;
    TArmEnd end;
    TArmCompleteTransaction complete;
    TArmTransactionReport report;
    TArmAssociateMetricData associate;
    TArm4RegisterApplication registerApplication;
    TArm4RegisterMetric registerMetric;
    TArm4RegisterTransaction registerTransaction;
    TArm4StartApplication startApplication;
    TArm4StopApplication stopApplication;
    TArm4DestroyApplication destroyApplication;
    TArm4DiscardTransaction discardTransaction;
    TArm4UpdateTransaction updateTransaction;
    TArm4StopTransaction stopTransaction;
    TArm4StartTransaction startTransaction;
    TArm4GenerateCorrelator generateCorrelator;
    TArm4ReportTransaction reportTransaction;
};

struct TArmMessage {
    _TIPCIdentifier sender_id;
    int32_t msg_type;
    uint32_t request_number;  // the sender's number for this call, echoed in the reply
    TArmPayload messages;
};

// The request asks for no reply (only an ARM 4.0 stop may).
inline bool ArmRequestWantsNoReply(const TArmMessage& message)
{
    return message.msg_type == ARM_STOPTRANSACTION &&
           (message.messages.stopTransaction.reply_flags & ARM4_STOP_NO_REPLY) != 0;
}

// The engine's request-server statistics, carried by a type-10 reply.
struct TArmStatMsg {
    uint32_t last_init_rc;
    uint32_t last_getid_rc;
    uint32_t last_start_handle;
    uint32_t init_calls;
    uint32_t getid_calls;
    uint32_t start_calls;
    uint32_t ignored_start_calls;
    uint32_t associate_calls;
    uint32_t update_calls;
    uint32_t stop_calls;
    uint32_t end_calls;
    uint32_t complete_calls;
    uint32_t report_calls;
    uint32_t failed_calls;
    uint32_t start_counter_a;
    uint32_t start_counter_b;
    TArmTime last_init;
    TArmTime last_getid;
    TArmTime last_start;
    TArmTime last_update;
    TArmTime last_stop;
    TArmTime last_end;
    TArmTime last_call;
    TArmTime last_complete;
    uint32_t reserved0[2];
    uint32_t register_application_calls;
    uint32_t start_application_calls;
    uint32_t register_transaction_calls;
    uint32_t edge_start_calls;
    uint32_t sub_start_calls;
    uint32_t start_transaction_calls;
    uint32_t stop_transaction_calls;
    uint32_t discard_transaction_calls;
    uint32_t register_metric_calls;
    uint32_t stop_application_calls;
    uint32_t report_transaction_calls;
    uint32_t generate_correlator_calls;
    uint32_t destroy_application_calls;
    uint32_t reserved1;
    double edge_start_ms;
    double sub_start_ms;
    double start_ms;
    double stop_application_ms;
    double stop_transaction_ms;
    double report_transaction_ms;
    double generate_correlator_ms;
    double destroy_application_ms;
};

struct TArmReplyMessage {
    int32_t rc;
    uint8_t correlator_flag;
    uint8_t request_number[3];  // low 24 bits of the request's number, low byte first
    union {
        unsigned char bytes[520];
        arm_app_correlator_t correlator;  // types 3 and 16
        unsigned char id[16];             // types 35, 36, 37
        int64_t handle;                   // types 39, 40
        TArmStatMsg stats;                // type 10
    } data;
};

// A reply names the request it answers, so that a call takes no answer
// meant for an earlier call of its thread that gave up waiting.
constexpr uint32_t ARM_REQUEST_NUMBER_MASK = 0xFFFFFF;
inline void SetReplyRequestNumber(TArmReplyMessage& reply, uint32_t number)
{
    reply.request_number[0] = static_cast<uint8_t>(number);
    reply.request_number[1] = static_cast<uint8_t>(number >> 8);
    reply.request_number[2] = static_cast<uint8_t>(number >> 16);
}
inline uint32_t ReplyRequestNumber(const TArmReplyMessage& reply)
{
    return reply.request_number[0] | static_cast<uint32_t>(reply.request_number[1]) << 8 |
           static_cast<uint32_t>(reply.request_number[2]) << 16;
}

// Type 40 replies carry the start handle at 8 and the correlator at 16.
constexpr int ARM_REPLY_START_CORRELATOR_OFFSET = 16;

// The request carries a measurement: the engine processes it whatever became
// of its sender, which only loses the reply.
inline bool ArmRequestCarriesMeasurement(const TArmMessage& message)
{
    switch (message.msg_type) {
    case ARM_STOPTRANSACTION:
    case ARM_REPORTTRANSACTION:
    case ARM_STOP:
    case ARM_UPDATE:
    case ARM_COMPLETETRANSACTION:
    case ARM_TRANSACTIONREPORT:
    case ARM_TRANSACTIONINSTANCEREPORT:
    case ARM_COMPLETETRANSACTIONINSTANCE:
        return true;
    default:
        return false;
    }
}

// Every size and offset the records promise, pinned for every build.
#define ARM_PIN(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
static_assert(sizeof(TArmMessage) == 4120, "TArmMessage is 4,120 bytes");
static_assert(sizeof(TArmReplyMessage) == 528, "TArmReplyMessage is 528 bytes");
static_assert(sizeof(TArmPayload) == ARM_MESSAGE_PAYLOAD, "payload is 4,104 bytes");
static_assert(sizeof(TArmStatMsg) == 256, "statistics are 256 bytes");
static_assert(sizeof(TArm4SubbufferMetricValues) == 224, "metric values are 224 bytes");
static_assert(sizeof(TArm4SubbufferSystemAddress) == 280, "system address is 280 bytes");
static_assert(sizeof(TArm4RegisterMetric) == 808, "register-metric payload is 808 bytes");
ARM_PIN(TArmMessage, msg_type, 8);
ARM_PIN(TArmMessage, request_number, 12);
ARM_PIN(TArmReplyMessage, request_number, 5);
ARM_PIN(TArmMessage, messages, 16);
ARM_PIN(TArmReplyMessage, correlator_flag, 4);
ARM_PIN(TArmReplyMessage, data, 8);
ARM_PIN(TArmInit, app_user, 128);
ARM_PIN(TArmInit, flags, 256);
ARM_PIN(TArmInit, data_size, 264);
ARM_PIN(TArmGetID, tran_name, 4);
ARM_PIN(TArmGetID, tran_detail, 3624);
ARM_PIN(TArmGetID, flags, 3752);
ARM_PIN(TArmGetID, meta_data, 3756);
ARM_PIN(TArmGetID, data_size, 4100);
ARM_PIN(TArmStart, user_data, 8);
ARM_PIN(TArmStart, data_size, 264);
ARM_PIN(TArmStart, start_time, 268);
ARM_PIN(TArmStart, time_flags, 276);
ARM_PIN(TArmStart, started_at, 280);
ARM_PIN(TArmUpdate, buffer, 8);
ARM_PIN(TArmUpdate, data_size, 1032);
ARM_PIN(TArmUpdate, time, 1036);
ARM_PIN(TArmStop, user_data, 12);
ARM_PIN(TArmStop, data_size, 268);
ARM_PIN(TArmStop, stop_time, 272);
ARM_PIN(TArmStop, time_flags, 280);
ARM_PIN(TArmStop, stopped_at, 288);
ARM_PIN(TArmCompleteTransaction, time, 12);
ARM_PIN(TArmTransactionReport, status, 12);
ARM_PIN(TArmTransactionReport, user_data, 20);
ARM_PIN(TArmTransactionReport, data_size, 276);
ARM_PIN(TArmTransactionReport, second_time, 280);
ARM_PIN(TArmAssociateMetricData, data, 8);
static_assert(sizeof(TArmAssociateMetricData) == ARM_MESSAGE_PAYLOAD, "association fills the payload");
ARM_PIN(TArm4RegisterApplication, app_id, 384);
ARM_PIN(TArm4RegisterApplication, flags, 400);
ARM_PIN(TArm4RegisterApplication, subbuffer_flags, 404);
ARM_PIN(TArm4RegisterApplication, charset, 412);
ARM_PIN(TArm4RegisterApplication, identity, 420);
ARM_PIN(TArm4RegisterMetric, format, 398);
ARM_PIN(TArm4RegisterMetric, usage, 400);
ARM_PIN(TArm4RegisterMetric, unit, 402);
ARM_PIN(TArm4RegisterMetric, metric_id, 784);
ARM_PIN(TArm4RegisterMetric, flags, 800);
ARM_PIN(TArm4RegisterTransaction, tran_id, 400);
ARM_PIN(TArm4RegisterTransaction, flags, 416);
ARM_PIN(TArm4RegisterTransaction, subbuffer_flags, 420);
ARM_PIN(TArm4RegisterTransaction, binding_count, 432);
ARM_PIN(TArm4RegisterTransaction, bindings, 440);
ARM_PIN(TArm4RegisterTransaction, identity, 608);
ARM_PIN(TArm4StartApplication, group_name, 16);
ARM_PIN(TArm4StartApplication, instance_name, 782);
ARM_PIN(TArm4StartApplication, flags, 1548);
ARM_PIN(TArm4StartApplication, subbuffer_flags, 1552);
ARM_PIN(TArm4StartApplication, app_instance_handle, 1560);
ARM_PIN(TArm4StartApplication, system_address, 1568);
ARM_PIN(TArm4StartApplication, context_values, 1848);
ARM_PIN(TArm4StopApplication, flags, 8);
ARM_PIN(TArm4DestroyApplication, flags, 16);
ARM_PIN(TArm4DiscardTransaction, flags, 8);
ARM_PIN(TArm4UpdateTransaction, subbuffer_flags, 12);
ARM_PIN(TArm4UpdateTransaction, metrics, 24);
ARM_PIN(TArm4StopTransaction, status, 8);
ARM_PIN(TArm4StopTransaction, flags, 12);
ARM_PIN(TArm4StopTransaction, subbuffer_flags, 16);
ARM_PIN(TArm4StopTransaction, reply_flags, 20);
ARM_PIN(TArm4StopTransaction, metrics, 24);
ARM_PIN(TArm4StopTransaction, diag_detail, 248);
ARM_PIN(TArm4StopTransaction, stopped_at, 2296);
ARM_PIN(TArm4StartTransaction, tran_id, 8);
ARM_PIN(TArm4StartTransaction, parent_present, 24);
ARM_PIN(TArm4StartTransaction, parent_correlator, 28);
ARM_PIN(TArm4StartTransaction, want_correlator, 540);
ARM_PIN(TArm4StartTransaction, flags, 544);
ARM_PIN(TArm4StartTransaction, subbuffer_flags, 548);
ARM_PIN(TArm4StartTransaction, time_flags, 552);
ARM_PIN(TArm4StartTransaction, arrival_time, 560);
ARM_PIN(TArm4StartTransaction, metrics, 568);
ARM_PIN(TArm4StartTransaction, user_name, 792);
ARM_PIN(TArm4StartTransaction, context_values, 1200);
ARM_PIN(TArm4StartTransaction, started_at, 4096);
ARM_PIN(TArm4GenerateCorrelator, parent_correlator, 24);
ARM_PIN(TArm4GenerateCorrelator, parent_present, 536);
ARM_PIN(TArm4GenerateCorrelator, flags, 540);
ARM_PIN(TArm4GenerateCorrelator, subbuffer_flags, 544);
ARM_PIN(TArm4GenerateCorrelator, user_name, 552);
ARM_PIN(TArm4GenerateCorrelator, context_values, 960);
ARM_PIN(TArm4ReportTransaction, status, 24);
ARM_PIN(TArm4ReportTransaction, response_time, 32);
ARM_PIN(TArm4ReportTransaction, stop_time, 40);
ARM_PIN(TArm4ReportTransaction, parent_present, 48);
ARM_PIN(TArm4ReportTransaction, parent_correlator, 52);
ARM_PIN(TArm4ReportTransaction, current_present, 564);
ARM_PIN(TArm4ReportTransaction, current_correlator, 568);
ARM_PIN(TArm4ReportTransaction, flags, 1080);
ARM_PIN(TArm4ReportTransaction, subbuffer_flags, 1084);
ARM_PIN(TArm4ReportTransaction, metrics, 1096);
ARM_PIN(TArm4ReportTransaction, user_name, 1320);
ARM_PIN(TArm4ReportTransaction, context_values, 1728);
ARM_PIN(TArm4SubbufferMetricValues, entries, 8);
ARM_PIN(TArm4SubbufferSystemAddress, address, 4);
ARM_PIN(TArm4SubbufferSystemAddress, valid, 260);
ARM_PIN(TArm4SubbufferSystemAddress, id, 264);
ARM_PIN(TArm4SubbufferMetricValues, string32, 120);
ARM_PIN(TArmStatMsg, last_init, 64);
ARM_PIN(TArmStatMsg, last_complete, 120);
ARM_PIN(TArmStatMsg, register_application_calls, 136);
ARM_PIN(TArmStatMsg, destroy_application_calls, 184);
ARM_PIN(TArmStatMsg, edge_start_ms, 192);
ARM_PIN(TArmStatMsg, destroy_application_ms, 248);
#undef ARM_PIN

#endif
