// Builders of ARM 4.0 sub-buffers from the Java objects of the ARM 4.0 Java
// binding. Each returns 0 (built), kNothingDone (null object: skip it),
// kJniFailed, kBadArgument (wrong shape, an ID not 16 bytes) or kNoMemory.
// What a sub-buffer points to lives in the scratch until the ARM call is
// over: copies for the copying builders, pinned elements of the Java
// arrays for the builders whose names hold "perf".
#ifndef ARM4_SUBBUFFER_BUILDERS_H
#define ARM4_SUBBUFFER_BUILDERS_H

#include <jni.h>

#include "arm4.h"

class CJniCallScratch;

// 1 when a Java exception was pending (now cleared), else 0.
int exception_thrown(JNIEnv* env);

int set_user_subbuffer(JNIEnv* env, arm_subbuffer_user_t* sb, jobject obj, CJniCallScratch& scratch);
int set_arrival_time_subbuffer(JNIEnv* env, arm_subbuffer_arrival_time_t* sb, jobject obj,
                               CJniCallScratch& scratch);
int set_metric_values_subbuffer(JNIEnv* env, arm_subbuffer_metric_values_t* sb, jobject obj,
                                CJniCallScratch& scratch);
// The value of one valid entry from element index of the values array.
int set_metric_values_subbuffer_helper(JNIEnv* env, arm_metric_t* metric, jobjectArray values, jsize index,
                                       CJniCallScratch& scratch);
int set_system_address_subbuffer(JNIEnv* env, arm_subbuffer_system_address_t* sb, jobject obj,
                                 CJniCallScratch& scratch);
int set_diag_detail_subbuffer(JNIEnv* env, arm_subbuffer_diag_detail_t* sb, jobject obj,
                              CJniCallScratch& scratch);
int set_app_identity_subbuffer(JNIEnv* env, arm_subbuffer_app_identity_t* sb, jobject obj,
                               CJniCallScratch& scratch);
int set_app_context_subbuffer(JNIEnv* env, arm_subbuffer_app_context_t* sb, jobject obj,
                              CJniCallScratch& scratch);
int set_tran_identity_subbuffer(JNIEnv* env, arm_subbuffer_tran_identity_t* sb, jobject obj,
                                CJniCallScratch& scratch);
int set_tran_context_subbuffer(JNIEnv* env, arm_subbuffer_tran_context_t* sb, jobject obj,
                               CJniCallScratch& scratch);
int set_metric_bindings_subbuffer(JNIEnv* env, arm_subbuffer_metric_bindings_t* sb, jobject obj,
                                  CJniCallScratch& scratch);
int set_charset_subbuffer(JNIEnv* env, arm_subbuffer_charset_t* sb, jobject obj, CJniCallScratch& scratch);

// The per-transaction path: up to 20 context values and 7 metric entries
// go into the caller's arrays, more into allocated ones.
constexpr int kContextStackEntries = 20;
constexpr int kMetricStackEntries = 7;
int set_tran_context_perf_subbuffer(JNIEnv* env, arm_subbuffer_tran_context_t* sb, jobject obj,
                                    CJniCallScratch& scratch, const arm_char_t* (&stack)[kContextStackEntries]);
int set_metric_values_perf_subbuffer(JNIEnv* env, arm_subbuffer_metric_values_t* sb, jobject obj,
                                     CJniCallScratch& scratch, arm_metric_t (&stack)[kMetricStackEntries]);
int set_user_perf_subbuffer(JNIEnv* env, arm_subbuffer_user_t* sb, jobject obj, CJniCallScratch& scratch);
int set_diag_detail_perf_subbuffer(JNIEnv* env, arm_subbuffer_diag_detail_t* sb, jobject obj,
                                   CJniCallScratch& scratch);

// Float to a 32-bit value and divisor (formats 3 and 6).
void FloatToValueAndDivisor(float f, arm_uint32_t& value, arm_uint32_t& divisor);

#endif
