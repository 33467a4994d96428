// Java arguments into the fixed fields of the management records, shared
// by the natives of both control libraries.
#ifndef JAVA_ARGS_H
#define JAVA_ARGS_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "engine/commands/TCLIMessage.h"

// Codes of a string conversion.
inline constexpr int JAVA_ARG_MISSING = -16;
inline constexpr int JAVA_CHARS_UNAVAILABLE = -6;
inline constexpr int JAVA_ARG_COPIED = 1;

// The bytes of a modified-UTF-8 text of length bytes that fit a field of
// capacity bytes with its NUL, cut on a character boundary.
size_t FittingBytes(const char* text, size_t length, size_t capacity);

// -16 (no string or field), -6 (characters not obtained; an exception may
// be pending), or 1: the text cut to the field and terminated.
int copyJavaStringTo(JNIEnv* env, jstring text, char* field, size_t capacity);

template <size_t N>
int copyJavaStringTo(JNIEnv* env, jstring text, char (&field)[N])
{
    return copyJavaStringTo(env, text, field, N);
}

// 1 when a Java exception was pending (it is cleared), else 0.
int exceptionOccurred(JNIEnv* env);

// How a 24-byte UUID array was read.
enum class TUuidRead {
    Read,     // 24 bytes copied
    Missing,  // null array
    Short,    // fewer than 24 elements: nothing read
    Failed,   // the read raised an exception (left pending)
};
TUuidRead ReadUuid(JNIEnv* env, jbyteArray array, unsigned char (&out)[24]);

// The four pattern texts, copied user, host, app, trans; the first code
// that is not 1 ends the copying and is returned, else 1.
int CopyPatternTexts(JNIEnv* env, TTransactionPattern& pattern, jstring user, jstring host, jstring app,
                     jstring trans);

// A Java boolean stored as 1 only when it is exactly 1.
inline uint8_t JavaFlag(jboolean value) { return value == 1 ? 1 : 0; }

// The monitor settings from the Java parameters, in the Java order; the
// natives have already cut longs to their low 32 bits.
struct TJavaMonitorArgs {
    jboolean collectInstanceData;
    jshort collectOnFailureCount;
    jbyte daysOfWeekToMeasure;
    int32_t endDateTime;
    jint javaFlags;
    jboolean measureByPattern;
    jint percentSampleRate;
    jint perMinuteSampleRate;
    int32_t startDateTime;
    jbyte uploadInterval;
    int32_t uploadStartTime;
    jint startHourOfDay;
    jint startMinOfDay;
    jint endHourOfDay;
    jint endMinOfDay;
    jint controlFlags;
};
TMonitorSettings getParmsIntoTMonitorSettings(const TJavaMonitorArgs& args);

#endif
