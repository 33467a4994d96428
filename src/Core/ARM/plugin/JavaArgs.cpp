/*
 * Turns JNI strings, byte arrays and scalars into the fixed-size C fields that the management
 * calls take. Strings pass through copyJavaStringTo, which asks FittingBytes where to cut, and
 * CopyPatternTexts chains four such copies. Byte arrays go through ReadUuid, scalars through
 * getParmsIntoTMonitorSettings. There is no shared state; results come back as codes, and an
 * exception raised by a string or array read is left pending for the caller.
 */
#include "plugin/JavaArgs.h"

#include <cstring>

namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first of the 3-byte halves of a supplementary character.
bool HighSurrogate(const unsigned char* p) { return p[0] == 0xED && (p[1] & 0xF0) == 0xA0; }

}  // namespace

size_t FittingBytes(const char* text, size_t length, size_t capacity)
{
    // Refusing a zero capacity also keeps capacity - 1 below from wrapping round.
    if (text == nullptr || capacity == 0) return 0;
    // Strictly less, because one byte of the field belongs to the NUL.
    if (length < capacity) return length;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // bytes[n] is the first byte dropped, so a continuation byte there means the cut is inside a
    // character. With capacity 4 and the bytes 61 62 C3 A9 63, n goes from 3 to 2 and only "ab" is
    // kept.
    size_t n = capacity - 1;
    while (n > 0 && Continuation(bytes[n])) --n;
    // A supplementary character is two 3-byte halves: never keep one alone.
    if (n >= 3 && HighSurrogate(bytes + n - 3)) n -= 3;
    return n;
}

int copyJavaStringTo(JNIEnv* env, jstring text, char* field, size_t capacity)
{
    if (env == nullptr || text == nullptr || field == nullptr || capacity == 0) return JAVA_ARG_MISSING;
    const char* chars = env->GetStringUTFChars(text, nullptr);
    if (chars == nullptr) return JAVA_CHARS_UNAVAILABLE;
    const size_t n = FittingBytes(chars, std::strlen(chars), capacity);
    std::memcpy(field, chars, n);
    // n is at most capacity - 1, so at least one zero is written; clearing the whole tail leaves
    // no old bytes after the text.
    std::memset(field + n, 0, capacity - n);
    env->ReleaseStringUTFChars(text, chars);
    return JAVA_ARG_COPIED;
}

int exceptionOccurred(JNIEnv* env)
{
    if (env->ExceptionCheck() == JNI_FALSE) return 0;
    env->ExceptionClear();
    return 1;
}

TUuidRead ReadUuid(JNIEnv* env, jbyteArray array, unsigned char (&out)[24])
{
    // Cleared before the checks, so a missing or short array leaves 24 zero bytes, which callers
    // with optional UUIDs pass on.
    std::memset(out, 0, sizeof out);
    if (array == nullptr) return TUuidRead::Missing;
    // A longer array is accepted and only its first 24 bytes are read.
    if (env->GetArrayLength(array) < static_cast<jsize>(sizeof out)) return TUuidRead::Short;
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(sizeof out), reinterpret_cast<jbyte*>(out));
    if (env->ExceptionCheck() != JNI_FALSE) return TUuidRead::Failed;
    return TUuidRead::Read;
}

int CopyPatternTexts(JNIEnv* env, TTransactionPattern& pattern, jstring user, jstring host, jstring app,
                     jstring trans)
{
    int rc = copyJavaStringTo(env, user, pattern.pszUser);
    if (rc == JAVA_ARG_COPIED) rc = copyJavaStringTo(env, host, pattern.pszHost);
    if (rc == JAVA_ARG_COPIED) rc = copyJavaStringTo(env, app, pattern.pszApp);
    if (rc == JAVA_ARG_COPIED) rc = copyJavaStringTo(env, trans, pattern.pszTrans);
    return rc;
}

TMonitorSettings getParmsIntoTMonitorSettings(const TJavaMonitorArgs& a)
{
    TMonitorSettings s;
    // Clears padding as well as the fields.
    std::memset(&s, 0, sizeof s);
    s.collectInstanceData = static_cast<int8_t>(JavaFlag(a.collectInstanceData));
    // Java's short is signed: -1 is stored here as 65535.
    s.collectOnFailureCount = static_cast<uint16_t>(a.collectOnFailureCount);
    s.daysOfWeekToMeasure = static_cast<uint8_t>(a.daysOfWeekToMeasure);
    s.endDateTime = a.endDateTime;
    s.JavaFlags = static_cast<uint32_t>(a.javaFlags);
    s.measureByPattern = static_cast<int8_t>(JavaFlag(a.measureByPattern));
    s.percentSampleRate = static_cast<int8_t>(a.percentSampleRate & 0xFF);
    s.perMinuteSampleRate = a.perMinuteSampleRate;
    s.startDateTime = a.startDateTime;
    s.uploadInterval = static_cast<uint8_t>(a.uploadInterval);
    s.uploadStartTime = static_cast<uint8_t>(a.uploadStartTime & 0xFF);
    s.startHourOfDay = static_cast<uint32_t>(a.startHourOfDay);
    s.startMinOfDay = static_cast<uint32_t>(a.startMinOfDay);
    s.endHourOfDay = static_cast<uint32_t>(a.endHourOfDay);
    s.endMinOfDay = static_cast<uint32_t>(a.endMinOfDay);
    s.controlFlags = static_cast<uint32_t>(a.controlFlags);
    return s;
}
