// The natives of the ARM 4.0 Java binding: each turns its Java arguments
// into the ARM 4.0 C call of librespmeter4, one to one. Nothing throws into
// Java; every pending exception is cleared and becomes a result code.
#include <jni.h>

#include <cstring>
#include <vector>

#include "respjava4/Arm4JavaCodes.h"
#include "respjava4/Arm4SubbufferBuilders.h"
#include "respjava4/CArm4NativeFrame.h"
#include "respjava4/JavaArrays.h"
#include "respjava4/JavaCharsets.h"
#include "arm4.h"
#include "com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation.h"

// Pastes a method name onto the exported JNI symbol, which the VM matches against the Java
// package, class and method. The natives that do not return jint spell their symbol out in full.
#define ARM4_NATIVE(name) JNIEXPORT jint JNICALL Java_com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation_##name

using namespace arm4java;

namespace {
// The client library's answer to arm_get_error_message for a code it has no text for.
constexpr int kNotPrepared = -1501;
}  // namespace

extern "C" {

// Elements 0 and 1 of buffers are the application identity and the charset. The unnamed jint from
// Java is ignored and the ARM call gets 0 for its flags.
ARM4_NATIVE(armRegisterApplication)(JNIEnv* env, jclass, jbyteArray name, jbyteArray inputAppId, jint,
                                    jobjectArray buffers, jbyteArray outputAppId)
{
    CArm4NativeFrame f(env);
    arm_id_t inStorage{}, out{};
    const arm_id_t* in = nullptr;
    const arm_char_t* appName = nullptr;
    // The tests run left to right and stop at the first failure, whose code is left in f.rc. No
    // ARM call has been made by then, so returning undoes nothing.
    if (!f.Id(inputAppId, inStorage, in) || !f.Text(name, appName) || !f.Required(buffers, 0) ||
        !f.Required(outputAppId, 16)) {
        return f.rc;
    }
    f.ReadElements(buffers, 2);
    // Tested before the builder runs, because set_charset_subbuffer answers a null element with
    // kNothingDone and not with kBadArgument.
    if (f.Element(1) == nullptr) {
        return kBadArgument;  // the charset is required
    }
    // The frame gets the addresses of these structures, so they have to stay in scope until the
    // ARM call has returned.
    arm_subbuffer_app_identity_t identity;
    arm_subbuffer_charset_t charset;
    if (!f.Add(set_app_identity_subbuffer(env, &identity, f.Element(0), f.Scratch()), &identity) ||
        !f.Add(set_charset_subbuffer(env, &charset, f.Element(1), f.Scratch()), &charset)) {
        return f.rc;
    }
    // The result is parked in f.rc before the id is written and read back afterwards, so whatever
    // the write leaves there is what Java receives. The other natives with output arrays keep the
    // same order.
    f.rc = arm_register_application(appName, in, 0, f.Buffer(), &out);
    f.WriteId(outputAppId, out);
    return f.rc;
}

// Element 0 is the transaction identity and element 1 the metric bindings. Unlike in
// armRegisterApplication, buffers is not among the required arguments; only the output id is.
ARM4_NATIVE(armRegisterTransaction)(JNIEnv* env, jclass, jbyteArray appId, jbyteArray name,
                                    jbyteArray inputTranId, jint, jobjectArray buffers, jbyteArray outputTranId)
{
    CArm4NativeFrame f(env);
    arm_id_t appStorage{}, inStorage{}, out{};
    const arm_id_t *app = nullptr, *in = nullptr;
    const arm_char_t* tranName = nullptr;
    if (!f.Id(appId, appStorage, app) || !f.Id(inputTranId, inStorage, in) || !f.Text(name, tranName) ||
        !f.Required(outputTranId, 16)) {
        return f.rc;
    }
    f.ReadElements(buffers, 2);
    arm_subbuffer_tran_identity_t identity;
    arm_subbuffer_metric_bindings_t bindings;
    if (!f.Add(set_tran_identity_subbuffer(env, &identity, f.Element(0), f.Scratch()), &identity) ||
        !f.Add(set_metric_bindings_subbuffer(env, &bindings, f.Element(1), f.Scratch()), &bindings)) {
        return f.rc;
    }
    f.rc = arm_register_transaction(app, tranName, in, 0, f.Buffer(), &out);
    f.WriteId(outputTranId, out);
    return f.rc;
}

// A metric is described by its plain arguments alone, so no elements are read and ARM_BUF4_NONE is
// passed. Both unnamed jints are ignored.
ARM4_NATIVE(armRegisterMetric)(JNIEnv* env, jclass, jbyteArray appId, jbyteArray name, jbyte format,
                               jshort usage, jbyteArray unit, jbyteArray inputMetricId, jint, jint,
                               jbyteArray outputMetricId)
{
    CArm4NativeFrame f(env);
    arm_id_t appStorage{}, inStorage{}, out{};
    const arm_id_t *app = nullptr, *in = nullptr;
    const arm_char_t *metricName = nullptr, *metricUnit = nullptr;
    if (!f.Id(appId, appStorage, app) || !f.Id(inputMetricId, inStorage, in) || !f.Text(name, metricName) ||
        !f.Text(unit, metricUnit) || !f.Required(outputMetricId, 16)) {
        return f.rc;
    }
    // The format byte is passed on without a range check here; judging it is left to the client
    // library.
    f.rc = arm_register_metric(app, metricName, static_cast<arm_metric_format_t>(format), usage, metricUnit, in, 0,
                               ARM_BUF4_NONE, &out);
    f.WriteId(outputMetricId, out);
    return f.rc;
}

ARM4_NATIVE(armDestroyApplication)(JNIEnv* env, jclass, jbyteArray appId, jint, jint)
{
    CArm4NativeFrame f(env);
    arm_id_t storage{};
    const arm_id_t* app = nullptr;
    if (!f.Id(appId, storage, app)) {
        return f.rc;
    }
    // Nothing is written back to Java, so the ARM result is returned directly and does not pass
    // through f.rc.
    return arm_destroy_application(app, 0, ARM_BUF4_NONE);
}

// Elements 0 and 1 are the context and the system address going in; element 2 is the array that
// receives the start handle. That output is why buffers is required here.
ARM4_NATIVE(armStartApplication)(JNIEnv* env, jclass, jbyteArray appId, jbyteArray group, jbyteArray instance,
                                 jint, jobjectArray buffers)
{
    CArm4NativeFrame f(env);
    arm_id_t storage{};
    const arm_id_t* app = nullptr;
    const arm_char_t *appGroup = nullptr, *appInstance = nullptr;
    if (!f.Id(appId, storage, app) || !f.Text(group, appGroup) || !f.Text(instance, appInstance) ||
        !f.Required(buffers, 0)) {
        return f.rc;
    }
    f.ReadElements(buffers, 3);
    jlongArray handleOut = nullptr;
    // The handle array is settled before the ARM call. A bad one ends the native while nothing has
    // been started, so no application runs whose handle could not be delivered.
    if (!f.OutputHandle(2, handleOut)) {
        return f.rc;
    }
    arm_subbuffer_app_context_t context;
    arm_subbuffer_system_address_t address;
    if (!f.Add(set_app_context_subbuffer(env, &context, f.Element(0), f.Scratch()), &context) ||
        !f.Add(set_system_address_subbuffer(env, &address, f.Element(1), f.Scratch()), &address)) {
        return f.rc;
    }
    // Starts at 0 so that WriteLong is not given an indeterminate value when the call fails
    // without storing a handle.
    arm_app_start_handle_t handle = 0;
    f.rc = arm_start_application(app, appGroup, appInstance, 0, f.Buffer(), &handle);
    f.WriteLong(handleOut, handle);
    return f.rc;
}

// Only plain numbers cross over, so no frame is needed and the JNI environment stays unused.
ARM4_NATIVE(armStopApplication)(JNIEnv*, jclass, jlong handle, jint, jint)
{
    return arm_stop_application(handle, 0, ARM_BUF4_NONE);
}

// Elements 0 to 3 are the context, arrival time, metric values and user, and element 5 receives
// the start handle. The correlator comes back through an array of its own.
ARM4_NATIVE(armStartTransaction)(JNIEnv* env, jclass, jlong appHandle, jbyteArray tranId, jbyteArray parent,
                                 jint parentOffset, jint, jobjectArray buffers, jbyteArray outputCorrelator)
{
    CArm4NativeFrame f(env);
    arm_id_t storage{};
    const arm_id_t* tran = nullptr;
    arm_correlator_t parentStorage;
    const arm_correlator_t* parentCorr = nullptr;
    // What the caller's correlator array holds stays where the call writes nothing.
    arm_correlator_t current;
    if (!f.Id(tranId, storage, tran) || !f.Correlator(parent, parentOffset, parentStorage, parentCorr) ||
        !f.Required(buffers, 0) || !f.OutputCorrelator(outputCorrelator, current)) {
        return f.rc;
    }
    f.ReadElements(buffers, 6);
    jlongArray handleOut = nullptr;
    if (!f.OutputHandle(5, handleOut)) {
        return f.rc;
    }
    arm_subbuffer_tran_context_t context;
    arm_subbuffer_arrival_time_t arrival;
    arm_subbuffer_metric_values_t metrics;
    arm_subbuffer_user_t user;
    // Room for short lists, so that they need no allocation; longer ones go to the scratch. The
    // sub-buffers point into these arrays, so they must be locals of this function and not of a
    // narrower block.
    const arm_char_t* contextStack[kContextStackEntries];
    arm_metric_t metricStack[kMetricStackEntries];
    // Three of these are the perf builders, which ask for pinned texts or use the stack arrays
    // above. What they pin or allocate belongs to the frame's scratch, so f must outlive the ARM
    // call.
    if (!f.Add(set_tran_context_perf_subbuffer(env, &context, f.Element(0), f.Scratch(), contextStack), &context) ||
        !f.Add(set_arrival_time_subbuffer(env, &arrival, f.Element(1), f.Scratch()), &arrival) ||
        !f.Add(set_metric_values_perf_subbuffer(env, &metrics, f.Element(2), f.Scratch(), metricStack), &metrics) ||
        !f.Add(set_user_perf_subbuffer(env, &user, f.Element(3), f.Scratch()), &user)) {
        return f.rc;
    }
    arm_tran_start_handle_t handle = 0;
    f.rc = arm_start_transaction(appHandle, tran, parentCorr, 0, f.Buffer(), &handle, &current);
    // The full ARM_CORR_MAX_LENGTH bytes go back whatever the correlator's real length. This is
    // why current was loaded from the caller's array first: untouched bytes return as they came.
    f.WriteBytes(outputCorrelator, current.opaque, ARM_CORR_MAX_LENGTH);
    f.WriteLong(handleOut, handle);
    return f.rc;
}

// Element 0 is the diagnostic detail and element 1 the metric values. The order differs from
// armReportTransaction, where the metrics are also at 1 but the detail is at 3.
ARM4_NATIVE(armStopTransaction)(JNIEnv* env, jclass, jlong handle, jint status, jint, jobjectArray buffers)
{
    CArm4NativeFrame f(env);
    f.ReadElements(buffers, 2);
    arm_subbuffer_diag_detail_t diag;
    arm_subbuffer_metric_values_t metrics;
    arm_metric_t metricStack[kMetricStackEntries];
    if (!f.Add(set_diag_detail_perf_subbuffer(env, &diag, f.Element(0), f.Scratch()), &diag) ||
        !f.Add(set_metric_values_perf_subbuffer(env, &metrics, f.Element(1), f.Scratch(), metricStack), &metrics)) {
        return f.rc;
    }
    return arm_stop_transaction(handle, status, 0, f.Buffer());
}

// The only element is the metric values. The plain builder is used, so even a short list is
// allocated from the scratch.
ARM4_NATIVE(armUpdateTransaction)(JNIEnv* env, jclass, jlong handle, jint, jobjectArray buffers)
{
    CArm4NativeFrame f(env);
    f.ReadElements(buffers, 1);
    arm_subbuffer_metric_values_t metrics;
    if (!f.Add(set_metric_values_subbuffer(env, &metrics, f.Element(0), f.Scratch()), &metrics)) {
        return f.rc;
    }
    return arm_update_transaction(handle, 0, f.Buffer());
}

ARM4_NATIVE(armDiscardTransaction)(JNIEnv*, jclass, jlong handle, jint, jint)
{
    return arm_discard_transaction(handle, 0, ARM_BUF4_NONE);
}

// Reports a transaction that was timed elsewhere: status, response time and stop time all come
// from Java. Both correlators are inputs, each read at its own offset, and nothing is written
// back.
ARM4_NATIVE(armReportTransaction)(JNIEnv* env, jclass, jlong appHandle, jbyteArray tranId, jint status,
                                  jlong responseTime, jlong stopTime, jbyteArray parent, jint parentOffset,
                                  jbyteArray current, jint currentOffset, jint flags, jobjectArray buffers)
{
    CArm4NativeFrame f(env);
    arm_id_t storage{};
    const arm_id_t* tran = nullptr;
    arm_correlator_t parentStorage, currentStorage;
    const arm_correlator_t *parentCorr = nullptr, *currentCorr = nullptr;
    if (!f.Id(tranId, storage, tran) || !f.Correlator(parent, parentOffset, parentStorage, parentCorr) ||
        !f.Correlator(current, currentOffset, currentStorage, currentCorr)) {
        return f.rc;
    }
    f.ReadElements(buffers, 4);
    arm_subbuffer_tran_context_t context;
    arm_subbuffer_metric_values_t metrics;
    arm_subbuffer_user_t user;
    arm_subbuffer_diag_detail_t diag;
    // The plain builders, without pinning or stack arrays. Element order is context, metric
    // values, user, diagnostic detail, and it has to match what the Java side fills in.
    if (!f.Add(set_tran_context_subbuffer(env, &context, f.Element(0), f.Scratch()), &context) ||
        !f.Add(set_metric_values_subbuffer(env, &metrics, f.Element(1), f.Scratch()), &metrics) ||
        !f.Add(set_user_subbuffer(env, &user, f.Element(2), f.Scratch()), &user) ||
        !f.Add(set_diag_detail_subbuffer(env, &diag, f.Element(3), f.Scratch()), &diag)) {
        return f.rc;
    }
    return arm_report_transaction(appHandle, tran, status, responseTime, stopTime, parentCorr, currentCorr, flags,
                                  f.Buffer());
}

// Elements 0 and 1 are the context and the user. The flags from Java reach the ARM call here, as
// in armReportTransaction, while the start and register natives pass 0.
ARM4_NATIVE(armGenerateCorrelator)(JNIEnv* env, jclass, jlong appHandle, jbyteArray tranId, jbyteArray parent,
                                   jint parentOffset, jint flags, jobjectArray buffers, jbyteArray outputCorrelator)
{
    CArm4NativeFrame f(env);
    arm_id_t storage{};
    const arm_id_t* tran = nullptr;
    arm_correlator_t parentStorage;
    const arm_correlator_t* parentCorr = nullptr;
    arm_correlator_t current;
    if (!f.Id(tranId, storage, tran) || !f.Correlator(parent, parentOffset, parentStorage, parentCorr) ||
        !f.OutputCorrelator(outputCorrelator, current)) {
        return f.rc;
    }
    f.ReadElements(buffers, 2);
    arm_subbuffer_tran_context_t context;
    arm_subbuffer_user_t user;
    if (!f.Add(set_tran_context_subbuffer(env, &context, f.Element(0), f.Scratch()), &context) ||
        !f.Add(set_user_subbuffer(env, &user, f.Element(1), f.Scratch()), &user)) {
        return f.rc;
    }
    f.rc = arm_generate_correlator(appHandle, tran, parentCorr, flags, f.Buffer(), &current);
    // As in armStartTransaction, the whole buffer goes back, so OutputCorrelator has to have
    // prepared current beforehand.
    f.WriteBytes(outputCorrelator, current.opaque, ARM_CORR_MAX_LENGTH);
    return f.rc;
}

ARM4_NATIVE(armGetArrivalTime)(JNIEnv* env, jclass, jlongArray time)
{
    CArm4NativeFrame f(env);
    if (!f.Required(time, 1)) {
        return f.rc;
    }
    arm_arrival_time_t t = 0;
    f.rc = arm_get_arrival_time(&t);
    f.WriteLong(time, t);
    return f.rc;
}

// The client library is asked first, and the binding's own text is used only for a binding code
// the library reports as not prepared.
ARM4_NATIVE(armGetErrorMessage)(JNIEnv* env, jclass, jint charset, jint code, jbyteArray message)
{
    CArm4NativeFrame f(env);
    if (!f.Required(message, 0)) {
        return f.rc;
    }
    arm_message_buffer_t buffer;
    // Zeroed because the copy to Java below goes by length and not by terminator; otherwise stray
    // stack bytes could follow the text.
    std::memset(buffer, 0, sizeof buffer);
    f.rc = arm_get_error_message(charset, code, buffer);
    // The client library knows the ARM codes; the binding's own it calls
    // not prepared, in a charset it takes, and the binding answers them.
    if (const char* text = arm4java::BindingErrorText(code)) {
        // For code -5003 in charset 106 the library answers -1501, the text is encoded and the
        // result becomes 0. In a charset EncodeAscii does not take, such as 4, the result stays
        // -1501.
        if (f.rc == kNotPrepared && arm4java::EncodeAscii(charset, text, buffer, sizeof buffer)) f.rc = 0;
    }
    // The smaller of the two lengths is copied: a 10-byte array gets the first 10 bytes, and a
    // longer one than the buffer keeps its remaining bytes.
    const jsize n = env->GetArrayLength(message);
    f.WriteBytes(message, buffer, n < ARM_MSG_BUFFER_LENGTH ? n : ARM_MSG_BUFFER_LENGTH);
    return f.rc;
}

// Null gives null, and so does a failed JNI call, with its exception cleared.
JNIEXPORT jstring JNICALL Java_com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation_nativeToString(
    JNIEnv* env, jclass, jint charset, jbyteArray text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const jsize length = env->GetArrayLength(text);
    // The extra zero byte keeps the vector non-empty, so data() is usable for an empty array too.
    // DecodeText is given the length without it.
    std::vector<uint8_t> bytes(static_cast<size_t>(length) + 1, 0);
    env->GetByteArrayRegion(text, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
    if (exception_thrown(env) != 0) {
        return nullptr;
    }
    const std::vector<uint16_t> units = DecodeText(charset, bytes.data(), static_cast<size_t>(length));
    jstring s = env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
    // NewString returns null with an exception pending when memory runs out. Clearing it here
    // means Java sees only the null.
    exception_thrown(env);
    return s;
}

// The reverse of nativeToString. The array is exactly as long as the encoded text; no terminator
// is added here.
JNIEXPORT jbyteArray JNICALL Java_com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation_stringToNative(
    JNIEnv* env, jclass, jint charset, jstring text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const jsize count = env->GetStringLength(text);
    std::vector<uint16_t> units(static_cast<size_t>(count), 0);
    env->GetStringRegion(text, 0, count, reinterpret_cast<jchar*>(units.data()));
    if (exception_thrown(env) != 0) {
        return nullptr;
    }
    // The bytes in the charset the application registered with (106: UTF-8).
    const std::vector<uint8_t> bytes = EncodeText(charset, units);
    const jsize size = static_cast<jsize>(bytes.size());
    jbyteArray out = env->NewByteArray(size);
    if (out == nullptr || exception_thrown(env) != 0) {
        return nullptr;
    }
    env->SetByteArrayRegion(out, 0, size, reinterpret_cast<const jbyte*>(bytes.data()));
    if (exception_thrown(env) != 0) {
        // The array may not hold the text, so it is dropped and Java gets null.
        env->DeleteLocalRef(out);
        return nullptr;
    }
    return out;
}

JNIEXPORT jboolean JNICALL Java_com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation_isLittleEndian(JNIEnv*,
                                                                                                          jclass)
{
    // The lowest-addressed byte of a 16-bit 1 is 1 on a little-endian machine (01 00) and 0 on a
    // big-endian one (00 01).
    const uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1 ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
