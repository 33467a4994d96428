/* Every call of the ARM 4.0 binding, with its exact type, as an
 * application sees it. Compiled only: it proves the prototypes. */
#include "arm4.h"

/* Pins down the C type of each ARM 4.0 call by storing the functions in a table of typed pointers.
   Nothing is called: the work happens when the compiler checks each initializer of arm4_calls
   against the slot in the same position, so a prototype in arm4.h that differs from its slot draws
   a diagnostic. Slots and initializers therefore have to stay in the same order. */
typedef struct arm4_call_table {
  arm_error_t (*register_application)(const arm_char_t *, const arm_id_t *, const arm_int32_t,
                                      const arm_buffer4_t *, arm_id_t *);
  arm_error_t (*destroy_application)(const arm_id_t *, const arm_int32_t, const arm_buffer4_t *);
  arm_error_t (*start_application)(const arm_id_t *, const arm_char_t *, const arm_char_t *,
                                   const arm_int32_t, const arm_buffer4_t *, arm_app_start_handle_t *);
  arm_error_t (*stop_application)(const arm_app_start_handle_t, const arm_int32_t, const arm_buffer4_t *);
  arm_error_t (*register_transaction)(const arm_id_t *, const arm_char_t *, const arm_id_t *,
                                      const arm_int32_t, const arm_buffer4_t *, arm_id_t *);
  arm_error_t (*register_metric)(const arm_id_t *, const arm_char_t *, const arm_metric_format_t,
                                 const arm_metric_usage_t, const arm_char_t *, const arm_id_t *,
                                 const arm_int32_t, const arm_buffer4_t *, arm_id_t *);
  /* Two correlators take part: the const one is read as input, and the last parameter is the one
     the call writes. Losing the const on the first would make the two roles look alike to a
     caller. */
  arm_error_t (*start_transaction)(const arm_app_start_handle_t, const arm_id_t *, const arm_correlator_t *,
                                   const arm_int32_t, const arm_buffer4_t *, arm_tran_start_handle_t *,
                                   arm_correlator_t *);
  arm_error_t (*stop_transaction)(const arm_tran_start_handle_t, const arm_tran_status_t, const arm_int32_t,
                                  const arm_buffer4_t *);
  arm_error_t (*update_transaction)(const arm_tran_start_handle_t, const arm_int32_t, const arm_buffer4_t *);
  arm_error_t (*discard_transaction)(const arm_tran_start_handle_t, const arm_int32_t, const arm_buffer4_t *);
  arm_error_t (*block_transaction)(const arm_tran_start_handle_t, const arm_int32_t, const arm_buffer4_t *,
                                   arm_tran_block_handle_t *);
  arm_error_t (*unblock_transaction)(const arm_tran_start_handle_t, const arm_tran_block_handle_t,
                                     const arm_int32_t, const arm_buffer4_t *);
  arm_error_t (*bind_thread)(const arm_tran_start_handle_t, const arm_int32_t, const arm_buffer4_t *);
  arm_error_t (*unbind_thread)(const arm_tran_start_handle_t, const arm_int32_t, const arm_buffer4_t *);
  /* Takes an application handle and no transaction start handle, so the status, response time and
     stop time all come in as arguments of this one call. */
  arm_error_t (*report_transaction)(const arm_app_start_handle_t, const arm_id_t *, const arm_tran_status_t,
                                    const arm_response_time_t, const arm_stop_time_t, const arm_correlator_t *,
                                    const arm_correlator_t *, const arm_int32_t, const arm_buffer4_t *);
  arm_error_t (*generate_correlator)(const arm_app_start_handle_t, const arm_id_t *, const arm_correlator_t *,
                                     const arm_int32_t, const arm_buffer4_t *, arm_correlator_t *);
  /* From here on the calls have no buffer parameter, and all but get_correlator_flags also lack
     the arm_int32_t flags. */
  arm_error_t (*get_correlator_length)(const arm_correlator_t *, arm_correlator_length_t *);
  arm_error_t (*get_correlator_flags)(const arm_correlator_t *, const arm_int32_t, arm_boolean_t *);
  arm_error_t (*get_arrival_time)(arm_arrival_time_t *);
  arm_error_t (*get_error_message)(const arm_charset_t, const arm_error_t, arm_message_buffer_t);
  arm_error_t (*is_charset_supported)(const arm_charset_t, arm_boolean_t *);
} arm4_call_table;

/* The initializers are matched by position, not by name. Neighbours of equal type, such as update
   and discard or bind and unbind, could be swapped without any message, and an entry missing at
   the end would leave a null pointer. A new call needs its slot and its initializer at the same
   place. Being const at file scope in C, the table still has external linkage. */
const arm4_call_table arm4_calls = {
  arm_register_application, arm_destroy_application, arm_start_application, arm_stop_application,
  arm_register_transaction, arm_register_metric,     arm_start_transaction, arm_stop_transaction,
  arm_update_transaction,   arm_discard_transaction, arm_block_transaction, arm_unblock_transaction,
  arm_bind_thread,          arm_unbind_thread,       arm_report_transaction, arm_generate_correlator,
  arm_get_correlator_length, arm_get_correlator_flags, arm_get_arrival_time, arm_get_error_message,
  arm_is_charset_supported
};
