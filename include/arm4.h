/* ARM 4.0 C binding: the types, constants and calls applications compile
 * against and link with librespmeter4. Plain C; every size an application
 * relies on is pinned at compile time. */
#ifndef RESP_ARM4_H
#define RESP_ARM4_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types ---------------------------------------------------- */

/* The base types both ARM headers share, declared once when both are included. */
#ifndef RESP_ARM_BASE_TYPES
#define RESP_ARM_BASE_TYPES
/* C before C11 rejects a repeated typedef, even an identical one. Whichever ARM header comes first
   supplies these names, so both copies of the block must stay the same. */
typedef int8_t arm_int8_t;
typedef uint8_t arm_uint8_t;
typedef int16_t arm_int16_t;
typedef uint16_t arm_uint16_t;
typedef int32_t arm_int32_t;
typedef uint32_t arm_uint32_t;
typedef char arm_char_t;
#endif
/* The 64-bit types sit outside the shared guard because arm.h does not declare them: inside it,
   they would be missing whenever arm.h is included first. */
typedef int64_t arm_int64_t;
typedef uint64_t arm_uint64_t;

/* A boolean is a full 32-bit integer, not a C++ bool; the layout of arm_metric_t, pinned below,
   counts on its four bytes. */
typedef arm_int32_t arm_boolean_t;
typedef arm_int32_t arm_error_t;
typedef arm_int32_t arm_tran_status_t;
typedef arm_int32_t arm_charset_t;
typedef arm_int32_t arm_sysaddr_format_t;
typedef arm_int32_t arm_subbuffer_format_t;

/* Milliseconds since 1970; the response time in nanoseconds. */
typedef arm_int64_t arm_arrival_time_t;
typedef arm_int64_t arm_stop_time_t;
/* The unit differs from the stop time's: a response of 1.5 s is 1500000000 here but 1500 in
   milliseconds. Both are plain 64-bit integers, so the compiler does not notice a mix-up. */
typedef arm_int64_t arm_response_time_t;

/* The three handle kinds share one underlying integer type, so passing an application handle where
   a transaction or block handle belongs compiles without a diagnostic. */
typedef arm_int64_t arm_app_start_handle_t;
typedef arm_int64_t arm_tran_start_handle_t;
typedef arm_int64_t arm_tran_block_handle_t;

typedef arm_uint8_t arm_metric_format_t;
typedef arm_uint8_t arm_metric_slot_t;
typedef arm_int16_t arm_metric_usage_t;
typedef arm_int16_t arm_correlator_length_t;

/* ---- Constants ------------------------------------------------------ */

#define ARM_FALSE 0
#define ARM_TRUE 1

/* Values 0 to 2 agree with ARM_GOOD, ARM_ABORT and ARM_FAILED of arm.h; ARM_STATUS_UNKNOWN has no
   counterpart there. */
#define ARM_STATUS_GOOD 0
#define ARM_STATUS_ABORTED 1
#define ARM_STATUS_FAILED 2
#define ARM_STATUS_UNKNOWN 3

#define ARM_FLAG_NONE 0x00000000
/* Each flag is a bit of its own, so flags combine with OR: a trace request with an in-process
   correlator is 0x1 | 0x4 = 0x5. */
#define ARM_FLAG_TRACE_REQUEST 0x00000001
#define ARM_FLAG_BIND_THREAD 0x00000002
#define ARM_FLAG_CORR_IN_PROCESS 0x00000004

/* These are numbers, not bits: arm_get_correlator_flags takes one as corr_flag_num and answers for
   that flag alone, so they must not be combined with OR. */
#define ARM_CORR_FLAGNUM_APP_TRACE 1
#define ARM_CORR_FLAGNUM_AGENT_TRACE 2

#define ARM_METRIC_FORMAT_RESERVED 0
/* The format says which member of metric_u in arm_metric_t holds the value. The numbers agree with
   arm_metric_type_e of arm.h, where 9 is ARM_String8. */
