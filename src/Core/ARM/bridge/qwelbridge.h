/* The entry points a workload manager's ARM 4.0 library calls to feed its
 * transactions into this agent, and the request records they read. The
 * records keep the field order of the workload manager's own; in a 32-bit
 * build their offsets are the ones it lays out. */
#ifndef QWELBRIDGE_H
#define QWELBRIDGE_H

#include "arm4.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where the bridge copies our correlator for the workload manager. */
#define QWEL_SUFFIX_MAX_LENGTH 128
/* Holds raw bytes only; how many are valid is told separately by the length output. Bytes beyond
   that length are not cleared by reportStartedTrans. */
typedef struct qwel_correlator_suffix {
  arm_uint8_t opaque[QWEL_SUFFIX_MAX_LENGTH];
} qwel_correlator_suffix;

/* Results of the bridge besides the forwarded call's own. */
#define QWEL_NOT_FORWARDED 1
/* One code for each kind of mapping. The order differs from TBridgeIDKind, where the transaction
   ID comes before the application handle, so a code cannot be computed from a kind. */
#define QWEL_UNKNOWN_APP_ID (-1016)
#define QWEL_UNKNOWN_APP_HANDLE (-1017)
#define QWEL_UNKNOWN_TRAN_ID (-1018)
#define QWEL_UNKNOWN_TRAN_HANDLE (-1019)
#define QWEL_NO_MEMORY (-1032)
#define QWEL_NULL_REQUEST (-1042)

/* With 4-byte pointers the fields stand at 0, 8, 12, 16, 24, 32, 44 and 48. The record is
   read-only: the transaction's handle is passed in, and results go through the separate output
   parameters. */
typedef struct adap_start_request {
  arm_app_start_handle_t app_handle;
  const arm_id_t *tran_id;
  const arm_correlator_t *parent_correlator;
  /* Keeps tran_handle at offset 24 in a 32-bit build, so the reserved fields must not be dropped
     or resized. */
  arm_uint8_t reserved1[8];
  arm_tran_start_handle_t tran_handle;
  arm_uint8_t reserved2[12];
  arm_int32_t flags;
  const arm_buffer4_t *buffer4;
} adap_start_request;

/* In a 32-bit build the two times stand at 16 and 24, the correlators at 32 and 40, flags at 48
   and buffer4 at 52. The transaction's own correlator is an input here, unlike in a start. */
typedef struct adap_report_request {
  arm_app_start_handle_t app_handle;
  const arm_id_t *tran_id;
  arm_tran_status_t tran_status;
  arm_response_time_t response_time;
  arm_stop_time_t stop_time;
  const arm_correlator_t *parent_correlator;
  arm_uint8_t reserved1[4];
  const arm_correlator_t *current_correlator;
  arm_uint8_t reserved2[4];
  arm_int32_t flags;
  const arm_buffer4_t *buffer4;
} adap_report_request;

/* Begins like the start request but carries no transaction handle, and has flags at 20 and buffer4
   at 24 in a 32-bit build. The two records are therefore not interchangeable. */
typedef struct adap_correlator_request {
  arm_app_start_handle_t app_handle;
  const arm_id_t *tran_id;
  const arm_correlator_t *parent_correlator;
  arm_uint8_t reserved1[4];
  arm_int32_t flags;
  const arm_buffer4_t *buffer4;
} adap_correlator_request;

/* Names the application by its ID, not by a start handle as the other request records do. */
typedef struct adap_metric_request {
  const arm_id_t *app_id;
  const arm_char_t *metric_name;
  arm_metric_format_t metric_format;
  arm_metric_usage_t metric_usage;
  const arm_char_t *metric_unit;
  const arm_id_t *input_metric_id;
  arm_int32_t flags;
  const arm_buffer4_t *buffer4;
} adap_metric_request;

/* The workload manager's ID is an input, whereas arm_register_application returns a new ID through
   its last parameter. The two IDs have the same type, so the compiler does not notice when they
   are swapped. */
arm_error_t adap_register_application(const arm_id_t *input_app_id, const arm_char_t *app_name,
                                      const arm_id_t *wlm_app_id, arm_int32_t flags,
                                      const arm_buffer4_t *buffer4);
arm_error_t adap_register_transaction(const arm_id_t *input_tran_id, const arm_id_t *wlm_app_id,
                                      const arm_char_t *tran_name, const arm_id_t *wlm_tran_id,
                                      arm_int32_t flags, const arm_buffer4_t *buffer4);
arm_error_t adap_start_application(const arm_id_t *wlm_app_id, arm_app_start_handle_t wlm_app_handle,
                                   const arm_char_t *app_group, const arm_char_t *app_instance,
                                   arm_int32_t flags, const arm_buffer4_t *buffer4);
/* The last three parameters have the shape that reportStartedTrans fills. It writes the flag only
   to set it to 1, so the caller should clear the flag beforehand. */
arm_error_t adap_start_transaction(const adap_start_request *request, arm_int32_t *flag,
                                   arm_uint8_t *length, qwel_correlator_suffix *suffix);
arm_error_t adap_report_transaction(const adap_report_request *request);
arm_error_t adap_update_transaction(arm_tran_start_handle_t wlm_tran_handle, arm_int32_t flags,
                                    const arm_buffer4_t *buffer4);
/* The unused argument must still be passed: with C linkage a missing one is not caught when
   linking, and flags and buffer4 would arrive in the wrong places. */
arm_error_t adap_stop_transaction(arm_tran_start_handle_t wlm_tran_handle, arm_tran_status_t tran_status,
                                  arm_int64_t unused, arm_int32_t flags, const arm_buffer4_t *buffer4);
arm_error_t adap_discard_transaction(arm_tran_start_handle_t wlm_tran_handle, arm_int32_t flags,
                                     const arm_buffer4_t *buffer4);
arm_error_t adap_stop_application(arm_app_start_handle_t wlm_app_handle, arm_int32_t flags,
                                  const arm_buffer4_t *buffer4);
/* Takes the application's ID, while the stop call above takes the handle of a started instance. */
arm_error_t adap_destroy_application(const arm_id_t *wlm_app_id, arm_int32_t flags,
                                     const arm_buffer4_t *buffer4);
arm_error_t adap_generate_correlator(const adap_correlator_request *request, arm_int32_t *flag,
                                     arm_uint8_t *length, qwel_correlator_suffix *suffix);
/* The metric's ID is an output, unlike the IDs in the other two registrations, and TBridgeIDKind
   has no kind for metrics. */
arm_error_t adap_register_metric(const adap_metric_request *request, arm_id_t *metric_id);

/* Blocking and thread binding are not forwarded: these return 1. */
arm_error_t adap_block_transaction(arm_tran_start_handle_t wlm_tran_handle, arm_int32_t flags,
                                   const arm_buffer4_t *buffer4, arm_tran_block_handle_t *block_handle);
arm_error_t adap_unblock_transaction(arm_tran_start_handle_t wlm_tran_handle,
                                     arm_tran_block_handle_t block_handle, arm_int32_t flags,
                                     const arm_buffer4_t *buffer4);
arm_error_t adap_bind_thread(arm_tran_start_handle_t wlm_tran_handle, arm_int32_t flags,
                             const arm_buffer4_t *buffer4);
arm_error_t adap_unbind_thread(arm_tran_start_handle_t wlm_tran_handle, arm_int32_t flags,
                               const arm_buffer4_t *buffer4);

/* "label [high low]", the ID's two halves as big-endian signed numbers;
 * the number of characters written. */
int formatARMID(const arm_id_t *id, const char *label, char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
