// The Java natives' readers of what a Java program hands in: the ARM 4.0
// natives' IDs, texts, correlators and sub-buffer arrays (identity property
// arrays, metric values, context and string arrays), the ARM 2.0 natives'
// MetricData and MetricInfo arrays, correlator objects and metric bytes, and
// the builders and helpers behind them called straight. One VM per process;
// each input's local references go with its frame. The ARM libraries are
// stand-ins that read everything they are given.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "respjava4/Arm4JavaCodes.h"
#include "arm4.h"
#include "respjava4/Arm4SubbufferBuilders.h"
#include "respjava4/CJniCallScratch.h"
#include "tests/support/EmbeddedJvm.h"
#include "fuzz/support/FuzzJavaObjects.h"
#include "fuzz/support/FuzzJvm.h"
#include "fuzz/support/FuzzRoot.h"
#include "respjava4/JavaArrays.h"
#include "fuzz/support/ReadingArm4.h"
#include "tests/Core/ARM/respjava/RecordingArm2.h"
#include "respjava/RespJavaHelpers.h"
#include "com_kestrana_vakt_respjava_RespJava.h"
#include "com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation.h"

// Sends each input down one of four routes: the ARM 4.0 natives, a text round trip, the sub-buffer
// builders or the ARM 2.0 natives. The first byte picks the route and the second a case within it,
// which the round trip ignores, while CFuzzJavaObjects supplies the Java arguments. A pending
// exception or a failed Check aborts the process. The whole run sits in one JNI local frame,
// pushed before the first object is made and popped after the last use.
#define NATIVE4(name) Java_com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation_##name
// Token pasting forms the exported JNI symbol, so NATIVE2(armInit) is
// Java_com_kestrana_vakt_respjava_RespJava_armInit and is called as a plain C function, with no
// Java method dispatch in between.
#define NATIVE2(name) Java_com_kestrana_vakt_respjava_RespJava_##name

VAKT_EMBEDDED_JVM_SANITIZER_OPTIONS()