#define ARM_METRIC_FORMAT_COUNTER32 1
#define ARM_METRIC_FORMAT_COUNTER64 2
#define ARM_METRIC_FORMAT_CNTRDIVR32 3
#define ARM_METRIC_FORMAT_GAUGE32 4
#define ARM_METRIC_FORMAT_GAUGE64 5
#define ARM_METRIC_FORMAT_GAUGEDIVR32 6
#define ARM_METRIC_FORMAT_NUMERICID32 7
#define ARM_METRIC_FORMAT_NUMERICID64 8
/* 9 is retired. */
#define ARM_METRIC_FORMAT_STRING32 10

#define ARM_METRIC_USE_GENERAL 0
#define ARM_METRIC_USE_TRAN_SIZE 1
#define ARM_METRIC_USE_TRAN_STATUS 2

#define ARM_METRIC_MIN_ARRAY_INDEX 0
#define ARM_METRIC_MAX_ARRAY_INDEX 6
/* The highest index plus one, 6 + 1 = 7; the three limits must change together. */
#define ARM_METRIC_MAX_COUNT 7

/* Limits count characters; lengths are bytes, with room for UTF-8. */
#define ARM_NAME_MAX_CHARS 127
/* Three bytes for each character and one for the ending zero: 127 * 3 + 1 = 382. A buffer sized by
   the character limit alone would be too short for text outside ASCII. */
#define ARM_NAME_MAX_LENGTH (ARM_NAME_MAX_CHARS * 3 + 1)
#define ARM_DIAG_DETAIL_MAX_CHARS 4095
/* 4095 * 3 + 1 = 12286 bytes, large enough to matter when such a buffer is placed on a thread's
   stack. */
#define ARM_DIAG_DETAIL_MAX_LENGTH (ARM_DIAG_DETAIL_MAX_CHARS * 3 + 1)
#define ARM_MSG_BUFFER_CHARS 255
#define ARM_MSG_BUFFER_LENGTH (ARM_MSG_BUFFER_CHARS * 3 + 1)
#define ARM_METRIC_STRING32_MAX_CHARS 31
#define ARM_METRIC_STRING32_MAX_LENGTH (ARM_METRIC_STRING32_MAX_CHARS * 3 + 1)
#define ARM_PROPERTY_NAME_MAX_CHARS 127
#define ARM_PROPERTY_NAME_MAX_LENGTH (ARM_PROPERTY_NAME_MAX_CHARS * 3 + 1)
#define ARM_PROPERTY_VALUE_MAX_CHARS 255
#define ARM_PROPERTY_VALUE_MAX_LENGTH (ARM_PROPERTY_VALUE_MAX_CHARS * 3 + 1)
#define ARM_PROPERTY_URI_MAX_CHARS 4095
#define ARM_PROPERTY_URI_MAX_LENGTH (ARM_PROPERTY_URI_MAX_CHARS * 3 + 1)
#define ARM_PROPERTY_MIN_ARRAY_INDEX 0
#define ARM_PROPERTY_MAX_ARRAY_INDEX 19
#define ARM_PROPERTY_MAX_COUNT 20
/* This sizes arm_correlator_t, whose 512 bytes are pinned below, so another value stops the build
   there. */
#define ARM_CORR_MAX_LENGTH 512

#define ARM_SYSADDR_FORMAT_RESERVED 0
/* The system address sub-buffer keeps its format in 16 bits although arm_sysaddr_format_t has 32,
   so a new format number must fit an arm_int16_t. */
#define ARM_SYSADDR_FORMAT_IPV4 1
#define ARM_SYSADDR_FORMAT_IPV4PORT 2
#define ARM_SYSADDR_FORMAT_IPV6 3
#define ARM_SYSADDR_FORMAT_IPV6PORT 4
#define ARM_SYSADDR_FORMAT_SNA 5
#define ARM_SYSADDR_FORMAT_X25 6
#define ARM_SYSADDR_FORMAT_HOSTNAME 7
#define ARM_SYSADDR_FORMAT_UUID 8

