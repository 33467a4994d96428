/* A workload manager's side of the bridge: loads libqwelbridge.so by path,
 * as the workload manager's ARM 4.0 library does, and calls its entry
 * points. One line "name value" per result.
 *   wlm_driver BRIDGE unconfigured     every entry point once, no library
 *   wlm_driver BRIDGE measure HEX      registrations, starts under the
 *                                      correlator HEX carried in a
 *                                      workload-manager correlator, stops,
 *                                      a report and the unknown keys */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/qwelbridge.h"

/* Each ENTRY declares a static pointer whose type __typeof__ takes from the header's declaration,
   so calls through p_name are checked against the real prototype. The operand isn't evaluated, so
   the driver needs no link to the bridge. */
#define ENTRY(name) static __typeof__(&name) p_##name
ENTRY(adap_register_application);
ENTRY(adap_register_transaction);
ENTRY(adap_start_application);
ENTRY(adap_start_transaction);
ENTRY(adap_report_transaction);
ENTRY(adap_update_transaction);
ENTRY(adap_stop_transaction);
ENTRY(adap_discard_transaction);
ENTRY(adap_stop_application);
ENTRY(adap_destroy_application);
ENTRY(adap_generate_correlator);
ENTRY(adap_register_metric);
ENTRY(adap_block_transaction);
ENTRY(adap_unblock_transaction);
ENTRY(adap_bind_thread);
ENTRY(adap_unbind_thread);

/* Returns 1 only when the library opened and every name below resolved; at the first failure it
   prints the reason and returns 0, which main turns into exit code 2. The handle isn't closed, so
   the pointers stay valid until the process ends. */
