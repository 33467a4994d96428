// The natives of the ARM 2.0 Java binding over librespmeter. Java objects
// are read through their methods; nothing throws into Java.
#include <jni.h>

#include <cstdint>
#include <cstring>

#include "respjava/RespJavaHelpers.h"
#include "arm.h"
#include "com_kestrana_vakt_respjava_RespJava.h"

// The VM finds a native by its exported name, built from package, class and method, so renaming
// any of these on the Java side must be matched here.
#define RESPJAVA_NATIVE(name) JNIEXPORT jint JNICALL Java_com_kestrana_vakt_respjava_RespJava_##name

using namespace respjava;

namespace {

// The buffer sizes count the NUL: 129 leaves 128 bytes of text, and getAUTFString cuts longer
// strings.
constexpr size_t kAppNameSize = 129;
constexpr size_t kUserSize = 129;
constexpr size_t kTranNameSize = 3620;
constexpr size_t kDetailSize = 129;

// A format-1 buffer when metrics or a correlator object is given.
class CUserData {
public:
    // 0, or kUnreadable when the metrics or the correlator cannot be read.
    int Build(JNIEnv* env, jobjectArray metrics, jobject correlator)
    {
        // Decided before anything is read, since Data and Size depend on it; with neither object
        // given the engine gets a null buffer of size 0.
        VUsed = metrics != nullptr || correlator != nullptr;
        if (!VUsed) {
            return 0;
        }
        const int32_t format = 1;
        // The format word fills bytes 0 to 3. The flag bytes after it, 4 and 5, are set by the two
        // readers below.
        std::memcpy(VData, &format, sizeof format);
        // Whatever code a reader returns, the caller sees kUnreadable, and the natives then return
        // without calling the engine, so a half-filled buffer is not used.
        if (metrics != nullptr && getMetricDataFromJava(env, metrics, VData) != 0) {
            return kUnreadable;
        }
        if (correlator != nullptr && getCorrelatorFromJava(env, correlator, VData) != 0) {
            return kUnreadable;
        }
        return 0;
    }
    char* Data() { return VUsed ? VData : nullptr; }
    // The full buffer size is reported even when only a few slots are filled; the presence bits
    // tell which ones count.
    arm_int32_t Size() const { return VUsed ? static_cast<arm_int32_t>(kDataSize) : 0; }

private:
    bool VUsed = false;
    // Must start zeroed, because the readers OR their bits into the flag bytes and skip absent
    // slots. The alignment puts the 8-byte metric slots, at offsets 8, 16 and so on, on 8-byte
    // boundaries.
    alignas(8) char VData[kDataSize] = {};
};

}  // namespace

