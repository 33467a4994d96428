/* ARM 2.0 C binding: the types and calls applications compile against.
 * Every identifier, handle, size and status is a signed 32-bit integer in
 * every build, so records keep one layout in 32- and 64-bit processes. */
#ifndef RESP_ARM_H
#define RESP_ARM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The base types both ARM headers share, declared once when both are included. */
#ifndef RESP_ARM_BASE_TYPES
#define RESP_ARM_BASE_TYPES
typedef int8_t arm_int8_t;
typedef uint8_t arm_uint8_t;
typedef int16_t arm_int16_t;
typedef uint16_t arm_uint16_t;
typedef int32_t arm_int32_t;
typedef uint32_t arm_uint32_t;
typedef char arm_char_t;
#endif
typedef arm_int32_t arm_ret_stat_t;
typedef arm_int32_t arm_flag_t;
typedef arm_int32_t arm_data_sz_t;
typedef char* arm_ptr_t;

/* A 64-bit value as two 32-bit words, the more significant first. */
typedef struct arm_unsigned64 {
  arm_uint32_t upper;
  arm_uint32_t lower;
} arm_unsigned64;

typedef struct arm_int64 {
  arm_int32_t upper;
  arm_uint32_t lower;
} arm_int64;

/* Transaction status of arm_stop. */
typedef enum arm_tran_status_e {
  ARM_GOOD = 0,
  ARM_ABORT = 1,
  ARM_FAILED = 2
} arm_tran_status_e;

/* Metric types of the user data. */
typedef enum arm_metric_type_e {
  ARM_Counter32 = 1,
  ARM_Counter64 = 2,
  ARM_CntrDivr32 = 3,
  ARM_Gauge32 = 4,
  ARM_Gauge64 = 5,
  ARM_GaugeDivr32 = 6,
  ARM_NumericID32 = 7,
  ARM_NumericID64 = 8,
  ARM_String8 = 9,
  ARM_String32 = 10
} arm_metric_type_e;

/* Handle of a transaction that is not measured. */
#define ARM_IGNORE_ID 2147483647

/* Flag bits of byte 0 of the user-data flags. */
#define ARM_CORR_PARENT_PRESENT 0x80
#define ARM_CORR_REQUESTED 0x40
#define ARM_CORR_GENERATED 0x20

typedef struct arm_cntr_divr32 {
  arm_uint32_t count;
  arm_uint32_t divisor;
} arm_cntr_divr32;

typedef struct arm_gauge_divr32 {
  arm_int32_t gauge;
  arm_uint32_t divisor;
} arm_gauge_divr32;

/* One 8-byte metric value. */
typedef union arm_user_metric1_u {
  arm_uint32_t counter32;
  arm_unsigned64 counter64;
  arm_cntr_divr32 cntrdivr32;
  arm_int32_t gauge32;
  arm_int64 gauge64;
  arm_gauge_divr32 gaugedivr32;
  arm_uint32_t numericid32;
  arm_unsigned64 numericid64;
  char string8[8];
  arm_uint32_t words[2];
  unsigned char bytes[8];
} arm_user_metric1_u;

/* Correlator container: a 16-bit length followed by up to 166 bytes. */
typedef struct arm_app_correlator_t {
  arm_int16_t length;
  char agent_data[166];
} arm_app_correlator_t;

/* User data, format 1 (256 bytes). */
typedef struct arm_user_data1_t {
  arm_int32_t format;
  arm_uint8_t flags[4];
  arm_user_metric1_u metric[6];
  char string32[32];
  arm_app_correlator_t correlator;
} arm_user_data1_t;

/* One metric description of the meta data (format 101). */
typedef struct arm_metric_meta_t {
  arm_int32_t type;
  char name[44];
} arm_metric_meta_t;

/* Metric meta data, format 101 (344 bytes): slot i is described when bit
 * (0x80 >> i) of flags[1] is set. */
typedef struct arm_user_data101_t {
  arm_int32_t format;
  arm_uint8_t flags[4];
  arm_metric_meta_t meta[7];
} arm_user_data101_t;

/* Update buffer, format 2 (1,024 bytes). */
typedef struct arm_user_data2_t {
  arm_int32_t format;
  char data[1020];
} arm_user_data2_t;

/* Byte 197 of format-1 user data, bit 0: the parent correlator says the
 * transaction is not measured. */
