// Natives of the Java command-line tool's RespCli class: identifiers and
// times arrive as Java longs of which the low 32 bits are used, and every
// native returns the management call's result as it comes (1 success).
// A refused argument gives -16 and leaves any Java exception pending. No
// native waits past the call's 10 s deadline: -1 when the engine does not
// answer, -2 when none runs, -13 when this user may not manage it.
#include <jni.h>

#include <cstring>

#include "plugin/JavaArgs.h"
#include "zmrapi.h"

namespace {

int32_t Low32(jlong value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// A UUID that must be there: a null or short array, or a read that raised
// an exception, refuses the call.
bool RequiredUuid(JNIEnv* env, jbyteArray array, unsigned char (&out)[24])
{
    return ReadUuid(env, array, out) == TUuidRead::Read;
}

// Absent is 24 zero bytes; short or failed refuses.
bool OptionalUuid(JNIEnv* env, jbyteArray array, unsigned char (&out)[24])
{
    const TUuidRead read = ReadUuid(env, array, out);
    return read == TUuidRead::Read || read == TUuidRead::Missing;
}

// 1, or the code that refuses the call.
int PatternFromJava(JNIEnv* env, jlong policyID, jlong patternID, jlong rootPatternID, jbyteArray parentUUID,
                    jstring user, jstring host, jstring app, jstring trans, TTransactionPattern& pattern)
{
    std::memset(&pattern, 0, sizeof pattern);
    pattern.lPolicyID = Low32(policyID);
    pattern.lPatternID = Low32(patternID);
    pattern.lRootPatternID = Low32(rootPatternID);
    if (!RequiredUuid(env, parentUUID, pattern.lParentTransUUID)) return JAVA_ARG_MISSING;
    return CopyPatternTexts(env, pattern, user, host, app, trans);
}

}  // namespace

#define RESP_CLI(name) Java_com_kestrana_vakt_respcli_RespCli_##name

extern "C" {

JNIEXPORT jint JNICALL RESP_CLI(stop)(JNIEnv*, jobject) { return zmr_stop_engine(); }

JNIEXPORT jint JNICALL RESP_CLI(removeEdgePolicy)(JNIEnv*, jobject, jlong policyID)
{
    return zmr_remove_edge_policy(Low32(policyID));
}

JNIEXPORT jint JNICALL RESP_CLI(removeThreshold)(JNIEnv* env, jobject, jlong rootPatternID, jbyteArray transUUID,
                                                 jlong patternID)
{
    unsigned char uuid[24];
    if (!RequiredUuid(env, transUUID, uuid)) return JAVA_ARG_MISSING;
    return zmr_remove_threshold(Low32(rootPatternID), uuid, Low32(patternID));
}

JNIEXPORT jint JNICALL RESP_CLI(addOrUpdateThresholdNative)(JNIEnv* env, jobject, jint min, jint max,
                                                            jint windowMinutes, jbyte windowFailPct, jlong policyID,
                                                            jlong patternID, jlong rootPatternID,
                                                            jbyteArray parentUUID, jstring user, jstring host,
                                                            jstring app, jstring trans, jbyte type, jint update)
{
    TTransactionPattern pattern;
    const int rc =
        PatternFromJava(env, policyID, patternID, rootPatternID, parentUUID, user, host, app, trans, pattern);
    if (rc != JAVA_ARG_COPIED) return rc;
    const uint32_t minutes = static_cast<uint32_t>(windowMinutes);
    const uint8_t pct = static_cast<uint8_t>(windowFailPct);
    const uint8_t kind = static_cast<uint8_t>(type);
    return update != 0 ? zmr_update_threshold(min, max, minutes, pct, &pattern, kind)
                       : zmr_add_threshold(min, max, minutes, pct, &pattern, kind);
}

JNIEXPORT jint JNICALL RESP_CLI(addOrUpdateEdgePolicyNative)(
    JNIEnv* env, jobject, jlong policyID, jlong patternID, jlong rootPatternID, jbyteArray parentUUID, jstring user,
    jstring host, jstring app, jstring trans, jboolean collectInstanceData, jshort collectOnFailureCount,
    jbyte daysOfWeekToMeasure, jlong endDateTime, jint javaFlags, jboolean measureByPattern, jint percentSampleRate,
    jint perMinuteSampleRate, jlong startDateTime, jbyte uploadInterval, jlong uploadStartTime, jint startHourOfDay,
    jint startMinOfDay, jint endHourOfDay, jint endMinOfDay, jint update)
{
    TTransactionPattern pattern;
    const int rc =
        PatternFromJava(env, policyID, patternID, rootPatternID, parentUUID, user, host, app, trans, pattern);
    if (rc != JAVA_ARG_COPIED) return rc;
    // The tool has no control flags: 0.
    const TMonitorSettings s = getParmsIntoTMonitorSettings(
        {collectInstanceData, collectOnFailureCount, daysOfWeekToMeasure, Low32(endDateTime), javaFlags,
         measureByPattern, percentSampleRate, perMinuteSampleRate, Low32(startDateTime), uploadInterval,
         static_cast<int32_t>(static_cast<uint64_t>(uploadStartTime) & 0xFF), startHourOfDay, startMinOfDay,
         endHourOfDay, endMinOfDay, 0});
    return update != 0 ? zmr_update_edge_policy(&pattern, &s) : zmr_add_edge_policy(&pattern, &s);
}

JNIEXPORT jint JNICALL RESP_CLI(requestDataUpload)(JNIEnv* env, jobject, jlong requestID, jlong policyID,
                                                   jbyteArray uuid1, jbyteArray uuid2, jbyteArray uuid3,
                                                   jlong startTime, jlong endTime, jboolean partial,
                                                   jboolean instance)
{
    unsigned char origin[24], parent[24], own[24];
    if (!OptionalUuid(env, uuid1, origin) || !OptionalUuid(env, uuid2, parent) || !OptionalUuid(env, uuid3, own))
        return JAVA_ARG_MISSING;
    return zmr_request_data_upload(Low32(requestID), Low32(policyID), origin, parent, own, Low32(startTime),
                                   Low32(endTime), JavaFlag(partial), JavaFlag(instance));
}

JNIEXPORT jint JNICALL RESP_CLI(setUploadSchedule)(JNIEnv*, jobject, jbyte startHour, jbyte interval)
{
    return zmr_set_upload_schedule(static_cast<uint8_t>(startHour), static_cast<uint8_t>(interval));
}

JNIEXPORT jint JNICALL RESP_CLI(setThresholdViolationState)(JNIEnv*, jobject, jint patternID, jbyte violations)
{
    const unsigned char none[24] = {};
    return zmr_set_threshold_violation_state(-1, none, patternID, static_cast<uint8_t>(violations));
}

}  // extern "C"