extern "C" {

// The application name is required, but a null user is accepted: getAUTFString turns it into an
// empty string.
RESPJAVA_NATIVE(armInit)(JNIEnv* env, jclass, jstring appName, jstring userId)
{
    if (appName == nullptr) {
        return kNullArgument;
    }
    char name[kAppNameSize];
    char user[kUserSize];
    if (getAUTFString(env, appName, name, sizeof name) != 0 || getAUTFString(env, userId, user, sizeof user) != 0) {
        return kNoClass;
    }
    return w_ArmInit(0, name, user, 0, nullptr, 0);
}

// A null detail becomes an empty string; a null name is refused. Metric descriptions travel in a
// separate buffer that is passed only when the metrics array is given, even if that array is
// empty.
RESPJAVA_NATIVE(armGetId)(JNIEnv* env, jclass, jint appId, jstring tranName, jstring tranDetail,
                          jobjectArray metrics)
{
    if (tranName == nullptr) {
        return kNullArgument;
    }
    char name[kTranNameSize];
    char detail[kDetailSize];
    if (getAUTFString(env, tranName, name, sizeof name) != 0 ||
        getAUTFString(env, tranDetail, detail, sizeof detail) != 0) {
        return kNoClass;
    }
    alignas(8) char meta[kMetaSize] = {};
    if (metrics != nullptr) {
        const int32_t format = 101;
        std::memcpy(meta, &format, sizeof format);
        // Unlike CUserData::Build, the reader's own code is returned here, so Java can tell a
        // missing class from a missing method.
        const int rc = getMetricInfoFromJava(env, metrics, meta);
        if (rc != 0) {
            return rc;
        }
    }
    return w_ArmGetID(0, appId, name, detail, 0, metrics != nullptr ? meta : nullptr,
                      metrics != nullptr ? static_cast<int>(kMetaSize) : 0);
}

RESPJAVA_NATIVE(armStart)(JNIEnv* env, jclass, jint tranId, jobjectArray metrics)
{
    CUserData data;
    if (data.Build(env, metrics, nullptr) != 0) {
        return kUnreadable;
    }
    return arm_start(tranId, 0, data.Data(), data.Size());
}

RESPJAVA_NATIVE(armUpdateI)(JNIEnv* env, jclass, jint startHandle, jobjectArray metrics)
{
    CUserData data;
    if (data.Build(env, metrics, nullptr) != 0) {
        return kUnreadable;
    }
    return arm_update(startHandle, 0, data.Data(), data.Size());
}

RESPJAVA_NATIVE(armStopI)(JNIEnv* env, jclass, jint startHandle, jint status, jobjectArray metrics)
{
    CUserData data;
    if (data.Build(env, metrics, nullptr) != 0) {
        return kUnreadable;
    }
    return arm_stop(startHandle, status, 0, data.Data(), data.Size());
}

RESPJAVA_NATIVE(armEnd)(JNIEnv*, jclass, jint appId)
{
    return arm_end(appId, 0, nullptr, 0);
}

// The buffer works in both directions: the request flags and parent correlator go in, and
// arm_start may write a generated correlator into the same place.
RESPJAVA_NATIVE(armStartWithCorrelatorI)(JNIEnv* env, jclass, jint tranId, jobjectArray metrics,
                                         jobject correlator)
{
    CUserData data;
    if (data.Build(env, metrics, correlator) != 0) {
        return kUnreadable;
    }
    int rc = arm_start(tranId, 0, data.Data(), data.Size());
    // A positive result is the start handle. A non-null correlator also means that Build marked
    // the buffer as used, so data.Data() is not null here.
    if (rc > 0 && correlator != nullptr) {
        const int back = setCorrelatorToJava(env, correlator, data.Data());
        if (back != 0) {
            rc = back;
        }
    }
    return rc;
}

RESPJAVA_NATIVE(armTransactionReport)(JNIEnv* env, jclass, jint tranId, jobjectArray metrics, jobject correlator,
                                      jint stampStopTime, jint responseSeconds, jint responseNanoseconds,
                                      jint status)
{
    CUserData data;
    if (data.Build(env, metrics, correlator) != 0) {
        return kUnreadable;
    }
    const int rc = arm_transactionReport(tranId, 0, data.Data(), data.Size(), stampStopTime, responseSeconds,
                                         responseNanoseconds, status);
    // The copy back is tried whatever the report returned, and its own code is dropped so that
    // Java gets the report's result. Without the generated flag, setCorrelatorToJava leaves the
    // object untouched.
    if (correlator != nullptr) {
        setCorrelatorToJava(env, correlator, data.Data());
    }
    return rc;
}

// The correlator is only an input here; nothing is copied back into the Java object.
RESPJAVA_NATIVE(armTransactionInstanceReportI)(JNIEnv* env, jclass, jint startHandle, jobjectArray metrics,
                                               jobject correlator, jint stampStopTime, jint responseSeconds,
                                               jint responseNanoseconds, jint status)
{
    CUserData data;
    if (data.Build(env, metrics, correlator) != 0) {
        return kUnreadable;
    }
    return arm_transactionInstanceReport(startHandle, 0, data.Data(), data.Size(), stampStopTime, responseSeconds,
                                         responseNanoseconds, status);
}

RESPJAVA_NATIVE(armCompleteTransaction)(JNIEnv*, jclass, jint startHandle, jint responseMs, jint status)
{
    return arm_completeTransaction(startHandle, responseMs, status);
}

RESPJAVA_NATIVE(armCompleteTransactionInstanceI)(JNIEnv*, jclass, jint startHandle, jint responseMs, jint status)
{
    return arm_completeTransactionInstance(startHandle, responseMs, status);
}

RESPJAVA_NATIVE(armAssociateMetricDataI)(JNIEnv* env, jclass, jint startHandle, jbyteArray data, jint length)
{
    if (data == nullptr) {
        return kUnreadable;
    }
    if (length > env->GetArrayLength(data)) {
        return kNullArgument;  // never read past the array
    }
    jbyte* bytes = env->GetByteArrayElements(data, nullptr);
    if (bytes == nullptr) {
        // A failed fetch can leave an exception pending; it is cleared so that Java sees only the
        // return code.
        exceptionOccurred(env);
        return kUnreadable;
    }
    const int rc = arm_associateMetricData(startHandle, bytes, length);
    // JNI_ABORT frees the elements without copying them back, as the bytes were only read. The
    // pointer is invalid after this, so the release has to follow the engine call.
    env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
    return rc;
}

}  // extern "C"
