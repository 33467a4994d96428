// What the ARM 2.0 Java natives share: class and method lookups that clear
// a pending exception, bounded copies of Java strings, and the reading of
// MetricInfo, MetricData and Correlator objects into the ARM 2.0 buffers.
#ifndef RESP_JAVA_HELPERS_H
#define RESP_JAVA_HELPERS_H

#include <jni.h>

#include <cstddef>

namespace respjava {

// Binding codes; the ARM calls' own results pass through.
constexpr int kNullArgument = -1;  // also a bad correlator length
constexpr int kNoMethod = -3;
constexpr int kNoClass = -4;  // also a Java exception, characters unavailable
constexpr int kUnreadable = -6;

constexpr size_t kDataSize = 256;      // user data, format 1
constexpr size_t kMetaSize = 344;      // metric descriptions, format 101
constexpr size_t kCorrelatorAt = 88;   // in the user data
constexpr size_t kCorrelatorMax = 168;

}  // namespace respjava

// 1 when a Java exception was pending (now cleared), else 0.
int exceptionOccurred(JNIEnv* env);
// A local class reference, or null (the exception cleared).
jclass findAClass(JNIEnv* env, const char* name);
jmethodID getAMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature);

// The string's modified UTF-8 into buffer, at most size - 1 bytes cut on a
// character boundary, always terminated: 0, or kNoClass when the VM gives
// no characters. A null string gives the empty text.
int getAUTFString(JNIEnv* env, jstring text, char* buffer, size_t size);
// Removes leading blanks and tabs, and trailing blanks, tabs and newlines.
void trim(char* text);

// The 16-bit correlator length, big-endian as the correlator's wire form.
int getCorrelatorLength(const char* correlator);
void setCorrelatorLength(char* correlator, int length);

// The MetricInfo array into a format-101 buffer (the first 7 elements).
int getMetricInfoFromJava(JNIEnv* env, jobjectArray metrics, char* meta);
// The MetricData array into the metrics of a format-1 buffer.
int getMetricDataFromJava(JNIEnv* env, jobjectArray metrics, char* data);
// The correlator request into a format-1 buffer.
int getCorrelatorFromJava(JNIEnv* env, jobject correlator, char* data);
// The correlator the agent returned in a format-1 buffer, to the object.
int setCorrelatorToJava(JNIEnv* env, jobject correlator, const char* data);

#endif