namespace {

// Nothing may throw into Java.
void NoException(JNIEnv* env, const char* where)
{
    if (env->ExceptionCheck() == JNI_TRUE) {
        // Prints the pending exception and its stack trace, which the abort would otherwise lose.
        env->ExceptionDescribe();
        std::fprintf(stderr, "%s left a Java exception pending\n", where);
        std::abort();
    }
}

// Works in every build, unlike assert, which NDEBUG removes.
void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// The ARM 4.0 natives, with arguments of their Java types.
void Arm4Native(JNIEnv* env, CFuzzJavaObjects& o, uint8_t which)
{
    jclass cls = o.AnyClass();
    // Cases 0 to 10 are listed and default stands for 11, so 23 % 12 = 11 reaches
    // armGetErrorMessage. A new case needs the modulus raised with it.
    switch (which % 12) {
    case 0: {
        // Draws are made in declarations, whose order is fixed, and at most one is left inside the
        // call itself. C++ does not fix the order in which arguments are evaluated, so two draws
        // in one call could make a saved input mean something else under another compiler.
        jbyteArray name = o.Bytes(), in = o.Bytes();
        jint flags = o.Int();
        jobjectArray buffers = o.Objects();
        NATIVE4(armRegisterApplication)(env, cls, name, in, flags, buffers, o.Bytes());
        break;
    }
    case 1: {
        jbyteArray app = o.Bytes(), name = o.Bytes(), in = o.Bytes();
        jint flags = o.Int();
        jobjectArray buffers = o.Objects();
        NATIVE4(armRegisterTransaction)(env, cls, app, name, in, flags, buffers, o.Bytes());
        break;
    }
    case 2: {
        jbyteArray app = o.Bytes(), name = o.Bytes();
        const jint formatUsage = o.Int();
        jbyteArray unit = o.Bytes(), in = o.Bytes();
        // One drawn integer serves both arguments: the low byte is the first and the next 16 bits
        // are the second. For example 0x12345 gives 0x45 and 0x123, and 0x1F0 gives -16 and 1.
        NATIVE4(armRegisterMetric)(env, cls, app, name, static_cast<jbyte>(formatUsage),
                                   static_cast<jshort>(formatUsage >> 8), unit, in, 0, 0, o.Bytes());
        break;
    }
    case 3:
        NATIVE4(armDestroyApplication)(env, cls, o.Bytes(), 0, 0);
        break;
    case 4: {
        jbyteArray app = o.Bytes(), group = o.Bytes(), instance = o.Bytes();
        NATIVE4(armStartApplication)(env, cls, app, group, instance, 0, o.Objects());
        break;
    }
    case 5: {
        const jlong handle = o.Long();
        jbyteArray tran = o.Bytes(), parent = o.Bytes();
        const jint offset = o.Int(), flags = o.Int();
        jobjectArray buffers = o.Objects();
        NATIVE4(armStartTransaction)(env, cls, handle, tran, parent, offset, flags, buffers, o.Bytes());
        break;
    }
    case 6: {
        // The handle is drawn like any other number and not kept from a start, so this native has
        // to cope with handles that no start returned.
        const jlong handle = o.Long();
        const jint status = o.Int();
        NATIVE4(armStopTransaction)(env, cls, handle, status, 0, o.Objects());
        break;
    }
    case 7: {
        const jlong handle = o.Long();
        NATIVE4(armUpdateTransaction)(env, cls, handle, 0, o.Objects());
        break;
    }
    case 8: {
        const jlong handle = o.Long();
        jbyteArray tran = o.Bytes();
        const jint status = o.Int();
        const jlong response = o.Long(), stop = o.Long();
        jbyteArray parent = o.Bytes();
        const jint parentOffset = o.Int();
        jbyteArray current = o.Bytes();
        const jint currentOffset = o.Int(), flags = o.Int();
        NATIVE4(armReportTransaction)(env, cls, handle, tran, status, response, stop, parent, parentOffset, current,
                                      currentOffset, flags, o.Objects());
        break;
    }
    case 9: {
        const jlong handle = o.Long();
        jbyteArray tran = o.Bytes(), parent = o.Bytes();
        const jint offset = o.Int(), flags = o.Int();
        jobjectArray buffers = o.Objects();
        NATIVE4(armGenerateCorrelator)(env, cls, handle, tran, parent, offset, flags, buffers, o.Bytes());
        break;
    }
    case 10:
        NATIVE4(armGetArrivalTime)(env, cls, o.Longs());
        break;
    default: {
        const jint charset = o.Int(), code = o.Int();
        NATIVE4(armGetErrorMessage)(env, cls, charset, code, o.Bytes());
        break;
    }
    }
}

// Native text and back: any String comes back as it was.
void TextRoundTrip(JNIEnv* env, CFuzzJavaObjects& o)
{
    jclass cls = o.AnyClass();
    const jint charset = o.Int();
    // Decodes drawn bytes first, which need not be valid text in this charset; the result is
    // dropped, as only a pending exception counts as a failure here.
    NATIVE4(nativeToString)(env, cls, charset, o.Bytes());
    NoException(env, "nativeToString");
    jstring s = o.String();
    jbyteArray native = NATIVE4(stringToNative)(env, cls, charset, s);
    NoException(env, "stringToNative");
    if (s == nullptr) {
        Check(native == nullptr, "stringToNative made bytes of null");
        return;
    }
    const jsize units = env->GetStringLength(s);
    // The extra element stays zero in both vectors, so it never affects the comparison at the end,
    // and it keeps the vectors non-empty for an empty String.
    std::vector<jchar> a(static_cast<size_t>(units) + 1), b(static_cast<size_t>(units) + 1);
    env->GetStringRegion(s, 0, units, a.data());
    Check(native != nullptr, "stringToNative made no bytes");
    const jsize size = env->GetArrayLength(native);
    // UTF-8 and ASCII: zero-terminated, and whole again only for text they
    // hold (no U+0000, no lone surrogate, ASCII below 0x80); the UTF-16 forms
    // keep every unit.
    const bool eightBit = charset == ARM_CHARSET_UTF8 || charset == ARM_CHARSET_ASCII;
    bool held = true;
    if (eightBit) {
        jbyte last = 1;
        // Without the size guard an empty array would be read at index -1 and raise a Java
        // exception; last starts at 1 so that only a byte really read can count as the terminator.
        if (size > 0) env->GetByteArrayRegion(native, size - 1, 1, &last);
        Check(size >= 1 && last == 0, "stringToNative: no terminator");
        for (jsize i = 0; i < units; ++i) {
            const jchar u = a[static_cast<size_t>(i)];
            // Tests single units, not pairs, so a proper surrogate pair such as D83D DE00 also
            // clears held and excuses the text from the comparison.
            if (u == 0 || (u >= 0xD800 && u <= 0xDFFF) || (charset == ARM_CHARSET_ASCII && u >= 0x80)) held = false;
        }
        // ASCII takes one byte a unit plus the terminator, so "abc" must give 4. UTF-8 has no such
        // check because a unit may need up to three bytes.
        if (held) Check(charset != ARM_CHARSET_ASCII || size == units + 1, "stringToNative: wrong ASCII length");
    } else {
        // Two bytes a unit and two more: "ab" must give 6, and an empty String 2.
        Check(size == 2 * units + 2, "stringToNative: wrong length");
    }
    jstring back = NATIVE4(nativeToString)(env, cls, charset, native);
    NoException(env, "nativeToString");
    Check(back != nullptr, "nativeToString made no String");
    // Text the charset cannot hold must still decode to some String without an exception; only its
    // content is left unchecked.
    if (!held) return;
    // Has to precede the copy: a shorter String would make GetStringRegion throw, and a longer one
    // would pass unnoticed because only the first units are copied.
    Check(env->GetStringLength(back) == units, "nativeToString: wrong length");
    env->GetStringRegion(back, 0, units, b.data());
    Check(a == b, "a String did not come back as it was");
}

// The sub-buffer builders and array readers themselves; what they built is
// read as the client library reads it.
void Builder(JNIEnv* env, CFuzzJavaObjects& o, FuzzBytes& in, uint8_t which)
{
    // Lives until the function returns, so whatever a builder keeps in it is still there when the
    // finished sub-buffer is read at the end.
    CJniCallScratch scratch(env);
    jobject obj = o.Object();
    // Nothing initialises the union, so its content means something only after a builder has
    // returned 0. One storage serves all types, as each ARM 4.0 sub-buffer begins with the common
    // header.
    union {
        arm_subbuffer_t header;
        arm_subbuffer_user_t user;
        arm_subbuffer_arrival_time_t arrival;
        arm_subbuffer_metric_values_t metrics;
        arm_subbuffer_system_address_t address;
        arm_subbuffer_diag_detail_t diag;
        arm_subbuffer_app_identity_t appIdentity;
        arm_subbuffer_app_context_t appContext;
        arm_subbuffer_tran_identity_t tranIdentity;
        arm_subbuffer_tran_context_t tranContext;
        arm_subbuffer_metric_bindings_t bindings;
        arm_subbuffer_charset_t charset;
    } sb;
    // Both stack arrays are declared outside the switch because the perf builders may leave
    // pointers to them in the sub-buffer, which is read after the switch has ended.
    const arm_char_t* contextStack[kContextStackEntries];
    arm_metric_t metricStack[kMetricStackEntries];
    // The last three cases never assign rc, so this starting value must not be 0, or the untouched
    // union would be read as a sub-buffer.
    int rc = arm4java::kNothingDone;
    switch (which % 18) {
    case 0: rc = set_user_subbuffer(env, &sb.user, obj, scratch); break;
    case 1: rc = set_user_perf_subbuffer(env, &sb.user, obj, scratch); break;
    case 2: rc = set_arrival_time_subbuffer(env, &sb.arrival, obj, scratch); break;
    case 3: rc = set_metric_values_subbuffer(env, &sb.metrics, obj, scratch); break;
    case 4: rc = set_metric_values_perf_subbuffer(env, &sb.metrics, obj, scratch, metricStack); break;
    case 5: rc = set_system_address_subbuffer(env, &sb.address, obj, scratch); break;
    case 6: rc = set_diag_detail_subbuffer(env, &sb.diag, obj, scratch); break;
    case 7: rc = set_diag_detail_perf_subbuffer(env, &sb.diag, obj, scratch); break;
    case 8: rc = set_app_identity_subbuffer(env, &sb.appIdentity, obj, scratch); break;
    case 9: rc = set_app_context_subbuffer(env, &sb.appContext, obj, scratch); break;
    case 10: rc = set_tran_identity_subbuffer(env, &sb.tranIdentity, obj, scratch); break;
    case 11: rc = set_tran_context_subbuffer(env, &sb.tranContext, obj, scratch); break;
    case 12: rc = set_tran_context_perf_subbuffer(env, &sb.tranContext, obj, scratch, contextStack); break;
    case 13: rc = set_metric_bindings_subbuffer(env, &sb.bindings, obj, scratch); break;
    case 14: rc = set_charset_subbuffer(env, &sb.charset, obj, scratch); break;
    case 15: {
        // A text of a byte[] as every reader takes it.
        const uint8_t flags = in.U8();
        // A static_cast between JNI reference types checks nothing at run time, so the kind of
        // object is tested first; anything else goes on as null.
        jbyteArray array = arm4java::IsA(env, obj, arm4java::EShape::Bytes) ? static_cast<jbyteArray>(obj) : nullptr;
        // Bit 4 asks TextOf to take over the reference. It gets a second one, so that obj keeps
        // its own. The & binds tighter than &&, so the test reads as array present and bit set.
        if (array != nullptr && flags & 4) {
            array = static_cast<jbyteArray>(env->NewLocalRef(array));  // the reference TextOf takes
        }
        const char* text = nullptr;
        if (arm4java::TextOf(scratch, array, flags & 1, flags & 2, array != nullptr && flags & 4, text) == 0) {
            reading_arm4::ReadText(text);
        }
        break;
    }
    case 16: {
        arm_id_t id;
        bool absent = false;
        if (arm4java::IsA(env, obj, arm4java::EShape::Bytes)) {
            arm4java::ReadId(env, static_cast<jbyteArray>(obj), &id, absent);
        }
        break;
    }
    default: {
        jobject e = nullptr;
        if (arm4java::IsA(env, obj, arm4java::EShape::Objects)) {
            // The index is drawn without looking at the array's length, so ReadElement has to
            // handle one that lies outside it.
            arm4java::ReadElement(env, static_cast<jobjectArray>(obj), o.Int(), e);
        }
        break;
    }
    }
    // Checked before rc is looked at, so a builder that reports failure may not leave an exception
    // behind either.
    NoException(env, "a sub-buffer builder");
    if (rc == 0) {
        reading_arm4::ReadSubbuffer(&sb.header);
    }
}

// The ARM 2.0 natives: MetricData and MetricInfo arrays, correlators, and
// the correlator the engine's reply carries back.
void Arm2Native(JNIEnv* env, CFuzzJavaObjects& o, FuzzBytes& in, uint8_t which)
{
    jclass cls = o.AnyClass();
    // The recorder's answers outlast a call, so they are cleared before this input sets its own;
    // otherwise a result would depend on the inputs run before it.
    recording_arm2::Reset();
    // The signed cast lets the engine answer with negative codes too: byte 0xFF becomes -1.
    recording_arm2::Answers().rc = static_cast<int8_t>(in.U8());
    if (in.U8() & 1) {
        recording_arm2::Answers().correlator = in.Text(respjava::kCorrelatorMax);
    }
    switch (which % 8) {
    case 0: {
        jstring name = o.String();
        NATIVE2(armInit)(env, cls, name, o.String());
        break;
    }
    case 1: {
        const jint app = o.Int();
        jstring name = o.String(), detail = o.String();
        NATIVE2(armGetId)(env, cls, app, name, detail, o.MetricInfos());
        break;
    }
    case 2: {
        const jint id = o.Int();
        jobjectArray metrics = o.MetricDatas();
        // The low bits of id choose the call and id is passed on unchanged: 5 starts, 6 updates,
        // and 12 stops with status 12 >> 2 = 3. Start therefore sees odd ids only.
        if (id & 1) {
            NATIVE2(armStart)(env, cls, id, metrics);
        } else if (id & 2) {
            NATIVE2(armUpdateI)(env, cls, id, metrics);
        } else {
            NATIVE2(armStopI)(env, cls, id, id >> 2, metrics);
        }
        break;
    }
    case 3: {
        const jint id = o.Int();
        jobjectArray metrics = o.MetricDatas();
        NATIVE2(armStartWithCorrelatorI)(env, cls, id, metrics, o.Correlator());
        break;
    }
    case 4: {
        const jint id = o.Int(), stamp = o.Int(), seconds = o.Int(), nanos = o.Int(), status = o.Int();
        jobjectArray metrics = o.MetricDatas();
        jobject corr = o.Correlator();
        if (id & 1) {
            NATIVE2(armTransactionReport)(env, cls, id, metrics, corr, stamp, seconds, nanos, status);
        } else {
            NATIVE2(armTransactionInstanceReportI)(env, cls, id, metrics, corr, stamp, seconds, nanos, status);
        }
        break;
    }
    case 5: {
        const jint handle = o.Int();
        jbyteArray data = o.Bytes();
        // The last number is drawn apart from the array, so it need not agree with the array's
        // length.
        NATIVE2(armAssociateMetricDataI)(env, cls, handle, data, o.Int());
        break;
    }
    case 6: {
        // A Java string into a field of any size.
        std::vector<char> field(in.U8());
        jstring s = o.String();
        // An empty field has no room for a terminator and is left out. For the others the
        // terminator is confirmed before trim, which is given no size to stop at.
        if (getAUTFString(env, s, field.data(), field.size()) == 0 && !field.empty()) {
            Check(std::memchr(field.data(), 0, field.size()) != nullptr, "getAUTFString left no terminator");
            trim(field.data());
        }
        break;
    }
    default: {
        // The engine's reply read back into a Correlator.
        alignas(8) char data[respjava::kDataSize];
        in.Fill(data, sizeof data);
        jobject corr = o.Correlator();
        if (corr != nullptr) {
            setCorrelatorToJava(env, corr, data);
        }
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JNIEnv* env = fuzz_jvm::Env(RESPJAVA_CLASSPATH);
    // This thread does not return to Java between inputs, so without a frame the local references
    // would pile up for the life of the process. The 64 is the number of references the VM
    // guarantees room for.
    if (env->PushLocalFrame(64) != 0) {
        std::abort();
    }
    {
        FuzzBytes in(data, size);
        CFuzzJavaObjects objects(env, in);
        const uint8_t kind = in.U8();
        const uint8_t which = in.U8();
        // Bytes 02 0F, for example, give kind 2 and which 15, the TextOf case of Builder. Routes 1
        // and 2 have no exception check here because they make their own.
        switch (kind % 4) {
        case 0:
            Arm4Native(env, objects, which);
            NoException(env, "an ARM 4.0 native");
            break;
        case 1:
            TextRoundTrip(env, objects);
            break;
        case 2:
            Builder(env, objects, in, which);
            break;
        default:
            Arm2Native(env, objects, in, which);
            NoException(env, "an ARM 2.0 native");
            break;
        }
    }
    // Comes after the inner block, so the objects made there are destroyed while their references
    // are still valid. The null means no reference is carried out of the frame.
    env->PopLocalFrame(nullptr);
    return 0;
}
