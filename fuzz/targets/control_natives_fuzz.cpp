// The control libraries' Java natives (the management component's ArmNative
// and the command-line tool's RespCli) with arguments of their Java types
// made from the bytes: UUID arrays null, short or long, texts of any UTF-16
// units, numbers of any value. No engine runs, so each call ends at the
// command queue once its arguments are read; nothing may be left pending.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/EmbeddedJvm.h"
#include "fuzz/support/FuzzJavaObjects.h"
#include "fuzz/support/FuzzJvm.h"
#include "fuzz/support/FuzzRoot.h"

// Pastes a method name onto the JNI-mangled package and class prefix, so the targets below call a
// native as a plain C function instead of through a Java method. ARM_NATIVE(removeThreshold)
// becomes the symbol that ends in ArmNative_removeThreshold.
#define ARM_NATIVE(name) Java_com_norvale_kestrana_quelda_arm_impl_ArmNative_##name
#define RESP_CLI(name) Java_com_kestrana_vakt_respcli_RespCli_##name

extern "C" {
// These prototypes are written by hand, and C linkage leaves parameter types out of the symbol. A
// list that differs from the native's definition would still link and then hand over misplaced
// arguments, so change both together.
jint ARM_NATIVE(setCorrelatorSuffix)(JNIEnv*, jobject, jbyteArray);
jint ARM_NATIVE(addOrUpdateManagementPolicy)(JNIEnv*, jobject, jint, jint, jint, jbyteArray, jstring, jstring,
                                             jstring, jstring, jboolean, jshort, jbyte, jint, jint, jboolean, jint,
                                             jint, jint, jbyte, jint, jint, jint, jint, jint, jint, jint);
jint ARM_NATIVE(addOrUpdateThreshold)(JNIEnv*, jobject, jint, jint, jint, jbyte, jint, jint, jint, jbyteArray,
                                      jstring, jstring, jstring, jstring, jbyte, jint);
jint ARM_NATIVE(removeThreshold)(JNIEnv*, jobject, jint, jbyteArray, jint);
jint ARM_NATIVE(requestDataUpload)(JNIEnv*, jobject, jint, jint, jbyteArray, jbyteArray, jbyteArray, jint, jint,
                                   jboolean, jboolean);
jint ARM_NATIVE(setThresholdViolationState)(JNIEnv*, jobject, jint, jbyteArray, jint, jbyte);
jint ARM_NATIVE(getAccurateCurrentTime)(JNIEnv*, jobject, jintArray);
jint RESP_CLI(removeThreshold)(JNIEnv*, jobject, jlong, jbyteArray, jlong);
jint RESP_CLI(addOrUpdateThresholdNative)(JNIEnv*, jobject, jint, jint, jint, jbyte, jlong, jlong, jlong, jbyteArray,
                                          jstring, jstring, jstring, jstring, jbyte, jint);
jint RESP_CLI(addOrUpdateEdgePolicyNative)(JNIEnv*, jobject, jlong, jlong, jlong, jbyteArray, jstring, jstring,
                                           jstring, jstring, jboolean, jshort, jbyte, jlong, jint, jboolean, jint,
                                           jint, jlong, jbyte, jlong, jint, jint, jint, jint, jint, jint);
jint RESP_CLI(requestDataUpload)(JNIEnv*, jobject, jlong, jlong, jbyteArray, jbyteArray, jbyteArray, jlong, jlong,
                                 jboolean, jboolean);
}

VAKT_EMBEDDED_JVM_SANITIZER_OPTIONS()