#define ARM_CORR_IGNORE_OFFSET 197
#define ARM_CORR_IGNORE_BIT 0x01

/* The standard calls. Results: arm_init, arm_getid and arm_start give the
 * new id or handle (ARM_IGNORE_ID for a start whose parent correlator says
 * "not measured"); the others 0. An answer of the engine is its word (an
 * id, a handle, 0, or its negative code, such as one for a class it does
 * not know after a restart); the library's own codes are
 *   -1  a bad argument (a handle or id below its range, arm_end of 0, data
 *       of arm_associateMetricData empty or above 4,096 bytes)
 *   -2  the engine does not run, or went away
 *   -8  the request queue is full       -9  another queue failure
 * A call given ARM_IGNORE_ID as its handle answers 0 and sends nothing.
 * arm_stop, arm_update, the report and complete calls succeed once the
 * request is queued: a stop of a handle already stopped or never given
 * answers 0 by design, and nothing is recorded for it. */
arm_int32_t arm_init(const char* appl_name, const char* appl_user_id, arm_int32_t flags, arm_ptr_t data,
                     arm_data_sz_t data_size);
arm_int32_t arm_getid(arm_int32_t appl_id, const char* tran_name, const char* tran_detail, arm_int32_t flags,
                      arm_ptr_t data, arm_data_sz_t data_size);
arm_int32_t arm_start(arm_int32_t tran_id, arm_int32_t flags, arm_ptr_t data, arm_data_sz_t data_size);
arm_int32_t arm_update(arm_int32_t start_handle, arm_int32_t flags, arm_ptr_t data, arm_data_sz_t data_size);
arm_int32_t arm_stop(arm_int32_t start_handle, arm_int32_t tran_status, arm_int32_t flags, arm_ptr_t data,
                     arm_data_sz_t data_size);
arm_int32_t arm_end(arm_int32_t appl_id, arm_int32_t flags, arm_ptr_t data, arm_data_sz_t data_size);

/* Extensions: a transaction measured by the caller, reported after the fact. */
arm_int32_t arm_transactionReport(arm_int32_t tran_id, arm_int32_t flags, arm_ptr_t data, arm_data_sz_t data_size,
                                  arm_int32_t stamp_stop_time, arm_int32_t response_seconds,
                                  arm_int32_t response_nanoseconds, arm_int32_t tran_status);
arm_int32_t arm_transactionInstanceReport(arm_int32_t start_handle, arm_int32_t flags, arm_ptr_t data,
                                          arm_data_sz_t data_size, arm_int32_t stamp_stop_time,
                                          arm_int32_t response_seconds, arm_int32_t response_nanoseconds,
                                          arm_int32_t tran_status);
arm_int32_t arm_completeTransaction(arm_int32_t start_handle, arm_int32_t response_ms, arm_int32_t tran_status);
arm_int32_t arm_completeTransactionInstance(arm_int32_t start_handle, arm_int32_t response_ms,
                                            arm_int32_t tran_status);
/* length bytes (1 to 4,096) attached to a started transaction. */
arm_int32_t arm_associateMetricData(arm_int32_t start_handle, const void* data, arm_int32_t length);
/* "ARM_CORRELATOR"; needs no engine. */
const char* arm_getCorrelatorKey(void);

/* The registration workers: convert 1 takes the names in the process's
 * expected code set, 0 takes them as UTF-8. */
int w_ArmInit(int convert, const char* appl_name, const char* appl_user_id, int flags, char* data, int data_size);
int w_ArmGetID(int convert, int appl_id, const char* tran_name, const char* tran_detail, int flags, char* data,
               int data_size);
/* The code set of the names arm_init and arm_getid are given. */
int SetExpectedCodeset(const char* codesetName);
const char* GetExpectedCodeset(void);

/* Prints the request and reply record sizes to standard output. */
void dumpMsgSizes(void);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(arm_user_metric1_u) == 8, "metric value is 8 bytes");
static_assert(sizeof(arm_app_correlator_t) == 168, "correlator container is 168 bytes");
static_assert(sizeof(arm_user_data1_t) == 256, "user data format 1 is 256 bytes");
static_assert(sizeof(arm_user_data101_t) == 344, "meta data is 344 bytes");
static_assert(sizeof(arm_user_data2_t) == 1024, "update buffer is 1,024 bytes");
#endif

#endif /* RESP_ARM_H */
