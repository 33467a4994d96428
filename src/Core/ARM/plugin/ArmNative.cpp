// Natives of the Java management component's ArmNative class: Java
// arguments into one management call, its success (1) reported as 0.
// Nothing is thrown into Java: a pending exception is cleared and becomes 1.
// No native waits past the call's 10 s deadline: -1 when the engine does
// not answer, -2 when none runs, -13 when this user may not manage it
// (isArmRunning is then false).
#include <jni.h>

#include <cstring>

#include "plugin/JavaArgs.h"
#include "util/vakttime/VaktTime.h"
#include "zmrapi.h"

namespace {

// The result of an exception while reading a Java argument.
constexpr jint kJavaException = 1;

// Turns 1 into 0 and leaves other codes as they are, so -2 stays -2. As 1 is taken out here, a
// native that returns through Mapped gives 1 just for a Java argument that could not be read.
jint Mapped(int32_t result) { return result == 1 ? 0 : result; }

// 0, or the code the native returns without calling the API.
int getParmsIntoTTransactionPattern(JNIEnv* env, jint policyID, jint patternID, jint rootPatternID,
                                    jbyteArray parentUUID, jstring host, jstring user, jstring app, jstring trans,
                                    TTransactionPattern& pattern)
{
    // Clears the whole structure, so what is not assigned afterwards reaches the API as zero and
    // not as leftover stack content.
    std::memset(&pattern, 0, sizeof pattern);
    pattern.lPolicyID = policyID;
    pattern.lPatternID = patternID;
    pattern.lRootPatternID = rootPatternID;
    // A null or short array would crash or leave an exception: refused.
    if (ReadUuid(env, parentUUID, pattern.lParentTransUUID) != TUuidRead::Read) {
        exceptionOccurred(env);
        return kJavaException;
    }
    // The user comes before the host here, the reverse of this function's own parameters. All four
    // are jstring, so the compiler would not notice a swap.
    const int rc = CopyPatternTexts(env, pattern, user, host, app, trans);
    if (rc != JAVA_ARG_COPIED) {
        // The exception is cleared, but the code returned is the one from CopyPatternTexts, which
        // tells the caller more than kJavaException would.
        exceptionOccurred(env);
        return rc;
    }
    return 0;
}

// A UUID that may be absent (24 zero bytes); false when the array is short
// or its read raised an exception (cleared).
bool OptionalUuid(JNIEnv* env, jbyteArray array, unsigned char (&out)[24])
{
    // A missing UUID is as good as one that was read; a short array or a failed read is not, and
    // the caller must then leave out unused.
    const TUuidRead read = ReadUuid(env, array, out);
    if (read == TUuidRead::Read || read == TUuidRead::Missing) return true;
    exceptionOccurred(env);
    return false;
}

}  // namespace

// The JVM finds a native by its exported name, which is made of the Java package, class and
// method. Moving or renaming the Java side means changing this prefix or the name given to it.
#define ARM_NATIVE(name) Java_com_norvale_kestrana_quelda_arm_impl_ArmNative_##name