/* IANA MIB numbers. */
#define ARM_CHARSET_ASCII 3
/* A constant here does not promise that the library handles the charset; arm_is_charset_supported
   tells that at run time. */
#define ARM_CHARSET_UTF8 106
#define ARM_CHARSET_UTF16BE 1013
#define ARM_CHARSET_UTF16LE 1014
#define ARM_CHARSET_UTF16 1015
#define ARM_CHARSET_IBM037 2028
#define ARM_CHARSET_IBM1047 2102

/* Each number goes into the header of its sub-buffer and tells the reader which structure the
   header pointer leads to. A wrong number makes it read the fields of another layout. */
#define ARM_SUBBUFFER_USER 3
#define ARM_SUBBUFFER_ARRIVAL_TIME 4
#define ARM_SUBBUFFER_METRIC_VALUES 5
#define ARM_SUBBUFFER_SYSTEM_ADDRESS 6
#define ARM_SUBBUFFER_DIAG_DETAIL 7
#define ARM_SUBBUFFER_APP_IDENTITY 102
#define ARM_SUBBUFFER_APP_CONTEXT 103
#define ARM_SUBBUFFER_TRAN_IDENTITY 104
#define ARM_SUBBUFFER_TRAN_CONTEXT 105
#define ARM_SUBBUFFER_METRIC_BINDINGS 106
#define ARM_SUBBUFFER_CHARSET 107

/* Codes the standard keeps for itself. */
#define ARM_ERROR_CODE_RESERVED_MIN -20999
/* The range is negative, so MIN is the number further from zero: -20500 is reserved because -20999
   <= -20500 <= -20000. */
#define ARM_ERROR_CODE_RESERVED_MAX -20000

/* ---- Structures ----------------------------------------------------- */

typedef arm_char_t arm_message_buffer_t[ARM_MSG_BUFFER_LENGTH];

/* A 16-byte ID of an application, transaction class or metric. */
typedef struct arm_id {
  /* Three views of the same 16 bytes. The byte view reads the same on every host, while the values
     of the wider views depend on byte order. The 64-bit view also raises the alignment of the
     union, which decides the padding in arm_metric_binding_t. */
  union {
    arm_uint8_t uint8[16];
    arm_uint32_t uint32[4];
    arm_uint64_t uint64[2];
  } id_u;
} arm_id_t;

typedef struct arm_correlator {
  /* Always a buffer of the full size, whatever part of it is in use; arm_get_correlator_length
     gives the used length, which sizeof cannot. */
  arm_uint8_t opaque[ARM_CORR_MAX_LENGTH];
} arm_correlator_t;

typedef arm_uint32_t arm_metric_counter32_t;
typedef arm_uint64_t arm_metric_counter64_t;
typedef arm_uint32_t arm_metric_divisor32_t;
typedef arm_int32_t arm_metric_gauge32_t;
typedef arm_int64_t arm_metric_gauge64_t;
typedef arm_uint32_t arm_metric_numericID32_t;
typedef arm_uint64_t arm_metric_numericID64_t;
/* A string metric is a pointer, not text inside the metric, so it fits the 8-byte union in 32- and
   64-bit builds. The caller's string must stay valid while a call reads it. */
typedef const arm_char_t *arm_metric_string32_t;

typedef struct arm_metric_cntrdivr32 {
  arm_metric_counter32_t counter;
  arm_metric_divisor32_t divisor;
} arm_metric_cntrdivr32_t;

typedef struct arm_metric_gaugedivr32 {
  /* The gauge is signed and the divisor unsigned, so dividing them directly converts the gauge to
     unsigned: -6 / 3 gives 1431655763, not -2. Widen to a signed 64-bit or floating type first. */
  arm_metric_gauge32_t gauge;
  arm_metric_divisor32_t divisor;
} arm_metric_gaugedivr32_t;

