/* A script engine's side of the runtime: loads libDRAVO32.so by path (on
 * Windows libDRAVO32.dll, its exports found by ordinal) and drives its
 * exports from several threads at once, each with its own names. One line "t<thread> <what> <value>" per result, printed after the
 * threads have ended.
 *   script_driver RUNTIME THREADS
 *   script_driver RUNTIME main       the main thread leaves Left and a
 *                                    step beneath it running at exit */
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Windows/scriptmeter/DRAVO32.h"

/* Declares a pointer p_name with the type the header gives the function. The name is used only
   inside __typeof__, so calls are type-checked without linking to the library. */
#define ENTRY(name) static __typeof__(&name) p_##name
ENTRY(arm_complete_trans_instance_rt);
ENTRY(arm_copy_correlator_hex_rt);
ENTRY(arm_get_status_rt);
ENTRY(arm_set_app_name_rt);
ENTRY(arm_set_name_rt);
ENTRY(arm_start_rt);
ENTRY(arm_start_using_name_rt);
ENTRY(arm_start_with_name_rt);
ENTRY(arm_start_with_parent_rt);
ENTRY(arm_stop_all_with_status_rt);
ENTRY(arm_stop_failed_rt);
ENTRY(arm_stop_rt);
ENTRY(arm_stop_with_name_rt);
ENTRY(arm_stop_with_status_rt);

/* Fills every p_ pointer and returns 1, or prints the first failure and returns 0. It must succeed
   before any p_ call. LOOK contains a return of its own, so it fits only in a function like this
   one. */
