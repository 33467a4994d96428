/* A plain C application of the ARM 4.0 binding: builds every sub-buffer
 * with the binding's own names, and asks librespmeter4 for an error text
 * and a charset. Exit status 0 when all is as the binding promises. */
#include <stdio.h>
#include <string.h>

#include "arm4.h"

/* Proves from plain C that the binding header compiles, that its types and constants have the
   expected sizes and values, and that the library answers through it. main fills one sub-buffer of
   each kind, links them into a buffer through their headers, and then runs its checks. This
   counter is shared by check and main: check raises it on a failure, and main turns it into the
   closing message and the exit status. */
static int failures = 0;

/* Goes on after a failure, so one run reports all the checks that do not hold. */
static void check(int ok, const char *what)
{
  if (!ok) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

int main(void)
{
  arm_id_t id;
  /* Has room for the largest number of metrics, though the values sub-buffer below announces just
     two. */
  arm_metric_t metrics[ARM_METRIC_MAX_COUNT];
  arm_metric_binding_t binding;
  arm_property_t property = {"name", "value"};
  /* Used both as context names and as context values, since the two take the same array type. */
  const arm_char_t *names[1] = {"context"};
  arm_uint8_t address[4] = {127, 0, 0, 1};
  arm_subbuffer_user_t user;
  arm_subbuffer_arrival_time_t arrival;
  arm_subbuffer_metric_values_t values;
  arm_subbuffer_system_address_t sysaddr;
  arm_subbuffer_diag_detail_t diag;
  arm_subbuffer_app_identity_t app_identity;
  arm_subbuffer_app_context_t app_context;
  arm_subbuffer_tran_identity_t tran_identity;
  arm_subbuffer_tran_context_t tran_context;
  arm_subbuffer_metric_bindings_t bindings;
  arm_subbuffer_charset_t charset;
  arm_subbuffer_t *array[11];
  arm_buffer4_t buffer;
  arm_message_buffer_t text;
  arm_boolean_t supported = ARM_FALSE;
  arm_correlator_t correlator;

  memset(&id, 1, sizeof id);
  /* Clears the whole array, so the fields of metrics[1] that are not assigned below, usage and
     valid, are zero. */
  memset(metrics, 0, sizeof metrics);
  metrics[0].slot = ARM_METRIC_MIN_ARRAY_INDEX;
  metrics[0].format = ARM_METRIC_FORMAT_COUNTER32;
  metrics[0].usage = ARM_METRIC_USE_GENERAL;
  metrics[0].valid = ARM_TRUE;
  metrics[0].metric_u.counter32 = 5;
  metrics[1].slot = ARM_METRIC_MAX_ARRAY_INDEX;
  metrics[1].format = ARM_METRIC_FORMAT_STRING32;
  metrics[1].metric_u.string32 = "text";
  binding.slot = 0;
  binding.id = id;

  /* Each struct begins the same way: the format in its header tells the reader which kind of
     struct the header belongs to, so it must match the type of the variable. */
  user.header.format = ARM_SUBBUFFER_USER;
  user.name = "user";
  /* The ID is filled in below but declared not valid. */
  user.id_valid = ARM_FALSE;
  user.id = id;
  arrival.header.format = ARM_SUBBUFFER_ARRIVAL_TIME;
  arrival.opaque_time = 0;
  values.header.format = ARM_SUBBUFFER_METRIC_VALUES;
  values.count = 2;
  values.metric_value_array = metrics;
  sysaddr.header.format = ARM_SUBBUFFER_SYSTEM_ADDRESS;
  sysaddr.address_format = ARM_SYSADDR_FORMAT_IPV4;
  sysaddr.address_length = 4;
  sysaddr.address = address;
  sysaddr.id_valid = ARM_FALSE;
  sysaddr.id = id;
  diag.header.format = ARM_SUBBUFFER_DIAG_DETAIL;
  diag.diag_detail = "detail";
  app_identity.header.format = ARM_SUBBUFFER_APP_IDENTITY;
  app_identity.identity_property_count = 1;
  app_identity.identity_property_array = &property;
  app_identity.context_name_count = 1;
  app_identity.context_name_array = names;
  app_context.header.format = ARM_SUBBUFFER_APP_CONTEXT;
  app_context.context_value_count = 1;
  app_context.context_value_array = names;
  tran_identity.header.format = ARM_SUBBUFFER_TRAN_IDENTITY;
  /* An empty list is a count of 0 with a null array. */
  tran_identity.identity_property_count = 0;
  tran_identity.identity_property_array = NULL;
  tran_identity.context_name_count = 0;
  tran_identity.context_name_array = NULL;
  tran_identity.uri = "/uri";
  tran_context.header.format = ARM_SUBBUFFER_TRAN_CONTEXT;
  tran_context.context_value_count = 0;
  tran_context.context_value_array = NULL;
  tran_context.uri = ARM_STRING_NONE;
  bindings.header.format = ARM_SUBBUFFER_METRIC_BINDINGS;
  bindings.count = 1;
  bindings.metric_binding_array = &binding;
  charset.header.format = ARM_SUBBUFFER_CHARSET;
  charset.charset = ARM_CHARSET_UTF8;
  charset.flags = ARM_FLAG_NONE;
  /* The array holds pointers to the headers, not copies, so the structs must live as long as the
     buffer is used. */
  array[0] = &user.header;
  array[1] = &arrival.header;
  array[2] = &values.header;
  array[3] = &sysaddr.header;
  array[4] = &diag.header;
  array[5] = &app_identity.header;
  array[6] = &app_context.header;
  array[7] = &tran_identity.header;
  array[8] = &tran_context.header;
  array[9] = &bindings.header;
  array[10] = &charset.header;
  /* Has to equal the number of entries set above, as a reader of the buffer has no other way to
     know where the array ends. */
  buffer.count = 11;
  buffer.subbuffer_array = array;
  /* Reads the format back through the buffer, which shows that the generic header pointer leads to
     the charset struct. */
  check(buffer.subbuffer_array[10]->format == 107, "charset format number");

  check(sizeof(arm_id_t) == 16, "ID size");
  check(sizeof(arm_metric_t) == 16, "metric size");
  /* 4 bytes of slot, 4 of padding and 16 of ID. */
  check(sizeof(arm_metric_binding_t) == 24, "binding size");
  /* sizeof gives the full length because the message type is an array, which is also why text is
     passed without & further down. */
  check(sizeof(text) == ARM_MSG_BUFFER_LENGTH && ARM_MSG_BUFFER_LENGTH == 766, "message buffer size");
  check(sizeof(correlator.opaque) == ARM_CORR_MAX_LENGTH, "correlator size");
  /* 382 bytes hold 127 characters of three bytes and a terminator. */
  check(ARM_NAME_MAX_LENGTH == 382 && ARM_DIAG_DETAIL_MAX_LENGTH == 12286, "lengths");
  check(ARM_USE_CURRENT_TIME == -1 && ARM_BUF4_NONE == NULL && ARM_ID_NONE == NULL && ARM_CORR_NONE == NULL,
        "null forms");
  check(ARM_ERROR_CODE_RESERVED_MIN == -20999 && ARM_ERROR_CODE_RESERVED_MAX == -20000, "reserved codes");
  /* Separate bits, so flags can be combined in one value. */
  check(ARM_FLAG_TRACE_REQUEST == 1 && ARM_FLAG_BIND_THREAD == 2 && ARM_FLAG_CORR_IN_PROCESS == 4, "flags");
  check(ARM_STATUS_UNKNOWN == 3 && ARM_CORR_FLAGNUM_AGENT_TRACE == 2, "statuses");

  check(arm_get_error_message(ARM_CHARSET_ASCII, 0, text) == 0, "error message call");
  /* The text was asked for in ASCII, so strcmp with a literal works. */
  check(strcmp(text, "The arm call was successful.") == 0, "error text");
  check(arm_is_charset_supported(ARM_CHARSET_UTF16, &supported) == 0 && supported == ARM_TRUE, "charset 1015");
  /* An unsupported charset is an answer, not an error: the call still returns 0. supported is
     ARM_TRUE from the line before, so the call must write the ARM_FALSE itself. */
  check(arm_is_charset_supported(4, &supported) == 0 && supported == ARM_FALSE, "charset 4");
  if (failures == 0) {
    printf("arm4.h binding ok\n");
  }
  return failures == 0 ? 0 : 1;
}