typedef struct arm_metric {
  /* The fields before the union take 1 + 1 + 2 + 4 = 8 bytes, which puts the value at byte 8
     without padding on 4- and 8-byte alignment alike. Widening or reordering them breaks the pins
     below. */
  arm_metric_slot_t slot;
  arm_metric_format_t format;
  arm_metric_usage_t usage;
  arm_boolean_t valid;
  union {
    arm_metric_counter32_t counter32;
    arm_metric_counter64_t counter64;
    arm_metric_cntrdivr32_t counterdivisor32;
    arm_metric_gauge32_t gauge32;
    arm_metric_gauge64_t gauge64;
    arm_metric_gaugedivr32_t gaugedivisor32;
    arm_metric_numericID32_t numericid32;
    arm_metric_numericID64_t numericid64;
    arm_metric_string32_t string32;
  } metric_u;
} arm_metric_t;

typedef struct arm_metric_binding {
  /* One byte, then padding up to the alignment of the ID: 1 + 7 + 16 = 24 bytes, or 1 + 3 + 16 =
     20 where 64-bit members align on 4. Arrays of bindings therefore have a different stride in
     the two cases. */
  arm_metric_slot_t slot;
  arm_id_t id;
} arm_metric_binding_t;

typedef struct arm_property {
  const arm_char_t *name;
  const arm_char_t *value;
} arm_property_t;

/* ---- Sub-buffers ---------------------------------------------------- */

typedef struct arm_subbuffer {
  /* Every sub-buffer structure starts with this header, so a pointer to the header is also a
     pointer to the whole structure and can be cast back once the format is known. The header must
     stay the first member. */
  arm_subbuffer_format_t format;
} arm_subbuffer_t;

typedef struct arm_buffer4 {
  arm_int32_t count;
  /* An array of pointers, since sub-buffers differ in size and cannot lie in one plain array. An
     application stores the address of each sub-buffer's header here and sets count to the number
     of entries. */
  arm_subbuffer_t **subbuffer_array;
} arm_buffer4_t;

typedef struct arm_subbuffer_user {
  arm_subbuffer_t header;
  const arm_char_t *name;
  /* The ID is held by value and cannot be null, so this flag says whether it is present. */
  arm_boolean_t id_valid;
  arm_id_t id;
} arm_subbuffer_user_t;

typedef struct arm_subbuffer_arrival_time {
  arm_subbuffer_t header;
  /* Takes a time obtained earlier from arm_get_arrival_time, for work that arrived before its
     transaction could be started. */
  arm_arrival_time_t opaque_time;
} arm_subbuffer_arrival_time_t;

typedef struct arm_subbuffer_metric_values {
  arm_subbuffer_t header;
  /* At most ARM_METRIC_MAX_COUNT entries, one for each slot from 0 to 6. */
  arm_int32_t count;
  const arm_metric_t *metric_value_array;
} arm_subbuffer_metric_values_t;

typedef struct arm_subbuffer_system_address {
  arm_subbuffer_t header;
  arm_int16_t address_format;
  /* The address is raw bytes without an ending zero, so its length in bytes has to be given. */
  arm_int16_t address_length;
  const arm_uint8_t *address;
  arm_boolean_t id_valid;
  arm_id_t id;
} arm_subbuffer_system_address_t;

typedef struct arm_subbuffer_diag_detail {
  arm_subbuffer_t header;
  const arm_char_t *diag_detail;
} arm_subbuffer_diag_detail_t;

typedef struct arm_subbuffer_app_identity {
  arm_subbuffer_t header;
  arm_int32_t identity_property_count;
  const arm_property_t *identity_property_array;
  /* Only the names are given at registration; their values follow in arm_subbuffer_app_context_t
     and are matched by position, so the order of this array matters. */
  arm_int32_t context_name_count;
  const arm_char_t **context_name_array;
} arm_subbuffer_app_identity_t;