static int load(const char* path)
{
#ifdef _WIN32
  HMODULE lib = LoadLibraryA(path);
  if (lib == NULL) {
    printf("LoadLibrary %s %lu\n", path, (unsigned long)GetLastError());
    return 0;
  }
  /* The ordinals of libDRAVO32.def. */
#define LOOK(name, ordinal)                                                                      \
  p_##name = (__typeof__(p_##name))(void (*)(void))GetProcAddress(lib, MAKEINTRESOURCEA(ordinal)); \
  if (p_##name == NULL) {                                                                        \
    printf("missing %s\n", #name);                                                               \
    return 0;                                                                                    \
  }
#else
  /* RTLD_NOW resolves the library's function references here, so a missing one fails the load and
     not a call in the middle of a run. */
  void* lib = dlopen(path, RTLD_NOW);
  if (lib == NULL) {
    printf("dlopen %s\n", dlerror());
    return 0;
  }
/* The store goes through void** because ISO C defines no conversion from an object pointer to a
   function pointer. The ordinal is not used in this branch. */
#define LOOK(name, ordinal)                 \
  *(void**)(&p_##name) = dlsym(lib, #name); \
  if (p_##name == NULL) {                   \
    printf("missing %s\n", #name);          \
    return 0;                               \
  }
#endif
  /* On Windows the number alone picks the function and the cast hides its type, so a number that
     disagrees with the .def file would bind the wrong export without an error. */
  LOOK(arm_complete_trans_instance_rt, 1);
  LOOK(arm_copy_correlator_hex_rt, 2);
  LOOK(arm_get_status_rt, 3);
  LOOK(arm_set_app_name_rt, 4);
  LOOK(arm_set_name_rt, 5);
  LOOK(arm_start_rt, 6);
  LOOK(arm_start_using_name_rt, 7);
  LOOK(arm_start_with_name_rt, 8);
  LOOK(arm_start_with_parent_rt, 9);
  LOOK(arm_stop_all_with_status_rt, 10);
  LOOK(arm_stop_failed_rt, 11);
  LOOK(arm_stop_rt, 12);
  LOOK(arm_stop_with_name_rt, 13);
  LOOK(arm_stop_with_status_rt, 14);
  return 1;
}

/* Each thread writes only to its own element, so the output needs no lock. used stays below the
   size of out, which leaves room for the closing zero. */
struct Thread {
  int index;
  pthread_t id;
  char out[8192];
  size_t used;
};

static void put(struct Thread* t, const char* what, const char* value)
{
  int n = snprintf(t->out + t->used, sizeof t->out - t->used, "t%d %s %s\n", t->index, what, value);
  /* snprintf returns the length it wanted to write. A line that does not fit leaves used
     unchanged, so the next put writes over the cut-off text. */
  if (n > 0 && (size_t)n < sizeof t->out - t->used) {
    t->used += (size_t)n;
  }
}

static void num(struct Thread* t, const char* what, long value)
{
  char text[32];
  snprintf(text, sizeof text, "%ld", value);
  put(t, what, text);
}

/* Puts the thread's index into the name: thread 2 with "Buy" gives "T2Buy". */
static void named(char* buffer, size_t size, const struct Thread* t, const char* suffix)
{
  snprintf(buffer, size, "T%d%s", t->index, suffix);
}

static void* run(void* arg)
{
  struct Thread* t = (struct Thread*)arg;
  /* hex holds the longest correlator text: 165 bytes as 330 digits, plus the closing zero. */
  char buy[64], pay[64], step2[80], left[64], hex[331];
  char* text = hex;
  char* allocated = NULL;
  named(buy, sizeof buy, t, "Buy");
  named(pay, sizeof pay, t, "Pay");
  named(left, sizeof left, t, "Left");
  /* Must equal the name the runtime generates for the second step beneath Buy, such as
     T1Buy__Level2_Step2, because that step is later stopped by name. */
  snprintf(step2, sizeof step2, "%s__Level2_Step2", buy);

  p_arm_set_app_name_rt("ScriptShop");
  /* A nameless start on a fresh thread, and its correlator. */
  num(t, "start generated", p_arm_start_rt());
  /* Copied while the generated transaction is still running; with nothing running the text is
     empty, as the later copy shows. */
  p_arm_copy_correlator_hex_rt(&text);
  put(t, "correlator", hex);
  num(t, "stop generated", p_arm_stop_rt());

  /* Buy, two generated steps beneath it, and Pay beneath Buy. */
  num(t, "start buy", p_arm_start_using_name_rt(buy));
  num(t, "start step", p_arm_start_rt());
  num(t, "stop step", p_arm_stop_rt());
  num(t, "start step", p_arm_start_rt());
  num(t, "start pay", p_arm_start_with_parent_rt(buy, pay, "card"));
  /* No transaction called "nobody" was started, yet the expected answer is 0. */
  num(t, "start unknown parent", p_arm_start_with_parent_rt("nobody", "orphan", ""));
  /* Pay was started after this step and is still running, so the stop has to find the step by name
     and not take the latest start. */
  num(t, "stop step by name", p_arm_stop_with_name_rt(step2, 1));
  num(t, "stop pay failed", p_arm_stop_failed_rt());
  /* Ends Buy with a given response time of 250, which the engine test looks for in the records.
     Nothing is running afterwards, so the next stop is expected to return 1. */
  num(t, "complete buy", p_arm_complete_trans_instance_rt(250));
  num(t, "stop empty", p_arm_stop_rt());
  num(t, "status", p_arm_get_status_rt());

  /* Calls that fail inside the runtime. */
  num(t, "start null name", p_arm_start_using_name_rt(NULL));
  p_arm_copy_correlator_hex_rt(NULL);
  /* A null text pointer makes the runtime allocate the buffer, which is then freed here. */
  p_arm_copy_correlator_hex_rt(&allocated);
  put(t, "allocated empty", allocated != NULL && allocated[0] == '\0' ? "yes" : "no");
  free(allocated);

  /* Left running when the thread ends. */
  num(t, "start left", p_arm_start_using_name_rt(left));
  /* No stop follows for Left or this step: the engine test expects both to be recorded with status
     2. */
  num(t, "start left step", p_arm_start_rt());
  return NULL;
}

int main(int argc, char** argv)
{
  struct Thread threads[8];
  int count = argc > 2 ? atoi(argv[2]) : 0;
  /* If the load fails here, atoi has already made 0 of "main", so the check below returns 2
     without loading again. */
  if (argc > 2 && strcmp(argv[2], "main") == 0 && load(argv[1])) {
    printf("main start left %d\n", p_arm_start_using_name_rt("MainLeft"));
    printf("main start left step %d\n", p_arm_start_rt());
    return 0;
  }
  if (argc < 3 || count < 1 || count > 8 || !load(argv[1])) {
    return 2;
  }
  /* Zeroing sets used to 0 and makes each out an empty string. */
  memset(threads, 0, sizeof threads);
  for (int i = 0; i < count; ++i) {
    threads[i].index = i;
    if (pthread_create(&threads[i].id, NULL, run, &threads[i]) != 0) {
      return 3;
    }
  }
  for (int i = 0; i < count; ++i) {
    pthread_join(threads[i].id, NULL);
  }
  /* Printed only after all joins, in index order, so no buffer is still being written and the
     threads' lines do not mix. */
  for (int i = 0; i < count; ++i) {
    fputs(threads[i].out, stdout);
  }
  return 0;
}