static int load(const char* path)
{
  /* RTLD_NOW binds all undefined functions here, so a bridge with an unresolved one fails with the
     dlerror text instead of in the middle of a run. */
  void* lib = dlopen(path, RTLD_NOW);
  if (lib == NULL) {
    printf("dlopen %s\n", dlerror());
    return 0;
  }
/* The store goes through void** because ISO C defines no conversion from an object pointer to a
   function pointer. The return leaves load itself. A new entry point needs both an ENTRY and a
   LOOK: without the second its static pointer stays NULL and the first call through it crashes. */
#define LOOK(name)                                  \
  *(void**)(&p_##name) = dlsym(lib, #name);         \
  if (p_##name == NULL) {                           \
    printf("missing %s\n", #name);                  \
    return 0;                                       \
  }
  LOOK(adap_register_application);
  LOOK(adap_register_transaction);
  LOOK(adap_start_application);
  LOOK(adap_start_transaction);
  LOOK(adap_report_transaction);
  LOOK(adap_update_transaction);
  LOOK(adap_stop_transaction);
  LOOK(adap_discard_transaction);
  LOOK(adap_stop_application);
  LOOK(adap_destroy_application);
  LOOK(adap_generate_correlator);
  LOOK(adap_register_metric);
  LOOK(adap_block_transaction);
  LOOK(adap_unblock_transaction);
  LOOK(adap_bind_thread);
  LOOK(adap_unbind_thread);
  return 1;
}

static void line(const char* what, long value)
{
  printf("%s %ld\n", what, value);
}

/* With n 0 the line still appears, as the name and a space, so the number of output lines doesn't
   depend on the result. */
static void hexLine(const char* what, const arm_uint8_t* bytes, int n)
{
  printf("%s ", what);
  for (int i = 0; i < n; ++i) {
    printf("%02X", bytes[i]);
  }
  printf("\n");
}

/* Fills the whole ID with one byte, so different tags give IDs that can't be equal. */
static arm_id_t id(unsigned char tag)
{
  arm_id_t v;
  memset(&v, tag, sizeof v);
  return v;
}

static const arm_id_t wlmApp = {{{0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 1, 0, 0, 0, 0, 0, 0, 0}}};
static const arm_int64_t wlmAppHandle = 0x5151;

/* Prints the code of each call and judges none of them: the exit status is 0 whatever the bridge
   answers, so the expectations belong to the reader of the output. */
static int unconfigured(void)
{
  arm_id_t tran = id(0xB1), metric;
  adap_start_request start;
  adap_report_request report;
  adap_correlator_request gen;
  adap_metric_request reg;
  arm_int32_t flag = 0;
  arm_uint8_t length = 0;
  qwel_correlator_suffix suffix;
  arm_tran_block_handle_t block = 0;
  memset(&start, 0, sizeof start);
  memset(&report, 0, sizeof report);
  memset(&gen, 0, sizeof gen);
  memset(&reg, 0, sizeof reg);
  /* Has to follow the memsets, which would clear the pointers again. All three requests point at
     the same local ID. */
  start.tran_id = report.tran_id = gen.tran_id = &tran;
  reg.app_id = &wlmApp;
  line("adap_register_application", p_adap_register_application(NULL, "app", &wlmApp, 0, NULL));
  line("adap_register_transaction", p_adap_register_transaction(NULL, &wlmApp, "tran", &tran, 0, NULL));
  line("adap_start_application", p_adap_start_application(&wlmApp, wlmAppHandle, NULL, NULL, 0, NULL));
  line("adap_start_transaction", p_adap_start_transaction(&start, &flag, &length, &suffix));
  line("adap_report_transaction", p_adap_report_transaction(&report));
  line("adap_update_transaction", p_adap_update_transaction(1, 0, NULL));
  line("adap_generate_correlator", p_adap_generate_correlator(&gen, &flag, &length, &suffix));
  line("adap_register_metric", p_adap_register_metric(&reg, &metric));
  line("adap_stop_transaction", p_adap_stop_transaction(1, 0, 0, 0, NULL));
  line("adap_discard_transaction", p_adap_discard_transaction(1, 0, NULL));
  line("adap_stop_application", p_adap_stop_application(wlmAppHandle, 0, NULL));
  line("adap_destroy_application", p_adap_destroy_application(&wlmApp, 0, NULL));
  line("adap_block_transaction", p_adap_block_transaction(1, 0, NULL, &block));
  line("adap_unblock_transaction", p_adap_unblock_transaction(1, 0, 0, NULL));
  line("adap_bind_thread", p_adap_bind_thread(1, 0, NULL));
  line("adap_unbind_thread", p_adap_unbind_thread(1, 0, NULL));
  return 0;
}

/* A workload-manager correlator of 200 bytes carrying ours at its end. */
static arm_correlator_t wrap(const arm_uint8_t* ours, int n, int carried)
{
  arm_correlator_t c;
  /* Every byte not set below stays 0x5A, so bytes taken from the wrong offset differ visibly from
     the carried ones. */
  memset(&c, 0x5A, sizeof c);
  c.opaque[0] = 0;
  /* Bytes 0 and 1 are the total length, high byte first: 0x00C8 is 200. */
  c.opaque[1] = 200;
  c.opaque[2] = 0xCB;
  /* The claimed length is separate from n, so a caller can announce 0 or 129 while the same n
     bytes sit at the end. */
  c.opaque[7] = (arm_uint8_t)carried;
  /* With n 114 the copy fills bytes 86 to 199. An n above 192 would overwrite the header bytes set
     above. */
  memcpy(c.opaque + 200 - n, ours, (size_t)n);
  return c;
}

/* Takes two characters for each byte and stops at the end of the text, at a single leftover digit
   or at max: "0A1" gives the one byte 0x0A. Returns the number of bytes stored. */
static int parseHex(const char* hex, arm_uint8_t* out, int max)
{
  int n = 0;
  while (hex[0] != '\0' && hex[1] != '\0' && n < max) {
    /* Starts at 0 because sscanf leaves it alone when the pair is no hex number; such a pair is
       stored as 0. */
    unsigned int byte = 0;
    sscanf(hex, "%2x", &byte);
    out[n++] = (arm_uint8_t)byte;
    hex += 2;
  }
  return n;
}

/* Makes one start and prints four lines: the return code, the flag, the length and the suffix
   bytes. With withSuffix 0 the bridge gets NULL and the local buffer keeps its zeros, so any bytes
   then printed are 00. */
static void started(const char* what, const adap_start_request* request, int withSuffix)
{
  arm_int32_t flag = 0;
  /* 0xEE marks a length the bridge didn't write; it would show as 238, while a written 0 shows as
     0. */
  arm_uint8_t length = 0xEE;
  qwel_correlator_suffix suffix;
  char name[64];
  memset(&suffix, 0, sizeof suffix);
  line(what, p_adap_start_transaction(request, &flag, &length, withSuffix ? &suffix : NULL));
  snprintf(name, sizeof name, "%s flag", what);
  line(name, flag);
  snprintf(name, sizeof name, "%s length", what);
  line(name, length);
  snprintf(name, sizeof name, "%s suffix", what);
  /* The marker must not serve as a byte count, so an unwritten length prints no bytes. */
  hexLine(name, suffix.opaque, length == 0xEE ? 0 : length);
}

/* The order of the calls is the scenario: registrations come before the starts that use their IDs,
   and the application is stopped and destroyed last. Each start gets a transaction handle of its
   own, 0x7001 to 0x7005, so a stop or discard can't hit another step's transaction. */
static int measure(const char* hex)
{
  arm_uint8_t ours[QWEL_SUFFIX_MAX_LENGTH];
  const int n = parseHex(hex, ours, (int)sizeof ours);
  /* otherApp is never registered, and otherTran is offered only under it; the "unknown" lines
     below depend on both. */
  const arm_id_t tran = id(0xB1), otherApp = id(0xC1), otherTran = id(0xD1);
  /* The three correlators carry the same bytes and differ only in the claimed length: the true
     one, 0 and 129. */
  const arm_correlator_t good = wrap(ours, n, n), zero = wrap(ours, n, 0), tooLong = wrap(ours, n, 129);
  arm_id_t metric;
  adap_metric_request reg;
  adap_start_request start;
  adap_report_request report;
  adap_correlator_request gen;
  arm_int32_t flag = 0;
  arm_uint8_t length = 0;
  qwel_correlator_suffix suffix;

  line("register application", p_adap_register_application(NULL, "bridge shop", &wlmApp, 0, NULL));
  line("register application again", p_adap_register_application(NULL, "bridge shop", &wlmApp, 0, NULL));
  line("register transaction", p_adap_register_transaction(NULL, &wlmApp, "checkout", &tran, 0, NULL));
  line("register transaction unknown app",
       p_adap_register_transaction(NULL, &otherApp, "checkout", &otherTran, 0, NULL));
  line("register transaction null id", p_adap_register_transaction(NULL, &wlmApp, "checkout", NULL, 0, NULL));

  memset(&reg, 0, sizeof reg);
  /* Cleared first, so a non-zero half afterwards proves that the bridge wrote an ID. */
  memset(&metric, 0, sizeof metric);
  reg.app_id = &wlmApp;
  reg.metric_name = "items";
  reg.metric_format = ARM_METRIC_FORMAT_COUNTER32;
  reg.metric_unit = "count";
  line("register metric", p_adap_register_metric(&reg, &metric));
  line("metric id set", metric.id_u.uint64[0] != 0 || metric.id_u.uint64[1] != 0);
  line("register metric null", p_adap_register_metric(NULL, &metric));

  line("start application", p_adap_start_application(&wlmApp, wlmAppHandle, "group", "inst", 0, NULL));
  line("start application again", p_adap_start_application(&wlmApp, wlmAppHandle, "group", "inst", 0, NULL));
  line("start application unknown app", p_adap_start_application(&otherApp, 0x6161, "group", "inst", 0, NULL));

  memset(&start, 0, sizeof start);
  start.app_handle = wlmAppHandle;
  start.tran_id = &tran;
  /* The request holds pointers, so the correlators and IDs must outlive each call. It is reused
     below, and every step changes only the fields it is about. */
  start.parent_correlator = &good;
  start.tran_handle = 0x7001;
  started("start carried", &start, 1);
  line("update carried", p_adap_update_transaction(0x7001, 0, NULL));
  line("stop carried", p_adap_stop_transaction(0x7001, ARM_STATUS_ABORTED, 0, 0, NULL));
  /* Repeats the stop with the same handle to show the answer for a transaction that has already
     ended. */
  line("stop carried again", p_adap_stop_transaction(0x7001, ARM_STATUS_ABORTED, 0, 0, NULL));

  start.parent_correlator = &zero;
  start.tran_handle = 0x7002;
  started("start length 0", &start, 1);
  line("stop length 0", p_adap_stop_transaction(0x7002, ARM_STATUS_UNKNOWN, 0, 0, NULL));
  start.parent_correlator = &tooLong;
  start.tran_handle = 0x7003;
  started("start length 129", &start, 1);
  /* This transaction is ended by a discard instead of a stop, then discarded again under the same
     handle. */
  line("discard length 129", p_adap_discard_transaction(0x7003, 0, NULL));
  line("discard length 129 again", p_adap_discard_transaction(0x7003, 0, NULL));

  start.parent_correlator = &good;
  start.tran_handle = 0x7004;
  started("start without suffix", &start, 0);
  line("stop without suffix", p_adap_stop_transaction(0x7004, ARM_STATUS_FAILED, 0, 0, NULL));
  /* Null out-parameters are not written. */
  start.tran_handle = 0x7005;
  line("start null outs", p_adap_start_transaction(&start, NULL, NULL, &suffix));
  line("stop null outs", p_adap_stop_transaction(0x7005, ARM_STATUS_GOOD, 0, 0, NULL));

  memset(&gen, 0, sizeof gen);
  gen.app_handle = wlmAppHandle;
  gen.tran_id = &tran;
  gen.parent_correlator = &good;
  flag = 0;
  /* Set back to the marker, so that a length of 0 from the bridge can be told from none at all. */
  length = 0xEE;
  line("generate", p_adap_generate_correlator(&gen, &flag, &length, &suffix));
  line("generate flag", flag);
  line("generate length", length);
  line("generate null outs", p_adap_generate_correlator(&gen, NULL, NULL, NULL));

  memset(&report, 0, sizeof report);
  report.app_handle = wlmAppHandle;
  report.tran_id = &tran;
  report.tran_status = ARM_STATUS_UNKNOWN;
  report.response_time = 5000000;
  report.stop_time = ARM_USE_CURRENT_TIME;
  report.parent_correlator = &good;
  line("report", p_adap_report_transaction(&report));

  /* The handle that was tried with the unregistered otherApp above. */
  start.app_handle = 0x6161;
  line("start unknown handle", p_adap_start_transaction(&start, &flag, &length, &suffix));
  /* The good handle is restored before the transaction ID changes, so each of these starts differs
     from a working one in a single respect. */
  start.app_handle = wlmAppHandle;
  start.tran_id = &otherTran;
  line("start unknown tran", p_adap_start_transaction(&start, &flag, &length, &suffix));
  start.tran_id = NULL;
  line("start null tran", p_adap_start_transaction(&start, &flag, &length, &suffix));
  line("start null request", p_adap_start_transaction(NULL, &flag, &length, &suffix));
  line("report null request", p_adap_report_transaction(NULL));
  /* No start used 0x7999. */
  line("update unknown handle", p_adap_update_transaction(0x7999, 0, NULL));
  /* 0x7001 was stopped long before, so this bind names an ended transaction. */
  line("bind", p_adap_bind_thread(0x7001, 0, NULL));

  /* Stop and destroy each run twice to show the repeated answer; the last start then uses an ID
     that has been destroyed. */
  line("stop application", p_adap_stop_application(wlmAppHandle, 0, NULL));
  line("stop application again", p_adap_stop_application(wlmAppHandle, 0, NULL));
  line("destroy application", p_adap_destroy_application(&wlmApp, 0, NULL));
  line("destroy application again", p_adap_destroy_application(&wlmApp, 0, NULL));
  line("start application after destroy",
       p_adap_start_application(&wlmApp, wlmAppHandle, "group", "inst", 0, NULL));
  return 0;
}

int main(int argc, char** argv)
{
  /* The count is tested first, so argv[1] is read only when present. Exit code 2 covers bad
     arguments and a failed load. */
  if (argc < 3 || !load(argv[1])) {
    return 2;
  }
  /* Line buffering gets every finished line out even into a pipe, so the results before a crash in
     the bridge survive. It has to come before the stream's first output; load prints only when it
     fails, and main has then returned. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (strcmp(argv[2], "unconfigured") == 0) {
    return unconfigured();
  }
  /* Without HEX this falls through to exit code 2. */
  if (strcmp(argv[2], "measure") == 0 && argc > 3) {
    return measure(argv[3]);
  }
  return 2;
}