typedef struct arm_subbuffer_app_context {
  arm_subbuffer_t header;
  arm_int32_t context_value_count;
  const arm_char_t **context_value_array;
} arm_subbuffer_app_context_t;

typedef struct arm_subbuffer_tran_identity {
  arm_subbuffer_t header;
  arm_int32_t identity_property_count;
  const arm_property_t *identity_property_array;
  arm_int32_t context_name_count;
  const arm_char_t **context_name_array;
  const arm_char_t *uri;
} arm_subbuffer_tran_identity_t;

typedef struct arm_subbuffer_tran_context {
  arm_subbuffer_t header;
  arm_int32_t context_value_count;
  const arm_char_t **context_value_array;
  const arm_char_t *uri;
} arm_subbuffer_tran_context_t;

typedef struct arm_subbuffer_metric_bindings {
  arm_subbuffer_t header;
  /* Ties slots to metric IDs when a transaction class is registered. Later metric values carry
     only the slot number, so a value means something only through this binding. */
  arm_int32_t count;
  const arm_metric_binding_t *metric_binding_array;
} arm_subbuffer_metric_bindings_t;

typedef struct arm_subbuffer_charset {
  arm_subbuffer_t header;
  arm_charset_t charset;
  arm_int32_t flags;
} arm_subbuffer_charset_t;

/* ---- Null forms ----------------------------------------------------- */

#define ARM_BUF4_NONE ((arm_buffer4_t *)NULL)
/* The casts give each null its own pointer type: ARM_ID_NONE passed where a correlator belongs
   draws a diagnostic, which a bare NULL would not. */
#define ARM_ID_NONE ((arm_id_t *)NULL)
#define ARM_CORR_NONE ((arm_correlator_t *)NULL)
#define ARM_STRING_NONE ((arm_char_t *)NULL)
/* Takes -1 out of the range of real stop times, so that value cannot stand for the millisecond
   before 1970. */
#define ARM_USE_CURRENT_TIME ((arm_stop_time_t)-1)

/* ---- Calls ---------------------------------------------------------- */

/* Results (arm_get_error_message gives each code's text):
 *        0  done; for arm_stop_transaction, arm_update_transaction,
 *           arm_discard_transaction, arm_report_transaction and the block
 *           and bind calls: the request is in the engine's queue and will be
 *           recorded. The engine does not answer these, so a stop of a
 *           handle already stopped, of a handle it never gave and of the
 *           not-measured handle also answers 0 by design (nothing is
 *           recorded for them).
 *    -249   an error without a code of its own
 *   -1000   a required pointer is null    -1001 an empty name
 *   -1002   a name too long               -1003 a name not in the charset
 *   -1100 .. -1102  application id, output id or output handle not valid
 *   -1200 .. -1204  transaction id (or null), status, output id or handle not valid
 *   -1300 .. -1305  metric id, format, usage, unit, output id or name not valid
 *   -1400   a correlator not valid; -1401, -1402 a correlator flag number 0 or unknown
 *   -1500   the charset is not supported
 *   -1501   arm_get_error_message of a code without a text of its own
 *   -2000   the engine does not run       -2001 the request could not be posted
 *   -2002   the engine's answer could not be read
 *  -50000 .. -50003  the engine's answers: transaction class, application or
 *           application instance not registered, transaction handle not valid
 *           (the library registers again and sends once more first) */

arm_error_t arm_register_application(const arm_char_t *app_name, const arm_id_t *input_app_id,
                                     const arm_int32_t flags, const arm_buffer4_t *buffer4,
                                     arm_id_t *output_app_id);

arm_error_t arm_destroy_application(const arm_id_t *app_id, const arm_int32_t flags,
                                    const arm_buffer4_t *buffer4);

/* Takes the ID that arm_register_application put in output_app_id and gives the handle that
   starting, reporting and correlator calls need. An ID names what is registered; a handle names
   one running instance. */
arm_error_t arm_start_application(const arm_id_t *app_id, const arm_char_t *app_group,
                                  const arm_char_t *app_instance, const arm_int32_t flags,
                                  const arm_buffer4_t *buffer4, arm_app_start_handle_t *app_handle);