extern "C" {

JNIEXPORT jint JNICALL ARM_NATIVE(setCorrelatorSuffix)(JNIEnv* env, jobject, jbyteArray suffix)
{
    unsigned char bytes[512] = {};
    jsize n = 0;
    if (suffix != nullptr) {
        n = env->GetArrayLength(suffix);
        // The length is cut before the copy because the buffer is fixed: an array of 600 bytes
        // passes on its first 512. A null or empty array goes on as length 0.
        if (n > static_cast<jsize>(sizeof bytes)) n = static_cast<jsize>(sizeof bytes);
        if (n > 0) env->GetByteArrayRegion(suffix, 0, n, reinterpret_cast<jbyte*>(bytes));
        if (exceptionOccurred(env) != 0) return kJavaException;
    }
    return Mapped(zmr_set_correlator_suffix(bytes, n));
}

JNIEXPORT jboolean JNICALL ARM_NATIVE(isArmRunning)(JNIEnv*, jobject)
{
    // Every result other than 1 reads as not running, so an engine that fails to answer in time
    // looks the same as one that is absent.
    return zmr_ping_engine() == 1 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL ARM_NATIVE(addOrUpdateManagementPolicy)(
    JNIEnv* env, jobject, jint policyID, jint patternID, jint rootPatternID, jbyteArray parentUUID, jstring host,
    jstring user, jstring app, jstring trans, jboolean collectInstanceData, jshort collectOnFailureCount,
    jbyte daysOfWeekToMeasure, jint endDateTime, jint javaFlags, jboolean measureByPattern, jint percentSampleRate,
    jint perMinuteSampleRate, jint startDateTime, jbyte uploadInterval, jint uploadStartTime, jint startHourOfDay,
    jint startMinOfDay, jint endHourOfDay, jint endMinOfDay, jint controlFlags, jint update)
{
    TTransactionPattern pattern;
    const int rc = getParmsIntoTTransactionPattern(env, policyID, patternID, rootPatternID, parentUUID, host, user,
                                                   app, trans, pattern);
    // Leaves before the API is called, as the pattern is then only partly filled.
    if (rc != 0) return rc;
    // The values are matched by position, and many neighbours are plain integers, so their order
    // here must follow the one the helper's parameter expects.
    const TMonitorSettings settings = getParmsIntoTMonitorSettings(
        {collectInstanceData, collectOnFailureCount, daysOfWeekToMeasure, endDateTime, javaFlags, measureByPattern,
         percentSampleRate, perMinuteSampleRate, startDateTime, uploadInterval, uploadStartTime, startHourOfDay,
         startMinOfDay, endHourOfDay, endMinOfDay, controlFlags});
    // A non-zero update changes an existing policy and 0 adds a new one; both take the same
    // pattern and settings.
    return Mapped(update != 0 ? zmr_update_edge_policy(&pattern, &settings) : zmr_add_edge_policy(&pattern, &settings));
}

JNIEXPORT jint JNICALL ARM_NATIVE(removeManagementPolicy)(JNIEnv*, jobject, jint policyID)
{
    return Mapped(zmr_remove_edge_policy(policyID));
}

JNIEXPORT jint JNICALL ARM_NATIVE(addOrUpdateThreshold)(JNIEnv* env, jobject, jint min, jint max, jint windowMinutes,
                                                        jbyte windowFailPct, jint policyID, jint patternID,
                                                        jint rootPatternID, jbyteArray parentUUID, jstring host,
                                                        jstring user, jstring app, jstring trans, jbyte type,
                                                        jint update)
{
    TTransactionPattern pattern;
    const int rc = getParmsIntoTTransactionPattern(env, policyID, patternID, rootPatternID, parentUUID, host, user,
                                                   app, trans, pattern);
    if (rc != 0) return rc;
    // Java has no unsigned types, so the bits are taken over as they are: a byte of 100 stays 100,
    // while -1 becomes 255. No range is checked here.
    const uint32_t minutes = static_cast<uint32_t>(windowMinutes);
    const uint8_t pct = static_cast<uint8_t>(windowFailPct);
    const uint8_t kind = static_cast<uint8_t>(type);
    return Mapped(update != 0 ? zmr_update_threshold(min, max, minutes, pct, &pattern, kind)
                              : zmr_add_threshold(min, max, minutes, pct, &pattern, kind));
}

JNIEXPORT jint JNICALL ARM_NATIVE(removeThreshold)(JNIEnv* env, jobject, jint rootPatternID, jbyteArray transUUID,
                                                   jint patternID)
{
    unsigned char uuid[24];
    // The UUID is required: a null array is refused with 1 here, whereas OptionalUuid would let it
    // through as zeros.
    if (ReadUuid(env, transUUID, uuid) != TUuidRead::Read) {
        exceptionOccurred(env);
        return kJavaException;
    }
    return Mapped(zmr_remove_threshold(rootPatternID, uuid, patternID));
}

JNIEXPORT jint JNICALL ARM_NATIVE(requestDataUpload)(JNIEnv* env, jobject, jint requestID, jint policyID,
                                                     jbyteArray uuid1, jbyteArray uuid2, jbyteArray uuid3,
                                                     jint startTime, jint endTime, jboolean partial,
                                                     jboolean instance)
{
    unsigned char origin[24], parent[24], own[24];
    // The reads stop at the first one that fails, so no further JNI read follows it and the
    // buffers not yet filled are never passed on.
    if (!OptionalUuid(env, uuid1, origin) || !OptionalUuid(env, uuid2, parent) || !OptionalUuid(env, uuid3, own))
        return kJavaException;
    return Mapped(zmr_request_data_upload(requestID, policyID, origin, parent, own, startTime, endTime,
                                          JavaFlag(partial), JavaFlag(instance)));
}

JNIEXPORT jint JNICALL ARM_NATIVE(setUploadSchedule)(JNIEnv*, jobject, jbyte startHour, jbyte interval)
{
    // Both bytes are passed as unsigned, without a range check: -1 would arrive as 255.
    return Mapped(zmr_set_upload_schedule(static_cast<uint8_t>(startHour), static_cast<uint8_t>(interval)));
}

JNIEXPORT jint JNICALL ARM_NATIVE(setThresholdViolationState)(JNIEnv* env, jobject, jint policyID,
                                                              jbyteArray transUUID, jint patternID, jbyte violations)
{
    unsigned char uuid[24];
    // An absent UUID is allowed here and goes to the API as 24 zero bytes.
    if (!OptionalUuid(env, transUUID, uuid)) return kJavaException;
    return Mapped(zmr_set_threshold_violation_state(policyID, uuid, patternID, static_cast<uint8_t>(violations)));
}

JNIEXPORT jint JNICALL ARM_NATIVE(stop)(JNIEnv*, jobject) { return Mapped(zmr_stop_engine()); }

// A Java short is signed, so ports above 32767 arrive negative: 40000 comes in as -25536, and the
// cast to 16 unsigned bits gives 40000 again. The result skips Mapped, which would turn a session
// id of 1 into 0.
JNIEXPORT jint JNICALL ARM_NATIVE(registerListener)(JNIEnv*, jobject, jshort port)
{
    // The session id, or a negative code, as the API gives it.
    return zmr_register_listener(static_cast<uint16_t>(port));
}

JNIEXPORT jint JNICALL ARM_NATIVE(setListenerFilter)(JNIEnv*, jobject, jint sessionID, jint policyApplies,
                                                     jint policyID, jint filter)
{
    return zmr_set_listener_filter(sessionID, policyApplies, policyID, filter);
}

JNIEXPORT jint JNICALL ARM_NATIVE(getAccurateCurrentTime)(JNIEnv* env, jobject, jintArray time)
{
    // The array is the output and must have exactly two elements, for seconds and nanoseconds;
    // otherwise it is left untouched.
    if (time == nullptr || env->GetArrayLength(time) != 2) return -1;
    jint* elements = env->GetIntArrayElements(time, nullptr);
    // Null means the JVM could not provide the elements; there is nothing to release then, but an
    // exception may be pending.
    if (elements == nullptr) {
        exceptionOccurred(env);
        return -1;
    }
    uint32_t seconds = 0;
    uint32_t nanoseconds = 0;
    VaktBestGetCurrentTime(&seconds, &nanoseconds);
    // The bits are kept, so seconds above 2147483647 show up negative in Java and have to be read
    // there as unsigned.
    elements[0] = static_cast<jint>(seconds);
    elements[1] = static_cast<jint>(nanoseconds);
    // The elements may be a copy of the Java array. Mode 0 writes them back and frees the copy;
    // without this call Java might not see the time, and the buffer would stay allocated.
    env->ReleaseIntArrayElements(time, elements, 0);
    return 0;
}

JNIEXPORT jint JNICALL ARM_NATIVE(setRealtimeSendInterval)(JNIEnv*, jobject, jint interval)
{
    return Mapped(zmr_set_realtime_send_interval(interval));
}

}  // extern "C"