namespace {

// The management component's natives clear what they meet; the tool's
// leave a refused argument's exception for Java to see.
void Cleared(JNIEnv* env, bool mustBeClear, const char* where) {
    // A native that returned normally ends here; its return code is not looked at by any caller.
    if (env->ExceptionCheck() != JNI_TRUE) return;
    if (mustBeClear) {
        // Prints the exception and its stack trace while it still exists, since the abort ends the
        // process.
        env->ExceptionDescribe();
        std::fprintf(stderr, "%s left a Java exception pending\n", where);
        std::abort();
    }
    // Few JNI calls are allowed while an exception is pending, so it must not outlive this run.
    env->ExceptionClear();
}

// A null array, or one of 0 to 3 zeroed elements: a byte of 2 gives two elements, and 4 to 255 all
// give null.
jintArray Ints(JNIEnv* env, FuzzBytes& in) {
    const uint8_t n = in.U8();
    if (n >= 4) return nullptr;
    jintArray array = env->NewIntArray(n);
    // A failed allocation leaves an OutOfMemoryError pending. Dropped here, it neither enters the
    // native nor gets blamed on it by Cleared.
    if (array == nullptr) env->ExceptionClear();
    return array;
}

// The remainder picks the native: 0 to 5 have their own case and 6 falls to the default. Most
// arguments are drawn into locals first, because declarations run in order while the evaluation
// order inside an argument list is unspecified.
void ArmNative(JNIEnv* env, CFuzzJavaObjects& o, FuzzBytes& in, uint8_t which) {
    jobject self = o.AnyClass();
    switch (which % 7) {
    case 0:
        ARM_NATIVE(setCorrelatorSuffix)(env, self, o.Bytes());
        break;
    case 1: {
        const jint policy = o.Int(), pattern = o.Int(), root = o.Int();
        jbyteArray parent = o.Bytes();
        jstring host = o.String(), user = o.String(), app = o.String(), trans = o.String();
        // One draw feeds several narrow arguments. With a = 0x12345601 the jboolean gets 0x01, the
        // jshort 0x3456 and the jbyte 0x12. The jboolean cast keeps a whole byte, so values other
        // than 0 and 1 reach the native too. From d come a jboolean, a jbyte and the signed upper
        // half.
        const jint a = o.Int(), b = o.Int(), c = o.Int(), d = o.Int();
        ARM_NATIVE(addOrUpdateManagementPolicy)(env, self, policy, pattern, root, parent, host, user, app, trans,
                                                static_cast<jboolean>(a), static_cast<jshort>(a >> 8),
                                                static_cast<jbyte>(a >> 24), b, c, static_cast<jboolean>(d),
                                                o.Int(), o.Int(), o.Int(), static_cast<jbyte>(d >> 8), o.Int(),
                                                o.Int(), o.Int(), o.Int(), o.Int(), o.Int(), d >> 16);
        break;
    }
    case 2: {
        const jint min = o.Int(), max = o.Int(), minutes = o.Int(), policy = o.Int(), pattern = o.Int(),
                   root = o.Int();
        jbyteArray parent = o.Bytes();
        jstring host = o.String(), user = o.String(), app = o.String(), trans = o.String();
        // Split over three arguments: 0xFFFE0302 gives the bytes 2 and 3, and the arithmetic shift
        // leaves -2 as the last jint, which therefore stays within -32768 to 32767.
        const jint kind = o.Int();
        ARM_NATIVE(addOrUpdateThreshold)(env, self, min, max, minutes, static_cast<jbyte>(kind), policy, pattern,
                                         root, parent, host, user, app, trans, static_cast<jbyte>(kind >> 8),
                                         kind >> 16);
        break;
    }
    case 3: {
        const jint root = o.Int();
        jbyteArray uuid = o.Bytes();
        ARM_NATIVE(removeThreshold)(env, self, root, uuid, o.Int());
        break;
    }
    case 4: {
        const jint request = o.Int(), policy = o.Int();
        jbyteArray a = o.Bytes(), b = o.Bytes(), c = o.Bytes();
        // Only the low two bytes of flags are used, one for each jboolean: 0x0100 passes false,
        // then true.
        const jint from = o.Int(), to = o.Int(), flags = o.Int();
        ARM_NATIVE(requestDataUpload)(env, self, request, policy, a, b, c, from, to, static_cast<jboolean>(flags),
                                      static_cast<jboolean>(flags >> 8));
        break;
    }
    case 5: {
        const jint policy = o.Int();
        jbyteArray uuid = o.Bytes();
        const jint pattern = o.Int();
        // The cast keeps the low eight bits, so a drawn 200 arrives as -56.
        ARM_NATIVE(setThresholdViolationState)(env, self, policy, uuid, pattern, static_cast<jbyte>(o.Int()));
        break;
    }
    // The one case that reads the input directly, through Ints, which is why this function takes
    // it and RespCli does not.
    default:
        ARM_NATIVE(getAccurateCurrentTime)(env, self, Ints(env, in));
        break;
    }
    Cleared(env, true, "an ArmNative native");
}

// Works like ArmNative with four natives, but many numbers are jlong here, so values beyond 32
// bits get through to them.
void RespCli(JNIEnv* env, CFuzzJavaObjects& o, uint8_t which) {
    jobject self = o.AnyClass();
    switch (which % 4) {
    case 0: {
        const jlong root = o.Long();
        jbyteArray uuid = o.Bytes();
        RESP_CLI(removeThreshold)(env, self, root, uuid, o.Long());
        break;
    }
    case 1: {
        const jint min = o.Int(), max = o.Int(), minutes = o.Int();
        const jlong policy = o.Long(), pattern = o.Long(), root = o.Long();
        jbyteArray parent = o.Bytes();
        // User goes before host in this call, the reverse of ArmNative. Both are jstring, so a
        // swap would compile unnoticed.
        jstring user = o.String(), host = o.String(), app = o.String(), trans = o.String();
        const jint kind = o.Int();
        RESP_CLI(addOrUpdateThresholdNative)(env, self, min, max, minutes, static_cast<jbyte>(kind), policy,
                                             pattern, root, parent, user, host, app, trans,
                                             static_cast<jbyte>(kind >> 8), kind >> 16);
        break;
    }
    case 2: {
        const jlong policy = o.Long(), pattern = o.Long(), root = o.Long();
        jbyteArray parent = o.Bytes();
        jstring user = o.String(), host = o.String(), app = o.String(), trans = o.String();
        // Unpacked as in ArmNative, except that the argument b fills there is a jlong here, drawn
        // in the call itself.
        const jint a = o.Int(), c = o.Int(), d = o.Int();
        RESP_CLI(addOrUpdateEdgePolicyNative)(env, self, policy, pattern, root, parent, user, host, app, trans,
                                              static_cast<jboolean>(a), static_cast<jshort>(a >> 8),
                                              static_cast<jbyte>(a >> 24), o.Long(), c, static_cast<jboolean>(d),
                                              o.Int(), o.Int(), o.Long(), static_cast<jbyte>(d >> 8), o.Long(),
                                              o.Int(), o.Int(), o.Int(), o.Int(), o.Int(), d >> 16);
        break;
    }
    default: {
        const jlong request = o.Long(), policy = o.Long();
        jbyteArray a = o.Bytes(), b = o.Bytes(), c = o.Bytes();
        const jlong from = o.Long(), to = o.Long();
        const jint flags = o.Int();
        RESP_CLI(requestDataUpload)(env, self, request, policy, a, b, c, from, to, static_cast<jboolean>(flags),
                                    static_cast<jboolean>(flags >> 8));
        break;
    }
    }
    // A pending exception is accepted here and only cleared.
    Cleared(env, false, "a RespCli native");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRoot::Get();
    JNIEnv* env = fuzz_jvm::Env(RESPJAVA_CLASSPATH);
    // Local references are normally released on return to Java, which this native caller does not
    // do. The frame collects those made during one input, with room for at least 64, so they
    // cannot pile up over many runs.
    if (env->PushLocalFrame(64) != 0) std::abort();
    {
        FuzzBytes in(data, size);
        // The inner block ends the lifetime of this object before the frame is popped, so its
        // destructor runs while the local references are still valid.
        CFuzzJavaObjects objects(env, in);
        // Two selector bytes: the parity of kind picks the library, and the remainder of which
        // picks the native. A kind of 1 with a which of 5 reaches RespCli case 1, and a kind of 4
        // with a which of 13 reaches the default case of ArmNative.
        const uint8_t kind = in.U8();
        const uint8_t which = in.U8();
        if (kind % 2 == 0)
            ArmNative(env, objects, in, which);
        else
            RespCli(env, objects, which);
    }
    // Frees every local reference made since the push; the null argument means none is carried
    // over to the outer frame.
    env->PopLocalFrame(nullptr);
    return 0;
}