arm_error_t arm_stop_application(const arm_app_start_handle_t app_handle, const arm_int32_t flags,
                                 const arm_buffer4_t *buffer4);

arm_error_t arm_register_transaction(const arm_id_t *app_id, const arm_char_t *tran_name,
                                     const arm_id_t *input_tran_id, const arm_int32_t flags,
                                     const arm_buffer4_t *buffer4, arm_id_t *output_tran_id);

arm_error_t arm_register_metric(const arm_id_t *app_id, const arm_char_t *metric_name,
                                const arm_metric_format_t metric_format,
                                const arm_metric_usage_t metric_usage,
                                const arm_char_t *metric_unit, const arm_id_t *input_metric_id,
                                const arm_int32_t flags, const arm_buffer4_t *buffer4,
                                arm_id_t *output_metric_id);

/* Needs both a started application's handle and a transaction ID from arm_register_transaction.
   The correlator it fills can be passed as parent_correlator of a child transaction, which links
   the two. */
arm_error_t arm_start_transaction(const arm_app_start_handle_t app_handle, const arm_id_t *tran_id,
                                  const arm_correlator_t *parent_correlator,
                                  const arm_int32_t flags, const arm_buffer4_t *buffer4,
                                  arm_tran_start_handle_t *tran_handle,
                                  arm_correlator_t *current_correlator);

arm_error_t arm_stop_transaction(const arm_tran_start_handle_t tran_handle,
                                 const arm_tran_status_t tran_status, const arm_int32_t flags,
                                 const arm_buffer4_t *buffer4);

arm_error_t arm_update_transaction(const arm_tran_start_handle_t tran_handle,
                                   const arm_int32_t flags, const arm_buffer4_t *buffer4);

arm_error_t arm_discard_transaction(const arm_tran_start_handle_t tran_handle,
                                    const arm_int32_t flags, const arm_buffer4_t *buffer4);

arm_error_t arm_block_transaction(const arm_tran_start_handle_t tran_handle,
                                  const arm_int32_t flags, const arm_buffer4_t *buffer4,
                                  arm_tran_block_handle_t *block_handle);

/* Needs the handle arm_block_transaction gave for this blocking as well as the transaction's own,
   so the caller must keep both until the wait ends. */
arm_error_t arm_unblock_transaction(const arm_tran_start_handle_t tran_handle,
                                    const arm_tran_block_handle_t block_handle,
                                    const arm_int32_t flags, const arm_buffer4_t *buffer4);

/* No thread is passed, so the binding concerns the calling thread; arm_unbind_thread has to be
   called on that same thread. */
arm_error_t arm_bind_thread(const arm_tran_start_handle_t tran_handle, const arm_int32_t flags,
                            const arm_buffer4_t *buffer4);

arm_error_t arm_unbind_thread(const arm_tran_start_handle_t tran_handle, const arm_int32_t flags,
                              const arm_buffer4_t *buffer4);

/* For a transaction the application timed itself, so it takes no start handle. One of 250 ms that
   ended just now passes 250000000 as response_time and ARM_USE_CURRENT_TIME as stop_time. */
arm_error_t arm_report_transaction(const arm_app_start_handle_t app_handle, const arm_id_t *tran_id,
                                   const arm_tran_status_t tran_status,
                                   const arm_response_time_t response_time,
                                   const arm_stop_time_t stop_time,
                                   const arm_correlator_t *parent_correlator,
                                   const arm_correlator_t *current_correlator,
                                   const arm_int32_t flags, const arm_buffer4_t *buffer4);

/* Makes a correlator without starting a transaction, so it can go to child transactions first and
   later be given to arm_report_transaction as current_correlator. */
arm_error_t arm_generate_correlator(const arm_app_start_handle_t app_handle,
                                    const arm_id_t *tran_id,
                                    const arm_correlator_t *parent_correlator,
                                    const arm_int32_t flags, const arm_buffer4_t *buffer4,
                                    arm_correlator_t *current_correlator);

arm_error_t arm_get_correlator_length(const arm_correlator_t *correlator,
                                      arm_correlator_length_t *length);

arm_error_t arm_get_correlator_flags(const arm_correlator_t *correlator,
                                     const arm_int32_t corr_flag_num, arm_boolean_t *flag);

arm_error_t arm_get_arrival_time(arm_arrival_time_t *opaque_time);

/* An array parameter is really a pointer, so the compiler does not check that the caller's buffer
   has the full ARM_MSG_BUFFER_LENGTH bytes. */
arm_error_t arm_get_error_message(const arm_charset_t charset, const arm_error_t code,
                                  arm_message_buffer_t msg);

arm_error_t arm_is_charset_supported(const arm_charset_t charset, arm_boolean_t *supported);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Sizes pinned --------------------------------------------------- */

#if defined(__cplusplus)
#define ARM4_PIN_SIZE(cond, text) static_assert(cond, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* C11 has the check under this keyword without any include; the name static_assert would need
   assert.h in C. */
#define ARM4_PIN_SIZE(cond, text) _Static_assert(cond, text)
#else
/* Two steps are needed because ## does not expand its operands: pasting directly would yield the
   literal name arm4_pin___LINE__ instead of one ending in the number. */
#define ARM4_PIN_JOIN2(a, b) a##b
#define ARM4_PIN_JOIN(a, b) ARM4_PIN_JOIN2(a, b)
/* For older C: a false condition gives an array of size -1, which does not compile, and a true one
   a harmless type of size 1. The text is dropped here, so only the failing declaration shows which
   pin broke. */
#define ARM4_PIN_SIZE(cond, text) typedef char ARM4_PIN_JOIN(arm4_pin_, __LINE__)[(cond) ? 1 : -1]
#endif

ARM4_PIN_SIZE(sizeof(arm_id_t) == 16, "an ARM 4.0 ID is 16 bytes");
ARM4_PIN_SIZE(sizeof(arm_correlator_t) == 512, "a correlator buffer is 512 bytes");
ARM4_PIN_SIZE(sizeof(arm_message_buffer_t) == 766, "a message buffer is 766 bytes");
/* 8 bytes of fields and the 8-byte union. This also holds with 32-bit pointers, because the 64-bit
   members set the size of the union. */
ARM4_PIN_SIZE(sizeof(arm_metric_t) == 16, "a metric value is 16 bytes");
ARM4_PIN_SIZE(offsetof(arm_metric_t, metric_u) == 8, "the metric value starts at byte 8");
#if defined(__i386__) && !defined(_WIN32)
/* The i386 System V ABI aligns 64-bit members of a struct on 4 bytes
 * (32-bit Windows on 8). */
ARM4_PIN_SIZE(sizeof(arm_metric_binding_t) == 20, "a metric binding is 20 bytes");
ARM4_PIN_SIZE(offsetof(arm_metric_binding_t, id) == 4, "the binding's ID starts at byte 4");
#else
ARM4_PIN_SIZE(sizeof(arm_metric_binding_t) == 24, "a metric binding is 24 bytes");
ARM4_PIN_SIZE(offsetof(arm_metric_binding_t, id) == 8, "the binding's ID starts at byte 8");
#endif
ARM4_PIN_SIZE(sizeof(arm_subbuffer_t) == 4, "a sub-buffer header is 4 bytes");
ARM4_PIN_SIZE(sizeof(arm_metric_cntrdivr32_t) == 8, "counter and divisor are 8 bytes");
ARM4_PIN_SIZE(sizeof(arm_metric_gaugedivr32_t) == 8, "gauge and divisor are 8 bytes");

#undef ARM4_PIN_SIZE
#undef ARM4_PIN_JOIN
#undef ARM4_PIN_JOIN2

#endif /* RESP_ARM4_H */
